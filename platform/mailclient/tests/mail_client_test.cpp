// The stand-in mail client through its automation interfaces, built from a world's "mail" section.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/machine/world.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/number_text.h"
#include "platform/mailclient/outlook.h"
#include "platform/win/user_info.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace mc = platform::mailclient;

// Checks the mail client at two levels. The fixture writes a small world into a temporary folder,
// loads it as the current machine and drives the client through COM, as a program using Outlook
// would: folders, items and stores kept on a drive. The plain tests below call the store code
// directly and compare what is written with what is read back: the sidecar's text, its numbers,
// EntryIDs and the journal.
class MailClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("mailclient_test");
    dir_ = folder_->host();
    fs::create_directories(dir_ / "usb");
    // The frozen clock gives copies a time known beforehand. Inbox holds one item with a time and
    // two without, the second of which offers no interface of its class.
    std::ofstream(dir_ / "world.json") << R"({
      "system": {"userName": "ann", "clock": {"start": "2026-12-15T08:00:00", "frozen": true}},
      "drives": {"E": "usb"},
      "mail": {"folders": [
        {"name": "Inbox", "default": 6, "items": [
          {"class": 43, "subject": "a", "modified": "2026-12-01T12:00:00"},
          {"class": 53, "subject": "request", "withoutInterface": true},
          {"class": 46, "subject": "report"}],
         "folders": [{"name": "Sub"}]},
        {"name": "Deleted Items", "default": 3},
        {"name": "Calendar", "default": 9}]}})";
    // The machine must be in place before CoCreateInstance, which finds the client that this
    // world's mail section sets up.
    scope_ = std::make_unique<platform::ScopedMachine>(platform::LoadWorldFile((dir_ / "world.json").string()));
    CoInitialize(nullptr);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(unknown.Receive())),
              S_OK);
    app_ = unknown.As<_Application>(outlook::IID__Application);
    ASSERT_TRUE(app_);
    ns_ = app_->GetNamespace("MAPI");
  }
  void TearDown() override {
    // The interface pointers have to go before CoUninitialize, the client before its machine, and
    // the machine before the folder that holds its files.
    ns_.Reset();
    app_.Reset();
    CoUninitialize();
    mc::Uninstall(scope_->machine());
    scope_.reset();
    folder_.reset();
  }
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir_;
  std::unique_ptr<platform::ScopedMachine> scope_;
  ComPtr<_Application> app_;
  ComPtr<_NameSpace> ns_;
};

// Kinds 6, 3 and 9 are the ones the world gives a folder; asking for another must throw, not give
// an empty pointer.
TEST_F(MailClientTest, DefaultFoldersAndWalksBothWays) {
  EXPECT_EQ(ns_->GetDefaultFolder(6)->GetName(), "Inbox");
  EXPECT_EQ(ns_->GetDefaultFolder(3)->GetName(), "Deleted Items");
  EXPECT_EQ(ns_->GetDefaultFolder(9)->GetName(), "Calendar");
  for (long missing : {4L, 5L, 10L, 11L, 12L, 13L, 16L}) EXPECT_THROW(ns_->GetDefaultFolder(missing), _com_error);
  EXPECT_THROW(ns_->GetDefaultFolder(7), _com_error);  // not a kind of default folder

  // GetParent gives a plain dispatch pointer, so the root folder has to be asked for by its own
  // interface.
  auto root = ns_->GetDefaultFolder(6)->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
  auto tops = root->GetFolders();
  std::vector<std::string> forward, backward;
  for (auto f = tops->GetFirst(); f; f = tops->GetNext()) forward.push_back(f->GetName());
  for (auto f = tops->GetLast(); f; f = tops->GetPrevious()) backward.push_back(f->GetName());
  // The walk follows the order of the seed, not the numbers of the default kinds.
  EXPECT_EQ(forward, (std::vector<std::string>{"Inbox", "Deleted Items", "Calendar"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"Calendar", "Deleted Items", "Inbox"}));

  VARIANT none;
  none.vt = VT_ERROR;
  // This is how COM automation passes an optional argument that was left out; Add then has to
  // choose the folder's type itself.
  none.scode = DISP_E_PARAMNOTFOUND;
  VARIANT notes;
  notes.vt = VT_INT;
  notes.intVal = 12;
  EXPECT_EQ(tops->Add("Plain", none)->GetName(), "Plain");
  // Starts at a value the check does not expect, so a call that leaves it unwritten cannot pass.
  LONG type = -1;
  tops->Add("Notes2", notes)->raw_get_DefaultItemType(&type);
  EXPECT_EQ(type, 12);
  EXPECT_THROW(tops->Add("Plain", none), _com_error);  // the name is taken
}

// One item is followed through its life: read by dispatch id, copied, moved and deleted. The steps
// build on each other, and the references and counts at the end depend on all the earlier ones.
TEST_F(MailClientTest, ItemsCopyMoveDeleteAndTheLateBoundReads) {
  auto inbox = ns_->GetDefaultFolder(6);
  auto items = inbox->GetItems();
  auto first = items->GetFirst();
  ASSERT_TRUE(first);
  VARIANT v;
  DISPPARAMS none{};
  // The interface argument is reserved: a real automation server refuses all but IID_NULL.
  for (const GUID& riid : {IID_IUnknown, IID_IDispatch, outlook::IID__MailItem})
    EXPECT_EQ(first->Invoke(0xF00A, riid, 0x400, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
              static_cast<HRESULT>(0x80020001));  // DISP_E_UNKNOWNINTERFACE
  EXPECT_EQ(inbox->Invoke(0xF00A, IID_IUnknown, 0x400, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr),
            static_cast<HRESULT>(0x80020001));
  // With IID_NULL the same read succeeds. The ids used here answer with the item's class, its
  // modification time and its EntryID.
  ASSERT_EQ(first->Invoke(0xF00A, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 43);
  ASSERT_EQ(first->Invoke(0x3008, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.vt, VT_DATE);
  EXPECT_DOUBLE_EQ(v.date, 46357.5);  // 2026-12-01 12:00, counted from 1899-12-30
  // v can be used again as it is after a number or a date, which own nothing; the string read here
  // does, hence the VariantClear below once it is copied.
  ASSERT_EQ(first->Invoke(0xF01E, IID_NULL, 0x400, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  std::string id = AnsiFromBstr(v.bstrVal);
  VariantClear(&v);
  EXPECT_FALSE(id.empty());
  // The seed gave this item no EntryID, so it is one the store made, all upper-case hexadecimal
  // digits.
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  // Only the interface of the item's class; a request without its interface gives none.
  auto mail = ComPtr<IDispatch>(first.get()).As<_MailItem>(outlook::IID__MailItem);
  ASSERT_TRUE(mail);
  // The item is a mail item, so asking it for the note interface must give an empty pointer, not
  // the same object under another type.
  EXPECT_FALSE(ComPtr<IDispatch>(first.get()).As<_NoteItem>(outlook::IID__NoteItem));
  auto request = items->GetNext();
  EXPECT_FALSE(request.As<_AppointmentItem>(outlook::IID__AppointmentItem));

  // The copy lands in the source folder, at the machine's time; the snapshot walk does not see it.
  auto copy = mail->Copy().As<_MailItem>(outlook::IID__MailItem);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->GetEntryID(), id);
  // 14 days after the first item's 46357, with 8 of 24 hours for the clock's 08:00.
  EXPECT_DOUBLE_EQ(copy->GetLastModificationTime(), 46371.0 + 8.0 / 24);  // 2026-12-15 08:00
  EXPECT_TRUE(items->GetNext());   // the report
  EXPECT_FALSE(items->GetNext());  // end of the snapshot
  LONG count = 0;
  inbox->GetItems()->raw_get_Count(&count);
  // Three items from the seed and the copy. A fresh GetItems sees all four, while the older items
  // still ended after three.
  EXPECT_EQ(count, 4);

  auto sub = inbox->GetFolders()->GetFirst();
  // Move hands back a new reference, and only that one may be used from here on.
  auto moved = copy->Move(sub.get()).As<_MailItem>(outlook::IID__MailItem);
  ASSERT_TRUE(moved);
  EXPECT_THROW(copy->Delete(), _com_error);  // the reference from before the move is stale
  moved->Delete();
  EXPECT_THROW(moved->GetEntryID(), _com_error);
  // Sub had no items in the seed, so with the moved copy deleted its count is back at 0.
  sub->GetItems()->raw_get_Count(&count);
  EXPECT_EQ(count, 0);
}

// Opens a store file by its drive path, adds a folder, closes the store and opens it again, to
// show that the folder was kept in the sidecar next to the file.
TEST_F(MailClientTest, StoresAttachByPathAndKeepTheirContentBesideTheFile) {
  std::string pst = (dir_ / "usb" / "s.pst").string();
  std::string header(512, '\0');
  header.replace(0, 4, "!BDN");
  // The length is given because the text ends in a zero byte, at which a plain literal would stop.
  header.replace(8, 4, std::string("SM\x0E\x00", 4));
  std::ofstream(pst, std::ios::binary) << header;
  // The same marks, but 0x0F where the good file has 0x0E, and the file ends there, 11 bytes in
  // all.
  std::ofstream((dir_ / "usb" / "bad.pst").string(), std::ios::binary) << "!BDN....SM\x0F";
  EXPECT_THROW(ns_->AddStore("E:\\bad.pst"), _com_error);
  EXPECT_THROW(ns_->AddStore("E:\\missing.pst"), _com_error);
  ns_->AddStore("E:\\s.pst");
  auto tops = ns_->GetFolders();
  // A store just added has its root last among the top folders, and its name is that of the file
  // without the extension.
  auto root = tops->GetLast();
  EXPECT_EQ(root->GetName(), "s");
  VARIANT none;
  none.vt = VT_ERROR;
  root->GetFolders()->Add("Kept", none);
  ns_->RemoveStore(root.get());
  EXPECT_EQ(tops->GetLast()->GetName(), "Personal Folders");  // the user's store alone again
  std::string sidecar = pst + ".store.json";
  ASSERT_TRUE(fs::exists(sidecar));
  if (std::system("python3 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  // Python's own JSON reader judges the sidecar, so the check does not lean on the library the
  // client uses.
  EXPECT_EQ(std::system(("python3 -m json.tool '" + sidecar + "' >/dev/null").c_str()), 0);
  ns_->AddStore("E:\\s.pst");
  EXPECT_EQ(ns_->GetFolders()->GetLast()->GetFolders()->GetFirst()->GetName(), "Kept");
}

// A store opened again sees its sidecar as it stands now: a change made to it from outside while
// the store was closed, and a fresh empty store once the file itself was replaced.
TEST_F(MailClientTest, StoreOpenedAgainFollowsItsSidecarAndItsFile) {
  std::string pst = (dir_ / "usb" / "s.pst").string();
  std::string header(512, '\0');
  header.replace(0, 4, "!BDN");
  header.replace(8, 2, "SM");
  // Byte 11 is already zero, so this gives the same header as "SM" followed by 0E 00.
  header[10] = 14;
  std::ofstream(pst, std::ios::binary) << header;
  VARIANT none;
  none.vt = VT_ERROR;
  // Attaches the store and gives its root, which is the last one because no store is added after
  // it.
  auto openRoot = [&] {
    ns_->AddStore("E:\\s.pst");
    return ns_->GetFolders()->GetLast();
  };
  auto names = [](MAPIFolder* root) {
    std::vector<std::string> out;
    auto folders = root->GetFolders();
    for (auto f = folders->GetFirst(); f; f = folders->GetNext()) out.push_back(f->GetName());
    return out;
  };
  auto root = openRoot();
  root->GetFolders()->Add("Kept", none);
  // The literal is split because the c of "che" is a hexadecimal digit and would be read as part
  // of the escape.
  root->GetFolders()->Add("K\xFC" "che", none);  // a Windows-1252 name: not UTF-8 as it stands
  ns_->RemoveStore(root.get());
  std::string sidecar = pst + ".store.json";
  if (std::system("python3 --version >/dev/null 2>&1") == 0) {
    // The lone 0xFC byte must not reach the file as it is, for the sidecar would then not be valid
    // JSON.
    EXPECT_EQ(std::system(("python3 -m json.tool '" + sidecar + "' >/dev/null").c_str()), 0);
  }

  root = openRoot();
  EXPECT_EQ(names(root.get()).front(), "Kept");
  ns_->RemoveStore(root.get());
  // The store is closed at this point, so the new name can come only from the file; a client that
  // went on using its old copy would still say "Kept".
  ASSERT_TRUE(mc::ChangeStoreFile("E:\\s.pst", [](mc::MailStore& s) { s.root->folders.front()->name = "Edited"; }));
  root = openRoot();
  EXPECT_EQ(names(root.get()).front(), "Edited");
  ns_->RemoveStore(root.get());

  std::ofstream(pst, std::ios::binary) << header;
  // The file has the same bytes and size as before, so its write time has to tell the two apart.
  // Five seconds make the difference certain even where file times are coarse.
  fs::last_write_time(pst, fs::last_write_time(pst) + std::chrono::seconds(5));
  root = openRoot();
  EXPECT_EQ(root->GetName(), "s");
  // Neither "Edited" nor the second folder may come back: the sidecar belonged to the file before
  // it was replaced.
  EXPECT_TRUE(names(root.get()).empty());
  ns_->RemoveStore(root.get());
}

// A store saved again with less in it leaves nothing of its longer text behind.
TEST_F(MailClientTest, AStoreSavedSmallerKeepsNoTailOfItsLargerText) {
  std::string pst = (dir_ / "usb" / "s.pst").string();
  std::string header(512, '\0');
  header.replace(0, 4, "!BDN");
  header.replace(8, 2, "SM");
  header[10] = 14;
  std::ofstream(pst, std::ios::binary) << header;
  ns_->AddStore("E:\\s.pst");
  auto root = ns_->GetFolders()->GetLast();
  VARIANT none;
  none.vt = VT_ERROR;
  // Three folders make a text clearly longer than the one left after the cut to a single folder.
  for (const char* name : {"First folder with a long name", "Second folder with a long name", "Third"})
    root->GetFolders()->Add(name, none);
  ns_->RemoveStore(root.get());
  std::string sidecar = pst + ".store.json";
  auto large = fs::file_size(sidecar);
  ASSERT_TRUE(mc::ChangeStoreFile("E:\\s.pst", [](mc::MailStore& s) { s.root->folders.resize(1); }));
  // Had the new text been written over the start of the old one without shortening the file, the
  // size would not have dropped.
  EXPECT_LT(fs::file_size(sidecar), large);
  nlohmann::json doc;
  // Leftover text after the closing brace would also make the sidecar unreadable as JSON, so
  // reading it back is a second check of the same thing.
  ASSERT_TRUE(mc::ReadStoreFile("E:\\s.pst", doc));
  ASSERT_EQ(doc["folders"].size(), 1u);
  EXPECT_EQ(doc["folders"][0]["name"], "First folder with a long name");
  if (std::system("python3 --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  EXPECT_EQ(std::system(("python3 -m json.tool '" + sidecar + "' >/dev/null").c_str()), 0);
}

// A sidecar is read back without a document in between; what it gives must be what the document
// reader gives for the same text, and any other form is left to the document reader.
TEST(MailStoreText, ReadBackAsTheDocumentReaderReadsIt) {
  // Covers what the two readers could take differently: a quote and a line break in texts, whole,
  // broken and negative times, an item without a subject, a folder inside a folder and an empty
  // folder list.
  nlohmann::json seed = {
      {"displayName", "Drive \"store\""},
      {"folders",
       {{{"name", "Inbox"},
         {"default", 6},
         {"type", 6},
         {"items",
          {{{"class", 43}, {"subject", "line\nbreak \u00e9"}, {"modified", 46000.123456789}},
           {{"class", 53}, {"subject", "request"}, {"modified", -1.25}, {"withoutInterface", true}}}},
         {"folders", {{{"name", "Sub"}, {"items", {{{"class", 44}, {"modified", 0}}}}}}}},
        {{"name", "Empty"}, {"folders", nlohmann::json::array()}}}}};
  auto store = mc::StoreFromJson(seed, "E:\\x.pst", 7, 45000);
  // Uses more than 32 bits, so a stamp cut to 32 on its way out or in would be noticed.
  const std::uint64_t written = 0x01D9ABCD89ABCDEFull;
  std::string text = mc::StoreToText(*store, &written);
  // With exceptions turned off, a failed parse gives a discarded value, which the check can
  // report.
  ASSERT_EQ(nlohmann::json::parse(text, nullptr, false).is_discarded(), false);

  std::uint64_t read = 0;
  auto fast = mc::StoreFromText(text, "E:\\x.pst", 7, read);
  ASSERT_TRUE(fast);
  EXPECT_EQ(read, written);
  auto viaDocument = mc::StoreFromJson(nlohmann::json::parse(text), "E:\\x.pst", 7, 45000);
  // The text holds the root's id too, so both readers must draw it from the same value of the
  // counter.
  EXPECT_EQ(mc::StoreToText(*fast, nullptr), mc::StoreToText(*viaDocument, nullptr));
  EXPECT_EQ(fast->nextId, viaDocument->nextId);
  ASSERT_TRUE(fast->defaults[6].lock());
  EXPECT_EQ(fast->defaults[6].lock()->name, "Inbox");
  EXPECT_EQ(mc::FindFolder(*fast, "Inbox/Sub")->items.size(), 1u);

  std::string timeAsText = text;
  // The 16 characters replaced are the member's name and 46000. The decimals left behind join the
  // new member x, so the text is still valid JSON and only the time's form can be the reason for
  // the refusal.
  timeAsText.replace(timeAsText.find("\"modified\":46000"), 16, "\"modified\":\"2026-12-01T10:00:00\",\"x\":46000");
  struct Case {
    const char* name;
    std::string text;
  } refused[] = {
      {"not an object", "[1,2]"},
      {"cut short", text.substr(0, text.size() / 2)},
      {"no file stamp", text.substr(0, 1) + text.substr(text.find("\"nextId\""))},
      {"a time as text", timeAsText},
      {"a number", "5"},
  };
  // A refusal is an empty pointer, never an exception or a store with part of the content.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(mc::StoreFromText(c.text, "E:\\x.pst", 7, read));
  }
}

// Subjects go into the sidecar as JSON strings: what a JSON reader gets back is the text, with a
// byte that is not UTF-8 read as the Latin-1 character of that number.
TEST(MailStoreText, TextsComeOutAsJsonStrings) {
  // subject is what the item holds, read is what a JSON reader must give back; they differ only
  // where a byte is not UTF-8.
  struct Case {
    const char* name;
    std::string subject;
    std::string read;
  } cases[] = {
      {"plain", "Weekly report 42", "Weekly report 42"},
      {"quote and backslash inside a run", "a\"b\\c", "a\"b\\c"},
      {"control characters", "\x01tab\tnl\n\x1f", "\x01tab\tnl\n\x1f"},
      {"valid UTF-8 kept", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"Latin-1 bytes", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"escape last", "end\\", "end\\"},
      {"empty", "", ""},
      {"long plain text", std::string(5000, 'w') + " end", std::string(5000, 'w') + " end"},
      {"quote after a long run", std::string(300, 'q') + "\"", std::string(300, 'q') + "\""},
      {"delete character", "a\x7F" "b", "a\x7F" "b"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // One byte in a text of 17 at each place: in the first or second eight bytes or the tail. The
  // bytes next to the ones that need an escape go in as they are.
  struct Byte {
    char byte;
    const char* read;
  } bytes[] = {{'\x01', "\x01"}, {'\x1F', "\x1F"}, {'"', "\""},  {'\\', "\\"}, {'\x80', "\xC2\x80"},
               {'\xE9', "\xC3\xA9"}, {'\xFF', "\xC3\xBF"}, {' ', " "},      {'!', "!"},      {'#', "#"},
               {'[', "["},          {']', "]"},          {'\x7F', "\x7F"}};
  for (const Byte& b : bytes) {
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'a'), read(17, 'a');
      text[at] = b.byte;
      // A replace rather than an assignment, since one byte may turn into two: 0xE9 is written as
      // C3 A9.
      read.replace(at, 1, b.read);
      all.push_back({"one byte in 17", text, read});
    }
  }
  nlohmann::json items = nlohmann::json::array();
  for (size_t i = 0; i < all.size(); ++i) items.push_back({{"class", 43}, {"subject", "x"}, {"modified", 46000}});
  auto store = mc::StoreFromJson({{"folders", {{{"name", "Inbox"}, {"items", items}}}}}, "E:\\x.pst", 7, 45000);
  auto& list = mc::FindFolder(*store, "Inbox")->items;
  ASSERT_EQ(list.size(), all.size());
  // Set on the items directly, so that raw bytes reach the writer without passing through a JSON
  // seed first.
  for (size_t i = 0; i < list.size(); ++i) list[i]->subject = all[i].subject;
  // All subjects share one text, so a single bad escape or byte makes the whole parse fail here,
  // before any subject is compared.
  auto doc = nlohmann::json::parse(mc::StoreToText(*store, nullptr), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].name + std::string(" #") + std::to_string(i));
    EXPECT_EQ(doc["folders"][0]["items"][i]["subject"].get<std::string>(), all[i].read);
  }
}

// Item classes go into the sidecar as their numbers, and EntryIDs as JSON strings, whether the store
// made them or a seed gave them.
TEST(MailStoreText, ClassesAndEntryIdsReadBack) {
  // 9 and 10, 99 and 100 lie on both sides of the writer's shortcut for one and two digits;
  // negative and larger numbers go the general way. The lowest int is written as a difference
  // because 2147483648 does not fit an int.
  const int classes[] = {0, 5, 9, 10, 43, 99, 100, -1, 12345, -2147483647 - 1, 2147483647};
  // Ids that need escapes, one as long as the store's own 32 characters, one a character longer,
  // and one of 106 with a quote far inside it.
  const std::string seededIds[] = {"given\"id", "back\\slash", std::string(32, 'A'), "\x01", std::string(33, 'B'),
                                   std::string(100, 'C') + "\"" + std::string(5, 'D')};
  nlohmann::json items = nlohmann::json::array();
  for (int c : classes) items.push_back({{"class", c}, {"subject", "s"}, {"modified", 46000}});
  for (const std::string& id : seededIds) items.push_back({{"class", 43}, {"subject", "s"}, {"entryId", id}});
  auto store = mc::StoreFromJson({{"folders", {{{"name", "Inbox"}, {"items", items}}}}}, "E:\\x.pst", 0x0A1B2C3Du, 45000);
  auto doc = nlohmann::json::parse(mc::StoreToText(*store, nullptr), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  const auto& read = doc["folders"][0]["items"];
  // The items come back in the order they were seeded, classes first, so the ids start at
  // std::size(classes).
  ASSERT_EQ(read.size(), std::size(classes) + std::size(seededIds));
  for (size_t i = 0; i < std::size(classes); ++i) {
    EXPECT_EQ(read[i]["class"].get<long long>(), classes[i]) << i;
    // The store made these: "00000000", its tag and the counter.
    EXPECT_EQ(read[i]["entryId"].get<std::string>().substr(0, 16), "000000000A1B2C3D") << i;
  }
  for (size_t i = 0; i < std::size(seededIds); ++i)
    EXPECT_EQ(read[std::size(classes) + i]["entryId"].get<std::string>(), seededIds[i]) << i;
}

// An EntryID held in an item, short or longer than the client's own, copied and assigned: the copy
// keeps the text when the original changes or goes.
TEST(MailStoreIds, EntryIdTextsCopyWhole) {
  // None, a few, exactly 32, one more and many characters: the lengths around the 32 of an id the
  // store makes.
  const std::string texts[] = {"", "short", std::string(32, 'A'), std::string(33, 'B'), std::string(300, 'C')};
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      SCOPED_TRACE(std::to_string(a.size()) + " over " + std::to_string(b.size()));
      // Held by pointer so that it can be destroyed before the checks; a copy that shared its
      // memory would then no longer hold the text.
      auto original = std::make_unique<mc::EntryIdText>();
      *original = a;
      mc::EntryIdText copied(*original);
      mc::EntryIdText assigned;
      // The target gets another text first, so that the assignment has to replace a shorter, equal
      // or longer one.
      assigned = b;
      assigned = *original;
      *original = "changed";
      original.reset();
      EXPECT_EQ(copied.view(), a);
      EXPECT_EQ(assigned.view(), a);
      // Not even a text of 32 characters counts as made by the store. PutPlainItem relies on this,
      // as it looks for characters to escape only in ids that are not made.
      EXPECT_FALSE(assigned.Made());
    }
  }
  // Exactly 32 characters with no terminating zero, which is all that SetMade is given.
  char made[32];
  std::fill(std::begin(made), std::end(made), 'F');
  mc::EntryIdText id;
  // A long text first, so that SetMade has to replace one that is longer than its own.
  id = std::string(40, 'L');
  id.SetMade(made);
  mc::EntryIdText copy(id);
  EXPECT_TRUE(copy.Made());
  EXPECT_EQ(copy.view(), std::string(32, 'F'));
}

// Times go into the sidecar as the shortest fixed-point text that reads back as the same double:
// what std::to_chars gives in fixed form, and strtod reads it back exactly.
TEST(MailStoreText, NumbersReadBackExactlyInTheirShortestForm) {
  // Numbers at the edges: the nearest doubles beside 1, 2 and 4294967296, where the gap between
  // doubles changes, and zeros, negatives and very small or large values.
  std::vector<double> values = {1.0, 1.5, 2.0, 46000.0, 46000.5, 46000.123456789, 46365.75, 0.1 + 46000,
                                4294967295.5, 2147483648.0, std::nextafter(2.0, 0.0), std::nextafter(1.0, 2.0),
                                std::nextafter(4294967296.0, 0.0), 2224402568.49609375, 1748423897.01171875,
                                -1.25, -46000.25, 0.0, 0.5, 1e-9, 4294967296.0, 1e300, -0.0};
  // The fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 200000; ++i) {
    // Dates of whole milliseconds, of which a day has 86400000.
    values.push_back(46000.0 + static_cast<double>(rng() % 100000000) / 86400000.0);
    // The shift leaves 53 random bits, which ldexp turns into a fraction from 0 up to but not
    // including 1.
    values.push_back(static_cast<double>(rng() % 4000000000ull) + std::ldexp(static_cast<double>(rng() >> 11), -53));
    // A random fraction between 1 and 2 is scaled by 2 to the power 0 to 31, so small and large
    // numbers come up equally often; drawn evenly from the whole range, nearly all would be large.
    values.push_back(std::ldexp(1.0 + std::ldexp(static_cast<double>(rng() >> 12), -52), static_cast<int>(rng() % 32)));
  }
  int wrong = 0;
  for (double d : values) {
    char got[40];
    // No terminating zero is written; the end comes back, and the zero that strtod needs is put
    // there.
    char* end = mc::PutShortestNumber(got, d);
    *end = '\0';
    EXPECT_EQ(std::strtod(got, nullptr), d) << got;
    // Only in this range must the text equal that of std::to_chars; outside it, reading back as
    // the same double is enough.
    if (std::fabs(d) >= 1 && std::fabs(d) < 4294967296.0) {
      char fixed[64];
      *std::to_chars(fixed, fixed + sizeof fixed - 1, d, std::chars_format::fixed).ptr = '\0';
      // Each mismatch is counted, but only the first nine are printed, so one mistake does not
      // fill the log.
      if (std::string(got) != fixed && ++wrong < 10) ADD_FAILURE() << got << " where std::to_chars gives " << fixed;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// An EntryID is "00000000", the store's tag in 8 and its counter in 16 upper-case hexadecimal
// digits; each one takes the counter's next value.
TEST(MailStoreIds, EntryIdsSpellTheTagAndTheCounter) {
  struct Case {
    std::uint32_t tag;
    std::uint64_t counter;
  } cases[] = {{0, 0}, {0x55534552u, 1}, {0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFEull}, {0x0A1B2C3Du, 0x0123456789ABCDEFull}};
  for (const Case& c : cases) {
    mc::MailStore store;
    store.idTag = c.tag;
    store.nextId = c.counter;
    char expected[40];
    std::snprintf(expected, sizeof expected, "00000000%08X%016llX", static_cast<unsigned>(c.tag),
                  static_cast<unsigned long long>(c.counter));
    EXPECT_EQ(store.NewEntryId(), expected);
    // 8 + 8 + 16 characters fill this exactly, with no room for a terminating zero, so the string
    // below is built with its length.
    char id[32];
    // This form fills the caller's buffer, and both forms draw from the same counter, so the id
    // here is the one after the string made above.
    store.NewEntryId(id);
    std::snprintf(expected, sizeof expected, "00000000%08X%016llX", static_cast<unsigned>(c.tag),
                  static_cast<unsigned long long>(c.counter + 1));
    EXPECT_EQ(std::string(id, sizeof id), expected);
    EXPECT_EQ(store.nextId, c.counter + 2);
    // A store given another tag spells the new one from its next id on.
    store.idTag = c.tag ^ 0x80000001u;
    // The tag's highest and lowest bits were flipped, so 0 became 80000001: digits kept from the
    // old tag would show at either end.
    std::snprintf(expected, sizeof expected, "00000000%08X%016llX", static_cast<unsigned>(store.idTag),
                  static_cast<unsigned long long>(c.counter + 2));
    EXPECT_EQ(store.NewEntryId(), expected);
  }
}

// Each change's journal record is whole or left out: a journal cut anywhere, or with any byte
// changed, gives the store as it stood after some first changes, never part of a change; the whole
// journal gives it after all of them.
TEST(MailStoreJournal, ACutOrDamagedJournalGivesTheStoreAfterItsWholeRecords) {
  const nlohmann::json seed = {
      {"folders", {{{"name", "Inbox"}, {"items", {{{"class", 43}, {"subject", "a"}, {"modified", 46000}}}}}}}};
  // Each call builds the same store anew, so every replay starts from the state before the first
  // change.
  auto base = [&] { return mc::StoreFromJson(seed, "E:\\x.pst", 7, 45000); };
  auto content = [](const mc::MailStore& s) {
    auto j = mc::StoreToJson(s);
    // The counter and the root's id are left out, as neither is part of the content a change
    // makes. The dump replaces bytes that are not UTF-8, where a strict one would throw.
    j.erase("nextId");
    j.erase("entryId");
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  auto store = base();
  // Turned on only now, so that the journal holds the changes below and not the building of the
  // seed.
  store->journaling = true;
  std::string journal = mc::JournalHeader(0);
  // states[k] is the content after the first k changes, so the five changes give six states.
  std::vector<std::string> states{content(*store)};
  mc::MailFolder& inbox = *mc::FindFolder(*store, "Inbox");
  std::shared_ptr<mc::MailFolder> made;
  std::shared_ptr<mc::MailItem> b;
  // The order matters: later steps use the folder and the item that the first two make. The last
  // one takes an item out and puts it into another folder, two changes that must share a record.
  const std::function<void()> changes[] = {
      [&] { made = store->AddFolder(*store->root, "New \xE9", 3); },
      [&] { b = store->AddItem(inbox, 43, 46001.25, "b\n\"x\""); },
      [&] { store->AddItem(*made, 53, 46002, "c", true); },
      [&] { store->RemoveItem(*inbox.items.front()); },
      [&] { store->MoveItemIn(*made, store->TakeItem(*b)); },
  };
  for (const auto& change : changes) {
    change();
    // Taken after each step, so that one step is one record.
    journal += store->TakeJournal();
    states.push_back(content(*store));
  }
  // Gives the index of the state that a replay of this text ends in, or states.size() when it
  // matches none, as after half a move.
  auto stateOf = [&](const std::string& text) {
    auto s = base();
    mc::ReplayJournal(*s, text);
    return std::find(states.begin(), states.end(), content(*s)) - states.begin();
  };
  std::ptrdiff_t last = 0;
  for (size_t cut = mc::kJournalHeaderSize; cut <= journal.size(); ++cut) {
    auto k = stateOf(journal.substr(0, cut));
    ASSERT_LT(k, static_cast<std::ptrdiff_t>(states.size())) << "cut at " << cut;
    // A longer piece of the journal may never give an earlier state than a shorter one.
    EXPECT_GE(k, last) << "cut at " << cut;
    last = k;
  }
  EXPECT_EQ(last, static_cast<std::ptrdiff_t>(states.size()) - 1);
  for (size_t at = mc::kJournalHeaderSize; at < journal.size(); ++at) {
    std::string damaged = journal;
    // Flipping one bit makes sure that the byte really differs from what it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    // The damaged record and those after it must be left out, so the last state cannot be reached,
    // wherever the byte lies.
    EXPECT_LT(stateOf(damaged), static_cast<std::ptrdiff_t>(states.size()) - 1) << "byte " << at;
  }
  // A journal of other content changes nothing.
  auto other = base();
  // The records are whole and only the header's stamp differs, 1 where the store has 0, so the
  // refusal rests on the stamp alone.
  EXPECT_EQ(mc::ReplayJournal(*other, mc::JournalHeader(1) + journal.substr(mc::kJournalHeaderSize)), 0u);
  EXPECT_EQ(content(*other), states.front());
}

TEST_F(MailClientTest, UserNameComesFromTheWorld) {
  char name[8];
  // One short of the four characters that "ann" takes with its terminating zero; the failed call
  // must put the needed size into the variable.
  DWORD size = 3;
  EXPECT_FALSE(GetUserName(name, &size));
  EXPECT_EQ(size, 4u);
  size = sizeof name;
  ASSERT_TRUE(GetUserName(name, &size));
  EXPECT_STREQ(name, "ann");
  EXPECT_EQ(size, 4u);
}

TEST(MailClientFaults, ClientThatDoesNotStartAndABadSection) {
  platform::ScopedMachine scope;
  // Installed straight on a bare machine, with no world file, as only the fault matters here.
  mc::Install(scope.machine(), {{"faults", {{"noStart", true}}}}, "");
  CoInitialize(nullptr);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown, &out),
            CO_E_SERVER_EXEC_FAILURE);
  CoUninitialize();
  mc::Uninstall(scope.machine());
  // "soon" cannot be read as a time, and a seed with such a value must be refused when it is
  // installed, not when the item is first read.
  EXPECT_THROW(mc::Install(scope.machine(), {{"folders", {{{"name", "x"}, {"items", {{{"modified", "soon"}}}}}}}}, ""),
               mc::SeedError);
}

}  // namespace
