// The PC lock over an emulated maker drive: the settings dialog and the values it stores, the lock
// screen started by the drive leaving, driven by injected timer ticks, and the drive that opens it.
// The drive's identity is judged with openssl's SHA-256 of the identity fields (bytes 0-58: tag, ids,
// texts, revision, serial number) of the info sector the emulator serves.
#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/desktop_state.h"
#include "platform/ui/font_dialog.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/test_driver.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/utility_machine.h"
#include "testing/stepped_ui_clock.h"

namespace {

using platform::ui::TestDriver;
using qelpad::test::UtilityMachine;

constexpr char kKey[] = "SOFTWARE\\Qelvora\\Qelpad";
// Just the part of the sector that goes into the digest. A change at offset 59 or later must leave
// the identity as it is.
constexpr std::size_t kIdentityBytes = 59;
// Offsets in info sector 1. The serial number starts inside the 59 identity bytes; the other three
// lie behind them.
constexpr std::size_t kSerial = 18, kLunTable = 60, kWriteProtect = 121, kResultCode = 300;

// The command's output is thrown away; only an exit status of 0 counts as true.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Collects what the command prints until it ends. If it can't be started the result is empty.
std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Returns the raw bytes with any terminating zero, and nothing when the key or value can't be
// read. Unlike SetValue it doesn't create the key.
std::vector<std::uint8_t> Value(const char* name) {
  HKEY k = nullptr;
  std::vector<std::uint8_t> out;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  BYTE buf[512];
  DWORD size = sizeof buf;
  if (RegQueryValueEx(k, name, nullptr, nullptr, buf, &size) == ERROR_SUCCESS) out.assign(buf, buf + size);
  RegCloseKey(k);
  return out;
}

void SetValue(const char* name, DWORD type, const void* data, DWORD size) {
  HKEY k = nullptr;
  // A fatal assertion leaves only this function, not the test that called it.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueEx(k, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(k);
}

void SetByte(const char* name, BYTE value) { SetValue(name, REG_BINARY, &value, 1); }

class PcLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs, with m and held
    // empty.
    if (!Shell("which openssl")) GTEST_SKIP() << "openssl missing";
    m = std::make_unique<UtilityMachine>();
    // The panel's polls are timers: the held clock goes to each tick.
    held.emplace(m->machine().clock());
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // The lock settings live in the global g_driveAccess, so the ones a previous test left are
    // cleared.
    g_driveAccess.m_lockTime = 0;
    g_driveAccess.m_lockText = "";
    // No About window: the panel starts as after a restart, without the plug-in prompt.
    g_driveAccess.m_restartPending = 1;
    SetByte("PanelEnable", 1);
    SetByte("PCLock", 1);
    // Tests count the desktop records, so they must start from none.
    platform::ui::ClearDesktopRecords();
    ASSERT_EQ(m->Letter(), 'D');
  }
  void TearDown() override {
    // The handlers a test installs capture its local variables by reference, and those are gone by
    // now. Empty handlers take their place before anything else can call them.
    platform::ui::SetDesktopObserver({});
    platform::ui::SetFontDialogHandler({});
    g_driveAccess.CloseDrive();
    held.reset();
  }

  // Info sector 1 as the emulator serves it.
  std::vector<std::uint8_t> InfoSector1() {
    // The request goes straight to the emulated drive and not through the program, which gives the
    // tests a view of the sector that doesn't depend on the code they judge.
    std::vector<std::uint8_t> b(512);
    const std::vector<std::uint8_t> cdb = {0xD4, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    qv::ScsiRequest q;
    q.cdb = cdb;
    q.direction = qv::ScsiDirection::In;
    q.data = b;
    m->drive().Execute(q);
    return b;
  }
  // The SHA-256 of its identity fields as openssl computes it.
  std::vector<std::uint8_t> OpensslDigest(const std::vector<std::uint8_t>& bytes) {
    const std::string file = m->stateDir() + "/sector.bin";
    // Only the first 59 bytes are written. The stream is a temporary, closed at the end of this
    // statement, so the file is complete before openssl reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), kIdentityBytes);
    // With -r the digest comes first on the line, ahead of the file name.
    const std::string hex = Output("openssl dgst -sha256 -r " + file);
    std::vector<std::uint8_t> out;
    // Two hex digits make one byte, so "a1" becomes 161. Stopping at 32 bytes, or 64 digits, keeps
    // the file name out; no output at all gives an empty result, which equals no digest.
    for (std::size_t i = 0; i + 1 < hex.size() && out.size() < 32; i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }
  void Pull() {
    m->drive().Pull();
    m->devices().Refresh();
  }
  void Plug() {
    m->drive().Plug();
    m->devices().Refresh();
  }
  // One heartbeat of the lock window, then its posted commands and the panel's.
  static void Tick(CLockWnd& lock) {
    // The timer handler has run when this returns, but commands it posts still wait in the queue,
    // which is why callers pump before they look at the panel.
    lock.SendMessage(WM_TIMER, CLockWnd::kLockTimer);
  }
  // Runs the panel; `body` runs once it has started and handled its first command.
  void RunPanel(const std::function<void(CMainPanelDlg*)>& body) {
    // Set after the body has returned, so a panel that never showed, or an assertion that left the
    // callback early, fails the test.
    bool ran = false;
    platform::ui::WhenDialogShown(102, [&](CWnd* w) {
      auto* panel = static_cast<CMainPanelDlg*>(w);
      // m_firstCommand falling to 0 marks the end of the panel's start; before that the body could
      // look at a panel still being set up.
      ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_firstCommand == 0; }));
      body(panel);
      ran = true;
      w->PostMessage(WM_CLOSE);
    });
    CMainPanelDlg panel;
    panel.DoModal();
    EXPECT_TRUE(ran);
  }
  // Starts the panel with the drive away and the lock period given; `body` sees the lock on.
  void RunLocked(BYTE lockTime, const std::function<void(CMainPanelDlg*, CLockWnd&)>& body) {
    // Lock time and text are stored before the panel is built, so that it starts with them.
    SetByte("LockTime", lockTime);
    const char text[] = "Lock";
    SetValue("LockText", REG_SZ, text, sizeof text);
    // The drive is gone before the panel starts, so the panel comes up without one and turns the
    // lock on.
    Pull();
    RunPanel([&](CMainPanelDlg* panel) {
      CLockWnd& lock = panel->LockWindow();
      // The lock comes on through the event loop, so it has to be waited for.
      ASSERT_TRUE(TestDriver::PumpUntil([&] { return lock.m_isLocked != 0; }));
      // The test's ticks stand in for the window's own 100 ms timer.
      lock.KillTimer(CLockWnd::kLockTimer);
      body(panel, lock);
    });
  }

  std::unique_ptr<UtilityMachine> m;
  std::optional<qvtest::SteppedUiClock> held;
};

TEST_F(PcLockTest, EachArrivalStoresTheDrivesIdentity) {
  // Starting with the drive plugged in counts as an arrival, so this run needs no command to get
  // the identity stored.
  RunPanel([](CMainPanelDlg* panel) { EXPECT_EQ(panel->m_drivePresent, 1); });
  const auto id = Value("LockDriveId");
  EXPECT_EQ(id.size(), 32u);
  const std::vector<std::uint8_t> before = InfoSector1();
  EXPECT_EQ(id, OpensslDigest(before));
  // Write protection lives in info sector 1 too, but is no part of the drive's identity.
  RunPanel([](CMainPanelDlg* panel) { panel->SendMessage(WM_COMMAND, 2011); });
  ASSERT_NE(InfoSector1(), before) << "the command changed the info sector";
  // The info sector differs now, but only past the identity bytes, so the second run must leave
  // the same 32 bytes.
  EXPECT_EQ(Value("LockDriveId"), id);
}

TEST_F(PcLockTest, WithoutAStoredFontTheTextIs72PointBoldItalicArial) {
  RunPanel([](CMainPanelDlg* panel) {
    const LOGFONT& f = panel->LockWindow().m_logFont;
    // A negative lfHeight gives the height of the characters rather than of the line: 72 points *
    // 96 / 72 = 96 pixels.
    EXPECT_EQ(f.lfHeight, -96) << "72 points at 96 pixels per inch";
    EXPECT_EQ(f.lfWeight, 700);
    EXPECT_EQ(f.lfItalic, 255);
    // FF_SWISS (0x20) together with VARIABLE_PITCH (0x02).
    EXPECT_EQ(f.lfPitchAndFamily, 0x22);
    EXPECT_STREQ(f.lfFaceName, "Arial");
    EXPECT_EQ(f.lfOutPrecision, 3);
    EXPECT_EQ(f.lfClipPrecision, 2);
    EXPECT_EQ(f.lfQuality, 1);
    // The text starts just outside the right edge, halfway down, and runs in from there.
    EXPECT_EQ(panel->LockWindow().m_textX, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(panel->LockWindow().m_textY, GetSystemMetrics(SM_CYSCREEN) / 2);
  });
}

TEST_F(PcLockTest, AStoredFontIsTheLockFont) {
  // The registry holds the height as an unsigned DWORD, so -40 is stored as 0xFFFFFFD8 and has to
  // come back as a signed number.
  const DWORD height = static_cast<DWORD>(-40), weight = 400;
  SetValue("FontHeight", REG_DWORD, &height, 4);
  SetValue("FontWeight", REG_DWORD, &weight, 4);
  SetByte("FontItalic", 0);
  SetByte("FontFamily", 0x31);
  char face[32] = "Courier New";
  // Stores the full 32 bytes of the array, the length of lfFaceName, and not just the name's
  // characters.
  SetValue("FontName", REG_SZ, face, sizeof face);
  RunPanel([](CMainPanelDlg* panel) {
    const LOGFONT& f = panel->LockWindow().m_logFont;
    EXPECT_EQ(f.lfHeight, -40);
    EXPECT_EQ(f.lfWeight, 400);
    EXPECT_EQ(f.lfItalic, 0);
    EXPECT_EQ(f.lfPitchAndFamily, 0x31);
    EXPECT_STREQ(f.lfFaceName, "Courier New");
  });
}

TEST_F(PcLockTest, AnHourLockCoversTheScreenAndEndsAtTick36000) {
  // Period 1 is one hour: 3600 seconds at 100 ms a tick make 36000 ticks.
  RunLocked(1, [&](CMainPanelDlg* panel, CLockWnd& lock) {
    EXPECT_EQ(panel->m_locked, 1);
    EXPECT_TRUE(lock.IsWindowVisible());
    CRect r;
    lock.GetWindowRect(&r);
    EXPECT_EQ(r, CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_TRUE(::GetWindowLong(lock.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(platform::ui::ScreenSaverRunning());
    lock.SendMessage(WM_SETCURSOR, reinterpret_cast<WPARAM>(lock.m_hWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(::GetCursor(), nullptr) << "the pointer is hidden";
    // Another window asking to be placed above it stays below.
    WINDOWPOS pos{};
    pos.hwnd = lock.m_hWnd;
    pos.hwndInsertAfter = HWND_NOTOPMOST;
    // The handler changes the structure in place, so the place the window will really get can be
    // read from it afterwards.
    lock.SendMessage(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    EXPECT_EQ(pos.hwndInsertAfter, HWND_TOPMOST);
    for (int i = 1; i < 36000; ++i) Tick(lock);
    // An unlock posted too early would still be in the queue; pumping lets it take effect before
    // the lock is checked.
    TestDriver::Pump(50);
    EXPECT_EQ(lock.m_isLocked, 1) << "still locked after 35999 ticks";
    EXPECT_EQ(lock.m_ticksLeft, 1u);
    Tick(lock);
    // The panel learns of the end through a posted command, later than the lock window itself, so
    // its flag is the one to wait for.
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_locked == 0; }));
    EXPECT_EQ(lock.m_isLocked, 0);
    EXPECT_FALSE(lock.IsWindowVisible());
    EXPECT_FALSE(platform::ui::ScreenSaverRunning());
    EXPECT_EQ(panel->m_drivePresent, 0) << "3029, not the drive's arrival";
  });
  const auto records = platform::ui::DesktopRecords();
  // One record from locking and one from unlocking: the 36000 ticks between them must add none.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].value, 1u);
  EXPECT_EQ(records[1].value, 0u);
}

TEST_F(PcLockTest, ForeverNeverEnds) {
  RunLocked(7, [&](CMainPanelDlg* panel, CLockWnd& lock) {
    // Forever is a count that is never reduced. That it stays unchanged after 5000 ticks is the
    // real proof, since a count this large wouldn't run out within the test anyway.
    EXPECT_EQ(lock.m_ticksLeft, 0xFFFFFFFFu);
    for (int i = 0; i < 5000; ++i) Tick(lock);
    TestDriver::Pump(50);
    EXPECT_EQ(lock.m_isLocked, 1);
    EXPECT_EQ(lock.m_ticksLeft, 0xFFFFFFFFu);
    EXPECT_EQ(panel->m_locked, 1);
  });
}

// Another drive of the same model (another serial number) keeps the lock; the drive that left opens it,
// also when its write protection, zone table and result codes were changed elsewhere meanwhile.
TEST_F(PcLockTest, OnlyTheDriveThatLeftOpensTheLock) {
  // An empty run with the drive present, only to have its identity stored before the drive is
  // pulled.
  RunPanel([](CMainPanelDlg*) {});
  const auto stored = Value("LockDriveId");
  ASSERT_EQ(stored.size(), 32u);
  const std::string sector = m->stateDir() + "/world/maker/info/001.bin";
  // The unchanged sector is kept, because both variants below are made from it and serve()
  // overwrites the file.
  const std::vector<std::uint8_t> own = InfoSector1();
  // Replaces the file the emulator serves as info sector 1, which turns the same emulated drive
  // into another one.
  const auto serve = [&](const std::vector<std::uint8_t>& bytes) {
    std::ofstream(sector, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), 512);
  };
  RunLocked(7, [&](CMainPanelDlg* panel, CLockWnd& lock) {
    std::vector<std::uint8_t> other = own;
    // Offset 18 + 23 = 41 lies within the 59 identity bytes, so a single flipped bit must give
    // another digest.
    other[kSerial + 23] ^= 0x01;
    serve(other);
    Plug();
    // Makes sure the emulator really serves the changed bytes; otherwise a lock that stays on
    // would prove nothing.
    ASSERT_NE(OpensslDigest(InfoSector1()), stored);
    for (int i = 0; i < 3; ++i) Tick(lock);
    TestDriver::Pump(50);
    EXPECT_EQ(lock.m_isLocked, 1) << "another drive does not unlock";
    // The drive leaves before its sector is changed again, so that what follows is a new arrival.
    Pull();
    std::vector<std::uint8_t> changed = own;
    changed[kWriteProtect] ^= 0x01;
    // Offsets 60, 68, 121 and 300 all lie behind the identity bytes, so the digest remains that of
    // the stored drive.
    changed[kLunTable] ^= 0x80;
    changed[kLunTable + 8] ^= 0x10;  // the public size of the first zone
    changed[kResultCode] = 0x5A;
    serve(changed);
    Plug();
    Tick(lock);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return lock.m_isLocked == 0; }));
    EXPECT_FALSE(lock.IsWindowVisible());
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_drivePresent == 1; })) << "the panel got 3027";
    EXPECT_EQ(panel->m_locked, 0);
  });
}

TEST_F(PcLockTest, WithNoStoredIdentityAnyMakerDriveUnlocks) {
  // The drive is pulled before any panel has run in this test, so no identity has been stored. The
  // period is two hours, 72000 ticks, so after a single tick only the drive can have ended the
  // lock.
  RunLocked(2, [&](CMainPanelDlg* panel, CLockWnd& lock) {
    Plug();
    Tick(lock);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return panel->m_drivePresent == 1; }));
    EXPECT_EQ(lock.m_isLocked, 0);
  });
}

// True when the lock window's picture shows a pixel of the colour (0x00BBGGRR).
bool Shows(CLockWnd& lock, COLORREF colour, const std::string& png) {
  if (!TestDriver(&lock).Grab(png)) return false;
  QImage picture(QString::fromStdString(png));
  // The colour has red in its lowest byte while QRgb has blue there, so 0x000000FF becomes pure
  // red. The comparison below masks off the alpha byte.
  const QRgb wanted = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if ((picture.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) return true;
  return false;
}

TEST_F(PcLockTest, TheTextRuns10PixelsATickAndIsRedAgainAfterSevenPasses) {
  RunLocked(7, [&](CMainPanelDlg*, CLockWnd& lock) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    // One tick, and the repaint it asks for, which reaches the window through the event loop here.
    auto frame = [&] {
      // The position moves in the repaint and not in the tick itself, so both values are noted
      // first and the wait ends when either changes. If neither does, it gives up and the checks
      // after it fail.
      const LONG x = lock.m_textX;
      const BYTE colour = lock.m_colourIndex;
      Tick(lock);
      TestDriver::PumpUntil([&] { return lock.m_textX != x || lock.m_colourIndex != colour; }, 2000);
    };
    // Six positions for five steps: from the screen width down to the width less 50.
    std::vector<LONG> xs = {lock.m_textX};
    for (int i = 0; i < 5; ++i) {
      frame();
      xs.push_back(lock.m_textX);
    }
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[i - 1] - 10);
    EXPECT_EQ(lock.m_colourIndex, 0);
    // The first pass is red (0x000000FF) on black.
    lock.m_textX = width / 3;
    // After five steps at most 50 pixels of the text are on screen; moved to a third of the width,
    // enough of it shows for its colour to be found.
    frame();
    EXPECT_TRUE(Shows(lock, 0x000000FF, m->stateDir() + "/red.png"));
    EXPECT_FALSE(Shows(lock, 0x0000FF00, m->stateDir() + "/red.png")) << "no green yet";
    // A text partly left of the screen goes on to the left; one wholly past it restarts at the right
    // in the next colour: green, yellow, blue, magenta, cyan, white and red again.
    lock.m_textX = -10;
    frame();
    // The text starts left of the screen but still reaches into it, so it takes an ordinary step
    // and keeps its colour.
    EXPECT_EQ(lock.m_textX, -20);
    EXPECT_EQ(lock.m_colourIndex, 0);
    const BYTE next[] = {1, 2, 3, 4, 5, 6, 0};
    for (BYTE expected : next) {
      // Far enough left that a text of this size is wholly past the edge, which spares the test
      // the ticks of a full pass.
      lock.m_textX = -100000;
      frame();
      // A restart puts the text exactly at the screen width; the usual step of 10 is not taken off
      // in the same frame.
      EXPECT_EQ(lock.m_textX, width);
      EXPECT_EQ(lock.m_colourIndex, expected);
    }
    lock.m_textX = width / 3;
    frame();
    EXPECT_TRUE(Shows(lock, 0x000000FF, m->stateDir() + "/red-again.png"));
  });
}

TEST_F(PcLockTest, TheSettingsDialogStoresItsValuesBeforeThePowerOff) {
  // Always-on-top is off in memory and in the registry, so a topmost dialog must have made itself
  // so.
  g_driveAccess.m_alwaysOnTop = 0;
  SetByte("AlwaysOnTop", 0);
  std::vector<std::string> periods;
  // Each flag starts as the opposite of what is expected, so a callback that never ran fails the
  // test.
  bool topMost = false, boxAfterPeriod = false, boxAfterDisable = true, boxEnabledAfterDisable = true;
  std::vector<std::uint8_t> timeAtPowerOff, textAtPowerOff, faceAtPowerOff;
  int powerOffs = 0;
  // The values are read at the very moment the power-off is asked for. Reading them after the
  // dialog closed wouldn't show that they were stored first.
  platform::ui::SetDesktopObserver([&](const platform::ui::DesktopRecord& r) {
    if (r.call != "ExitWindows") return;
    ++powerOffs;
    EXPECT_EQ(r.value, static_cast<UINT>(EWX_SHUTDOWN | EWX_POWEROFF));
    timeAtPowerOff = Value("LockTime");
    textAtPowerOff = Value("LockText");
    faceAtPowerOff = Value("FontName");
  });
  // Answers in place of the font dialog: the request holds the current lock font, and the changes
  // made to `chosen` become the new one.
  platform::ui::SetFontDialogHandler([](const platform::ui::FontDialogRequest& request, LOGFONT& chosen) {
    EXPECT_STREQ(request.initial.lfFaceName, "Arial");
    EXPECT_FALSE(request.flags & CF_EFFECTS);
    std::strcpy(chosen.lfFaceName, "Courier New");
    chosen.lfHeight = -30;
    return true;
  });
  RunPanel([&](CMainPanelDlg* panel) {
    platform::ui::WhenDialogShown(148, [&](CWnd* d) {
      TestDriver t(d);
      topMost = (::GetWindowLong(d->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      periods = t.Items(186);
      EXPECT_FALSE(t.Enabled(185)) << "Disable is the stored period";
      // Item 3 is "4 Hours". Any period other than Disable makes box 185 available.
      t.Select(186, 3);
      t.Press(185);
      boxAfterPeriod = t.Check(185) == BST_CHECKED;
      // Going back to Disable must both clear the box and grey it, so that no power-off is left
      // set without a lock period.
      t.Select(186, 0);
      boxAfterDisable = t.Check(185) == BST_CHECKED;
      boxEnabledAfterDisable = t.Enabled(185);
      // The choice that counts: one hour with the box checked, which leads to the power-off after
      // OK.
      t.Select(186, 1);
      t.Press(185);
      t.Type(180, std::string(300, 'x'));
      EXPECT_EQ(t.Text(180).size(), 255u) << "the text fits LockText's buffer";
      // Replaces the long text; five bytes are stored in the end, "Away" and its zero.
      t.Type(180, "Away");
      t.Press(183);
      t.Press(IDOK);
    });
    panel->SendMessage(WM_COMMAND, 2004);
    // The lock window takes the new font at once, without a restart of the panel.
    EXPECT_STREQ(panel->LockWindow().m_logFont.lfFaceName, "Courier New");
  });
  EXPECT_TRUE(topMost);
  EXPECT_EQ(periods, (std::vector<std::string>{"Disable", "1 Hour", "2 Hours", "4 Hours", "8 Hours", "12 Hours",
                                               "24 Hours", "Forever"}));
  EXPECT_TRUE(boxAfterPeriod);
  EXPECT_FALSE(boxAfterDisable);
  EXPECT_FALSE(boxEnabledAfterDisable);
  EXPECT_EQ(powerOffs, 1);
  EXPECT_EQ(timeAtPowerOff, std::vector<std::uint8_t>{1});
  EXPECT_EQ(textAtPowerOff, (std::vector<std::uint8_t>{'A', 'w', 'a', 'y', 0}));
  ASSERT_EQ(faceAtPowerOff.size(), 32u);
  EXPECT_STREQ(reinterpret_cast<const char*>(faceAtPowerOff.data()), "Courier New");
  const auto height = Value("FontHeight");
  ASSERT_EQ(height.size(), 4u);
  // The DWORD is put together from its lowest byte up: E2 FF FF FF gives 0xFFFFFFE2, which is -30.
  EXPECT_EQ(static_cast<std::int32_t>(height[0] | height[1] << 8 | height[2] << 16 | height[3] << 24), -30);
}

TEST_F(PcLockTest, WithoutPowerDownOrWithDisableTheComputerStaysOn) {
  // Two ways to leave the computer on: 0 is Disable, and 4 is "8 Hours" with box 185 left
  // unchecked.
  for (int period : {0, 4}) {
    SCOPED_TRACE(period);
    // Cleared for each period, so a record from the first can't be counted against the second.
    platform::ui::ClearDesktopRecords();
    RunPanel([&](CMainPanelDlg* panel) {
      platform::ui::WhenDialogShown(148, [&](CWnd* d) {
        TestDriver t(d);
        t.Select(186, period);
        t.Press(IDOK);
      });
      panel->SendMessage(WM_COMMAND, 2004);
    });
    EXPECT_TRUE(platform::ui::DesktopRecords().empty());
    EXPECT_EQ(Value("LockTime"), std::vector<std::uint8_t>{static_cast<std::uint8_t>(period)});
    // The font is stored with OK even though the font dialog was never opened.
    EXPECT_EQ(Value("FontName").size(), 32u);
  }
}

}  // namespace
