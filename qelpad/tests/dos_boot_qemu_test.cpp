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

#include "platform/fs/tests/support/fat_tools.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/boot_code.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/tests/support/zone_media.h"
#include "qelpad/zone_format.h"
#include "testing/wait_until.h"

extern char** environ;

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;
using qelpad::test::UtilityMachine;

constexpr std::uint32_t kDrive = 262207;

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  if (GetParam() == 160) {
    // A zone volume at LBA 0 (no partition table) boots through the same FAT16 loader.
    ASSERT_TRUE(g_driveAccess.FindDrive());
    CZoneFormat format(g_driveAccess);
    ASSERT_EQ(format.FormatZone(0, kDrive, 1), 1);
    ASSERT_NE(format.FormatZoneTables(0, "ZONE"), 0u);
    g_driveAccess.CloseDrive();
    const std::string io = HostFile(QV_QELPAD_DOS_DIR "/IO.SYS");
    HANDLE h = CreateFile("D:\\IO.SYS", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, io.data(), static_cast<DWORD>(io.size()), &written, nullptr);
    CloseHandle(h);
  } else {
    CreateDirectory("C:\\DOS", nullptr);
    for (const char* name : {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"}) {
      const std::string content = HostFile(std::string(QV_QELPAD_DOS_DIR "/") + name);
      HANDLE h = CreateFile((std::string("C:\\DOS\\") + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                            nullptr);
      DWORD written = 0;
      WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
      CloseHandle(h);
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
  std::string serial;
  EXPECT_TRUE(BootsToOurSystem(qemu, image, dir / "serial.txt", serial)) << serial;
  g_driveAccess.CloseDrive();
}

INSTANTIATE_TEST_SUITE_P(FatTypes, DosBootQemuTest, ::testing::Values(16, 32, 160),
                         [](const auto& info) {
                           return info.param == 16 ? std::string("Fat16Partition")
                                  : info.param == 32 ? std::string("Fat32Partition")
                                                     : std::string("Fat16ZoneAtLba0");
                         });

}  // namespace
