// The panel over an emulated maker drive whose zones carry FAT volumes made by mkfs.fat: where it
// shows, the usable space as mtools counts it, and the feature commands it dispatches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/menu.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/test_driver.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_message_script.h"
#include "qelpad/tests/support/skin_pictures.h"
#include "qelpad/tests/support/utility_machine.h"
#include "testing/stepped_ui_clock.h"

namespace {

using MessageBoxScript = qelpad::test::SkinMessageScript;
using platform::ui::TestDriver;
using qelpad::test::DriveSetup;
using qelpad::test::UtilityMachine;

// Counted in 512-byte sectors, which makes 24 MiB visible and 8 MiB private.
constexpr std::uint64_t kVisible = 49152, kPrivate = 16384;

// True only for exit status 0. The redirection is added at the end, so it covers the last command
// if several are joined.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Collects standard output in pieces of up to 511 characters, so longer lines are joined again. If
// the command cannot be started, the result is empty; its exit status is not looked at.
std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Free bytes of the volume at the start of the image, as mdir counts them.
unsigned long long FreeBytes(const std::string& image) {
  // mdir groups the digits of the count with blanks, as in "25 000 000 bytes free", so the digits
  // are gathered one by one from the start of that line up to the words. If no newline comes
  // before it, npos + 1 wraps to 0 and the scan starts at the beginning of the text.
  std::string out = Output("mdir -i " + image + " :: 2>/dev/null");
  auto at = out.find(" bytes free");
  if (at == std::string::npos) return 0;
  auto start = out.rfind('\n', at);
  std::string number;
  for (std::size_t i = start + 1; i < at; ++i)
    if (out[i] >= '0' && out[i] <= '9') number += out[i];
  return std::stoull(number);
}

// Fixture that gives each test a fresh emulated machine with one drive and a held clock. The tests
// act on the panel from a handler that runs while DoModal is active, and check the results
// afterwards. The program's settings pass through the registry and the global g_driveAccess, so
// both are prepared before a panel is created.
class MainPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Shell("which mkfs.fat") || !Shell("which mdir")) GTEST_SKIP() << "mkfs.fat or mtools missing";
    DriveSetup setup;
    setup.capacity = kVisible + kPrivate;
    setup.privateSectors = kPrivate;
    auto prepare = [this](const std::string& folder) {
      media = folder + "/media.img";
      // mkfs.fat creates the file itself and counts in 1 KiB blocks, hence half the number of
      // sectors: 24576.
      ASSERT_TRUE(Shell("mkfs.fat -C -n VISIBLE " + media + " " + std::to_string(kVisible / 2)));
      ASSERT_TRUE(Shell("mcopy -i " + media + " /etc/services ::SERVICES"));
      // Measured after the copy, so the expected figure already allows for the file and differs
      // from that of a blank volume.
      visibleFree = FreeBytes(media);
    };
    // `held` works on the clock of the current machine and must go before that machine is
    // replaced. This matters because the feature menu test calls SetUp again by hand.
    held.reset();
    m = std::make_unique<UtilityMachine>(setup, prepare);
    // The splash, the presence poll and the space poll are timers: the held clock goes to each tick.
    held.emplace(m->machine().clock());
    // Eject restarts the program; the running program is this test, which must not start itself again.
    m->machine().SetModuleFileName("C:\\WINDOWS\\Qelpad.exe");
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // Memory says 0 and the registry says 1, so a panel that shows by itself must have read the
    // setting from the registry.
    g_driveAccess.m_panelEnable = 0;
    SetSetting("PanelEnable", 1);
    ASSERT_EQ(m->Letter(), 'D');
  }
  // The clock holder is released here, while the machine it belongs to still exists; the machine
  // itself goes with the fixture.
  void TearDown() override {
    g_driveAccess.CloseDrive();
    held.reset();
  }

  void SetSetting(const char* name, BYTE value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &k, nullptr),
              ERROR_SUCCESS);
    // The value has to be exactly one byte long; with two bytes it counts as missing, as a test
    // below shows.
    RegSetValueEx(k, name, 0, REG_BINARY, &value, 1);
    RegCloseKey(k);
  }
  // Reads a 512-byte block directly from the drive, bypassing the panel, and returns one byte of
  // it. `at` must be between 0 and 511. The status is not checked, and the buffer starts out as
  // zeros.
  BYTE InfoByte(int at) {
    std::vector<std::uint8_t> b(512);
    const std::vector<std::uint8_t> cdb = {0xD4, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    qv::ScsiRequest q;
    q.cdb = cdb;
    q.direction = qv::ScsiDirection::In;
    q.data = b;
    m->drive().Execute(q);
    return b[at];
  }

  std::unique_ptr<UtilityMachine> m;
  // Declared after `m`, so it is destroyed first should both still be alive when the fixture ends.
  std::optional<qvtest::SteppedUiClock> held;
  std::string media;
  unsigned long long visibleFree = 0;
};

TEST_F(MainPanelTest, ThePanelShowsTopRightWithTheUsableSpace) {
  std::string text;
  CRect rect;
  int bar = -1;
  bool shown = false;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    // The panel appears only after some timer ticks, so messages are pumped until it is up;
    // reading earlier could miss the text and the position.
    shown = TestDriver::PumpUntil([&] { return panel->m_visible && w->IsWindowVisible(); });
    TestDriver t(w);
    text = t.Text(158);
    w->GetWindowRect(&rect);
    bar = static_cast<int>(::SendMessage(::GetDlgItem(w->m_hWnd, 157), PBM_GETPOS, 0, 0));
    // Posted rather than sent, so the close is handled after this handler has finished with the
    // window.
    w->PostMessage(WM_CLOSE);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  ASSERT_TRUE(shown);
  // Shifting by 20 gives whole MiB, rounded down: 25000000 free bytes, about 23.8 MiB, would read
  // "Usable 23M".
  EXPECT_EQ(text, "Usable " + std::to_string(visibleFree >> 20) + "M");
  // One pixel is kept free at the right: on a 1024-pixel screen a panel 200 wide starts at 823.
  EXPECT_EQ(rect.left, GetSystemMetrics(SM_CXSCREEN) - rect.Width() - 1);
  // The gauge tracks free space on a scale that ends at 128, so a volume holding one small file
  // stands near the top.
  EXPECT_EQ(rect.top, 0);
  EXPECT_GT(bar, 100) << "a nearly empty volume";
  EXPECT_LE(bar, 128);
}

// Picture 131 cut to its region, the three skin buttons, the gauge in the shades of RGB(50, 255, 0)
// on red, and a drag from the background.
TEST_F(MainPanelTest, ThePanelIsDrawnFromItsPictures) {
  int lightest = 0, red = 0;
  bool moved = false;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible && w->IsWindowVisible(); }));
    qelpad::test::ExpectSkinned(w, {.background = 131, .buttons = {{IDOK, 132}, {4, 133}, {3, 134}}}, "panel-102");
    for (auto [id, picture] : {std::pair{IDOK, 132}, {4, 133}, {3, 134}})
      qelpad::test::ExpectButtonLooks(w, id, static_cast<UINT>(picture), "panel-102-" + std::to_string(id));
    TestDriver t(w);
    // Half of the range: the left half filled, the right half red.
    ::SendMessage(t.Hwnd(157), PBM_SETPOS, 64, 0);
    const qelpad::test::Picture shown = qelpad::test::GrabClient(w, qelpad::test::TestFolder() + "/panel-gauge.png");
    const CRect gauge = t.Geometry(157);
    // Only the outer quarters are examined, which keeps the boundary in the middle out of the
    // count. In a gauge 100 wide these are the columns below 25 and above 75, counted from its
    // left edge.
    const int quarter = static_cast<int>(gauge.Width() / 4);
    // The bounds are also clipped to the captured picture, so At is not asked for a pixel outside
    // it.
    for (int y = static_cast<int>(gauge.top); y < gauge.bottom && y < shown.height; ++y)
      for (int x = static_cast<int>(gauge.left); x < gauge.right && x < shown.width; ++x) {
        // 203/255/153: the bar colour brightened three times.
        lightest += shown.At(x, y) == 0xCBFF99 && x < gauge.left + quarter;
        red += shown.At(x, y) == 0xFF0000 && x > gauge.right - quarter;
      }
    const CRect text = t.Geometry(158);
    // Starts two pixels below the usable-space text, on the background, so that the panel and not
    // a control takes the drag.
    moved = platform::ui::DragWindow(w->m_hWnd, static_cast<int>(text.left) + 2, static_cast<int>(text.bottom) + 2, -5, 4);
    w->PostMessage(WM_CLOSE);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  EXPECT_GT(lightest, 10) << "the filled part";
  EXPECT_GT(red, 10) << "the unfilled part";
  EXPECT_TRUE(moved);
}

TEST_F(MainPanelTest, TheFeatureCommandsReachTheDrive) {
  MessageBoxScript boxes;
  std::vector<int> writeProtect;
  // Each flag starts as the opposite of what is expected, so the checks fail if the handler stops
  // early.
  bool mountedAfterLogin = false, mountedAfterLogout = true;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible != 0; }));
    // Command 2011 toggles. Each round notes the byte on the drive and then the panel's own flag,
    // so 1, 1, 0, 0 means that both went on together and off together.
    for (int i = 0; i < 2; ++i) {
      w->SendMessage(WM_COMMAND, 2011);
      writeProtect.push_back(InfoByte(121));
      writeProtect.push_back(panel->m_writeProtected);
    }
    // Registered before command 2003 is sent, because the login dialog is modal and SendMessage
    // does not return until it has closed.
    platform::ui::WhenDialogShown(144, [](CWnd* login) {
      TestDriver t(login);
      t.Type(159, "");
      t.Press(IDOK);
    });
    w->SendMessage(WM_COMMAND, 2003);
    mountedAfterLogin = panel->IsPrivateZoneMounted();
    w->SendMessage(WM_COMMAND, 2010);
    mountedAfterLogout = panel->IsPrivateZoneMounted();
    // No close message follows: Eject itself has to end the panel, and DoModal then returns
    // IDCANCEL.
    TestDriver(w).Press(4);  // Eject
  });
  CMainPanelDlg panel;
  EXPECT_EQ(panel.DoModal(), IDCANCEL);
  EXPECT_EQ(writeProtect, (std::vector<int>{1, 1, 0, 0}));
  EXPECT_TRUE(mountedAfterLogin);
  EXPECT_FALSE(mountedAfterLogout);
  std::vector<std::string> texts;
  for (const auto& r : boxes.Records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Login to the Private Zone successfully",
                                             "Logout from the Private Zone successfully"}));
  EXPECT_EQ(g_driveAccess.m_restartPending, 1) << "Eject restarts the program";
  std::vector<std::string> launched;
  for (const auto& r : platform::ReadLaunchLog()) launched.push_back(r.commandLine);
  // The whole log is compared, so a second start of the program would fail as well.
  EXPECT_EQ(launched, (std::vector<std::string>{"\"C:\\WINDOWS\\Qelpad.exe\" -k"}));
}

TEST_F(MainPanelTest, SettingsOfTheWrongSizeCountAsMissing) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvora\\Qelpad", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                           nullptr),
            ERROR_SUCCESS);
  // Both bytes are 1, so code that took the first byte without checking the size would show the
  // panel and fail the test.
  const BYTE two[2] = {1, 1};
  RegSetValueEx(k, "PanelEnable", 0, REG_BINARY, two, 2);
  const std::string longText(300, 'x');
  // 300 characters and the terminating zero make 301 bytes; the text must be ignored whole, not
  // cut to fit, and "before" must remain.
  RegSetValueEx(k, "LockText", 0, REG_SZ, reinterpret_cast<const BYTE*>(longText.c_str()), 301);
  RegCloseKey(k);
  g_driveAccess.m_lockText = "before";
  // The close is posted without waiting for the panel, since it is expected to stay hidden. The
  // chip id checked below shows that the drive was handled all the same.
  platform::ui::WhenDialogShown(102, [&](CWnd* w) { w->PostMessage(WM_CLOSE); });
  CMainPanelDlg panel;
  panel.DoModal();
  EXPECT_EQ(panel.m_chipId, 0x3417) << "the drive's arrival was handled";
  EXPECT_EQ(g_driveAccess.m_panelEnable, 0);
  EXPECT_EQ(panel.m_visible, 0) << "the panel does not show by itself";
  EXPECT_EQ(std::string(g_driveAccess.m_lockText), "before");
}

TEST_F(MainPanelTest, EjectOnWindows98DoesNothing) {
  // Platform 1 with version 4.10 is how Windows 98 reports itself. The access mode is chosen in
  // Initialize, which SetUp already ran with the earlier facts, so it has to run again after the
  // change.
  auto facts = m->machine().facts();
  facts.platformId = 1;
  facts.majorVersion = 4;
  facts.minorVersion = 10;
  m->machine().SetFacts(facts);
  g_driveAccess.Initialize();
  ASSERT_EQ(g_driveAccess.m_accessMode, kAccessAspi);
  int pending = -1;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    // Sent, not posted, so the command has been dealt with when m_restartPending is read on the
    // next line.
    w->SendMessage(WM_COMMAND, MAKEWPARAM(4, BN_CLICKED), 0);
    pending = g_driveAccess.m_restartPending;
    w->PostMessage(WM_CLOSE);
  });
  CMainPanelDlg panel;
  panel.DoModal();
  EXPECT_EQ(pending, 0);
}

TEST_F(MainPanelTest, PullingTheDriveEndsThePanelForARestart) {
  // Moves the program out of the Windows folder, so that the expected command line and the
  // expected working folder differ and cannot be mixed up.
  m->machine().SetModuleFileName("C:\\Program Files\\Qelpad.exe");
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible != 0; }));
    // Pulling alters only the drive; the refresh makes the device list notice it. No close is
    // posted, so the panel has to end by itself.
    m->drive().Pull();
    m->devices().Refresh();
  });
  CMainPanelDlg panel;
  EXPECT_EQ(panel.DoModal(), IDCANCEL);
  EXPECT_EQ(g_driveAccess.m_restartPending, 1);
  // The program's own file starts again with -k, from the Windows folder.
  const auto launches = platform::ReadLaunchLog();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].commandLine, "\"C:\\Program Files\\Qelpad.exe\" -k");
  EXPECT_EQ(launches[0].currentDirectory, "C:\\WINDOWS");
}

// "text" for an item, "text*" for a checked one, "-" for a separator.
std::vector<std::string> Items(const platform::ui::PopupMenuRecord& menu) {
  std::vector<std::string> out;
  // A separator is written as "-" whatever its other fields hold.
  for (const auto& i : menu.items) out.push_back(i.separator ? "-" : i.text + (i.checked ? "*" : ""));
  return out;
}

TEST_F(MainPanelTest, TheFeatureMenuFollowsTheDriveAndTheSettings) {
  using Menu = std::vector<std::string>;
  struct Case {
    const char* name;
    // Runs with the panel already shown and before the menu is opened, so the menu has to reflect
    // changes made while the panel is running.
    std::function<void(CWnd*)> before;
    Menu items;
  };
  const Case cases[] = {
      {"visible zone", [](CWnd*) {},
       {"About", "Option", "Enable Write Protect", "-", "Private Zone Login", "DOS Boot", "File Synchronize"}},
      {"write protected", [](CWnd* w) { w->SendMessage(WM_COMMAND, 2011); },
       {"About", "Option", "Enable Write Protect*", "-", "Private Zone Login", "DOS Boot", "File Synchronize"}},
      // A command that fails leaves the check as it was.
      {"write protect refused",
       [this](CWnd* w) {
         emu::DriveFaults faults;
         faults.commands.push_back({.opcode = 0xD8, .sub = 0x0D, .count = 0});
         m->drive().SetFaults(faults);
         w->SendMessage(WM_COMMAND, 2011);
       },
       {"About", "Option", "Enable Write Protect", "-", "Private Zone Login", "DOS Boot", "File Synchronize"}},
      {"private zone shown",
       [this](CWnd*) {
         // The command goes straight to the drive, behind the panel's back, so the Logout entry
         // shows that the menu asks the drive. DOS Boot is missing from the list in this state.
         std::vector<std::uint8_t> none;
         const std::vector<std::uint8_t> cdb = {0xD8, 0x04, 0, 0, 0, 0, 0, 0, 0, 0};
         qv::ScsiRequest q;
         q.cdb = cdb;
         q.data = none;
         m->drive().Execute(q);
       },
       {"About", "Option", "Enable Write Protect", "-", "Private Zone Logout", "File Synchronize"}},
      {"lock, zip, autorun, mail",
       [](CWnd*) {
         g_driveAccess.m_pcLockEnable = 1;
         g_driveAccess.m_zipAvailable = 1;
         g_driveAccess.m_autorunEnable = 1;
         g_driveAccess.m_mailState = 1;
       },
       {"About", "Option", "Enable Write Protect", "-", "Private Zone Login", "PC Lock", "File Encryption", "Autorun",
        "DOS Boot", "File Synchronize", "Mail Synchronize"}},
      {"mail logged in", [](CWnd*) { g_driveAccess.m_mailState = 2; },
       {"About", "Option", "Enable Write Protect", "-", "Private Zone Login", "DOS Boot", "File Synchronize",
        "Mail Synchronize Logout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These globals are not reset by SetUp here, and the later cases switch them on, so each case
    // clears them first.
    g_driveAccess.m_pcLockEnable = g_driveAccess.m_zipAvailable = g_driveAccess.m_autorunEnable = 0;
    g_driveAccess.m_mailState = 0;
    platform::ui::PopupMenuScript menus;
    CRect rect;
    platform::ui::WhenDialogShown(102, [&](CWnd* w) {
      auto* panel = static_cast<CMainPanelDlg*>(w);
      ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible != 0; }));
      c.before(w);
      TestDriver(w).Press(IDOK);
      w->GetWindowRect(&rect);
      w->PostMessage(WM_CLOSE);
    });
    CMainPanelDlg panel;
    panel.DoModal();
    auto records = menus.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Items(records[0]), c.items);
    // The menu opens at the panel's left edge, four pixels above its bottom: a panel whose bottom
    // is at 150 gets y = 146.
    EXPECT_EQ(records[0].x, rect.left);
    EXPECT_EQ(records[0].y, rect.bottom - 4);
    // Put the drive back as it was for the next case.
    held.reset();
    // The old machine is destroyed before SetUp builds its successor, so the two do not overlap.
    // Since this also follows the last case, TearDown finds a working fixture.
    m = nullptr;
    SetUp();
  }
}

// The table holds the English texts only: a translated system shows them instead of blanks.
TEST_F(MainPanelTest, AGermanOrJapaneseSystemShowsTheEnglishTexts) {
  for (LANGID language : {LANGID(0x0407), LANGID(0x0411)}) {
    SCOPED_TRACE(language);
    auto facts = m->machine().facts();
    // Only the language differs from the normal machine; Initialize is run again below to take it
    // up.
    facts.systemLanguage = language;
    m->machine().SetFacts(facts);
    g_driveAccess.Initialize();
    // Without a nonzero offset the program would be running in plain English and the checks below
    // would prove nothing.
    ASSERT_NE(g_driveAccess.m_uiLanguageOffset, 0);
    g_driveAccess.m_pcLockEnable = g_driveAccess.m_zipAvailable = g_driveAccess.m_autorunEnable = 0;
    g_driveAccess.m_mailState = 0;
    platform::ui::PopupMenuScript menus;
    std::string usable;
    platform::ui::WhenDialogShown(102, [&](CWnd* w) {
      auto* panel = static_cast<CMainPanelDlg*>(w);
      ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible != 0; }));
      usable = TestDriver(w).Text(158);
      TestDriver(w).Press(IDOK);
      w->PostMessage(WM_CLOSE);
    });
    CMainPanelDlg panel;
    panel.DoModal();
    auto records = menus.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Items(records[0]), (std::vector<std::string>{"About", "Option", "Enable Write Protect", "-",
                                                           "Private Zone Login", "DOS Boot", "File Synchronize"}));
    EXPECT_EQ(usable, "Usable " + std::to_string(visibleFree >> 20) + "M");
  }
}

TEST_F(MainPanelTest, TheTrayIconOffersItsMenuAndGoesWithThePanel) {
  // One answer for each menu, in order: 2000 toggles the panel's visibility and 2002 exits.
  platform::ui::PopupMenuScript menus({2000, 2002});
  std::vector<platform::ui::TrayIconRecord> icons;
  bool hidden = false;
  platform::ui::WhenDialogShown(102, [&](CWnd* w) {
    auto* panel = static_cast<CMainPanelDlg*>(w);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_visible != 0; }));
    // Taken while the panel is running, because Exit removes the icon before DoModal returns.
    icons = platform::ui::TrayIcons();
    ASSERT_TRUE(platform::ui::ClickTrayIcon(w->m_hWnd, 128, WM_RBUTTONUP));
    // The hiding must be complete before the second click, or the second menu could still show
    // Utility as checked.
    hidden = TestDriver::PumpUntil([&] { return panel->m_visible == 0; });
    // The left button opens the same menu as the right one did, and its scripted Exit ends the
    // panel, so no close message is needed.
    ASSERT_TRUE(platform::ui::ClickTrayIcon(w->m_hWnd, 128, WM_LBUTTONUP));
  });
  CMainPanelDlg panel;
  panel.DoModal();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, 128u);
  EXPECT_EQ(icons[0].callbackMessage, 2024u);
  EXPECT_EQ(icons[0].tip, "QelPad Utility");
  EXPECT_TRUE(hidden) << "Utility hides the visible panel";
  auto records = menus.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Items(records[0]), (std::vector<std::string>{"Utility*", "Option", "-", "About", "Exit"}));
  EXPECT_EQ(Items(records[1]), (std::vector<std::string>{"Utility", "Option", "-", "About", "Exit"}));
  EXPECT_TRUE(platform::ui::TrayIcons().empty()) << "Exit removes the icon";
}

}  // namespace
