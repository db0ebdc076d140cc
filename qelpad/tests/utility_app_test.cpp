// The utility's start on an emulated machine: the first run's settings, uninstall entry and
// installed files, a second run that writes nothing, and the switches in their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/message_loop.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/lock_window_class.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/lnk_info.h"
#include "qelpad/tests/support/utility_machine.h"
#include "qelpad/utility_app.h"

namespace {

namespace fs = std::filesystem;
using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// data holds the raw stored bytes, the closing zero of a string included, so equality also checks
// the type and the exact stored length.
struct Value {
  std::string name;
  DWORD type;
  std::string data;
  bool operator==(const Value&) const = default;
};

// Every value of a key in the order the registry keeps them; empty when the key is missing.
std::vector<Value> Values(HKEY root, const char* path) {
  std::vector<Value> out;
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[1024];
    // Set anew for each value, since RegEnumValue takes them as buffer sizes and overwrites them
    // with the lengths it found.
    DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
    if (RegEnumValue(k, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    out.push_back({std::string(name, nameSize), type, std::string(reinterpret_cast<char*>(data), dataSize)});
  }
  RegCloseKey(k);
  return out;
}

bool KeyExists(HKEY root, const char* path) {
  HKEY k = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

// Sets up a stick at F: that carries the program and its two libraries, and a C: with an empty
// Windows folder. Both drives are folders in the machine's state folder, so tests look at the
// results with plain file calls. The program files hold short texts, enough to tell whether a copy
// was made.
class UtilityAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = std::make_unique<UtilityMachine>();
    root = fs::path(m->stateDir()) / "c";
    stick = fs::path(m->stateDir()) / "stick";
    fs::create_directories(root / "WINDOWS");
    fs::create_directories(stick);
    std::ofstream(stick / "Qelpad.exe", std::ios::binary) << "program bytes";
    std::ofstream(stick / "XceedZip.dll", std::ios::binary) << "zip bytes";
    std::ofstream(stick / "MailBridge.dll", std::ios::binary) << "mail bytes";
    m->machine().MountDrive('C', std::make_shared<platform::HostFolderFs>(root.string()));
    m->machine().MountDrive('F', std::make_shared<platform::HostFolderFs>(stick.string()));
    m->machine().SetWindowsDirectory("C:\\WINDOWS");
    m->machine().SetModuleFileName("F:\\Qelpad.exe");
    platform::ui::EnsureApplication();
    g_driveAccess.Initialize();
  }
  // Each call is one whole run of the program with a new app object, while registry and files
  // stay, so several calls in a test act as later runs. InitInstance must return false each time,
  // which in MFC means that no main message loop follows.
  void RunWith(std::vector<std::string> args) {
    CUtilityApp app(std::move(args));
    EXPECT_FALSE(app.InitInstance());
  }

  std::unique_ptr<UtilityMachine> m;
  fs::path root, stick;
};

TEST_F(UtilityAppTest, AFirstRunWritesTheDefaultsAndInstallsItself) {
  RunWith({});
  // The vectors are compared in enumeration order, so the order of the values counts too. Strings
  // are given with explicit lengths because the stored data includes the closing zero: "Lock" plus
  // zero is 5 bytes.
  const std::vector<Value> defaults = {
      {"PromptEnable", REG_BINARY, std::string(1, '\1')}, {"PanelEnable", REG_BINARY, std::string(1, '\1')},
      {"AlwaysOnTop", REG_BINARY, std::string(1, '\1')},  {"PCLock", REG_BINARY, std::string(1, '\1')},
      {"Autorun", REG_BINARY, std::string(1, '\0')},      {"Startup", REG_BINARY, std::string(1, '\0')},
      {"LockTime", REG_BINARY, std::string(1, '\0')},     {"LockText", REG_SZ, std::string("Lock\0", 5)},
      {"AutorunJob", REG_SZ, std::string(1, '\0')},
  };
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad"), defaults);
  EXPECT_EQ(Values(HKEY_CLASSES_ROOT, ".~qv\\DefaultIcon"),
            (std::vector<Value>{{"", REG_SZ, std::string("C:\\WINDOWS\\Qelpad.exe,1\0", 24)}}));
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"),
            (std::vector<Value>{{"DisplayName", REG_SZ, std::string("Qelpad\0", 7)},
                                {"UninstallString", REG_SZ, std::string("\"C:\\WINDOWS\\Qelpad.exe\" -u\0", 27)}}));
  EXPECT_EQ(Slurp(root / "WINDOWS" / "Qelpad.exe"), "program bytes");
  EXPECT_EQ(Slurp(root / "WINDOWS" / "XceedZip.dll"), "zip bytes");
  EXPECT_EQ(Slurp(root / "WINDOWS" / "MailBridge.dll"), "mail bytes");

  // A second run with the key present writes nothing, even for a missing value.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  RegDeleteValue(k, "PCLock");
  RegCloseKey(k);
  // Two things are now missing, a setting and the icon key. A run that wrote the defaults again
  // would bring both back, and the count below would be nine, not eight.
  RegDeleteKey(HKEY_CLASSES_ROOT, ".~qv\\DefaultIcon");
  RunWith({});
  auto after = Values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad");
  EXPECT_EQ(after.size(), 8u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".~qv\\DefaultIcon"));
}

// The settings do not depend on the copy, but the icon key, the uninstall entry and the shortcut
// all name the installed program, so they must be missing while it is.
TEST_F(UtilityAppTest, AFirstRunThatCannotCopyItselfLeavesNothingPointingAtTheMissingCopy) {
  // A folder in the copy's place: the Windows folder refuses the program.
  fs::create_directories(root / "WINDOWS" / "Qelpad.exe");
  RunWith({});
  EXPECT_TRUE(fs::is_directory(root / "WINDOWS" / "Qelpad.exe"));
  EXPECT_FALSE(fs::exists(root / "WINDOWS" / "XceedZip.dll"));
  EXPECT_EQ(Values(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad").size(), 9u) << "the settings still come";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ".~qv\\DefaultIcon"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"));
  EXPECT_FALSE(fs::exists(root / "Documents and Settings/user/Start Menu/Programs/QelPad Utility.lnk"));

  // Once the copy succeeds, the uninstall entry and the shortcut follow.
  fs::remove(root / "WINDOWS" / "Qelpad.exe");
  // The settings key is already there from the run above, so this also shows that a later start
  // installs what an earlier one could not; the icon key is not checked again.
  RunWith({});
  EXPECT_EQ(Slurp(root / "WINDOWS" / "Qelpad.exe"), "program bytes");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"));
  EXPECT_TRUE(fs::exists(root / "Documents and Settings/user/Start Menu/Programs/QelPad Utility.lnk"));
}

TEST_F(UtilityAppTest, SwitchesCountInTheirOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool uninstalled;
    std::vector<std::string> messages;
  };
  // Switches are exact: "p" has no dash and "-K" has the wrong case, so both are ignored. -u
  // removes the program whether -p stands before or after it, and -k before -o leaves the same
  // message as -o alone from the visible zone.
  const Case cases[] = {
      {"-u", {"-u"}, true, {}},
      {"-p then -u", {"-p", "-u"}, true, {}},
      {"-u then -p", {"-u", "-p"}, true, {}},
      {"-o from the visible zone", {"-o"}, false, {"Logout from the Private Zone fail"}},
      {"-k then -o", {"-k", "-o"}, false, {"Logout from the Private Zone fail"}},
      {"ignored arguments", {"p", "-K", "-x", "--"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWith({});  // installed
    // Made after the installing run, so that it records the boxes of the run with switches alone.
    // It lives for one case, which keeps the texts of the cases apart.
    MessageBoxScript boxes;
    RunWith(c.args);
    // The checks on keys and files share one flag, so a removal must take all of them and any
    // other run must leave all of them.
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad"), !c.uninstalled);
    EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"),
              !c.uninstalled);
    EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, ".~qv"), !c.uninstalled);
    EXPECT_EQ(fs::exists(root / "WINDOWS" / "Qelpad.exe"), !c.uninstalled);
    EXPECT_EQ(fs::exists(root / "WINDOWS" / "MailBridge.dll"), !c.uninstalled);
    std::vector<std::string> texts;
    for (const auto& r : boxes.Records()) texts.push_back(r.text);
    EXPECT_EQ(texts, c.messages);
  }
}

}  // namespace

namespace {

// The Programs folder of the machine's user, as Windows XP lays out a profile.
constexpr char kProgramsShortcut[] = "Documents and Settings/user/Start Menu/Programs/QelPad Utility.lnk";

TEST_F(UtilityAppTest, TheFirstRunLeavesAProgramsShortcutToTheInstalledCopyAndRemovalTakesItAway) {
  // LnkInfo gives an empty map both without the tool and for a bad link, so the missing tool must
  // be told apart first.
  if (!qelpad::test::HaveLnkInfo()) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  RunWith({});
  const fs::path shortcut = root / kProgramsShortcut;
  ASSERT_TRUE(fs::exists(shortcut));
  const auto info = qelpad::test::LnkInfo(shortcut.string());
  ASSERT_FALSE(info.empty()) << "lnkinfo cannot read the shortcut";
  EXPECT_EQ(info.count("Local path") ? info.at("Local path") : "<none>", "C:\\WINDOWS\\Qelpad.exe");
  EXPECT_FALSE(info.count("Command line arguments"));

  // The installed copy does not install again, so it leaves no new shortcut.
  fs::remove(shortcut);
  // Settings are present in both of the next runs and just the program's own path changes between
  // them. From C:\WINDOWS no shortcut returns, from F: it does, so the place it starts from
  // decides about installing.
  m->machine().SetModuleFileName("C:\\WINDOWS\\Qelpad.exe");
  RunWith({});
  EXPECT_FALSE(fs::exists(shortcut));
  m->machine().SetModuleFileName("F:\\Qelpad.exe");
  RunWith({});
  EXPECT_TRUE(fs::exists(shortcut));
  RunWith({"-u"});
  EXPECT_FALSE(fs::exists(shortcut));
}

}  // namespace

namespace {

// The run from the stick installs the program and hands over to the copy; the launch log shows the
// command line it used, even though the copy's bytes cannot run.
TEST_F(UtilityAppTest, ARunWithoutPanelSwitchStartsTheInstalledCopyWithP) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> launches;
  };
  const std::string installedWithP = "\"C:\\WINDOWS\\Qelpad.exe\" -p";
  const Case cases[] = {
      {"bare", {}, {installedWithP}},
      {"ignored arguments", {"p", "-K"}, {installedWithP}},
      {"-u", {"-u"}, {}},
      {"-o", {"-o"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is a file that outlasts a run, so entries of the case before would be counted again.
    std::filesystem::remove(platform::LaunchLogPath());
    MessageBoxScript boxes;
    RunWith(c.args);
    std::vector<std::string> launched;
    for (const auto& r : platform::ReadLaunchLog()) {
      launched.push_back(r.commandLine);
      EXPECT_EQ(r.currentDirectory, "C:\\WINDOWS");
      EXPECT_FALSE(r.started) << "the test's program file is no program";
    }
    EXPECT_EQ(launched, c.launches);
  }
}

}  // namespace

namespace {

TEST_F(UtilityAppTest, KRemovesTheMakersDeviceBeforeALogout) {
  auto raw = [&](std::uint8_t sub) {
    std::vector<std::uint8_t> none;
    qv::ScsiRequest q;
    const std::vector<std::uint8_t> cdb = {0xD8, sub, 0, 0, 0, 0, 0, 0, 0, 0};
    q.cdb = cdb;
    q.direction = qv::ScsiDirection::None;
    q.data = none;
    return m->drive().Execute(q).status;
  };
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int switches;
  };
  // -o alone logs out; after -k the drive is gone first, so nothing reaches it.
  const Case cases[] = {
      {{"-o"}, "Logout from the Private Zone successfully", 1},
      {{"-k", "-o"}, "Logout from the Private Zone fail", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    // Needed in each round, for the logout of the first case leaves the private zone.
    ASSERT_EQ(raw(0x04), 0) << "the private zone is shown";
    // The switch just sent is itself a D8 04, the command counted below, so it must leave the
    // trace first.
    m->drive().ClearTrace();
    MessageBoxScript boxes;
    RunWith(c.args);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, c.message);
    int switches = 0;
    for (const auto& e : m->drive().trace()) switches += e.cdb.size() > 1 && e.cdb[0] == 0xD8 && e.cdb[1] == 0x04;
    EXPECT_EQ(switches, c.switches);
  }
}

}  // namespace

namespace {

TEST_F(UtilityAppTest, ASecondStartWhileAPanelRunsIsRefused) {
  RunWith({});
  // The installing run has logged a launch of its own; it is removed so that the log shows just
  // what comes next.
  std::filesystem::remove(platform::LaunchLogPath());
  m->machine().SetModuleFileName("C:\\WINDOWS\\Qelpad.exe");
  // A running panel's lock window.
  CWnd lock;
  // A window of this class is what marks a running panel: while it exists the start is refused,
  // and once it is destroyed below the same start goes through.
  ASSERT_TRUE(lock.CreateEx(WS_EX_TOOLWINDOW,
                            RegisterNamedWindowClass(CS_DBLCLKS, nullptr, nullptr, nullptr, kLockWindowClass), "",
                            WS_POPUP, CRect(0, 0, 0, 0), nullptr, 0));
  {
    MessageBoxScript boxes;
    RunWith({});
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, "Program is already running");
    EXPECT_TRUE(platform::ReadLaunchLog().empty()) << "nothing else starts";
  }
  lock.DestroyWindow();
  RunWith({});
  ASSERT_EQ(platform::ReadLaunchLog().size(), 1u) << "without a panel the installed copy starts";
}

// Removal closes the window whose handle is stored in the uninstall entry, provided a lock window
// exists. Both windows are made by this test process, so they have one owner; the first round
// leaves the lock window out.
TEST_F(UtilityAppTest, RemovalClosesOnlyAPanelWhoseProcessOwnsTheLockWindow) {
  for (const bool withLock : {false, true}) {
    SCOPED_TRACE(withLock ? "lock window present" : "no lock window");
    RunWith({});
    CWnd panel, lock;
    ASSERT_TRUE(panel.CreateEx(0, "", "panel", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    if (withLock) {
      ASSERT_TRUE(lock.CreateEx(WS_EX_TOOLWINDOW,
                                RegisterNamedWindowClass(CS_DBLCLKS, nullptr, nullptr, nullptr, kLockWindowClass), "",
                                WS_POPUP, CRect(0, 0, 0, 0), nullptr, 0));
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad", 0,
                           KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    const DWORD handle = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(panel.m_hWnd));
    RegSetValueEx(k, "Program Handle", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&handle), sizeof handle);
    RegCloseKey(k);
    // Kept apart because m_hWnd is cleared when the window is destroyed, and the check needs the
    // old handle.
    const HWND h = panel.m_hWnd;
    RunWith({"-u"});
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad"));
    if (withLock) {
      EXPECT_TRUE(TestDriver::PumpUntil([h] { return !IsWindow(h); })) << "the panel was asked to close";
      lock.DestroyWindow();
    } else {
      // Posted messages are handled in one pass of the queue; the window is still there after it.
      PumpMessages();
      EXPECT_TRUE(IsWindow(h)) << "a window without the lock window is left alone";
      panel.DestroyWindow();
    }
  }
}

}  // namespace

namespace {

// A top-level window that keeps the commands it gets.
class RecordingWnd : public CWnd {
 public:
  std::vector<WPARAM> commands;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND) commands.push_back(wParam);
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

TEST_F(UtilityAppTest, ALogoutAsksOpenExplorerWindowsToRefresh) {
  struct Case {
    const char* className;
    bool refreshed;
  };
  // Window class names are matched without regard to case, which the capitals of the second entry
  // cover; Notepad stands for a window that must be left alone.
  const Case cases[] = {{"CabinetWClass", true}, {"exploreWCLASS", true}, {"Notepad", false}};
  std::vector<std::unique_ptr<RecordingWnd>> windows;
  for (const Case& c : cases) {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = c.className;
    AfxRegisterClass(&wc);
    windows.push_back(std::make_unique<RecordingWnd>());
    ASSERT_TRUE(windows.back()->CreateEx(0, c.className, c.className, WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
  }
  {
    MessageBoxScript boxes;
    RunWith({"-o"});
  }
  // Lets posted commands reach the windows; without it the lists could still be empty.
  PumpMessages();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].className);
    // Whole lists are compared, so an Explorer window must get exactly one command with the value
    // 41061 and the other window none at all.
    EXPECT_EQ(windows[i]->commands, cases[i].refreshed ? std::vector<WPARAM>{41061} : std::vector<WPARAM>{});
    windows[i]->DestroyWindow();
  }
}

}  // namespace
