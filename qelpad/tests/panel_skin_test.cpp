// The panel's skinned windows over an emulated maker drive: Option and its settings in the registry,
// the tray's Option closing an open Options dialog, the Autorun editor, and what a drive's arrival
// opens: the autorun job when Autorun is on and a job is set, else the plug-in prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "platform/ui/afx.h"
#include "platform/ui/menu.h"
#include "platform/ui/test_driver.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/program_launcher.h"
#include "qelpad/res/resources.h"
#include "qelpad/tests/support/skin_pictures.h"
#include "qelpad/tests/support/utility_machine.h"
#include "testing/stepped_ui_clock.h"

namespace {

using platform::ui::TestDriver;
using qelpad::test::UtilityMachine;

// Key() opens this under HKEY_LOCAL_MACHINE, so what a test writes with SetByte or SetText is what
// the panel finds there when it starts.
constexpr char kSettings[] = "SOFTWARE\\Qelvora\\Qelpad";
// Command ids given to the panel as WM_COMMAND. Sending one returns only after its handler is
// done, including a modal dialog it opened; posting one leaves it in the queue for the next pump.
constexpr UINT kOption = 2001, kAutorun = 2008, kArrived = 3027;
// Control ids of the six check boxes in the Options dialog. 164 stands for PromptEnable and 166
// for Autorun, the first two names in kValues.
constexpr int kBoxes[] = {164, 166, 167, 168, 170, 171};
const char* const kValues[] = {"PromptEnable", "Autorun", "PCLock", "PanelEnable", "AlwaysOnTop", "Startup"};

// Stands in for the real launcher: it starts no process, keeps the command line for the test to
// compare and reports success.
class RecordingLauncher : public ProgramLauncher {
 public:
  bool Start(const std::string& command, const std::string&) override {
    commands.push_back(command);
    return true;
  }
  std::vector<std::string> commands;
};

class PanelSkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine comes first because the held clock is built from its clock and the drive is
    // reached through it.
    m = std::make_unique<UtilityMachine>();
    // The splash, the polls and the autorun job's launch delay take machine time only.
    held.emplace(m->machine().clock());
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    g_driveAccess.Initialize();
    // g_driveAccess is global and outlives each test, so a job stored by an earlier one would
    // otherwise still be set here.
    g_driveAccess.m_autorunJob = "";
    for (const char* v : kValues) SetByte(v, 0);
    // Must follow the loop, which has just written 0 to PanelEnable along with the other five
    // values.
    SetByte("PanelEnable", 1);
    previous = SetProgramLauncher(&launcher);
    ASSERT_EQ(m->Letter(), 'D');
  }
  void TearDown() override {
    // The launcher is a member of the fixture, so the global pointer to it has to be replaced
    // before the fixture is destroyed.
    SetProgramLauncher(previous);
    // The drive is closed while the emulated machine still exists; m is destroyed only after
    // TearDown.
    g_driveAccess.CloseDrive();
    held.reset();
  }
  // Creates the key if it isn't there yet. The caller owns the handle and must close it.
  HKEY Key() {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  void SetByte(const char* name, BYTE value) {
    HKEY k = Key();
    RegSetValueEx(k, name, 0, REG_BINARY, &value, 1);
    RegCloseKey(k);
  }
  void SetText(const char* name, const std::string& text) {
    HKEY k = Key();
    // The size counts the terminating zero, so an empty text is stored as one byte rather than
    // none.
    RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
    RegCloseKey(k);
  }
  // Gives -1 when the query fails, so a value that was never stored can't pass for a stored 0.
  int Byte(const char* name) {
    HKEY k = Key();
    BYTE v = 0xEE;
    DWORD size = 1;
    const LONG rc = RegQueryValueEx(k, name, nullptr, nullptr, &v, &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? v : -1;
  }
  std::string Text(const char* name) {
    HKEY k = Key();
    char text[300] = {};
    // One byte of the zeroed buffer is held back, so the text stays terminated even if the stored
    // value has no zero at its end.
    DWORD size = sizeof text - 1;
    RegQueryValueEx(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(k);
    return text;
  }
  // Registers a browser in two steps: the default value of .html names the class htmlfile, and
  // that class's open command names the program. A job's address takes the place of %1.
  void SetBrowser() {
    for (auto [key, value] : {std::pair<const char*, const char*>{".html", "htmlfile"},
                              {"htmlfile\\shell\\open\\command", "\"C:\\Browser\\browse.exe\" %1"}}) {
      HKEY k = nullptr;
      RegCreateKeyEx(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
      // A null value name writes the key's default value, which is where both the class and the
      // command are kept.
      RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
      RegCloseKey(k);
    }
  }
  // Runs the panel; `whenShown` runs once it shows, then the panel closes.
  void RunPanel(const std::function<void(CWnd* panel)>& whenShown) {
    // Has to be registered before DoModal, which doesn't return until the panel has closed.
    platform::ui::WhenDialogShown(102, [&](CWnd* w) {
      whenShown(w);
      // Posted rather than sent, so the panel closes from its message queue and not in the middle
      // of this callback.
      w->PostMessage(WM_CLOSE);
    });
    CMainPanelDlg panel;
    panel.DoModal();
  }

  std::unique_ptr<UtilityMachine> m;
  std::optional<qvtest::SteppedUiClock> held;
  RecordingLauncher launcher;
  ProgramLauncher* previous = nullptr;
};

TEST_F(PanelSkinTest, OptionsWithEveryBoxClearedStoreSixZeros) {
  for (const char* v : kValues) SetByte(v, 1);
  // A nonzero start value, so that the 0 found afterwards must have been written by the dialog.
  SetByte("LockTime", 5);
  std::vector<int> shown;
  RunPanel([&](CWnd* panel) {
    // Armed before the command is sent, because SendMessage stays inside the modal dialog until OK
    // is pressed.
    platform::ui::WhenDialogShown(145, [&](CWnd* o) {
      TestDriver d(o);
      EXPECT_EQ(g_driveAccess.m_optionsWindow, o->m_hWnd);
      for (int id : kBoxes) {
        // The state is noted before the press. Pressing toggles a box, so only a checked one is
        // pressed and all six end up cleared.
        shown.push_back(d.Check(id));
        if (d.Check(id)) d.Press(id);
      }
      EXPECT_EQ(d.Text(164), "Plugin Prompt Enable");
      d.Press(IDOK);
    });
    panel->SendMessage(WM_COMMAND, kOption);
  });
  EXPECT_EQ(shown, std::vector<int>(6, BST_CHECKED));
  for (const char* v : kValues) EXPECT_EQ(Byte(v), 0) << v;
  EXPECT_EQ(Byte("LockTime"), 0) << "PC Lock off clears the lock time";
  // The running program's own copies must follow the registry, or the new settings would count
  // only after a restart.
  EXPECT_EQ(g_driveAccess.m_promptEnable + g_driveAccess.m_autorunEnable + g_driveAccess.m_pcLockEnable +
                g_driveAccess.m_panelEnable + g_driveAccess.m_alwaysOnTop + g_driveAccess.m_startup,
            0);
}

// The Options dialog stands on picture 139 cut along its key colour; its check boxes and skin
// buttons sit at their places in dialog units, the boxes' labels drawn straight onto the picture,
// and the buttons show their pictures at rest, hovered and pressed.
TEST_F(PanelSkinTest, TheOptionsDialogIsDrawnFromItsPicturesWithEachControlInItsPlace) {
  struct Place {
    int id, x, y;
  };
  const Place places[] = {{164, 25, 30}, {166, 25, 45}, {167, 25, 60},  {168, 25, 75},
                          {170, 25, 90}, {171, 25, 105}, {IDOK, 175, 100}, {IDCANCEL, 186, 12}};
  // The checks live in a callback; without this flag the test would pass if the dialog never
  // opened.
  bool seen = false;
  RunPanel([&](CWnd* panel) {
    platform::ui::WhenDialogShown(145, [&](CWnd* o) {
      seen = true;
      TestDriver d(o);
      for (const Place& p : places) {
        SCOPED_TRACE(p.id);
        // The table holds dialog units while the control's position is in pixels, so the units are
        // converted first.
        EXPECT_EQ(d.Geometry(p.id).TopLeft(), qelpad::test::TimesDialogPoint(p.x, p.y));
      }
      qelpad::test::ExpectSkinned(o, {.background = 139, .buttons = {{IDOK, 136}, {IDCANCEL, 138}}}, "options-145");
      // Past the end of its label a check box shows the picture beneath it.
      const qelpad::test::Picture skin = qelpad::test::SkinBitmap(139);
      const qelpad::test::Picture shown = qelpad::test::GrabClient(o, qelpad::test::TestFolder() + "/options-145.png");
      ASSERT_GT(skin.width, 0);
      for (int id : kBoxes) {
        const CRect g = d.Geometry(id);
        // A rectangle's right edge lies one past its last pixel: a box spanning 10 to 110 is
        // sampled at x = 107, near its end and halfway up.
        const int x = static_cast<int>(g.right) - 3, y = static_cast<int>(g.CenterPoint().y);
        ASSERT_TRUE(x < shown.width && y < shown.height);
        EXPECT_EQ(shown.At(x, y), skin.At(x, y)) << "box " << id;
      }
      qelpad::test::ExpectButtonLooks(o, IDOK, 136, "options-145-ok");
      qelpad::test::ExpectButtonLooks(o, IDCANCEL, 138, "options-145-close");
      d.Press(IDCANCEL);
    });
    panel->SendMessage(WM_COMMAND, kOption);
  });
  EXPECT_TRUE(seen);
}

TEST_F(PanelSkinTest, TheTraysOptionClosesAnOpenOptionsDialog) {
  SetByte("Autorun", 1);
  bool closed = false;
  RunPanel([&](CWnd* panel) {
    platform::ui::WhenDialogShown(145, [&](CWnd* o) {
      TestDriver d(o);
      d.Press(166);  // changed, but never confirmed
      // The handle is copied because the window may be gone by the time the wait below looks at
      // it.
      const HWND options = o->m_hWnd;
      // Posted, because the first Option command is still being handled: its modal dialog is what
      // is running this callback. The second command is taken from the queue by PumpUntil.
      panel->PostMessage(WM_COMMAND, kOption);
      closed = TestDriver::PumpUntil([&] { return !IsWindow(options) || !IsWindowVisible(options); });
    });
    panel->SendMessage(WM_COMMAND, kOption);
    // Reached only after the first command has returned, so the panel must have taken back its
    // mark of an open dialog by then.
    EXPECT_EQ(static_cast<CMainPanelDlg*>(panel)->m_optionsOpen, 0);
  });
  EXPECT_TRUE(closed);
  // The press turned the box from 1 to 0 on screen only; a 0 here would mean that closing had
  // stored it.
  EXPECT_EQ(Byte("Autorun"), 1) << "a closed dialog stores nothing";
  EXPECT_EQ(g_driveAccess.m_autorunEnable, 1);
}

TEST_F(PanelSkinTest, TheAutorunEditorStoresTheJob) {
  SetByte("Autorun", 1);
  RunPanel([&](CWnd* panel) {
    platform::ui::WhenDialogShown(167, [&](CWnd* a) {
      TestDriver d(a);
      d.Press(1041);
      d.Type(1042, "example.org");
      d.Press(IDOK);
    });
    panel->SendMessage(WM_COMMAND, kAutorun);
  });
  EXPECT_EQ(Text("AutorunJob"), "http://example.org");
  EXPECT_STREQ(g_driveAccess.m_autorunJob, "http://example.org");
}

TEST_F(PanelSkinTest, TheTrayIconIsTheSkinsIcon) {
  const char* binary = std::getenv("QV_BINARY_DIR");
  if (!binary) GTEST_SKIP() << "QV_BINARY_DIR is not set";
  const QImage drawn(QString::fromStdString(std::string(binary) + "/qelpad/res/bitmaps/icon128.png"));
  ASSERT_FALSE(drawn.isNull());
  HICON icon = nullptr;
  // CLR_INVALID is no value that RGB can produce, so a pixel that was never read can't match the
  // picture.
  COLORREF middle = CLR_INVALID;
  RunPanel([&](CWnd* panel) {
    // Matched by owner and id, so an icon of another window is not taken for the panel's.
    for (const auto& tray : platform::ui::TrayIcons())
      if (tray.owner == panel->m_hWnd && tray.id == 128) icon = tray.icon;
    if (!icon) return;
    // The icon drawn on white: its middle is the picture's.
    CDC memory;
    memory.CreateCompatibleDC(nullptr);
    CBitmap bitmap;
    bitmap.CreateBitmap(32, 32, 1, 32, nullptr);
    // The previous bitmap is selected back at the end, because `bitmap` is destroyed before
    // `memory` and must not still be selected into it.
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.FillSolidRect(0, 0, 32, 32, RGB(255, 255, 255));
    memory.DrawIcon(0, 0, icon);
    middle = memory.GetPixel(16, 16);
    memory.SelectObject(old);
  });
  ASSERT_NE(icon, nullptr);
  const QRgb p = drawn.pixel(16, 16);
  // The two colour types order their bytes differently, COLORREF as 0x00BBGGRR and QRgb as
  // 0xAARRGGBB, so the channels are taken out one by one.
  EXPECT_EQ(middle, RGB(qRed(p), qGreen(p), qBlue(p)));
}

// One row of the arrival table: the three settings in the registry, then what the arrival must do
// with them.
struct ArrivalCase {
  BYTE autorun;
  const char* job;
  BYTE prompt;
  bool launched;
  bool prompted;
};

TEST_F(PanelSkinTest, AnArrivingDriveRunsTheJobOrShowsThePrompt) {
  SetBrowser();
  // The first row has the prompt enabled too, so it shows that a job takes precedence. The next
  // two each lack one half of what a job needs and fall back to the prompt; the last has the
  // prompt off as well.
  const ArrivalCase cases[] = {
      {1, "http://example.com/", 1, true, false},
      {1, "", 1, false, true},
      {0, "http://example.com/", 1, false, true},
      {0, "", 0, false, false},
  };
  for (const ArrivalCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "autorun " << int(c.autorun) << " job '" << c.job << "' prompt " << int(c.prompt));
    // Each case builds a new panel, so its settings have to be in the registry before RunPanel.
    SetByte("Autorun", c.autorun);
    SetByte("PromptEnable", c.prompt);
    SetText("AutorunJob", c.job);
    // All cases share one launcher; a command left from the row before would count as a launch in
    // this one.
    launcher.commands.clear();
    bool prompted = false;
    platform::ui::WhenDialogShown(135, [&](CWnd*) { prompted = true; });
    RunPanel([&](CWnd* panel) {
      EXPECT_TRUE(launcher.commands.empty()) << "nothing runs for the drive present at start";
      // The arrival runs to its end (a prompt is modal); a job it posts runs from the queue.
      panel->SendMessage(WM_COMMAND, kArrived);
      // A wanted launch is waited for. Where none is wanted, the queue is still pumped once, so
      // that a wrongly posted job would get to run and be recorded.
      if (c.launched)
        TestDriver::PumpUntil([&] { return !launcher.commands.empty(); });
      else
        TestDriver::Pump(0);
    });
    EXPECT_EQ(!launcher.commands.empty(), c.launched);
    if (c.launched) {
      EXPECT_EQ(launcher.commands[0], "\"C:\\Browser\\browse.exe\" \"http://example.com/\"");
    }
    EXPECT_EQ(prompted, c.prompted);
  }
}

}  // namespace
