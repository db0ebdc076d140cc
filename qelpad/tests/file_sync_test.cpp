// Folder synchronisation between a computer folder and a folder on the emulated drive's FAT volume:
// the list of entries and directions, the copies judged with mtools on the drive's image and diff on
// the computer side, the remembered folders, and the errors of a copy that cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testing/fat_judges/fat_tools.h"
#include "platform/ui/afx.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/file_sync_dlg.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/tests/support/zone_media.h"
#include "testing/stepped_ui_clock.h"

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::UtilityMachine;

// The resource ids of the two dialogs and their controls. WhenDialogShown picks its handler by
// dialog id, so a number that differs from the resources leaves a dialog without anyone to press
// its buttons.
constexpr int kChooseDialog = 185, kListDialog = 188;
constexpr int kFolderRadio = 1055, kDocumentsRadio = 1056, kFavoritesRadio = 1057;
constexpr int kHostEdit = 1058, kDriveEdit = 1059, kList = 1062;
// The visible zone, which the drive shows and the sync writes, and the private zone behind it.
constexpr std::uint64_t kSectors = 65536, kPrivateSectors = 16384;
// 2 January 2024 00:00:00 UTC as FILETIME ticks; every time below is whole even seconds, which FAT keeps.
constexpr ULONGLONG kBase = 133486272000000000ULL;
// FILETIME counts ticks of 100 nanoseconds, so an hour is 3600 * 10,000,000 of them.
constexpr ULONGLONG kHour = 36000000000ULL;

using Row = std::tuple<std::string, std::string, std::string>;

// Returns the step that puts a FAT16 volume on the drive's media file before the machine uses it.
qelpad::test::PrepareDrive FatVolume() {
  return [](const std::string& folder) {
    const std::string image = fattest::Quote(folder + "/media.img");
    // The file gets both zones, (65536 + 16384) * 512 = 41943040 bytes, but the file system only
    // the visible one. mkfs.fat counts in blocks of 1024 bytes, so kSectors / 2 = 32768 blocks
    // make 32 MiB, and the private sectors behind them stay outside the FAT.
    auto r = fattest::Run("truncate -s " + std::to_string((kSectors + kPrivateSectors) * 512) + " " + image +
                          " && " + fattest::Tool("mkfs.fat") + " -F 16 -n SYNCTEST " + image + " " +
                          std::to_string(kSectors / 2));
    ASSERT_EQ(r.status, 0) << r.output;
  };
}

// Creates or replaces a file with the given content and last-write time. The parent folder must
// exist. Only the opening is checked, and a failure there leaves this function alone: the calling
// test runs on with the failure recorded.
void Put(const std::string& path, const std::string& content, ULONGLONG written) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD put = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
  FILETIME t{static_cast<DWORD>(written), static_cast<DWORD>(written >> 32)};
  // The time is set after the content and before the handle closes, because a later write would
  // stamp the file with the current time. The sync's directions are judged by these times.
  SetFileTime(h, nullptr, nullptr, &t);
  CloseHandle(h);
}

std::vector<std::string> Texts(const MessageBoxScript& boxes) {
  std::vector<std::string> t;
  for (const auto& r : boxes.Records()) t.push_back(r.text);
  return t;
}

std::string RegValue(const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>";
  char buffer[300] = {};
  DWORD size = sizeof buffer - 1, type = 0;
  const LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS ? std::string(buffer) : "<none>";
}

// Gives each test its own machine with a formatted drive at D: and an empty registry key. A test
// lays out files with Put, runs the dialogs through RunSync or RunPair, and then compares `rows`,
// the message boxes, the registry and the files on both sides.
class FileSyncTest : public ::testing::Test {
 protected:
  // Besides the framework, the failed-copy test calls this again for each of its cases, so it has
  // to work repeatedly within one test.
  void SetUp() override {
    m = std::make_unique<UtilityMachine>(
        qelpad::test::DriveSetup{.capacity = kSectors + kPrivateSectors, .privateSectors = kPrivateSectors},
        FatVolume());
    m->OwnSystemDrive();
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // The tests spell their drive paths with a literal D:, so any other letter would send them to
    // the wrong place.
    ASSERT_EQ(m->Letter(), 'D');
    g_driveAccess.m_driveLetter = 'D';
    HKEY key = nullptr;
    RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad");
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                   nullptr);
    RegCloseKey(key);
  }
  // g_driveAccess is global and outlives the fixture. It is closed here, while the machine still
  // exists, since `m` is destroyed only after TearDown.
  void TearDown() override {
    g_driveAccess.CloseDrive();
    g_driveAccess.m_driveLetter = 0;
  }

  // Opens dialog 185, lets `choose` act in it and `list` in the list dialog; OK in the list dialog
  // when `copy` is set, Cancel otherwise.
  void RunSync(const std::function<void(TestDriver&)>& choose, bool copy = true, bool listed = true) {
    // Both handlers must be in place before DoModal, which returns only when the dialog has
    // closed. With `listed` false none is set for the list dialog, for runs that are expected to
    // end in the folder dialog.
    if (listed) platform::ui::WhenDialogShown(kListDialog, [&](CWnd* w) {
      TestDriver t(w);
      auto* list = static_cast<CListCtrl*>(t.Control(kList));
      // Cleared only when a list is shown, so `rows` keeps the previous run's entries if the list
      // dialog never opens. Tests that run twice clear it themselves in between.
      rows.clear();
      for (int i = 0; i < list->GetItemCount(); ++i)
        rows.emplace_back(list->GetItemText(i, 0).str(), list->GetItemText(i, 1).str(), list->GetItemText(i, 2).str());
      t.Press(copy ? IDOK : IDCANCEL);
    });
    platform::ui::WhenDialogShown(kChooseDialog, [&](CWnd* w) {
      TestDriver t(w);
      choose(t);
      // An accepted OK has already closed the dialog by now. If OK was refused, or `choose` never
      // pressed it, the dialog is cancelled here so that DoModal can return.
      if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
    });
    CFileSyncDlg dlg;
    dlg.DoModal();
  }
  // Syncs a typed pair of folders. The radio button is pressed before typing because the choice
  // also fills the two edits, and would overwrite text typed earlier.
  void RunPair(const std::string& host, const std::string& drive, bool copy = true) {
    RunSync(
        [&](TestDriver& t) {
          t.Press(kFolderRadio);
          t.Type(kHostEdit, host);
          t.Type(kDriveEdit, drive);
          t.Press(IDOK);
        },
        copy);
  }
  // Cuts the visible zone out of the drive's media file, so that mtools gets a plain FAT image.
  // Each call cuts anew and overwrites the last image, so the result shows the drive as it is at
  // that moment.
  std::string Image() {
    const std::string image = dir / "volume.img";
    qelpad::test::CutSectors(qelpad::test::MediaPath(m->stateDir()), 0, kSectors, image);
    return image;
  }
  // Runs one mtools program on a new image and returns its output. The exit status is dropped, so
  // a failed command shows up as unexpected text. `args` reaches the shell as it stands, and
  // callers must quote what the shell would expand. MTOOLS_SKIP_CHECK turns off mtools' own checks
  // of the volume's geometry.
  std::string Mtools(const std::string& tool, const std::string& args) {
    return fattest::Run("MTOOLS_SKIP_CHECK=1 " + fattest::Tool(tool) + " -i " + fattest::Quote(Image()) + " " + args)
        .output;
  }
  std::string HostPath(const std::string& path) { return platform::HostPathOf(path); }

  fattest::TempDir dir;
  std::unique_ptr<UtilityMachine> m;
  std::vector<Row> rows;
};

// Covers each relation two entries can have: alike, newer on either side, and present on one side
// only. For example, older.txt is dated kBase on the computer and an hour later on the drive, so
// its row points "<=" and the computer's file is replaced.
TEST_F(FileSyncTest, TwoTreesAreListedWithTheirDirectionsAndCopiedAlike) {
  ASSERT_TRUE(CreateDirectory("C:\\Data", nullptr));
  ASSERT_TRUE(CreateDirectory("C:\\Data\\Sub", nullptr));
  ASSERT_TRUE(CreateDirectory("C:\\Data\\.dotdir", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Backup", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Backup\\Sub", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Backup\\Only", nullptr));
  Put("C:\\Data\\same.txt", "same on both", kBase);
  Put("D:\\Backup\\same.txt", "same on both", kBase);
  Put("C:\\Data\\older.txt", "computer, old", kBase);
  Put("D:\\Backup\\older.txt", "drive, newer", kBase + kHour);
  Put("C:\\Data\\newer.txt", "computer, newer", kBase + 2 * kHour);
  Put("D:\\Backup\\newer.txt", "drive, old", kBase);
  Put("C:\\Data\\Sub\\host.txt", "only on the computer", kBase);
  Put("D:\\Backup\\Only\\drive.txt", "only on the drive", kBase);
  // Names that begin with a dot stand on both sides, as files and as a folder with a file in it.
  // None of them may be listed or copied, and .hidden must still be on the drive afterwards.
  Put("C:\\Data\\.profile", "dot file", kBase);
  Put("C:\\Data\\.dotdir\\inner.txt", "under a dot folder", kBase);
  Put("D:\\Backup\\.hidden", "dot file on the drive", kBase);

  MessageBoxScript boxes;
  RunPair("C:\\Data", "D:\\Backup");

  // Folder rows carry an arrow even when both sides have the folder, as Sub does. The computer
  // column ends in a backslash for folders, while a folder found only on the drive has none in the
  // drive column.
  const std::set<Row> expected = {
      {"C:\\Data\\same.txt", "=", "D:\\Backup\\same.txt"},
      {"C:\\Data\\older.txt", "<=", "D:\\Backup\\older.txt"},
      {"C:\\Data\\newer.txt", "=>", "D:\\Backup\\newer.txt"},
      {"C:\\Data\\Sub\\", "=>", "D:\\Backup\\Sub\\"},
      {"C:\\Data\\Sub\\host.txt", "=>", "D:\\Backup\\Sub\\host.txt"},
      {"C:\\Data\\Only\\", "<=", "D:\\Backup\\Only"},
      {"C:\\Data\\Only\\drive.txt", "<=", "D:\\Backup\\Only\\drive.txt"},
  };
  // A set hides order and repeated rows. The count after it catches repeats, and the index
  // comparison checks the one order that matters.
  EXPECT_EQ(std::set<Row>(rows.begin(), rows.end()), expected);
  EXPECT_EQ(rows.size(), expected.size()) << "each entry listed once";
  auto at = [&](const std::string& host) {
    return std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::get<0>(r) == host; }) - rows.begin();
  };
  EXPECT_LT(at("C:\\Data\\Only\\"), at("C:\\Data\\Only\\drive.txt")) << "the folder row comes first and creates it";
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Files synchronize OK"});

  // The drive side as mtools reads it from the image; the computer side compared with diff.
  const std::string listing = Mtools("mdir", "-/ -b ::/BACKUP");
  for (const char* name : {"::/BACKUP/same.txt", "::/BACKUP/older.txt", "::/BACKUP/newer.txt",
                           "::/BACKUP/Sub/host.txt", "::/BACKUP/Only/drive.txt", "::/BACKUP/.hidden"})
    EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
  EXPECT_EQ(listing.find("profile"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("dotdir"), std::string::npos) << listing;
  EXPECT_EQ(Mtools("mtype", "::/BACKUP/newer.txt"), "computer, newer");
  // Copies the drive's tree out of the image, so that the comparison does not depend on the
  // emulated file calls. The wildcard is quoted for mtools to expand, not the shell.
  const std::string drive = dir / "drive";
  ASSERT_EQ(fattest::Run("mkdir " + fattest::Quote(drive) + " && MTOOLS_SKIP_CHECK=1 " + fattest::Tool("mcopy") +
                         " -s -n -i " + fattest::Quote(Image()) + " '::/BACKUP/*' " + fattest::Quote(drive))
                .status,
            0);
  // Dot names are excluded because each side rightly keeps its own. diff -r reports differing
  // content as well as files missing on either side.
  const auto diff = fattest::Run("diff -r -x '.*' " + fattest::Quote(HostPath("C:\\Data")) + " " + fattest::Quote(drive));
  EXPECT_EQ(diff.status, 0) << diff.output;
  // diff shows only that the sides agree, not which one won. These reads prove that the newer
  // drive text reached the computer and that the drive's own folder came across.
  EXPECT_EQ(fattest::Run("cat " + fattest::Quote(HostPath("C:\\Data\\older.txt"))).output, "drive, newer");
  EXPECT_EQ(fattest::Run("cat " + fattest::Quote(HostPath("C:\\Data\\Only\\drive.txt"))).output, "only on the drive");
  EXPECT_EQ(fattest::Run("cat " + fattest::Quote(HostPath("C:\\Data\\same.txt"))).output, "same on both");

  // The computer folder is remembered with its letter, the drive folder without it, and both with
  // a closing backslash.
  EXPECT_EQ(RegValue("HostSyncPath"), "C:\\Data\\");
  EXPECT_EQ(RegValue("USBSyncPath"), "Backup\\");

  // A second run finds both sides alike: every file "=", only the folder rows still carry arrows.
  rows.clear();
  // The list is cancelled this time, since only the directions are wanted.
  RunPair("C:\\Data", "D:\\Backup", false);
  for (const Row& r : rows)
    if (std::get<0>(r).back() != '\\') {
      EXPECT_EQ(std::get<1>(r), "=") << std::get<0>(r);
    }
}

// Sources between the FAT's 2-second steps: the first run copies them and the drive keeps each at the
// next step; the second run finds every file alike and copies nothing either way.
TEST_F(FileSyncTest, SourcesBetweenTwoSecondStepsAreCopiedOnce) {
  constexpr ULONGLONG kSecond = 10000000;
  // Offsets from kBase and the times the drive should keep: 1 s and 1.5 s become 2 s, 2 s plus one
  // tick becomes 4 s, and 4 s stays as it is because it already lies on a step.
  const std::vector<std::pair<std::string, ULONGLONG>> files = {
      {"odd.txt", kBase + kSecond}, {"half.txt", kBase + 3 * kSecond / 2}, {"tick.txt", kBase + 2 * kSecond + 1},
      {"even.txt", kBase + 4 * kSecond}};
  ASSERT_TRUE(CreateDirectory("C:\\Odd", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Odd", nullptr));
  for (const auto& [name, ticks] : files) Put("C:\\Odd\\" + name, "content of " + name, ticks);
  const auto lastWrite = [](const std::string& path) {
    WIN32_FIND_DATA found{};
    HANDLE h = FindFirstFile(path.c_str(), &found);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    return (ULONGLONG{found.ftLastWriteTime.dwHighDateTime} << 32) | found.ftLastWriteTime.dwLowDateTime;
  };
  MessageBoxScript boxes;
  RunPair("C:\\Odd", "D:\\Odd");
  ASSERT_EQ(rows.size(), files.size());
  for (const Row& r : rows) EXPECT_EQ(std::get<1>(r), "=>") << std::get<0>(r);
  for (const auto& [name, ticks] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Mtools("mtype", "::/ODD/" + name), "content of " + name);
    // The three checks together leave one value possible, the first 2-second step at or after the
    // source. For tick.txt that is 4 s: 2 s is older than the source, and 6 s is too far ahead.
    const ULONGLONG onDrive = lastWrite("D:\\Odd\\" + name);
    EXPECT_GE(onDrive, ticks) << "never older than its source";
    EXPECT_LT(onDrive, ticks + 2 * kSecond);
    EXPECT_EQ(onDrive % (2 * kSecond), 0u) << "on a 2-second step";
  }
  // Emptied so that the size check below fails if the second list never opens, instead of passing
  // on the first run's rows.
  rows.clear();
  RunPair("C:\\Odd", "D:\\Odd");
  ASSERT_EQ(rows.size(), files.size());
  for (const Row& r : rows) EXPECT_EQ(std::get<1>(r), "=") << std::get<0>(r);
  // The drive's rounded-up times are later than the sources, yet they must not count as newer and
  // be copied back. The computer's files keep their exact ticks.
  for (const auto& [name, ticks] : files) EXPECT_EQ(lastWrite("C:\\Odd\\" + name), ticks) << name;
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{"Files synchronize OK", "Files synchronize OK"}));
}

// The drive's file system ignores letter case, so names that differ only in case are one entry: one
// row, named as the computer writes it, the newer side winning.
TEST_F(FileSyncTest, NamesDifferingOnlyInLetterCaseAreOneRow) {
  ASSERT_TRUE(CreateDirectory("C:\\Data", nullptr));
  ASSERT_TRUE(CreateDirectory("C:\\Data\\Sub", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Backup", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Backup\\SUB", nullptr));
  Put("C:\\Data\\Mixed.TXT", "computer, newer", kBase + kHour);
  Put("D:\\Backup\\mixed.txt", "drive, old", kBase);
  Put("C:\\Data\\Sub\\Inner.txt", "alike", kBase);
  Put("D:\\Backup\\SUB\\INNER.TXT", "alike", kBase);
  Put("D:\\Backup\\SUB\\Extra.txt", "only on the drive", kBase);

  MessageBoxScript boxes;
  RunPair("C:\\Data", "D:\\Backup");
  // Entries known to both sides take the computer's spelling in both columns, even where the drive
  // writes SUB or INNER.TXT. Extra.txt exists only on the drive, so its row keeps the drive's SUB
  // on both sides.
  EXPECT_EQ(std::set<Row>(rows.begin(), rows.end()), (std::set<Row>{
                                                         {"C:\\Data\\Mixed.TXT", "=>", "D:\\Backup\\Mixed.TXT"},
                                                         {"C:\\Data\\Sub\\", "=>", "D:\\Backup\\Sub\\"},
                                                         {"C:\\Data\\Sub\\Inner.txt", "=", "D:\\Backup\\Sub\\Inner.txt"},
                                                         {"C:\\Data\\SUB\\Extra.txt", "<=", "D:\\Backup\\SUB\\Extra.txt"},
                                                     }));
  EXPECT_EQ(rows.size(), 4u) << "each entry listed once";
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Files synchronize OK"});
  EXPECT_EQ(Mtools("mtype", "::/BACKUP/MIXED.TXT"), "computer, newer");
  // The row said SUB, but the file must have landed in the computer's existing Sub folder.
  EXPECT_EQ(fattest::Run("cat " + fattest::Quote(HostPath("C:\\Data\\Sub\\Extra.txt"))).output, "only on the drive");
}

TEST_F(FileSyncTest, EmptyTreesAndOddlyWrittenFoldersSyncCleanly) {
  MessageBoxScript boxes;
  // Neither folder exists: both are created, the list is empty, the run is OK.
  RunPair("C:/Fresh/./", "D:\\New\\..\\Empty");
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Files synchronize OK"});
  EXPECT_EQ(GetFileAttributes("C:\\Fresh") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_NE(Mtools("mdir", "-b ::/").find("::/Empty"), std::string::npos) << Mtools("mdir", "-b ::/");
  EXPECT_EQ(RegValue("HostSyncPath"), "C:\\Fresh\\");
  EXPECT_EQ(RegValue("USBSyncPath"), "Empty\\");

  // The canonical root is a prefix of every path found under it.
  Put("C:\\Fresh\\a.txt", "a", kBase);
  RunPair("C:/Fresh/./", "D:\\New\\..\\Empty");
  EXPECT_EQ(rows, (std::vector<Row>{{"C:\\Fresh\\a.txt", "=>", "D:\\Empty\\a.txt"}}));
  EXPECT_EQ(Mtools("mtype", "::/EMPTY/a.txt"), "a");
}

// Each case is refused in the folder dialog itself: one message, the dialog still open, and
// nothing written to the registry.
TEST_F(FileSyncTest, FolderChecksStopBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    std::string host, drive, message;
  };
  // The first two cases leave one field empty, and the third names a folder whose parent does not
  // exist. The last path has 3 + 250 + 2 = 255 characters, before the closing backslash that the
  // remembered form adds.
  const Case cases[] = {
      {"empty computer folder", "", "D:\\X", "Please select a folder to synchronize data"},
      {"empty drive folder", "C:\\X", "", "Please select a folder to synchronize data"},
      {"parent missing", "C:\\No\\Such\\Folder", "D:\\X", "The folder name is not correct"},
      {"too long to remember", "C:\\" + std::string(250, 'a') + "\\b", "D:\\X", "The folder name is not correct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxScript boxes;
    // Filled while the handler runs, because RunSync cancels a dialog that is still open, and its
    // state could not be told afterwards.
    std::string after;
    RunSync([&](TestDriver& t) {
      t.Type(kHostEdit, c.host);
      t.Type(kDriveEdit, c.drive);
      t.Press(IDOK);
      // Still open: the list dialog did not run.
      after = IsWindow(t.Root()->m_hWnd) ? "open" : "closed";
    }, true, false);
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{c.message});
    EXPECT_EQ(after, "open");
    EXPECT_EQ(RegValue("HostSyncPath"), "<none>");
  }
}

// The three choices keep their drive folders in separate values: USBSyncPath for a chosen pair,
// USBSyncFavo for Favorites and USBSyncDoc for My Documents. Setting one must leave the others as
// they were.
TEST_F(FileSyncTest, EachChoiceRemembersOnlyItsOwnDriveFolder) {
  RunSync([&](TestDriver& t) {
    t.Press(kFavoritesRadio);
    t.Type(kDriveEdit, "E:\\Fav\\");  // another drive: kept without its drive part
    EXPECT_NE(t.Text(kHostEdit).find("Favorites"), std::string::npos) << t.Text(kHostEdit);
    t.Type(kDriveEdit, "D:\\Fav\\");
    t.Press(IDOK);
  }, false);
  EXPECT_EQ(RegValue("USBSyncFavo"), "Fav\\");
  EXPECT_EQ(RegValue("HostSyncPath"), "<none>");
  EXPECT_EQ(RegValue("USBSyncPath"), "<none>");
  RunSync([&](TestDriver& t) {
    t.Press(kDocumentsRadio);
    EXPECT_NE(t.Text(kHostEdit).find("My Documents"), std::string::npos) << t.Text(kHostEdit);
    t.Type(kDriveEdit, "D:\\");  // the root: never probed, stored empty
    t.Press(IDOK);
  }, false);
  EXPECT_EQ(RegValue("USBSyncDoc"), "");
  EXPECT_EQ(RegValue("USBSyncFavo"), "Fav\\");

  // A value stored under another letter comes back under the drive's.
  HKEY key = nullptr;
  RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, KEY_ALL_ACCESS, &key);
  const char pair[] = "Pair\\";
  // sizeof counts the closing null, which REG_SZ data should include. The planted text has no
  // letter, so the D: expected below can come only from the current drive.
  RegSetValueEx(key, "USBSyncPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(pair), sizeof pair);
  RegCloseKey(key);
  std::string favorites, folder;
  RunSync([&](TestDriver& t) {
    // Read before any radio button is pressed: the dialog opens on the folder pair, whose value
    // was just planted.
    folder = t.Text(kDriveEdit);
    t.Press(kFavoritesRadio);
    favorites = t.Text(kDriveEdit);
  }, true, false);
  EXPECT_EQ(folder, "D:\\Pair\\");
  EXPECT_EQ(favorites, "D:\\Fav\\");
}

// In every case the computer's b.txt is an hour newer, so the list asks for a copy to the drive,
// which then fails for a different reason each time.
TEST_F(FileSyncTest, AFailedCopyStopsTheRunWithItsErrorAndLosesNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string message;
  };
  // Eight files of 6 MiB ask for 48 MiB on a 32 MiB volume. At most five fit whole, leaving under
  // 2 MiB. Put does not check the write, so fillers that no longer fit do not fail the test.
  const std::string big(6 * 1024 * 1024, 'x');
  const Case cases[] = {
      {"read-only file on the drive",
       [] { SetFileAttributes("D:\\Sync\\b.txt", FILE_ATTRIBUTE_READONLY); },
       "D:\\Sync\\b.txt  The files are read only"},
      {"write-protected drive",
       [] {
         // Protection is switched on through the drive access object, which is closed again before
         // the dialog runs. The assertion leaves only this lambda, not the test.
         ASSERT_TRUE(g_driveAccess.FindDrive());
         g_driveAccess.SetWriteProtect(true);
         g_driveAccess.CloseDrive();
       },
       "D:\\Sync\\b.txt  USB drive is write protected"},
      {"full drive",
       [&] {
         // Filler files leave less room than the new version needs.
         for (int i = 0; i < 8; ++i) Put("D:\\fill" + std::to_string(i) + ".bin", big, kBase);
       },
       "USB drive is Full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_driveAccess.CloseDrive();
    // Each case needs a new drive, or protection, attributes and fillers would carry over. The
    // access object is closed while the old machine exists, and the reset comes before SetUp
    // because SetUp builds the new machine before its assignment would release the old one.
    m.reset();
    SetUp();
    ASSERT_TRUE(CreateDirectory("C:\\Sync", nullptr));
    ASSERT_TRUE(CreateDirectory("D:\\Sync", nullptr));
    // The full-drive case needs a file larger than the room the fillers leave, hence 8 MiB. Ten
    // bytes are enough for the others.
    Put("C:\\Sync\\b.txt", std::string(c.message == "USB drive is Full" ? 8 * 1024 * 1024 : 10, 'n'), kBase + kHour);
    Put("D:\\Sync\\b.txt", "old drive copy", kBase);
    // Runs after both copies are written, since a protected or full drive would stop the setup
    // itself.
    c.prepare();
    MessageBoxScript boxes;
    RunPair("C:\\Sync", "D:\\Sync");
    EXPECT_EQ(rows, (std::vector<Row>{{"C:\\Sync\\b.txt", "=>", "D:\\Sync\\b.txt"}}));
    // Exactly one box: the error ends the run, and no success message may follow it.
    EXPECT_EQ(Texts(boxes), std::vector<std::string>{c.message});
    EXPECT_EQ(Mtools("mtype", "::/SYNC/b.txt"), "old drive copy") << "the drive's file is kept whole";
    EXPECT_EQ(Mtools("mdir", "-b ::/SYNC"), "::/SYNC/b.txt\n") << "no scratch file is left";
  }
}

// The reverse of the previous test: the drive is newer and the computer's file is read-only, so
// the copy towards the computer must fail and leave both files as they were.
TEST_F(FileSyncTest, TheComputerSideIsKeptAndOverlongPathsGoAcrossWhole) {
  ASSERT_TRUE(CreateDirectory("C:\\Sync", nullptr));
  ASSERT_TRUE(CreateDirectory("D:\\Sync", nullptr));
  Put("C:\\Sync\\b.txt", "computer copy", kBase);
  Put("D:\\Sync\\b.txt", "newer drive copy", kBase + kHour);
  // Set only after Put, because CREATE_ALWAYS cannot reopen a read-only file.
  ASSERT_TRUE(SetFileAttributes("C:\\Sync\\b.txt", FILE_ATTRIBUTE_READONLY));
  MessageBoxScript boxes;
  RunPair("C:\\Sync", "D:\\Sync");
  EXPECT_EQ(rows, (std::vector<Row>{{"C:\\Sync\\b.txt", "<=", "D:\\Sync\\b.txt"}}));
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"C:\\Sync\\b.txt  The files are read only"});
  EXPECT_EQ(fattest::Run("cat " + fattest::Quote(HostPath("C:\\Sync\\b.txt"))).output, "computer copy");
  EXPECT_EQ(Mtools("mtype", "::/SYNC/b.txt"), "newer drive copy");

  // A name that makes the full path longer than 260 characters goes across whole, under its own name.
  ASSERT_TRUE(SetFileAttributes("C:\\Sync\\b.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(CreateDirectory("C:\\Long", nullptr));
  const std::string folder(120, 'f'), name(150, 'n');
  // Built straight on the host path, which goes around the Win32 calls and their usual
  // 260-character limit.
  std::filesystem::create_directories(HostPath("C:\\Long") + "/" + folder);
  { std::ofstream(HostPath("C:\\Long") + "/" + folder + "/" + name) << "deep"; }
  // A second script, so that the error box of the first run is not among the texts compared below.
  MessageBoxScript longBoxes;
  RunPair("C:\\Long", "D:\\Long");
  ASSERT_GT(("D:\\Long\\" + folder + "\\" + name).size(), 260u);
  EXPECT_EQ(Texts(longBoxes), std::vector<std::string>{"Files synchronize OK"});
  EXPECT_EQ(Mtools("mtype", "::/LONG/" + folder + "/" + name), "deep");
}

// Starts from the main panel instead of the dialog class, which shows that the menu command leads
// to the same sync. D:\Panel does not exist beforehand, so the run has to create it.
TEST_F(FileSyncTest, ThePanelsFileSynchronizeCommandRunsTheSync) {
  // The panel's splash and polls are timers: the held clock goes to each tick.
  qvtest::SteppedUiClock held(m->machine().clock());
  ASSERT_TRUE(CreateDirectory("C:\\Panel", nullptr));
  Put("C:\\Panel\\p.txt", "from the panel", kBase);
  MessageBoxScript boxes;
  // Dialog 102 is the panel. Its handler first sets up the two sync dialogs and the menu choice,
  // because the press on OK opens them and returns only when they are done.
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    platform::ui::WhenDialogShown(kListDialog, [&](CWnd* list) { TestDriver(list).Press(IDOK); });
    platform::ui::WhenDialogShown(kChooseDialog, [&](CWnd* choose) {
      TestDriver t(choose);
      t.Type(kHostEdit, "C:\\Panel");
      t.Type(kDriveEdit, "D:\\Panel");
      t.Press(IDOK);
    });
    platform::ui::PopupMenuScript menus({2012});
    TestDriver(w).Press(IDOK);  // the feature menu: File Synchronize
    g_driveAccess.m_restartPending = 0;
    // Ends the panel's modal loop, so that DoModal below returns.
    static_cast<CDialog*>(w)->EndDialog(IDCANCEL);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  // The access object is global, so a flag left set here would still be set in the next test.
  g_driveAccess.m_restartPending = 0;
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"Files synchronize OK"});
  EXPECT_EQ(Mtools("mtype", "::/PANEL/p.txt"), "from the panel");
}

}  // namespace
