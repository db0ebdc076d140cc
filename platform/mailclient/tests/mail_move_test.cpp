// Moving items between folders and stores, and what a store keeps of a copy that was only made to
// be moved elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/machine/world.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/outlook.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace mc = platform::mailclient;

class MailMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("mail_move_test");
    dir_ = folder_->host();
    fs::create_directories(dir_ / "usb");
    std::ofstream(dir_ / "world.json") << R"({
      "system": {"clock": {"start": "2026-12-15T08:00:00", "frozen": true}},
      "drives": {"E": "usb"},
      "mail": {"folders": [
        {"name": "Inbox", "default": 6, "items": [
          {"class": 43, "subject": "a", "modified": "2026-12-01T12:00:00"},
          {"class": 44, "subject": "note", "modified": "2026-12-02T12:00:00"}],
         "folders": [{"name": "Sub"}]}]}})";
    scope_ = std::make_unique<platform::ScopedMachine>(platform::LoadWorldFile((dir_ / "world.json").string()));
    CoInitialize(nullptr);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(unknown.Receive())),
              S_OK);
    ns_ = unknown.As<_Application>(outlook::IID__Application)->GetNamespace("MAPI");
    ASSERT_TRUE(ns_);
    std::string header(512, '\0');
    header.replace(0, 4, "!BDN");
    header.replace(8, 2, "SM");
    header[10] = 14;
    std::ofstream(Pst(), std::ios::binary) << header;
  }
  void TearDown() override {
    ns_.Reset();
    CoUninitialize();
    mc::Uninstall(scope_->machine());
    scope_.reset();
    folder_.reset();
  }
  std::string Pst() const { return (dir_ / "usb" / "s.pst").string(); }
  ComPtr<MAPIFolder> OpenStore() {
    ns_->AddStore("E:\\s.pst");
    return ns_->GetFolders()->GetLast();
  }
  static ComPtr<_MailItem> Mail(const ComPtr<IDispatch>& d) { return d.As<_MailItem>(outlook::IID__MailItem); }
  static std::vector<std::string> Subjects(MAPIFolder* folder) {
    std::vector<std::string> out;
    mc::MailFolder* f = Folder(folder);
    if (!f) return {"<no folder>"};
    for (auto& i : f->items) out.push_back(i->subject);
    return out;
  }
  // The stand-in's folder behind a folder object, found by name from its store's root.
  static mc::MailFolder* Folder(MAPIFolder* folder);

  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir_;
  std::unique_ptr<platform::ScopedMachine> scope_;
  ComPtr<_NameSpace> ns_;
};

mc::MailFolder* MailMoveTest::Folder(MAPIFolder* folder) {
  auto client = mc::ClientOf(platform::Machine::Current());
  std::string name = folder->GetName();
  std::vector<mc::MailStore*> stores{&client->user()};
  for (auto& s : client->attached()) stores.push_back(s.get());
  for (mc::MailStore* s : stores) {
    if (s->root->name == name) return s->root.get();
    if (mc::MailFolder* f = mc::FindFolder(*s, name)) return f;
    if (mc::MailFolder* f = mc::FindFolder(*s, "Inbox/" + name)) return f;
  }
  return nullptr;
}

// A moved item keeps its class, time and subject, lies in the destination folder under an EntryID
// of the destination's store, and every reference from before the move is stale: the one moved
// through, and items walks taken before; a walk of the destination taken after sees it.
TEST_F(MailMoveTest, AMovedItemKeepsItsDataAndTakesTheNewFolder) {
  auto drive = OpenStore();
  VARIANT none;
  none.vt = VT_ERROR;
  none.scode = DISP_E_PARAMNOTFOUND;
  auto driveFolder = drive->GetFolders()->Add("Mail", none);
  auto inbox = ns_->GetDefaultFolder(6);
  auto sub = inbox->GetFolders()->GetFirst();
  ASSERT_EQ(sub->GetName(), "Sub");
  // An EntryID is "00000000", the store's tag and a counter: the tag part tells the store.
  auto tagOf = [](const std::string& id) { return id.substr(8, 8); };
  std::string userTag = tagOf(Mail(inbox->GetItems()->GetFirst())->GetEntryID());

  struct Case {
    const char* name;
    ComPtr<MAPIFolder> destination;
    bool otherStore;
  } cases[] = {
      {"into a folder of the same store", sub, false},
      {"into the attached store", driveFolder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sourceWalk = inbox->GetItems();
    auto destBefore = c.destination->GetItems();
    ComPtr<_MailItem> item;
    for (auto d = sourceWalk->GetFirst(); d && !item; d = sourceWalk->GetNext()) item = Mail(d);
    ASSERT_TRUE(item);
    std::string id = item->GetEntryID();
    double time = item->GetLastModificationTime();

    auto moved = Mail(item->Move(c.destination.get()));
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->GetEntryID(), id);
    EXPECT_EQ(tagOf(moved->GetEntryID()) == userTag, !c.otherStore);
    EXPECT_DOUBLE_EQ(moved->GetLastModificationTime(), time);
    EXPECT_EQ(Subjects(c.destination.get()), std::vector<std::string>{"a"});
    EXPECT_EQ(Subjects(inbox.get()), std::vector<std::string>{"note"});

    EXPECT_THROW(item->GetEntryID(), _com_error);
    EXPECT_THROW(item->Delete(), _com_error);
    EXPECT_FALSE(destBefore->GetFirst());  // taken before the move
    int left = 0;
    for (auto d = sourceWalk->GetFirst(); d; d = sourceWalk->GetNext()) ++left;
    EXPECT_EQ(left, 1);  // the note
    auto destAfter = c.destination->GetItems()->GetFirst();
    ASSERT_TRUE(destAfter);
    EXPECT_EQ(Mail(destAfter)->GetEntryID(), moved->GetEntryID());

    // Back where it came from for the next case, as a new item of the user's store.
    auto back = Mail(moved->Move(inbox.get()));
    ASSERT_TRUE(back);
    EXPECT_EQ(tagOf(back->GetEntryID()), userTag);
    EXPECT_THROW(moved->GetLastModificationTime(), _com_error);
  }
  ns_->RemoveStore(drive.get());
}

// Copies made in the attached store and moved out again at once leave its items as they were; its
// counter still moves on on disk, so that the next session never gives an EntryID twice. The
// counter is written over in place, and the whole store is written when its digits grow.
TEST_F(MailMoveTest, ACopyMovedOutLeavesTheStoreAsItWasButItsCounter) {
  struct Case {
    const char* name;
    std::uint64_t counter;  // the store's counter as saved before the sessions
  } cases[] = {
      {"counter keeps its digits", 1000},
      {"counter grows by a digit", 99990},
  };
  std::vector<std::string> sidecars;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(Pst() + ".store.json", ec);
    auto drive = OpenStore();
    VARIANT none;
    none.vt = VT_ERROR;
    drive->GetFolders()->Add("Mail", none);
    ns_->RemoveStore(drive.get());
    ASSERT_TRUE(mc::ChangeStoreFile("E:\\s.pst", [&](mc::MailStore& s) {
      s.nextId = c.counter;
      for (int i = 0; i < 3; ++i) s.AddItem(*s.root->folders.front(), 43, 46000 + i, "m" + std::to_string(i));
    }));
    nlohmann::json before;
    ASSERT_TRUE(mc::ReadStoreFile("E:\\s.pst", before));

    auto inbox = ns_->GetDefaultFolder(6);
    std::vector<std::string> transientIds;
    for (int session = 0; session < 2; ++session) {
      drive = OpenStore();
      auto items = drive->GetFolders()->GetFirst()->GetItems();
      auto copy = Mail(Mail(items->GetFirst())->Copy());
      ASSERT_TRUE(copy);
      transientIds.push_back(copy->GetEntryID());
      ASSERT_TRUE(copy->Move(inbox.get()));
      ns_->RemoveStore(drive.get());
    }
    EXPECT_NE(transientIds[0], transientIds[1]);

    nlohmann::json after;
    ASSERT_TRUE(mc::ReadStoreFile("E:\\s.pst", after));
    EXPECT_GT(after["nextId"].get<std::uint64_t>(), before["nextId"].get<std::uint64_t>());
    // The root's EntryID is given anew each time the store is opened.
    for (const char* key : {"nextId", "entryId"}) {
      before.erase(key);
      after.erase(key);
    }
    EXPECT_EQ(after, before);
    sidecars.push_back((dir_ / (std::to_string(sidecars.size()) + ".json")).string());
    fs::copy_file(Pst() + ".store.json", sidecars.back());
  }
  // Both sidecars are JSON to Python's reader, in one start of it.
  std::string command = "python3 -c 'import json,sys\nfor f in sys.argv[1:]: json.load(open(f))'";
  for (auto& f : sidecars) command += " '" + f + "'";
  int rc = std::system((command + " 2>/dev/null").c_str());
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 127) GTEST_SKIP() << "python3 not found";
  EXPECT_EQ(rc, 0);
}

// The user's store after copies made in it and moved out: its file reads as before but for the
// counter, whether the counter keeps its digits or grows by one, and also when another writer
// lengthened the file meanwhile (the client's content is written back whole).
TEST_F(MailMoveTest, TheUsersFileAfterCopiesMovedOutDiffersOnlyInItsCounter) {
  struct Case {
    const char* name;
    std::uint64_t counter;
    bool lengthenedMeanwhile;
  } cases[] = {
      {"counter keeps its digits", 1000, false},
      {"counter grows by a digit", 99999, false},
      {"file lengthened by another writer", 5000, true},
  };
  const fs::path userFile = dir_ / "world.json.state" / "mail" / "user-store.json";
  auto endSession = [] {
    ComPtr<IUnknown> app;
    ASSERT_EQ(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(app.Receive())),
              S_OK);
  };
  auto readFile = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto drive = OpenStore();
  VARIANT none;
  none.vt = VT_ERROR;
  none.scode = DISP_E_PARAMNOTFOUND;
  drive->GetFolders()->Add("Mail", none);
  ns_->RemoveStore(drive.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto client = mc::ClientOf(platform::Machine::Current());
      std::lock_guard lock(client->mutex());
      client->user().nextId = c.counter;
      client->user().dirty = true;
    }
    endSession();
    const std::string before = readFile(userFile);
    const std::string counterBefore = "\"nextId\":" + std::to_string(c.counter) + ",";
    ASSERT_NE(before.find(counterBefore), std::string::npos);
    if (c.lengthenedMeanwhile) std::ofstream(userFile, std::ios::binary | std::ios::app) << "\n\n";

    drive = OpenStore();
    auto inbox = ns_->GetDefaultFolder(6);
    auto copy = Mail(Mail(inbox->GetItems()->GetFirst())->Copy());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->Move(drive->GetFolders()->GetFirst().get()));
    ns_->RemoveStore(drive.get());
    endSession();

    const std::string after = readFile(userFile);
    auto doc = nlohmann::json::parse(after, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    const std::uint64_t counter = doc["nextId"].get<std::uint64_t>();
    EXPECT_GT(counter, c.counter);
    std::string expected = before;
    expected.replace(expected.find(counterBefore), counterBefore.size(),
                     "\"nextId\":" + std::to_string(counter) + ",");
    EXPECT_EQ(after, expected);
  }
}

// Item objects are let go on whichever thread holds their last reference, also one that then ends,
// after the thread that made them has ended: the objects made afterwards are each their own, and
// each reads its own item.
TEST_F(MailMoveTest, ItemObjectsLetGoOnOtherThreadsLeaveLaterObjectsWhole) {
  // The inbox holds a mail and a note: the EntryID is read late-bound.
  auto idOf = [](IDispatch* item) {
    VARIANT v;
    DISPPARAMS none{};
    std::string id;
    if (item->Invoke(outlook::DISPID_EntryID, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v,
                     nullptr, nullptr) == S_OK &&
        v.vt == VT_BSTR)
      id = AnsiFromBstr(v.bstrVal);
    VariantClear(&v);
    return id;
  };
  auto inbox = ns_->GetDefaultFolder(6);
  std::vector<std::string> ids;
  auto first = inbox->GetItems();
  for (auto d = first->GetFirst(); d; d = first->GetNext()) ids.push_back(idOf(d.get()));
  ASSERT_EQ(ids.size(), 2u);
  constexpr int kRounds = 3000;  // more objects at once than a thread keeps blocks for
  std::vector<ComPtr<IDispatch>> held;
  std::thread maker([&] {
    auto items = inbox->GetItems();
    for (int round = 0; round < kRounds; ++round)
      for (auto d = items->GetFirst(); d; d = items->GetNext()) held.push_back(d);
  });
  maker.join();
  ASSERT_EQ(held.size(), 2u * kRounds);
  std::thread([&] { held.clear(); }).join();
  std::thread([&] {
    auto items = inbox->GetItems();
    for (int round = 0; round < kRounds; ++round)
      for (auto d = items->GetFirst(); d; d = items->GetNext()) held.push_back(d);
  }).join();
  std::vector<ComPtr<IDispatch>> again;
  auto items = inbox->GetItems();
  for (int round = 0; round < kRounds; ++round)
    for (auto d = items->GetFirst(); d; d = items->GetNext()) again.push_back(d);
  held.clear();  // let go on this thread, while `again` is still held
  std::set<const void*> distinct;
  for (size_t i = 0; i < again.size(); ++i) {
    ASSERT_TRUE(again[i]);
    distinct.insert(again[i].get());
    EXPECT_EQ(idOf(again[i].get()), ids[i % ids.size()]) << i;
  }
  EXPECT_EQ(distinct.size(), again.size());
}

}  // namespace
