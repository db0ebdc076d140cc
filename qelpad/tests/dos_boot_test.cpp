// The DOS boot maker through the panel's command 2009 and dialog 170: the drive's sectors judged by
// sfdisk, fsck.fat and mtools, and what is left untouched when the checks refuse.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/boot_code.h"
#include "qelpad/boot_sectors.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/fat_judges.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/tests/support/zone_media.h"
#include "testing/stepped_ui_clock.h"

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::Commands;
using qelpad::test::DriveSetup;
using qelpad::test::ExpectFsckClean;
using qelpad::test::HostFile;
using qelpad::test::Mtools;
using qelpad::test::TracedCommand;
using qelpad::test::UtilityMachine;

constexpr int kDosDialog = 170, kPanelDialog = 102;
constexpr int kFat16 = 1049, kFat32 = 1050, kFolder = 1051;
// The partition starts at LBA 63 and runs to the drive's last sector: 63 + 262144 = 262207.
constexpr std::uint32_t kDrive = 262207, kPartition = 262144;
const std::string kErase = "All of the data on the USB flash drive will be erased. Do you want to continue?";
const char* const kSystemNames[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};

// Keeps the order in which the boxes were shown, so comparing with a list checks their number and
// sequence as well as their wording.
std::vector<std::string> Texts(const MessageBoxScript& boxes) {
  std::vector<std::string> t;
  for (const auto& r : boxes.Records()) t.push_back(r.text);
  return t;
}

// Gives back a step that fills the drive's media file before the machine uses it: a FAT volume
// from sector 0, with no partition table. The fixed serial 2468ACE0 lets a test recognise it after
// the drive has been made anew.
qelpad::test::PrepareDrive OldVolume(std::uint64_t sectors, const std::string& label) {
  return [sectors, label](const std::string& folder) {
    const std::string image = folder + "/media.img";
    auto r = fattest::Run("truncate -s " + std::to_string(sectors * 512) + " " + fattest::Quote(image) + " && " +
                          fattest::Tool("mkfs.fat") + (label.empty() ? "" : " -n " + label) + " -i 2468ACE0 " +
                          fattest::Quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
  };
}

// Each test calls Start before touching m, which is null until then. RunDosBoot drives the dialog,
// Writes and Media look at what reached the drive, and Images cuts files out of it for the outside
// tools to judge.
class DosBootTest : public ::testing::Test {
 protected:
  // Sets up a machine, the global drive object and a C:\DOS folder holding the three system files.
  // A test may call it again for a second machine. With no drive present the letter check is left
  // out, but the folder is still filled.
  void Start(const DriveSetup& setup, const qelpad::test::PrepareDrive& prepare = {}) {
    if (!g_bootCodeAssembled) GTEST_SKIP() << "built without nasm: no boot code";
    m = std::make_unique<UtilityMachine>(setup, prepare);
    // The wait for the new volumes to mount is machine time only.
    m->machine().clock().SetSleepsAdvance(true);
    m->OwnSystemDrive();
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    if (setup.present) {
      ASSERT_EQ(m->Letter(), 'D');
    }
    CreateDirectory("C:\\DOS", nullptr);
    for (const char* name : kSystemNames) PutFile(std::string("C:\\DOS\\") + name, DosFile(name));
  }
  void TearDown() override { g_driveAccess.CloseDrive(); }

  static std::string DosFile(const std::string& name) { return HostFile(std::string(QV_QELPAD_DOS_DIR "/") + name); }
  // CREATE_ALWAYS replaces a file of the same name, so an earlier longer content leaves no tail
  // behind.
  static void PutFile(const std::string& path, const std::string& content) {
    HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(h);
  }
  std::string Media() { return qelpad::test::MediaPath(m->stateDir()); }
  // Counts the WRITE(10) commands, opcode 0x2A, that the trace holds since it was last cleared. A
  // write the drive refused counts too.
  int Writes() {
    int n = 0;
    for (const auto& c : Commands(m->drive().trace())) n += c.op == 0x2A;
    return n;
  }
  // Runs dialog 170 directly: picks the FAT type, types the folder, presses OK.
  INT_PTR RunDosBoot(int fatRadio, const std::string& folder) {
    // The hook has to be in place before DoModal, which does not return until the dialog ends. It
    // captures this call's arguments by reference, so it must run while RunDosBoot is still
    // active.
    platform::ui::WhenDialogShown(kDosDialog, [&](CWnd* w) {
      TestDriver t(w);
      t.Press(fatRadio);
      t.Type(kFolder, folder);
      t.Press(IDOK);
      // If OK leaves the dialog open, Cancel ends it; otherwise DoModal would wait on and the test
      // would hang.
      if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
    });
    CDosBootDlg dlg;
    return dlg.DoModal();
  }
  // The whole drive, and its partition at LBA 63, as image files.
  void Images(std::string& disk, std::string& partition) {
    disk = dir / "disk.img";
    partition = dir / "partition.img";
    qelpad::test::CutSectors(Media(), 0, kDrive, disk);
    // Cutting at LBA 63 puts the partition's boot sector at offset 0 of the file, where fsck.fat
    // and mtools look for it.
    qelpad::test::CutSectors(Media(), 63, kPartition, partition);
  }
  // Checks attributes and content separately: mattrib must list each file as system, hidden and
  // read-only, and mtype must give back the very bytes of the source file.
  void ExpectSystemFiles(const std::string& partition) {
    const std::string attributes = Mtools("mattrib", partition, "'::/*'");
    for (const char* name : kSystemNames) {
      // After the loop below, IO.SYS is looked for as "SHR     ::/IO.sys": the line's one dot
      // marks where the lower case begins.
      std::string line = "SHR     ::/" + std::string(name);
      // The copies keep the names as the maker gives them ("IO.sys"); their short names are upper case.
      for (std::size_t i = line.find('.') + 1; i < line.size(); ++i) line[i] = static_cast<char>(std::tolower(line[i]));
      EXPECT_NE(attributes.find(line), std::string::npos) << name << "\n" << attributes;
      EXPECT_EQ(Mtools("mtype", partition, std::string("::/") + name), DosFile(name)) << name;
    }
  }

  fattest::TempDir dir;
  std::unique_ptr<UtilityMachine> m;
};

TEST_F(DosBootTest, Fat16FromThePanelsCommandMakesABootablePartition) {
  Start({.capacity = kDrive, .privateSectors = 0}, OldVolume(kDrive, "OLDDOS"));
  // The panel's splash and polls are timers: the held clock goes to each tick.
  qvtest::SteppedUiClock held(m->machine().clock());
  m->drive().ClearTrace();
  // The first answer accepts the erase question, the second closes the result message.
  MessageBoxScript boxes({IDOK, IDOK});
  platform::ui::WhenDialogShown(kPanelDialog, [&](CWnd* w) {
    platform::ui::WhenDialogShown(kDosDialog, [&](CWnd* dos) {
      TestDriver t(dos);
      // Nothing in this test presses a FAT type, so FAT16 must already be chosen when the dialog
      // opens.
      EXPECT_EQ(t.Check(kFat16), BST_CHECKED);
      EXPECT_EQ(t.Text(1053), "Please select the DOS folder including IO.SYS, MSDOS.SYS and COMMAND.COM");
      t.Type(kFolder, "C:\\DOS");
      t.Press(IDOK);
    });
    // SendMessage returns after the panel has handled the command, so the hook for dialog 170 is
    // registered before it and the panel is ended after it.
    w->SendMessage(WM_COMMAND, 2009);
    // Closed without the restart that Eject or a changed drive would ask for.
    g_driveAccess.m_restartPending = 0;
    static_cast<CDialog*>(w)->EndDialog(IDCANCEL);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  // The flag lives in a global object that outlasts this panel, so it is cleared again for the
  // tests that follow.
  g_driveAccess.m_restartPending = 0;
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "DOS Boot OK"}));

  // The first partition entry begins at byte 446: active flag, type at 450 (0x0E, FAT16 by LBA),
  // start at 454, size at 458. The end cylinder's low byte is 262144 >> 14 = 16.
  const auto mbr = qelpad::test::ReadSectorsOf(Media(), 0, 1);
  EXPECT_EQ(mbr[446], 0x80);
  EXPECT_EQ(mbr[450], 0x0E);
  EXPECT_EQ(mbr[453], 16) << "end cylinder byte: S >> 14";
  EXPECT_EQ(qv::Le32(mbr.data() + 454), 63u);
  EXPECT_EQ(qv::Le32(mbr.data() + 458), kPartition);
  EXPECT_EQ(std::memcmp(mbr.data(), g_masterBootCode.data(), 432), 0);
  const auto boot = qelpad::test::ReadSectorsOf(Media(), 63, 1);
  EXPECT_EQ(boot[13], 4);
  // One FAT of 256 sectors holds 256 * 512 / 2 = 65536 entries. The partition has 262144 / 4 =
  // 65536 clusters before the reserved and FAT sectors are taken off, so the table covers them
  // all.
  EXPECT_EQ(qv::Le16(boot.data() + 22), 256u);
  EXPECT_EQ(qv::Le32(boot.data() + 28), 63u);
  EXPECT_EQ(qv::Le32(boot.data() + 32), kPartition);
  EXPECT_EQ(qv::Le32(boot.data() + 39), 0x2468ACE0u) << "the old volume's serial";

  std::string disk, partition;
  Images(disk, partition);
  const std::string table = fattest::Run(fattest::Tool("sfdisk") + " -d " + fattest::Quote(disk)).output;
  EXPECT_NE(table.find("start=          63, size=      262144, type=e, bootable"), std::string::npos) << table;
  ExpectFsckClean(partition);
  const std::string info = Mtools("minfo", partition, "::");
  for (const char* want : {"cluster size: 4 sectors", "reserved (boot) sectors: 6", "sectors per fat: 256",
                           "hidden sectors: 63", "big size: 262144 sectors", "disk type=\"FAT16   \""})
    EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
  // The label, like the serial, is carried over from the volume that was there before.
  EXPECT_NE(Mtools("mdir", partition, "::").find("Volume in drive : is OLDDOS"), std::string::npos);
  ExpectSystemFiles(partition);
}

TEST_F(DosBootTest, Fat32GetsItsClusterTableFsInfoAndBackupSectors) {
  Start({.capacity = kDrive, .privateSectors = 0}, OldVolume(kDrive, ""));
  m->drive().ClearTrace();
  MessageBoxScript boxes({IDOK, IDOK});
  EXPECT_EQ(RunDosBoot(kFat32, "C:\\DOS"), IDOK);
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "DOS Boot OK"}));
  // The reserved area as written, and the root of an unlabelled volume: all zero.
  std::vector<std::uint8_t> reserved, root;
  // Taken from the write trace because the finished image no longer shows the empty root: the
  // system files are entered there later. Keeping the first write to that sector gives the root as
  // formatted. It lies at 63 + 36 + 2 * 1024 = LBA 2147, behind the reserved area and two FATs.
  for (const TracedCommand& c : Commands(m->drive().trace())) {
    if (c.op == 0x2A && c.lba == 63 && c.count == 36) reserved = c.data;
    if (c.op == 0x2A && c.lba == 63 + 36 + 2 * 1024 && root.empty()) root = c.data;
  }
  ASSERT_EQ(reserved.size(), 36u * 512);
  EXPECT_EQ(reserved[13], 2);
  EXPECT_EQ(qv::Le32(reserved.data() + 36), 1024u);
  // C is (262144 - 36 - 2 * 1024) / 2 = 130030 clusters. The root takes cluster 2, so one fewer is
  // free and the next free one is 3.
  EXPECT_EQ(qv::Le32(reserved.data() + 512 + 488), 130029u) << "FSInfo: C - 1 with C = 130030";
  EXPECT_EQ(qv::Le32(reserved.data() + 512 + 492), 3u);
  EXPECT_EQ(std::memcmp(reserved.data(), reserved.data() + 6 * 512, 3 * 512), 0) << "backup of sectors 0-2";
  EXPECT_EQ(root, std::vector<std::uint8_t>(4 * 512, 0));

  std::string disk, partition;
  Images(disk, partition);
  const std::string table = fattest::Run(fattest::Tool("sfdisk") + " -d " + fattest::Quote(disk)).output;
  EXPECT_NE(table.find("start=          63, size=      262144, type=c, bootable"), std::string::npos) << table;
  ExpectFsckClean(partition);
  const std::string info = Mtools("minfo", partition, "::");
  for (const char* want : {"cluster size: 2 sectors", "reserved (boot) sectors: 36", "hidden sectors: 63",
                           "disk type=\"FAT32   \"", "backup boot sector=6"})
    EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
  ExpectSystemFiles(partition);
}

TEST_F(DosBootTest, NothingIsWrittenWhenTheChecksRefuse) {
  struct Case {
    const char* name;
    std::uint32_t capacity;
    int radio;
    std::string folder;
    std::function<void()> spoil;  // run before the dialog
    std::vector<int> answers;
    std::vector<std::string> messages;
  };
  // Even with one sector a cluster, 65536 - 63 = 65473 sectors stay below the 65525 clusters FAT32
  // needs. At two sectors a cluster, 8129 sectors give at most 4064, below FAT16's 4085. With
  // 64-sector clusters FAT16 ends at 65524 * 64 = 4193536 sectors, fewer than 4300000.
  const Case cases[] = {
      {"cancelled", kDrive, kFat16, "C:\\DOS", {}, {IDCANCEL}, {kErase}},
      {"folder without the system files", kDrive, kFat16, "C:\\", {}, {IDOK, IDOK}, {kErase, "DOS Boot Fail"}},
      {"an empty system file", kDrive, kFat32, "C:\\DOS",
       [] { DeleteFile("C:\\DOS\\MSDOS.SYS"); HANDLE h = CreateFile("C:\\DOS\\MSDOS.SYS", GENERIC_WRITE, 0, nullptr,
                                                                      CREATE_ALWAYS, 0, nullptr); CloseHandle(h); },
       {IDOK, IDOK}, {kErase, "DOS Boot Fail"}},
      {"FAT 32 with too few clusters", 65536, kFat32, "C:\\DOS", {}, {IDOK, IDOK}, {kErase, "DOS Boot Fail"}},
      {"FAT 16 with too few clusters", 8192, kFat16, "C:\\DOS", {}, {IDOK, IDOK}, {kErase, "DOS Boot Fail"}},
      {"FAT 16 with too many clusters", 4300000, kFat16, "C:\\DOS", {}, {IDOK, IDOK}, {kErase, "DOS Boot Fail"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({.capacity = c.capacity, .privateSectors = 0});
    // Comes after Start, which would put the full system files back, and before the trace is
    // cleared, so that setup writes are not counted.
    if (c.spoil) c.spoil();
    m->drive().ClearTrace();
    MessageBoxScript boxes(c.answers);
    // The dialog ends with IDOK even when the work was refused or the question cancelled; the
    // messages and the write count tell the outcome.
    EXPECT_EQ(RunDosBoot(c.radio, c.folder), IDOK);
    EXPECT_EQ(Texts(boxes), c.messages);
    EXPECT_EQ(Writes(), 0);
    // The old machine goes before the next Start, which would otherwise build the new one while
    // this one still exists.
    m.reset();
  }
}

TEST_F(DosBootTest, AFailingWriteOrAMissingDriveEndsInFailure) {
  Start({.capacity = kDrive, .privateSectors = 0});
  emu::DriveFaults f;
  // Skipping one lets the first WRITE(10) succeed, so the failure strikes with the partition table
  // already on the drive.
  f.commands.push_back({.opcode = 0x2A, .skip = 1, .count = 0});
  m->drive().SetFaults(f);
  m->drive().ClearTrace();
  {
    // The inner block ends this script before the second half sets up its own.
    MessageBoxScript boxes({IDOK, IDOK});
    RunDosBoot(kFat16, "C:\\DOS");
    EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "DOS Boot Fail"}));
    EXPECT_EQ(Writes(), 2) << "the record, then the failing boot sector; nothing after";
  }
  m.reset();
  Start({.present = false});
  MessageBoxScript boxes({IDOK, IDOK});
  RunDosBoot(kFat16, "C:\\DOS");
  // The erase question is asked even with no drive there; the missing drive is reported after the
  // answer.
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "No Device Exist"}));
}

TEST(DosBootSectors, ALabelEntryTakesElevenCharactersAndTheClockPacksAsFatDoes) {
  std::uint8_t entry[32];
  // The twelfth character, X, must be dropped and not run into the attribute byte at offset 11,
  // where 0x08 marks a volume label.
  FillLabelEntry(entry, "TWELVECHARSX", 0x12345678);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry), 11), "TWELVECHARS");
  EXPECT_EQ(entry[11], 0x08);
  // The packed clock is stored little-endian as one value: its low half 0x5678 is the time at
  // offset 22, its high half 0x1234 the date at 24.
  EXPECT_EQ(qv::Le32(entry + 22), 0x12345678u);
  // The same buffer is used again, so the spaces must overwrite what the longer label left there.
  FillLabelEntry(entry, "SHORT", 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(entry), 11), "SHORT      ");
}

}  // namespace
