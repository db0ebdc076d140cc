// The five exports over a seeded stand-in mail client: paths, attaching and detaching the drive
// store, the full copy and the synchronisation back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "mailbridge/mailbridge.h"
#include "testing/mail_fixture/mail_fixture.h"
#include "platform/mailclient/outlook.h"
#include "platform/ui/wait_cursor.h"

using nlohmann::json;
using namespace mailtest;
namespace mc = platform::mailclient;

namespace {

json Item(int cls, const std::string& subject, double modified) {
  return {{"class", cls}, {"subject", subject}, {"modified", modified}};
}

const double kT1 = OleDate(2026, 11, 2, 9, 0, 0);
const double kT2 = OleDate(2026, 11, 20, 17, 30, 0);
const double kSecond = 1.0 / 86400.0;

// The user's store: the default folders, a folder of reports and documents, sub-folders, and a
// Deleted Items tree that is never copied.
json UserStore() {
  return {{"folders",
           json::array(
               {{{"name", "Inbox"}, {"default", 6}, {"type", 0},
                 {"items", {Item(43, "hello", kT1), Item(43, "at the upper bound", kT2), Item(45, "post", kT1 - 5)}},
                 {"folders", {{{"name", "Projects"}, {"items", {Item(43, "plan", kT1 + 1)}},
                               {"folders", {{{"name", "Deep"}, {"items", {Item(44, "note deep", kT1 + 2)}}}}}}}}},
                {{"name", "Calendar"}, {"default", 9}, {"type", 1},
                 {"items", {Item(26, "meeting", kT1 - kSecond), Item(53, "request", kT1 + 1)}}},
                {{"name", "Contacts"}, {"default", 10}, {"items", {Item(40, "bob", kT1), Item(69, "team", kT1)}}},
                {{"name", "Sent Items"}, {"default", 5}, {"items", {Item(43, "sent", kT2 + kSecond)}}},
                {{"name", "Tasks"}, {"default", 13}, {"items", {Item(48, "task", kT1), Item(49, "task req", kT1)}}},
                {{"name", "Journal"}, {"default", 11}, {"items", {Item(42, "journal", kT1)}}},
                {{"name", "Notes"}, {"default", 12}, {"items", {Item(44, "note", kT1)}}},
                {{"name", "Outbox"}, {"default", 4}},
                {{"name", "Drafts"}, {"default", 16}},
                {{"name", "Reports"}, {"items", {Item(46, "report", kT1), Item(41, "document", kT1)}}},
                {{"name", "Empty"}, {"folders", {{{"name", "Below"}, {"items", {Item(43, "below empty", kT1)}}}}}},
                {{"name", "Deleted Items"}, {"default", 3}, {"items", {Item(43, "gone", kT1)}},
                 {"folders", {{{"name", "Old"}, {"items", {Item(43, "older", kT1)}}}}}}})}};
}

std::set<std::string> Subjects(const std::vector<json>& items) {
  std::set<std::string> s;
  for (auto& i : items) s.insert(i["subject"].get<std::string>());
  return s;
}

std::string FileBytes(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ExportsTest : public MailFixture {};

TEST_F(ExportsTest, WithoutTheMailClientInitSetsTheDriveAndReportsThatOutlookCannotStart) {
  EXPECT_EQ(InitSyncMail('E'), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to instantiate Outlook."});
  // The drive letter was taken: the copy writes the store under E:\Outlook Data\ before it fails.
  ClearMessages();
  EXPECT_EQ(CopyMailItem(0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(HostOf(StorePath())));
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to instantiate Outlook."});
}

TEST_F(ExportsTest, LoginAttachesTheAccountsDriveStoresAndEachLogoutDetachesTheLaterOne) {
  Install(UserStore());
  ASSERT_EQ(InitSyncMail('E'), 0);  // nothing attached: 0 and no message
  EXPECT_TRUE(Messages().empty());
  ASSERT_EQ(CopyMailItem(0, 0), 1);  // writes this computer's drive store
  std::string office = "E:\\Outlook Data\\OFFICE-ann\\~DuroROD.pst";
  std::filesystem::create_directories(HostOf("E:\\Outlook Data\\OFFICE-ann\\"));
  std::filesystem::copy_file(HostOf(StorePath()), HostOf(office));

  char empty[] = "";
  char officeName[] = "OFFICE-ann";
  EXPECT_EQ(LoginOutlook(empty), 1);
  EXPECT_EQ(LoginOutlook(officeName), 1);
  ASSERT_EQ(client().attached().size(), 2u);
  EXPECT_EQ(client().attached()[0]->path, StorePath());
  EXPECT_EQ(client().attached()[1]->path, office);

  EXPECT_EQ(LogoutOutlook(), 1);
  ASSERT_EQ(client().attached().size(), 1u);
  EXPECT_EQ(client().attached()[0]->path, StorePath());
  EXPECT_EQ(LogoutOutlook(), 1);
  EXPECT_TRUE(client().attached().empty());
  EXPECT_EQ(LogoutOutlook(), 0);
  EXPECT_EQ(LoginOutlook(nullptr), 1);
  EXPECT_EQ(InitSyncMail('E'), 1);  // detaches what a login left
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExportsTest, AStoreWhoseNameDiffersOnlyInCaseIsNotTheDriveStore) {
  json seed = UserStore();
  seed["displayName"] = "~durorod";
  Install(seed);
  EXPECT_EQ(InitSyncMail('E'), 0);
  EXPECT_EQ(LogoutOutlook(), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExportsTest, LoginRefusesNamesThatLeaveTheAccountFolderAndFilesThatAreNoStore) {
  Install(UserStore());
  InitSyncMail('E');
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"..", nullptr},
      {"a\\..\\..\\x", nullptr},
      {"a/b", nullptr},
      {"C:x", nullptr},
      {"tab\there", nullptr},
      {"NOBODY-ann", "Unable to load user personal folder file."},  // no such drive store
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearMessages();
    std::string name = c.name;
    EXPECT_EQ(LoginOutlook(name.data()), 0);
    EXPECT_TRUE(client().attached().empty());
    EXPECT_EQ(Messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
  }
  // A file that does not start as a personal-folders file is refused by the client.
  std::filesystem::create_directories(HostOf(AccountFolder()));
  std::ofstream(HostOf(StorePath())) << "not a store";
  ClearMessages();
  EXPECT_EQ(LoginOutlook(nullptr), 0);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to load user personal folder file."});
  // Nor is a drive store cut to its first 512 bytes, which pffinfo does not open either.
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  std::filesystem::resize_file(HostOf(StorePath()), 512);
  if (std::system("command -v pffinfo >/dev/null 2>&1") == 0) {
    EXPECT_NE(std::system(("pffinfo '" + HostOf(StorePath()) + "' >/dev/null 2>&1").c_str()), 0);
  }
  ClearMessages();
  EXPECT_EQ(LoginOutlook(nullptr), 0);
  EXPECT_TRUE(client().attached().empty());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Unable to load user personal folder file."});
}

TEST_F(ExportsTest, FullCopyReproducesTheTreeWithTypesAndWritesOneRecordPerCopiedItem) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(client().attached().empty());  // detached at the end

  // The template is written byte for byte: 32,768 bytes of a personal-folders file.
  std::string pst = FileBytes(HostOf(StorePath()));
  ASSERT_EQ(pst.size(), 32768u);
  EXPECT_EQ(pst.substr(0, 4), "!BDN");
  EXPECT_EQ(pst.substr(8, 2), "SM");
  EXPECT_EQ(pst[10], 14);
  EXPECT_EQ(pst[11], 0);

  json drive = DriveStore();
  EXPECT_EQ(drive["displayName"], "~DuroROD");
  auto folders = FoldersByPath(drive);
  // Types: the default folders of kinds 6, 9, 10, 11, 12, 13 and 16 keep their kind; 4, 5 and
  // every other folder or sub-folder has none.
  std::map<std::string, int> expectTypes = {
      {"Inbox", 6},      {"Inbox/Projects", -1}, {"Inbox/Projects/Deep", -1}, {"Calendar", 9}, {"Contacts", 10},
      {"Sent Items", -1}, {"Tasks", 13},          {"Journal", 11},             {"Notes", 12},    {"Outbox", -1},
      {"Drafts", 16},    {"Reports", -1},        {"Empty", -1},               {"Empty/Below", -1}};
  std::map<std::string, int> gotTypes;
  for (auto& [path, f] : folders) gotTypes[path] = f.value("type", -1);
  EXPECT_EQ(gotTypes, expectTypes);  // no Deleted Items tree

  auto driveItems = ItemsByFolder(drive);
  EXPECT_EQ(Subjects(driveItems["Inbox"]), (std::set<std::string>{"hello", "at the upper bound", "post"}));
  EXPECT_EQ(Subjects(driveItems["Inbox/Projects/Deep"]), std::set<std::string>{"note deep"});
  EXPECT_EQ(Subjects(driveItems["Calendar"]), (std::set<std::string>{"meeting", "request"}));
  EXPECT_EQ(Subjects(driveItems["Contacts"]), (std::set<std::string>{"bob", "team"}));
  EXPECT_EQ(Subjects(driveItems["Tasks"]), (std::set<std::string>{"task", "task req"}));
  EXPECT_TRUE(driveItems["Reports"].empty());  // classes 46 and 41 are left alone
  EXPECT_EQ(Subjects(driveItems["Empty/Below"]), std::set<std::string>{"below empty"});

  // The mail lives in the stand-in's store beside the file, not in the personal-folders file.
  EXPECT_EQ(pst.find("hello"), std::string::npos);

  // One record per copied item, pairing the user's item with its drive copy and both times.
  std::vector<IndexRecord> records;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), records));
  auto userItems = ItemsByFolder(mc::StoreToJson(client().user()));
  std::map<std::string, json> userById, driveById;
  for (auto& [p, list] : userItems)
    for (auto& i : list) userById[i["entryId"]] = i;
  for (auto& [p, list] : driveItems)
    for (auto& i : list) driveById[i["entryId"]] = i;
  EXPECT_EQ(records.size(), driveById.size());
  // Inbox 3, Projects 1, Deep 1, Calendar 2, Contacts 2, Sent Items 1, Tasks 2, Journal 1, Notes 1,
  // Empty/Below 1; none of Reports or Deleted Items.
  EXPECT_EQ(records.size(), 15u);
  for (auto& r : records) {
    ASSERT_TRUE(userById.count(r.pc)) << r.pc;
    ASSERT_TRUE(driveById.count(r.usb)) << r.usb;
    EXPECT_EQ(userById[r.pc]["subject"], driveById[r.usb]["subject"]);
    EXPECT_EQ(r.pcModified, userById[r.pc]["modified"].get<double>());
    EXPECT_EQ(r.usbModified, driveById[r.usb]["modified"].get<double>());
  }
}

// Top-level folders of one name, a default one among them, go into one drive folder, made once with
// the type of the first, and so do their sub-folders of one name.
TEST_F(ExportsTest, UserFoldersOfOneNameShareOneDriveFolder) {
  json seed = {{"folders",
                json::array({{{"name", "Inbox"}, {"default", 6}, {"items", {Item(43, "hello", kT1)}}},
                             {{"name", "Archive"},
                              {"items", {Item(43, "a1", kT1)}},
                              {"folders", {{{"name", "Sub"}, {"items", {Item(43, "s1", kT1)}}}}}},
                             {{"name", "Inbox"}, {"items", {Item(43, "hello again", kT1)}}},
                             {{"name", "Archive"},
                              {"items", {Item(45, "a2", kT1)}},
                              {"folders", {{{"name", "Sub"}, {"items", {Item(43, "s2", kT1)}}}}}}})}};
  Install(seed);
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  EXPECT_TRUE(Messages().empty());
  json drive = DriveStore();
  std::vector<std::string> tops;
  for (auto& f : drive["folders"]) tops.push_back(f["name"].get<std::string>());
  EXPECT_EQ(tops, (std::vector<std::string>{"Inbox", "Archive"}));
  auto folders = FoldersByPath(drive);
  EXPECT_EQ(folders["Inbox"].value("type", -1), 6);
  EXPECT_EQ(folders["Archive"].value("type", -1), -1);
  EXPECT_EQ(drive["folders"][1]["folders"].size(), 1u);
  auto items = ItemsByFolder(drive);
  EXPECT_EQ(Subjects(items["Inbox"]), (std::set<std::string>{"hello", "hello again"}));
  EXPECT_EQ(Subjects(items["Archive"]), (std::set<std::string>{"a1", "a2"}));
  EXPECT_EQ(Subjects(items["Archive/Sub"]), (std::set<std::string>{"s1", "s2"}));
  std::vector<IndexRecord> records;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), records));
  EXPECT_EQ(records.size(), 6u);
}

// A store file the client has grown and changed since is replaced by the template's bytes alone,
// and the copy fills a store of its own: each item once.
TEST_F(ExportsTest, ACopyOverALargerStoreFileLeavesOnlyTheTemplateAndAFreshStore) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  const std::string fresh = FileBytes(HostOf(StorePath()));
  ASSERT_EQ(fresh.size(), 32768u);
  {
    std::ofstream grown(HostOf(StorePath()), std::ios::binary | std::ios::trunc);
    grown << std::string(100000, 'x');
  }
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  EXPECT_EQ(FileBytes(HostOf(StorePath())), fresh);
  std::vector<std::string> subjects;
  for (auto& [path, list] : ItemsByFolder(DriveStore()))
    for (auto& i : list) subjects.push_back(i["subject"].get<std::string>());
  EXPECT_EQ(subjects.size(), 15u);
  EXPECT_EQ(std::set<std::string>(subjects.begin(), subjects.end()).size(), subjects.size());
  std::vector<IndexRecord> records;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), records));
  EXPECT_EQ(records.size(), 15u);
}

TEST_F(ExportsTest, DateBoundsIncludeBothEndsAndApplyOnlyWhenBothAreGiven) {
  Install(UserStore());
  InitSyncMail('E');
  struct Case {
    double from, to;
    std::set<std::string> inbox, calendar, sent;
  } cases[] = {
      {kT1, kT2, {"hello", "at the upper bound"}, {"request"}, {}},
      {0, 0, {"hello", "at the upper bound", "post"}, {"meeting", "request"}, {"sent"}},
      {kT1, 0, {"hello", "at the upper bound", "post"}, {"meeting", "request"}, {"sent"}},
      {0, kT2, {"hello", "at the upper bound", "post"}, {"meeting", "request"}, {"sent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to));
    ASSERT_EQ(CopyMailItem(c.from, c.to), 1);
    auto items = ItemsByFolder(DriveStore());
    EXPECT_EQ(Subjects(items["Inbox"]), c.inbox);
    EXPECT_EQ(Subjects(items["Calendar"]), c.calendar);
    EXPECT_EQ(Subjects(items["Sent Items"]), c.sent);
    // Each run replaces the index: only this run's records.
    std::vector<IndexRecord> records;
    ASSERT_TRUE(ReadIndex(IndexHostPath(), records));
    size_t copied = 0;
    for (auto& [p, list] : items) copied += list.size();
    EXPECT_EQ(records.size(), copied);
  }
}

TEST_F(ExportsTest, SyncRightAfterACopyCopiesNothingAndRewritesTheSameIndex) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  std::string before = FileBytes(IndexHostPath());
  // Dated back, so that the run's rewrite of the index shows even though its bytes stay the same.
  const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  std::filesystem::last_write_time(IndexHostPath(), longAgo);
  json userBefore = mc::StoreToJson(client().user());
  *pauses_ = 0;
  int cursors = platform::ui::WaitCursorsBegun();
  ASSERT_EQ(SyncMailItem(), 1);
  EXPECT_EQ(platform::ui::WaitCursorsBegun(), cursors + 1);  // the wait cursor for the run
  EXPECT_EQ(platform::ui::WaitCursorDepth(), 0);
  EXPECT_EQ(FileBytes(IndexHostPath()), before);
  EXPECT_GT(std::filesystem::last_write_time(IndexHostPath()), longAgo + std::chrono::hours(1));
  EXPECT_EQ(ItemsByFolder(mc::StoreToJson(client().user())), ItemsByFolder(userBefore));
  EXPECT_TRUE(Messages().empty());
  // One pause after each top-level folder (11) and each sub-folder (3) of the drive store; the
  // sub-folder of the empty folder is visited too.
  EXPECT_EQ(pauses(), 14);
}

// What a sync brings to the computer outlives the process: a new mail client on the same machine
// (as the next process starts it) has it, and the next sync finds the pair alike.
TEST_F(ExportsTest, WhatASyncBroughtIsKeptForTheNextProcess) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  ASSERT_TRUE(mc::ChangeStoreFile(StorePath(), [&](mc::MailStore& s) {
    s.AddItem(*mc::FindFolder(s, "Inbox"), 43, kT2 + 10, "new on the drive");
  }));
  ASSERT_EQ(SyncMailItem(), 1);
  mc::Uninstall(scope_->machine());
  Install(UserStore());
  InitSyncMail('E');
  auto inbox = ItemsByFolder(mc::StoreToJson(client().user()))["Inbox"];
  EXPECT_EQ(Subjects(inbox).count("new on the drive"), 1u) << "the new process's client has the item";
  ASSERT_EQ(SyncMailItem(), 1);
  inbox = ItemsByFolder(mc::StoreToJson(client().user()))["Inbox"];
  EXPECT_EQ(Subjects(inbox).count("new on the drive"), 1u) << "and the next sync copies it no second time";
  size_t count = 0;
  for (auto& i : inbox) count += i.value("subject", std::string()) == "new on the drive";
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(Messages().empty());
}

// The drive store is known by its content, not by its file's time: touched, copied away and back
// (a backup restored), or given a time in the 2-second steps of a FAT drive, it keeps its mail for
// the next process, and the store file stays one that an outside reader opens.
TEST_F(ExportsTest, ADriveStoreWhoseFileTimeAloneChangedKeepsItsMail) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  ASSERT_TRUE(mc::ChangeStoreFile(StorePath(), [&](mc::MailStore& s) {
    s.AddItem(*mc::FindFolder(s, "Inbox"), 43, kT2 + 10, "new on the drive");
  }));
  const auto driveBefore = ItemsByFolder(DriveStore());
  const std::string pst = HostOf(StorePath()), sidecar = pst + ".store.json";
  const std::filesystem::path away = usbRoot_.parent_path() / "backup";
  std::filesystem::create_directories(away);
  using Clock = std::filesystem::file_time_type::clock;
  struct Case {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"touched", [&] { std::filesystem::last_write_time(pst, Clock::now() + std::chrono::hours(3)); }},
      {"copied away and back",
       [&] {
         for (const auto& f : {pst, sidecar}) {
           auto copy = away / std::filesystem::path(f).filename();
           std::filesystem::copy_file(f, copy, std::filesystem::copy_options::overwrite_existing);
           std::filesystem::remove(f);
           std::filesystem::copy_file(copy, f);
         }
       }},
      {"on a FAT drive's 2-second steps",
       [&] {
         auto t = std::filesystem::last_write_time(pst) + std::chrono::milliseconds(1300);
         std::filesystem::last_write_time(pst, t - (t.time_since_epoch() % std::chrono::seconds(2)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    mc::Uninstall(scope_->machine());
    Install(UserStore());
    ClearMessages();
    InitSyncMail('E');
    ASSERT_EQ(SyncMailItem(), 1);
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ItemsByFolder(DriveStore()), driveBefore);
    auto user = ItemsByFolder(mc::StoreToJson(client().user()));
    size_t count = 0;
    for (auto& i : user["Inbox"]) count += i.value("subject", std::string()) == "new on the drive";
    EXPECT_EQ(count, 1u);
    if (std::system("command -v pffinfo >/dev/null 2>&1") == 0) {
      EXPECT_EQ(std::system(("pffinfo '" + pst + "' >/dev/null 2>&1").c_str()), 0);
    }
  }
}

// Every change the client is given is on disk when its call returns: a process killed right after
// the calls, without letting go of anything, leaves them all to the next process, in both stores.
TEST_F(ExportsTest, ChangesOutliveAProcessKilledRightAfterTheirCalls) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  auto mailOf = [](const ComPtr<IDispatch>& d) { return d.As<_MailItem>(outlook::IID__MailItem); };
  auto byName = [](MAPIFolder* parent, const std::string& name) {
    auto folders = parent->GetFolders();
    for (auto f = folders->GetFirst(); f; f = folders->GetNext())
      if (f->GetName() == name) return f;
    return ComPtr<MAPIFolder>();
  };
  auto changeAndDie = [&] {
        ComPtr<IUnknown> unknown;
        CoCreateInstance(outlook::CLSID_Application, nullptr, CLSCTX_ALL, IID_IUnknown,
                         reinterpret_cast<void**>(unknown.Receive()));
        auto ns = unknown.As<_Application>(outlook::IID__Application)->GetNamespace("MAPI");
        auto inbox = ns->GetDefaultFolder(6);
        auto userRoot = inbox->GetParent().As<MAPIFolder>(outlook::IID_MAPIFolder);
        VARIANT none;
        none.vt = VT_ERROR;
        none.scode = DISP_E_PARAMNOTFOUND;
        auto made = userRoot->GetFolders()->Add("Made here", none);
        auto items = inbox->GetItems();
        ComPtr<_MailItem> hello, upper;
        for (auto it = items->GetFirst(); it; it = items->GetNext()) {
          auto m = mailOf(it);
          if (!m) continue;
          // Told apart by their times: the subject is not among the members read.
          if (m->GetLastModificationTime() == kT1) hello = m;
          if (m->GetLastModificationTime() == kT2) upper = m;
        }
        mailOf(hello->Copy())->Move(made.get());
        ns->AddStore(StorePath());
        auto tops = ns->GetFolders();
        ComPtr<MAPIFolder> drive;
        for (auto f = tops->GetLast(); f && !drive; f = tops->GetPrevious())
          if (f->GetName() == "~DuroROD") drive = f;
        drive->GetFolders()->Add("Made on the drive", none);
        upper->Move(byName(drive.get(), "Inbox").get());
        auto driveItems = byName(drive.get(), "Calendar")->GetItems();
        driveItems->GetFirst().As<_AppointmentItem>(outlook::IID__AppointmentItem)->Delete();
        raise(SIGKILL);
  };
  EXPECT_EXIT(changeAndDie(), ::testing::KilledBySignal(SIGKILL), "");
  mc::Uninstall(scope_->machine());
  Install(UserStore());
  auto user = ItemsByFolder(mc::StoreToJson(client().user()));
  ASSERT_TRUE(user.count("Made here"));
  EXPECT_EQ(Subjects(user["Made here"]), std::set<std::string>{"hello"});
  EXPECT_EQ(Subjects(user["Inbox"]), (std::set<std::string>{"hello", "post"}));
  auto drive = ItemsByFolder(DriveStore());
  EXPECT_TRUE(drive.count("Made on the drive"));
  EXPECT_EQ(Subjects(drive["Inbox"]), (std::set<std::string>{"hello", "at the upper bound", "post"}));
  size_t uppers = 0;
  for (auto& i : drive["Inbox"]) uppers += i["subject"] == "at the upper bound";
  EXPECT_EQ(uppers, 2u);
  EXPECT_EQ(drive["Calendar"].size(), 1u);
  // The next process's own session finds the same and keeps it.
  InitSyncMail('E');
  char empty[] = "";
  ASSERT_EQ(LoginOutlook(empty), 1);
  ASSERT_EQ(LogoutOutlook(), 1);
  EXPECT_EQ(ItemsByFolder(DriveStore()), drive);
}

// Every row of the outcome table, in one run.
TEST_F(ExportsTest, SyncOutcomeForEachStateOfAnItemsPair) {
  Install(UserStore());
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  const double later = kT2 + 10;
  // On the drive: a new item, an untouched one ("hello"), "post" changed, "plan" changed, "bob"
  // changed; on the computer: "plan" changed too and "bob" deleted.
  ASSERT_TRUE(mc::ChangeStoreFile(StorePath(), [&](mc::MailStore& s) {
    mc::MailFolder* inbox = mc::FindFolder(s, "Inbox");
    s.AddItem(*inbox, 43, later, "new on the drive");
    for (auto& i : inbox->items)
      if (i->subject == "post") i->modified = later;
    for (auto& i : mc::FindFolder(s, "Inbox/Projects")->items) i->modified = later;
    for (auto& i : mc::FindFolder(s, "Contacts")->items)
      if (i->subject == "bob") i->modified = later;
    s.AddFolder(*s.root, "Projects", -1);
    s.AddItem(*mc::FindFolder(s, "Projects"), 43, later, "in a new folder");
  }));
  {
    auto& user = client().user();
    for (auto& i : mc::FindFolder(user, "Inbox/Projects")->items) i->modified = later + 1;
    auto& contacts = mc::FindFolder(user, "Contacts")->items;
    std::erase_if(contacts, [](auto& i) { return i->subject == "bob"; });
  }
  std::vector<IndexRecord> before;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), before));
  std::set<std::string> userIdsBefore;
  for (auto& [p, list] : ItemsByFolder(mc::StoreToJson(client().user())))
    for (auto& i : list) userIdsBefore.insert(i["entryId"].get<std::string>());
  ClearMessages();
  ASSERT_EQ(SyncMailItem(), 1);
  EXPECT_TRUE(Messages().empty());

  auto user = ItemsByFolder(mc::StoreToJson(client().user()));
  auto count = [&](const std::string& folder, const std::string& subject) {
    int n = 0;
    for (auto& i : user[folder]) n += i["subject"] == subject;
    return n;
  };
  EXPECT_EQ(count("Inbox", "new on the drive"), 1);  // none: copied
  EXPECT_EQ(count("Inbox", "hello"), 1);             // unchanged on the drive: skipped
  EXPECT_EQ(count("Inbox", "post"), 1);              // changed on the drive only: replaced
  EXPECT_EQ(count("Inbox/Projects", "plan"), 2);     // changed on both: a second item
  EXPECT_EQ(count("Contacts", "bob"), 1);            // computer's item missing: copied
  EXPECT_EQ(count("Projects", "in a new folder"), 1);
  for (auto& i : user["Inbox"]) {
    if (i["subject"] == "post") {
      EXPECT_NE(i["modified"].get<double>(), kT1 - 5);  // the drive's copy, not the old item
    }
  }

  std::vector<IndexRecord> after;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), after));
  EXPECT_EQ(after.size(), before.size() + 2);  // the two new items; the others updated in place
  auto drive = ItemsByFolder(DriveStore());
  std::map<std::string, json> driveById;
  for (auto& [p, list] : drive)
    for (auto& i : list) driveById[i["entryId"]] = i;
  std::map<std::string, json> userById;
  for (auto& [p, list] : user)
    for (auto& i : list) userById[i["entryId"]] = i;
  for (auto& r : after) {
    ASSERT_TRUE(driveById.count(r.usb));
    ASSERT_TRUE(userById.count(r.pc)) << "record names an item the computer no longer has";
    EXPECT_EQ(r.usbModified, driveById[r.usb]["modified"].get<double>());
    EXPECT_EQ(r.pcModified, userById[r.pc]["modified"].get<double>());
  }
  // Each row's record afterwards, found by its drive item: a transferred item's record names the
  // computer item made by this run, with that item's time and the drive item's new time.
  auto recordOf = [](const std::vector<IndexRecord>& records, const std::string& usb) -> const IndexRecord* {
    for (auto& r : records)
      if (r.usb == usb) return &r;
    return nullptr;
  };
  enum Row { kNew, kUnchanged, kChangedOnTheDrive, kChangedOnBoth, kMissingOnTheComputer };
  struct RowCase {
    const char* folder;  // the same path on both sides
    const char* subject;
    Row row;
  } rows[] = {
      {"Inbox", "new on the drive", kNew},
      {"Projects", "in a new folder", kNew},
      {"Inbox", "hello", kUnchanged},
      {"Inbox", "post", kChangedOnTheDrive},
      {"Inbox/Projects", "plan", kChangedOnBoth},
      {"Contacts", "bob", kMissingOnTheComputer},
  };
  for (const RowCase& c : rows) {
    SCOPED_TRACE(c.subject);
    std::vector<json> source;
    for (auto& i : drive[c.folder])
      if (i["subject"] == c.subject) source.push_back(i);
    ASSERT_EQ(source.size(), 1u);
    const std::string usb = source[0]["entryId"];
    const IndexRecord* was = recordOf(before, usb);
    const IndexRecord* now = recordOf(after, usb);
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(was == nullptr, c.row == kNew);
    if (c.row == kUnchanged) {
      EXPECT_EQ(now->pc, was->pc);
      EXPECT_EQ(now->pcModified, was->pcModified);
      EXPECT_EQ(now->usbModified, was->usbModified);
      continue;
    }
    std::vector<json> made;
    for (auto& i : user[c.folder])
      if (i["subject"] == c.subject && !userIdsBefore.count(i["entryId"].get<std::string>())) made.push_back(i);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(now->pc, made[0]["entryId"].get<std::string>());
    EXPECT_EQ(now->pcModified, made[0]["modified"].get<double>());
    EXPECT_EQ(now->usbModified, later);
    if (c.row == kChangedOnBoth) {
      EXPECT_NE(now->pc, was->pc);
      EXPECT_TRUE(userById.count(was->pc)) << "the computer's own change is kept";
    }
    if (c.row == kChangedOnTheDrive) {
      EXPECT_FALSE(userById.count(was->pc)) << "the unchanged computer item is deleted";
    }
  }
  // A second run right after brings nothing more.
  size_t items = 0;
  for (auto& [p, list] : user) items += list.size();
  ASSERT_EQ(SyncMailItem(), 1);
  size_t items2 = 0;
  for (auto& [p, list] : ItemsByFolder(mc::StoreToJson(client().user()))) items2 += list.size();
  EXPECT_EQ(items2, items);
}

TEST_F(ExportsTest, FailuresGiveTheirMessageAndZero) {
  struct Case {
    const char* name;
    json seed;
    std::vector<std::string> messages;
  } cases[] = {
      {"client does not start", {{"faults", {{"noStart", true}}}}, {"Unable to instantiate Outlook."}},
      {"store cannot be attached", {{"faults", {{"addStoreFails", true}}}}, {"Unable to load user personal folder file."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json seed = UserStore();
    seed["faults"] = c.seed["faults"];
    Install(seed);
    InitSyncMail('E');
    ClearMessages();
    EXPECT_EQ(CopyMailItem(0, 0), 0);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(platform::ui::WaitCursorDepth(), 0);  // ended on the failing path too
    ClearMessages();
    EXPECT_EQ(SyncMailItem(), 0);
    // The sync also reports the index it could read before attaching, when Outlook runs.
    EXPECT_EQ(Messages().back(), c.messages.back());
    mc::Uninstall(scope_->machine());
  }
}

TEST_F(ExportsTest, ItemWithAComErrorIsSkippedAndTheRestIsCopied) {
  json seed = UserStore();
  seed["faults"] = {{"itemError", "hello"}};
  Install(seed);
  InitSyncMail('E');
  ASSERT_EQ(CopyMailItem(0, 0), 1);
  auto items = ItemsByFolder(DriveStore());
  EXPECT_EQ(Subjects(items["Inbox"]), (std::set<std::string>{"at the upper bound", "post"}));
  std::vector<IndexRecord> records;
  ASSERT_TRUE(ReadIndex(IndexHostPath(), records));
  EXPECT_EQ(records.size(), 14u);
}

TEST_F(ExportsTest, UserStoreWithoutAnInboxEndsTheCopyWithTheDriveStoreAttached) {
  json seed = UserStore();
  seed["folders"][0].erase("default");
  Install(seed);
  InitSyncMail('E');
  EXPECT_EQ(CopyMailItem(0, 0), 0);
  EXPECT_EQ(client().attached().size(), 1u);
  EXPECT_EQ(InitSyncMail('E'), 1);
  EXPECT_TRUE(client().attached().empty());
}

TEST_F(ExportsTest, ReadOnlyOrFullDriveGivesTheMessageOfTheStepThatFailed) {
  Install(UserStore());
  InitSyncMail('E');
  struct Case {
    const char* name;
    bool readOnly;
    long long room;
    std::vector<std::string> messages;
  } cases[] = {
      {"write-protected", true, -1, {"Please close Outlook application, then try again."}},
      {"full before the store", false, 1000, {"Please close Outlook application, then try again."}},
      {"full before the index", false, 32768 + 5, {"Create Personal Folder Index file failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(usbRoot_ / "Outlook Data");
    drive_->readOnly = c.readOnly;
    drive_->room = c.room;
    ClearMessages();
    EXPECT_EQ(CopyMailItem(0, 0), 0);
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_TRUE(client().attached().empty());
    // Nothing lands outside the account folder under "Outlook Data".
    for (auto& e : std::filesystem::recursive_directory_iterator(usbRoot_))
      EXPECT_EQ(e.path().string().rfind((usbRoot_ / "Outlook Data").string(), 0), 0u) << e.path();
  }
  drive_->readOnly = false;
  drive_->room = -1;
  std::filesystem::remove_all(usbRoot_ / "Outlook Data");
  ClearMessages();
  EXPECT_EQ(SyncMailItem(), 0);  // no drive store to attach
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Open Personal Folder Index file failed.",
                                                  "Unable to load user personal folder file."}));
}

}  // namespace
