// The made disks start in a PC: qemu boots the drive's image of each FAT type without a display,
// our loader starts our IO.SYS, and its line reaches the serial port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/fat_judges/fat_tools.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/boot_code.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/fat_judges.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/tests/support/zone_media.h"
#include "qelpad/zone_format.h"
#include "testing/wait_until.h"

extern char** environ;

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::HostFile;
using qelpad::test::UtilityMachine;

constexpr std::uint32_t kDrive = 262207;

std::string Qemu() {
  auto r = fattest::Run("command -v qemu-system-i386");
  std::string path = r.output.substr(0, r.output.find('\n'));
  return r.status == 0 ? path : "";
}

// Boots the image; true when the serial line says our IO.SYS ran within 20 s.
bool BootsToOurSystem(const std::string& qemu, const std::string& image, const std::string& serialPath,
                      std::string& serial) {
  std::vector<std::string> args = {qemu,        "-display", "none", "-no-reboot", "-m", "16", "-drive",
                                   "file=" + image + ",format=raw,if=ide", "-serial", "file:" + serialPath,
                                   "-monitor", "none"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, qemu.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  const bool seen = qvtest::WaitUntil([&] {
    serial = HostFile(serialPath);
    return serial.find("QelPad boot test") != std::string::npos;
  });
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return seen;
}

void PutDriveFile(const std::string& path, const std::string& content) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(h);
  ASSERT_EQ(written, content.size()) << path;
}

// A 4 MB zone: 2-sector clusters, FAT12. A first file of 337 clusters puts IO.SYS at clusters
// 339-342, so its chain holds odd and even 12-bit entries and the one (341, at FAT byte 511) that
// straddles the FAT's first two sectors. Our IO.SYS sits at the file's end behind a far jump, so
// the line comes only when every cluster was loaded in order.
constexpr std::uint32_t kFat12Zone = 8192;
constexpr std::size_t kClusterBytes = 1024;

std::string ChainedIoSys(const std::string& io) {
  constexpr std::size_t kAt = 3 * kClusterBytes;
  constexpr unsigned kSegment = 0x1000 + kAt / 16;  // the loaders start the file at 1000:0000
  std::string file(kAt, '\0');
  const char jump[] = {'\xEA', 0, 0, static_cast<char>(kSegment & 0xFF), static_cast<char>(kSegment >> 8)};
  file.replace(0, sizeof jump, jump, sizeof jump);
  return file + io;
}

class DosBootQemuTest : public ::testing::TestWithParam<int> {};

TEST_P(DosBootQemuTest, TheDiskStartsOurSystemFile) {
  if (!g_bootCodeAssembled) GTEST_SKIP() << "built without nasm: no boot code";
  const std::string qemu = Qemu();
  if (qemu.empty()) GTEST_SKIP() << "qemu-system-i386 not installed";
  fattest::TempDir dir;
  UtilityMachine m({.capacity = kDrive, .privateSectors = 0});
  m.OwnSystemDrive();
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  g_driveAccess.Initialize();
  ASSERT_EQ(m.Letter(), 'D');
  std::string image = dir / "disk.img";
  if (GetParam() == 12) {
    ASSERT_TRUE(g_driveAccess.FindDrive());
    CZoneFormat format(g_driveAccess);
    ASSERT_EQ(format.FormatZone(0, kFat12Zone, 1), 1);
    ASSERT_NE(format.FormatZoneTables(0, "SMALL"), 0u);
    g_driveAccess.CloseDrive();
    PutDriveFile("D:\\FILL.DAT", std::string(337 * kClusterBytes, 'f'));
    PutDriveFile("D:\\IO.SYS", ChainedIoSys(HostFile(QV_QELPAD_DOS_DIR "/IO.SYS")));
  } else if (GetParam() == 160) {
    // A zone volume at LBA 0 (no partition table) boots through the same FAT16 loader.
    ASSERT_TRUE(g_driveAccess.FindDrive());
    CZoneFormat format(g_driveAccess);
    ASSERT_EQ(format.FormatZone(0, kDrive, 1), 1);
    ASSERT_NE(format.FormatZoneTables(0, "ZONE"), 0u);
    g_driveAccess.CloseDrive();
    PutDriveFile("D:\\IO.SYS", HostFile(QV_QELPAD_DOS_DIR "/IO.SYS"));
  } else {
    CreateDirectory("C:\\DOS", nullptr);
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) {
      PutDriveFile(std::string("C:\\DOS\\") + name, HostFile(std::string(QV_QELPAD_DOS_DIR "/") + name));
    }
    MessageBoxScript boxes({IDOK, IDOK});
    platform::ui::WhenDialogShown(170, [&](CWnd* w) {
      TestDriver t(w);
      t.Press(GetParam() == 16 ? 1049 : 1050);
      t.Type(1051, "C:\\DOS");
      t.Press(IDOK);
    });
    CDosBootDlg dlg;
    dlg.DoModal();
    ASSERT_EQ(boxes.Records().back().text, "DOS Boot OK");
  }
  qelpad::test::CutSectors(qelpad::test::MediaPath(m.stateDir()), 0, kDrive, image);
  if (GetParam() == 12) {
    const auto fat = qelpad::test::Mtools("minfo", image, "::");
    EXPECT_NE(fat.find("FAT12"), std::string::npos) << fat;
    const auto chain = qelpad::test::Mtools("mshowfat", image, "::IO.SYS");
    EXPECT_NE(chain.find("<339-342>"), std::string::npos) << chain;
  }
  std::string serial;
  EXPECT_TRUE(BootsToOurSystem(qemu, image, dir / "serial.txt", serial)) << serial;
  g_driveAccess.CloseDrive();
}

INSTANTIATE_TEST_SUITE_P(FatTypes, DosBootQemuTest, ::testing::Values(16, 32, 160, 12),
                         [](const auto& info) {
                           return info.param == 16   ? std::string("Fat16Partition")
                                  : info.param == 32 ? std::string("Fat32Partition")
                                  : info.param == 12 ? std::string("Fat12ZoneAtLba0")
                                                     : std::string("Fat16ZoneAtLba0");
                         });

}  // namespace
