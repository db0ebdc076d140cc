// Zone partitioning through the login dialog's Disk Partition button and dialog 130: what the drive
// receives, and each zone cut out of the drive's sectors judged by fsck.fat and mtools.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "testing/fat_judges/fat_tools.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/disk_partition_dlg.h"
#include "platform/ui/menu.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/skin_pictures.h"
#include "qelpad/tests/support/fat_judges.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/tests/support/zone_media.h"
#include "qelpad/zone_format.h"
#include "qelpad/zone_login_dlg.h"
#include "testing/stepped_ui_clock.h"

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::Commands;
using qelpad::test::DriveSetup;
using qelpad::test::ExpectFsckClean;
using qelpad::test::Mtools;
using qelpad::test::TracedCommand;
using qelpad::test::UtilityMachine;

// The three size fields hold megabytes, while the drive commands count sectors of 512 bytes, 2048
// to the megabyte.
constexpr int kLoginDialog = 144, kPartitionDialog = 130;
constexpr int kPasswordEdit = 159, kPartitionButton = 160;
constexpr int kSecurityMb = 177, kVisibleMb = 181, kTotalMb = 179;
// The question asked before anything is written. In the scripted answers it takes the first entry,
// and the closing message takes the second.
const std::string kErase = "All of the data on the USB flash drive will be erased. Do you want to continue?";

std::vector<std::string> Texts(const MessageBoxScript& boxes) {
  std::vector<std::string> t;
  for (const auto& r : boxes.Records()) t.push_back(r.text);
  return t;
}

// A FAT16 volume made by mkfs.fat over the whole drive: the label and serial the zones inherit.
qelpad::test::PrepareDrive OldVolume(std::uint64_t sectors) {
  // The returned function runs later, when the machine is set up, so it keeps its own copy of the
  // sector count. For 524288 sectors the image is 524288 * 512 bytes, or 256 MB.
  return [sectors](const std::string& folder) {
    const std::string image = folder + "/media.img";
    auto r = fattest::Run("truncate -s " + std::to_string(sectors * 512) + " " + fattest::Quote(image) + " && " +
                          fattest::Tool("mkfs.fat") + " -F 16 -n OLDLABEL -i 1234ABCD " + fattest::Quote(image));
    ASSERT_EQ(r.status, 0) << r.output;
  };
}

// Works like the login fixture, with the addition of a temporary folder for the zone images that
// the file system tools examine.
class ZonePartitionTest : public ::testing::Test {
 protected:
  // `prepare` can fill the drive's media file before the test starts, for example with an old
  // volume.
  void Start(const DriveSetup& setup, const qelpad::test::PrepareDrive& prepare = {}) {
    m = std::make_unique<UtilityMachine>(setup, prepare);
    // The wait for the new volumes to mount is machine time only.
    m->machine().clock().SetSleepsAdvance(true);
    m->OwnSystemDrive();
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    std::memset(g_driveAccess.m_zonePassword, 0, 9);
    // A machine started without its drive has no letter to check.
    if (setup.present) {
      ASSERT_EQ(m->Letter(), 'D');
    }
  }
  void TearDown() override { g_driveAccess.CloseDrive(); }

  std::string Media() { return qelpad::test::MediaPath(m->stateDir()); }
  // Copies one zone out of the media file, so that the tools see it as a volume beginning at its
  // own sector 0. Without this the private zone, which starts in the middle of the drive, could
  // not be judged by itself.
  std::string Cut(std::uint64_t first, std::uint64_t sectors, const std::string& name) {
    std::string path = dir / name;
    qelpad::test::CutSectors(Media(), first, sectors, path);
    return path;
  }
  // Counts the traced commands with this operation code; a negative `sub` accepts whatever the
  // second code is.
  int Count(std::uint8_t op, int sub = -1) {
    int n = 0;
    for (const auto& c : Commands(m->drive().trace())) n += c.op == op && (sub < 0 || c.sub == sub);
    return n;
  }
  // Runs dialog 130 directly with `drive` acting in it.
  INT_PTR RunPartition(std::function<void(TestDriver&)> drive) {
    // Registered before DoModal, which blocks until the dialog ends. If `drive` leaves the dialog
    // open, Cancel ends it.
    platform::ui::WhenDialogShown(kPartitionDialog, [&](CWnd* w) {
      TestDriver t(w);
      drive(t);
      if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
    });
    CDiskPartitionDlg dlg;
    return dlg.DoModal();
  }

  fattest::TempDir dir;
  std::unique_ptr<UtilityMachine> m;
};

TEST_F(ZonePartitionTest, TheLoginDialogsPartitionGivesBothZonesFreshVolumes) {
  Start({.capacity = 524288, .privateSectors = 0}, OldVolume(524288));
  // These files are put on the machine's side so that partitioning has program files to copy into
  // the visible zone. Each has its own contents, which allows the copy to be compared.
  for (const char* name : {"Qelpad.exe", "XceedZip.dll", "MailBridge.dll"})
    qelpad::test::PutWindowsFile(name, std::string("contents of ") + name);
  m->drive().ClearTrace();
  MessageBoxScript boxes({IDOK, IDOK});
  std::string totalShown, visibleShown;
  // This handler acts inside the login handler's press of the partition button, so it has to be in
  // place before the login dialog is shown.
  platform::ui::WhenDialogShown(kPartitionDialog, [&](CWnd* w) {
    TestDriver t(w);
    totalShown = t.Text(kTotalMb);
    visibleShown = t.Text(kVisibleMb);
    // Of the 256 MB, 192 go to the visible zone and the remaining 64 to the private one.
    t.Type(kVisibleMb, "192");
    t.Press(IDOK);
  });
  platform::ui::WhenDialogShown(kLoginDialog, [&](CWnd* w) {
    TestDriver t(w);
    t.Press(kPartitionButton);
    if (IsWindow(w->m_hWnd)) t.Press(IDCANCEL);
  });
  CZoneLoginDlg login;
  login.DoModal();
  EXPECT_EQ(totalShown, "256");
  EXPECT_EQ(visibleShown, "256");
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "Disk Partition Completed"}));

  // D8 0A with both sizes, then the four steps each followed by D8 0B.
  auto list = Commands(m->drive().trace());
  // Everything before the command that sets the zone sizes is passed over; the index then moves on
  // through the steps below.
  std::size_t i = 0;
  while (i < list.size() && !(list[i].op == 0xD8 && list[i].sub == 0x0A)) ++i;
  ASSERT_LT(i, list.size());
  ASSERT_EQ(list[i].data.size(), 8u);
  // The sizes travel as two 32-bit numbers, high byte first: 192 * 2048 = 393216 sectors visible,
  // then 64 * 2048 = 131072 private.
  EXPECT_EQ(qv::Be32(list[i].data.data()), 393216u);
  EXPECT_EQ(qv::Be32(list[i].data.data() + 4), 131072u);
  using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Each pair is a first sector and a count. A zone takes two steps: its six reserved sectors,
  // then two FATs and the root directory. The visible FATs have 192 sectors, written as 128 and
  // 64, so they start at 6 and 198 and the 32 root sectors at 390. The private zone repeats the
  // pattern from sector 393216 with FATs of 256.
  const std::vector<Writes> steps = {
      {{0, 6}},
      {{6, 128}, {134, 64}, {198, 128}, {326, 64}, {390, 32}},
      {{393216, 6}},
      {{393222, 128}, {393350, 128}, {393478, 128}, {393606, 128}, {393734, 32}},
  };
  for (const Writes& step : steps) {
    Writes seen;
    // Each round starts one past the previous D8 0A or D8 0B and gathers the WRITE(10) commands up
    // to the next D8 0B. Whatever is written after the fourth step is not compared.
    for (++i; i < list.size() && !(list[i].op == 0xD8 && list[i].sub == 0x0B); ++i)
      if (list[i].op == 0x2A) seen.push_back({list[i].lba, list[i].count});
    EXPECT_EQ(seen, step);
    ASSERT_LT(i, list.size()) << "D8 0B after each step";
  }

  const std::string visible = Cut(0, 393216, "visible.img"), security = Cut(393216, 131072, "security.img");
  struct Zone {
    std::string image;
    const char* cluster;
    const char* fat;
    const char* size;
  };
  // With two bytes per FAT16 entry, one FAT sector covers 256 clusters: 393216 / 8 / 256 = 192 and
  // 131072 / 2 / 256 = 256. Both zones must carry the old volume's serial number and label.
  for (const Zone& z : {Zone{visible, "cluster size: 8 sectors", "sectors per fat: 192", "big size: 393216 sectors"},
                        Zone{security, "cluster size: 2 sectors", "sectors per fat: 256", "big size: 131072 sectors"}}) {
    SCOPED_TRACE(z.image);
    ExpectFsckClean(z.image);
    const std::string info = Mtools("minfo", z.image, "::");
    for (const char* want : {z.cluster, z.fat, z.size, "reserved (boot) sectors: 6", "fats: 2",
                             "max available root directory slots: 512", "hidden sectors: 0",
                             "serial number: 1234ABCD", "disk type=\"FAT16   \"", "media descriptor byte: 0xf8"})
      EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
    EXPECT_NE(Mtools("mdir", z.image, "::").find("Volume in drive : is OLDLABEL"), std::string::npos);
  }
  // The program files belong in the visible zone only; the private zone must come out empty.
  const std::string files = Mtools("mdir", visible, "-b ::");
  for (const char* name : {"Qelpad.exe", "XceedZip.dll", "MailBridge.dll"})
    EXPECT_NE(files.find(name), std::string::npos) << files;
  EXPECT_EQ(Mtools("mdir", visible, "::/Qelpad.exe").find("not found"), std::string::npos);
  EXPECT_EQ(Mtools("mtype", visible, "::/Qelpad.exe"), "contents of Qelpad.exe");
  EXPECT_NE(Mtools("mdir", security, "::").find("No files"), std::string::npos);

  // Plugged in again and logged in, the drive's letter shows the private zone's empty volume with
  // the old label.
  m->drive().Pull();
  m->devices().Refresh();
  m->drive().Plug();
  m->devices().Refresh();
  ASSERT_EQ(m->Letter(), 'D');
  MessageBoxScript loginBoxes;
  platform::ui::WhenDialogShown(kLoginDialog, [&](CWnd* w) {
    TestDriver t(w);
    // No record was stored on this drive, so the empty password is the one that matches.
    t.Type(kPasswordEdit, "");
    t.Press(IDOK);
  });
  CZoneLoginDlg again;
  again.DoModal();
  EXPECT_EQ(Texts(loginBoxes), std::vector<std::string>{"Login to the Private Zone successfully"});
  char label[32] = {};
  DWORD serial = 0, component = 0, flags = 0;
  // Up to here the tools judged the image. Now the same volume is read through the drive letter,
  // as a program on the machine would see it.
  ASSERT_TRUE(GetVolumeInformation("D:\\", label, sizeof label, &serial, &component, &flags, nullptr, 0));
  EXPECT_STREQ(label, "OLDLABEL");
  EXPECT_EQ(serial, 0x1234ABCDu);
  WIN32_FIND_DATA found{};
  // The label is an entry in the root directory too, but it is not a file, so the search must find
  // nothing.
  HANDLE h = FindFirstFile("D:\\*.*", &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE) << found.cFileName;
  if (h != INVALID_HANDLE_VALUE) FindClose(h);
  ULARGE_INTEGER freeBytes{}, totalBytes{};
  ASSERT_TRUE(GetDiskFreeSpaceEx("D:\\", &freeBytes, &totalBytes, nullptr));
  // Of the 131072 sectors, 6 + 2 * 256 + 32 = 550 are taken by the volume's own tables, leaving
  // about 63.7 MB for files.
  EXPECT_GT(totalBytes.QuadPart, 60ull << 20);
  EXPECT_LE(totalBytes.QuadPart, 64ull << 20);
}

TEST_F(ZonePartitionTest, EachZoneSizeGetsItsClusterSizeFatSizeAndFatType) {
  struct Case {
    const char* name;
    std::uint32_t sectors;
    int sectorsPerCluster;
    std::uint32_t fatSectors;
    int reserved;
    const char* type;       // minfo's disk type
    std::uint32_t fatWrites;  // WRITE(10) commands per FAT
  };
  // The type follows from the number of clusters. One sector above 64 MB doubles the cluster to 4
  // sectors and halves the FAT to 128. At 4 MB, (8192 - 6 - 32 - 32) / 2 = 4061 clusters are below
  // the 4085 that FAT16 needs. At 8 GB the FAT32 entries take four bytes, so 16777216 / 8 / 128 =
  // 16384 sectors per FAT.
  const Case cases[] = {
      {"64 MB", 131072, 2, 256, 6, "FAT16   ", 2},
      {"one sector more", 131073, 4, 128, 6, "FAT16   ", 1},
      {"1 GB", 2097152, 32, 256, 6, "FAT16   ", 2},
      {"4 MB: too few clusters for FAT16", 8192, 2, 16, 6, "FAT12   ", 1},
      {"8 GB: too many clusters for FAT16", 16777216, 8, 16384, 36, "FAT32   ", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start({.capacity = c.sectors, .privateSectors = 0});
    // CZoneFormat works through g_driveAccess, so the drive must be found before the format and is
    // released after it.
    ASSERT_TRUE(g_driveAccess.FindDrive());
    m->drive().ClearTrace();
    CZoneFormat format(g_driveAccess);
    // FormatZone comes first and takes the serial number; FormatZoneTables follows with the label
    // and returns the sector where the root directory starts.
    ASSERT_EQ(format.FormatZone(0, c.sectors, 0x0BADCAFE), 1);
    const DWORD root = format.FormatZoneTables(0, "");
    g_driveAccess.CloseDrive();
    const std::uint32_t fatStart = c.reserved;
    // The root follows the reserved sectors and both FATs: 6 + 2 * 256 = 518 in the 64 MB case. On
    // FAT32 the same sum gives the start of the data area.
    EXPECT_EQ(root, fatStart + 2 * c.fatSectors);
    int firstFatWrites = 0;
    // Only writes that begin inside the first FAT are counted. With at most 128 sectors in a
    // write, 256 sectors need 2 and 16384 need 128.
    for (const TracedCommand& w : Commands(m->drive().trace()))
      firstFatWrites += w.op == 0x2A && w.lba >= fatStart && w.lba < fatStart + c.fatSectors;
    EXPECT_EQ(firstFatWrites, static_cast<int>(c.fatWrites));

    const std::string image = Cut(0, c.sectors, "zone.img");
    ExpectFsckClean(image);
    const std::string info = Mtools("minfo", image, "::");
    for (const std::string& want :
         {"cluster size: " + std::to_string(c.sectorsPerCluster) + " sectors",
          "reserved (boot) sectors: " + std::to_string(c.reserved), std::string("serial number: 0BADCAFE"),
          std::string("disk type=\"") + c.type + "\""})
      EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
    const auto boot = qelpad::test::ReadSectorsOf(Media(), 0, 2);
    // 36 reserved sectors mark the FAT32 case. It keeps the FAT size in a 32-bit field at offset
    // 36 of the boot sector, where FAT12 and FAT16 use a 16-bit field at offset 22.
    if (c.reserved == 36) {
      EXPECT_EQ(qv::Le32(boot.data() + 36), c.fatSectors);
      const std::uint32_t clusters = (c.sectors - 2 * c.fatSectors - 36) / c.sectorsPerCluster;
      // The FSInfo sector is the volume's second one and has its free count at offset 488. The
      // root directory occupies one cluster on FAT32, hence one less than the total.
      EXPECT_EQ(qv::Le32(boot.data() + 512 + 488), clusters - 1) << "FSInfo free count";
    } else {
      EXPECT_EQ(qv::Le16(boot.data() + 22), c.fatSectors);
      // An unlabelled volume gets no label entry (one of blanks is not a valid entry).
      const auto entry = qelpad::test::ReadSectorsOf(Media(), root, 32);
      // The root directory has 512 entries of 32 bytes, which is 32 sectors, and all of them must
      // be zero.
      EXPECT_EQ(entry, std::vector<std::uint8_t>(32 * 512, 0));
    }
    m.reset();
  }
}

TEST_F(ZonePartitionTest, TheDialogRefusesWhatDoesNotFitAndWritesOnlyWhenConfirmed) {
  struct Case {
    const char* name;
    DriveSetup setup;
    int field;             // typed into, or 0
    std::string typed;
    std::vector<int> answers;
    bool pressOk;
    std::vector<std::string> messages;
    std::int64_t visible, security;  // sizes sent with D8 0A; -1 none
    bool writes;
    emu::CommandFault fault;
  };
  // 20480 sectors are 10 MB, exactly the smallest visible zone the dialog allows.
  const DriveSetup small{.capacity = 20480, .privateSectors = 0};
  // The other drives have 65536 sectors, or 32 MB. A visible size of 5 is raised to 10 MB, leaving
  // 45056 sectors; 23 MB of security would leave 9 and is refused. 2097160 MB is 2^32 + 16384
  // sectors, which in 32 bits would look like a harmless 8 MB.
  const Case cases[] = {
      {"5 MB typed becomes 10 MB", {}, kVisibleMb, "5", {IDOK, IDOK}, true,
       {kErase, "Disk Partition Completed"}, 20480, 45056, true, {}},
      {"cancel at the question", {}, kVisibleMb, "20", {IDCANCEL}, true, {kErase}, -1, -1, false, {}},
      {"security 0 formats the visible zone only", {}, kSecurityMb, "0", {IDOK, IDOK}, true,
       {kErase, "Disk Partition Completed"}, 65536, 0, true, {}},
      {"visible larger than the drive", {}, kVisibleMb, "33", {}, false, {"Visible Zone is Too Large"}, -1, -1, false, {}},
      {"visible that wraps in 32 bits", {}, kVisibleMb, "2097160", {}, false, {"Visible Zone is Too Large"}, -1, -1,
       false, {}},
      {"huge security", {}, kSecurityMb, "18446744073709551615", {}, false, {"Security Zone is Too Large"}, -1, -1,
       false, {}},
      {"security leaving less than 10 MB", {}, kSecurityMb, "23", {}, false, {"Security Zone is Too Large"}, -1, -1,
       false, {}},
      {"text", {}, kVisibleMb, "ten", {}, false, {"Please enter a positive integer."}, -1, -1, false, {}},
      {"drive of 10 MB has no room for a private zone", small, kSecurityMb, "1", {}, false,
       {"Security Zone is Too Large"}, -1, -1, false, {}},
      {"write fails", {}, kVisibleMb, "16", {IDOK, IDOK}, true, {kErase, "Disk Partition Fail"}, 32768, 32768, true,
       {.opcode = 0x2A, .count = 0}},
      {"zone sizes refused", {}, kVisibleMb, "16", {IDOK, IDOK}, true, {kErase, "Disk Partition Fail"}, 32768, 32768,
       false, {.opcode = 0xD8, .sub = 0x0A, .count = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveSetup setup = c.setup;
    // With no private zone at the start, the letter shows the whole drive, so the limits in the
    // cases count from its full size.
    setup.privateSectors = 0;
    Start(setup);
    // An operation code of 0 stands for a case without a fault.
    if (c.fault.opcode) {
      emu::DriveFaults f;
      f.commands.push_back(c.fault);
      m->drive().SetFaults(f);
    }
    m->drive().ClearTrace();
    MessageBoxScript boxes(c.answers);
    // In the cases without OK the refusal comes while typing, and RunPartition then cancels the
    // dialog.
    RunPartition([&](TestDriver& t) {
      if (c.field) t.Type(c.field, c.typed);
      if (c.pressOk) t.Press(IDOK);
    });
    if (c.pressOk) {
      EXPECT_EQ(Texts(boxes), c.messages);
    } else {
      // Each typed character is checked: the refusal comes at the first one too many.
      const auto texts = Texts(boxes);
      ASSERT_FALSE(texts.empty());
      for (const auto& t : texts) EXPECT_EQ(t, c.messages[0]);
    }
    std::vector<TracedCommand> sizes;
    for (const TracedCommand& x : Commands(m->drive().trace()))
      if (x.op == 0xD8 && x.sub == 0x0A) sizes.push_back(x);
    if (c.visible < 0) {
      EXPECT_TRUE(sizes.empty());
    } else {
      ASSERT_EQ(sizes.size(), 1u);
      EXPECT_EQ(qv::Be32(sizes[0].data.data()), c.visible);
      EXPECT_EQ(qv::Be32(sizes[0].data.data() + 4), c.security);
    }
    // The failing write counts as well, because the trace holds the command even though it did not
    // succeed. When the sizes are refused, no write may follow.
    EXPECT_EQ(Count(0x2A) > 0, c.writes);
    if (std::string(c.name).rfind("security 0", 0) == 0) {
      // Two steps instead of four: only the visible zone is formatted, and it covers all 65536
      // sectors.
      EXPECT_EQ(Count(0xD8, 0x0B), 2);
      const std::string image = Cut(0, 65536, "whole.img");
      ExpectFsckClean(image);
      EXPECT_NE(Mtools("minfo", image, "::").find("big size: 65536 sectors"), std::string::npos);
    }
    if (std::string(c.name) == "write fails") {
      // Formatting has to stop at the first error instead of carrying on over a drive that no
      // longer takes writes.
      EXPECT_EQ(Count(0x2A), 1) << "no write after the failing one";
    }
    m.reset();
  }
}

// Dialog 130 stands on picture 139 cut along its key colour, with the OK tick (136) and the close
// cross (138) whole on the picture, each at rest, hovered and pressed.
TEST_F(ZonePartitionTest, TheDialogIsDrawnFromItsPictures) {
  Start({.capacity = 65536, .privateSectors = 16384});
  // The handler does not confirm anything, so RunPartition's Cancel ends the dialog and no erase
  // question comes up.
  RunPartition([&](TestDriver& t) {
    qelpad::test::ExpectSkinned(t.Root(), {.background = 139, .buttons = {{IDOK, 136}, {IDCANCEL, 138}}},
                                "partition-130");
    qelpad::test::ExpectButtonLooks(t.Root(), IDOK, 136, "partition-130-ok");
    qelpad::test::ExpectButtonLooks(t.Root(), IDCANCEL, 138, "partition-130-close");
  });
}

TEST_F(ZonePartitionTest, WithoutADriveTheDialogSaysSoAndCloses) {
  Start({.present = false});
  MessageBoxScript boxes;
  CDiskPartitionDlg dlg;
  // No handler is registered: the dialog has to end by itself after the message, or DoModal would
  // not return.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(Texts(boxes), std::vector<std::string>{"No Device Exist"});
}


TEST_F(ZonePartitionTest, AVisibleZoneGrownPastWhatTheLetterShowedStillTakesTheProgramFiles) {
  // The letter first shows 65536 - 16384 = 49152 sectors, or 24 MB. The 30 MB asked for below are
  // 61440 sectors, so the new zone extends beyond what the letter covered when the dialog opened.
  Start({.capacity = 65536, .privateSectors = 16384});
  qelpad::test::PutWindowsFile("Qelpad.exe", "program");
  MessageBoxScript boxes({IDOK, IDOK});
  RunPartition([](TestDriver& t) {
    t.Type(kVisibleMb, "30");
    t.Press(IDOK);
  });
  EXPECT_EQ(Texts(boxes), (std::vector<std::string>{kErase, "Disk Partition Completed"}));
  const std::string visible = Cut(0, 61440, "visible.img");
  ExpectFsckClean(visible);
  EXPECT_EQ(Mtools("mtype", visible, "::/Qelpad.exe"), "program");
}

// One panel through partitioning, logout and login: after new sizes the drive shows its whole store,
// which is not the private zone; Logout there must not open the private zone.
TEST_F(ZonePartitionTest, ThePanelsZoneStateHoldsAfterEachCommand) {
  Start({.capacity = 65536, .privateSectors = 16384}, OldVolume(65536));
  // The panel's splash and polls are timers: the held clock goes to each tick.
  qvtest::SteppedUiClock held(m->machine().clock());
  qelpad::test::PutWindowsFile("Qelpad.exe", "program");
  struct Step {
    const char* name;
    UINT command;
    std::vector<std::string> messages;
    bool mounted;
    int switches;  // D8 04 sent by the step
  };
  // The steps build on each other within one panel: the second and third meet the state that
  // partitioning left behind, so their order matters.
  const Step steps[] = {
      {"partition", 2003, {kErase, "Disk Partition Completed"}, false, 0},
      {"logout right after", 2010, {"Logout from the Private Zone fail"}, false, 0},
      // Until the drive is plugged in again, the whole store leaves no private zone to log in to.
      {"login right after", 2003, {"The Private Zone is not exist"}, false, 0},
  };
  std::vector<std::string> menus;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name);
      // Command 2003 opens the login dialog in both cases. The step with two expected messages is
      // the one that goes on to partitioning from there.
      if (step.command == 2003 && step.messages.size() == 2) {
        platform::ui::WhenDialogShown(kPartitionDialog, [](CWnd* d) {
          TestDriver t(d);
          t.Type(kVisibleMb, "20");
          t.Press(IDOK);
        });
        platform::ui::WhenDialogShown(kLoginDialog, [](CWnd* d) {
          TestDriver t(d);
          t.Press(kPartitionButton);
          if (IsWindow(d->m_hWnd)) t.Press(IDCANCEL);
        });
      } else if (step.command == 2003) {
        platform::ui::WhenDialogShown(kLoginDialog, [](CWnd* d) { TestDriver(d).Press(IDOK); });
      }
      m->drive().ClearTrace();
      MessageBoxScript boxes({IDOK, IDOK});
      // SendMessage returns only after the command and the dialogs it opened have finished, so the
      // handlers above must already be registered and the checks below see the final state.
      w->SendMessage(WM_COMMAND, step.command);
      EXPECT_EQ(Texts(boxes), step.messages);
      EXPECT_EQ(Count(0xD8, 0x04), step.switches);
      EXPECT_EQ(panel->IsPrivateZoneMounted() != FALSE, step.mounted);
      platform::ui::PopupMenuScript menu;
      // OK on the panel opens its menu, which the script records. The menu must agree with
      // IsPrivateZoneMounted: it offers Logout when the zone is mounted, otherwise Login and DOS
      // Boot.
      TestDriver(w).Press(IDOK);
      const auto records = menu.Records();
      ASSERT_EQ(records.size(), 1u);
      std::string items;
      for (const auto& i : records[0].items) items += i.text + "|";
      EXPECT_NE(items.find(step.mounted ? "Private Zone Logout|" : "Private Zone Login|"), std::string::npos) << items;
      EXPECT_EQ(items.find("DOS Boot") != std::string::npos, !step.mounted) << items;
    }
    // Posted rather than sent, so the panel closes only after this handler has returned.
    w->PostMessage(WM_CLOSE);
  });
  CMainPanelDlg panel;
  panel.DoModal();
}

}  // namespace
