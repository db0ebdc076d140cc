// Top-level windows as the machine's processes see them: named classes, FindWindow, EnumWindows,
// the owner of a window, and a WM_CLOSE posted from another process through the owner's inbox.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/window_directory.h"

extern char** environ;

namespace {

using platform::ui::TestDriver;

BOOL Collect(HWND wnd, LPARAM lParam) {
  reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(wnd);
  return TRUE;
}

class WindowDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::EnsureApplication(); }
  platform::ScopedMachine scope;
};

TEST_F(WindowDirectoryTest, ANamedClassWindowIsFoundByClassOwnerAndEnumeration) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "QvProbeClass";
  EXPECT_FALSE(GetClassInfo(nullptr, "qvprobeclass", nullptr));
  ASSERT_TRUE(AfxRegisterClass(&wc));
  EXPECT_FALSE(AfxRegisterClass(&wc)) << "a name is registered once";
  EXPECT_TRUE(GetClassInfo(nullptr, "QVPROBECLASS", nullptr)) << "class names compare without case";

  EXPECT_EQ(FindWindow("QvProbeClass", nullptr), nullptr);
  CWnd probe;
  ASSERT_TRUE(probe.CreateEx(WS_EX_TOOLWINDOW, "QvProbeClass", "probe", WS_POPUP, CRect(0, 0, 0, 0), nullptr, 0));
  EXPECT_EQ(FindWindow("qvPROBEclass", nullptr), probe.m_hWnd);
  EXPECT_EQ(FindWindow(nullptr, "probe"), probe.m_hWnd);
  EXPECT_EQ(FindWindow("QvProbeClass", "other"), nullptr);
  char name[32] = {};
  EXPECT_EQ(GetClassName(probe.m_hWnd, name, sizeof name), 12);
  EXPECT_STREQ(name, "QvProbeClass");
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(probe.m_hWnd, &pid), 0u);
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  std::vector<HWND> all;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(std::count(all.begin(), all.end(), probe.m_hWnd), 1);
  // Handles stay 32-bit values, as programs store them.
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(probe.m_hWnd), std::uintptr_t{1} << 32);
  probe.DestroyWindow();
  EXPECT_EQ(FindWindow("QvProbeClass", nullptr), nullptr);
}

TEST_F(WindowDirectoryTest, WindowsOfOtherProcessesAreSeenWhileTheyRun) {
  // A process that lists a window the way every process of the machine does: an entry in the
  // machine's window folder. Here a sleeping child stands for the other program.
  pid_t child = 0;
  char sleep[] = "sleep";
  char seconds[] = "30";
  char* argv[] = {sleep, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  const std::string folder = platform::Machine::Current().NamedObjectFolder() + "/windows";
  std::filesystem::create_directories(folder);
  const unsigned long foreign = 0x7FFE0010;
  std::ofstream(folder + "/" + std::to_string(child) + "-7ffe0010.win") << "ForeignClass\nForeign title\n";
  HWND found = FindWindow("foreignclass", nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(found), foreign);
  DWORD pid = 0;
  GetWindowThreadProcessId(found, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(child));
  // Its process has no inbox: the post fails instead of reaching another window.
  EXPECT_FALSE(PostMessage(found, WM_CLOSE, 0, 0));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(FindWindow("ForeignClass", nullptr), nullptr) << "an ended process has no windows";
}

TEST_F(WindowDirectoryTest, AWmClosePostedFromOutsideReachesOnlyATopLevelWindow) {
  CWnd target;
  ASSERT_TRUE(target.CreateEx(0, "", "target", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  const HWND h = target.m_hWnd;
  const std::string inbox =
      platform::Machine::Current().NamedObjectFolder() + "/windows/" + std::to_string(getpid()) + ".inbox";
  ASSERT_TRUE(std::filesystem::exists(inbox));
  // What another process writes: the window, the message, its parameters.
  struct {
    std::uint64_t wnd;
    std::uint32_t message, reserved;
    std::uint64_t wParam;
    std::int64_t lParam;
  } posted[] = {{0x12345678, WM_CLOSE, 0, 0, 0}, {reinterpret_cast<std::uintptr_t>(h), WM_SETTEXT, 0, 0, 0},
                {reinterpret_cast<std::uintptr_t>(h), WM_CLOSE, 0, 0, 0}};
  const int fd = open(inbox.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, posted, sizeof posted), static_cast<ssize_t>(sizeof posted));
  close(fd);
  EXPECT_TRUE(TestDriver::PumpUntil([h] { return !IsWindow(h); })) << "the WM_CLOSE closed the window";
}

}  // namespace
