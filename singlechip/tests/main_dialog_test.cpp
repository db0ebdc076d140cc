// Dialog 102 run in this process: start-up state, enable states, Exit and Esc during a run, and
// opening a port's drive.
#include <gtest/gtest.h>

#include <cstdio>

#include <QImage>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_dialog.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

using platform::ui::TestDriver;

// Picture control of each port: index i belongs to port i + 1. The ids have gaps, so they cannot
// be computed from the port number.
constexpr int kPictures[16] = {1050, 1051, 1057, 1058, 1059, 1061, 1063, 1065,
                               1074, 1080, 1081, 1082, 1083, 1085, 1087, 1089};
// Status control of each port, indexed like kPictures. The order follows the ports and not the
// ids, hence 1054 before 1053; sorting it would mix up the ports.
constexpr int kStatus[16] = {1052, 1054, 1053, 1055, 1056, 1060, 1062, 1064,
                             1075, 1076, 1077, 1078, 1079, 1084, 1086, 1088};

class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override { RegisterMpToolV1Resources(); }
  // The flag is global; left true by a failed test, it would make the next dialog ignore Exit and
  // Esc.
  void TearDown() override { g_runActive = false; }
  // Runs dialog 102 modally; `body` runs once it shows, then the dialog is ended with IDABORT unless
  // the body ended it itself (ends = true).
  int Run(const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body, bool ends = false) {
    CMpToolV1Dlg dlg;
    // Must be registered before DoModal, which does not return until the dialog has ended.
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      if (!ends) {
        // A body may leave the run flag set, so it is cleared before the dialog is ended.
        g_runActive = false;
        dlg.EndDialog(IDABORT);
      }
    });
    return static_cast<int>(dlg.DoModal());
  }

  ScLine line{{ScDrive("a")}};
};

TEST_F(MainDialog, StartsWithSixteenTilesAndWithoutAConfigurationKeepsScanAndAutoLlfOff) {
  EXPECT_EQ(Run([](CMpToolV1Dlg& dlg, TestDriver& d) {
              for (int i = 0; i < 16; ++i) {
                EXPECT_TRUE(d.Visible(kPictures[i])) << kPictures[i];
                EXPECT_TRUE(d.Visible(kStatus[i])) << kStatus[i];
                EXPECT_FALSE(d.Visible(1124 + i)) << "overlay " << 1124 + i;
                // TileStateOf takes the port number, which starts at 1, while the id tables start
                // at 0.
                EXPECT_EQ(dlg.TileStateOf(i + 1), CMpToolV1Dlg::kTileSample);
              }
              EXPECT_FALSE(d.Enabled(1006)) << "SCAN";
              EXPECT_FALSE(d.Enabled(1023)) << "Auto-LLF";
              EXPECT_FALSE(d.Enabled(1010)) << "Stop waits for a scan that found a drive";
              EXPECT_TRUE(d.Enabled(1042));
              EXPECT_TRUE(d.Enabled(1));
              EXPECT_EQ(d.Check(1123), BST_CHECKED);
              EXPECT_EQ(d.Text(1011), "0");
              EXPECT_FALSE(d.Visible(1000));
              for (int id : {1007, 1008, 1012, 1024, 1026, 1011}) EXPECT_FALSE(d.Visible(id)) << id;
              // Walks the whole record array from index 0, although the tiles use ports 1 to 16,
              // so that no record starts with a stray handle or busy mark.
              for (int i = 0; i < kPortRecordCount; ++i) {
                EXPECT_EQ(dlg.ports[i].handle, INVALID_HANDLE_VALUE);
                EXPECT_EQ(dlg.busy[i], 0);
                EXPECT_EQ(dlg.ledOn[i], 1);
              }
              // The stop request is already set at start-up, so tests that need a running state
              // clear it themselves.
              EXPECT_TRUE(g_stopRequested);
            }),
            IDABORT);
}

TEST_F(MainDialog, ExitAndEscAreIgnoredWhileARunIsActive) {
  struct Case {
    const char* name;
    int id;
    int result;
  };
  for (const Case& c : {Case{"Exit", IDOK, IDOK}, Case{"Esc", IDCANCEL, IDCANCEL}}) {
    SCOPED_TRACE(c.name);
    // The body ends the dialog through the button itself, so Run is called with ends = true;
    // otherwise its own IDABORT could hide the result under test.
    EXPECT_EQ(Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
                g_runActive = true;
                dlg.SendMessage(WM_COMMAND, static_cast<WPARAM>(c.id), 0);
                // Messages are pumped so that a wrongly accepted close would take effect before
                // the window is checked.
                TestDriver::Pump(50);
                EXPECT_TRUE(dlg.GetSafeHwnd() && dlg.IsWindowVisible()) << "still open";
                g_runActive = false;
                // The same command again with the flag cleared: now it closes the dialog, and
                // DoModal returns the id of the button.
                dlg.SendMessage(WM_COMMAND, static_cast<WPARAM>(c.id), 0);
              }, true),
              c.result);
  }
}

TEST_F(MainDialog, EnableStatesOfRunStartAndStop) {
  Run([](CMpToolV1Dlg& dlg, TestDriver& d) {
    const int runControls[] = {1002, 1011, 1006, 1007, 1008, 1012, 1024, 1023, 1042};
    // State 1 is a run in progress and locks the run controls and status fields; state 2 unlocks
    // them.
    dlg.SetEnableState(1);
    for (int id : runControls) EXPECT_FALSE(d.Enabled(id)) << id;
    for (int id : kStatus) EXPECT_FALSE(d.Enabled(id)) << id;
    // Cleared here because the flag starts as true, which would make the check after pressing Stop
    // pass without Stop doing anything.
    g_stopRequested = false;
    dlg.SetEnableState(2);
    for (int id : runControls) EXPECT_TRUE(d.Enabled(id)) << id;
    for (int id : kStatus) EXPECT_TRUE(d.Enabled(id)) << id;
    dlg.SetEnableState(1);
    // State 1 alone is not relied on to enable Stop, so the test enables it before pressing.
    dlg.GetDlgItem(1010)->EnableWindow(TRUE);
    EXPECT_TRUE(d.Press(1010));
    EXPECT_TRUE(g_stopRequested) << "Stop asks the steps to stop";
    // Stop brings the run controls back by itself, with no further call of SetEnableState(2).
    for (int id : runControls) EXPECT_TRUE(d.Enabled(id)) << id;
  });
}

// The limits leave room for a red that is not exactly 255, 0, 0 in the grabbed picture.
bool IsRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }

// The hidden TEST button draws port 1's bar at 50 % in red, and nothing while stopped.
TEST_F(MainDialog, TestButtonDrawsPortOnesBarAtHalfInRed) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "stopped" : "running");
    Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
      g_stopRequested = stopped;
      dlg.ports[1].errorCode = 0;
      // The button is hidden in normal use, so it is shown and enabled before it can be pressed.
      d.Control(1026)->ShowWindow(SW_SHOW);
      d.Control(1026)->EnableWindow(TRUE);
      ASSERT_TRUE(d.Press(1026));
      const std::string png = ::testing::TempDir() + "sc_test_button_" + std::to_string(stopped) + ".png";
      ASSERT_TRUE(d.Grab(png));
      QImage grab(QString::fromStdString(png));
      // QImage has read the pixels into memory by now, so the file can go before the checks,
      // whatever their outcome.
      std::remove(png.c_str());
      ASSERT_FALSE(grab.isNull());
      const CRect tile = d.Geometry(kPictures[0]);
      const int y = tile.bottom - 11;
      // A bar at 50 % covers 2/5 of the width but not 3/5: on a tile 100 pixels wide, x = 40 is
      // red and x = 60 is not. When stopped, neither point is red.
      EXPECT_EQ(IsRed(grab.pixel(tile.left + tile.Width() * 2 / 5, y)), !stopped) << "left of the middle";
      EXPECT_FALSE(IsRed(grab.pixel(tile.left + tile.Width() * 3 / 5, y))) << "right of the middle";
      const CRect other = d.Geometry(kPictures[1]);
      EXPECT_FALSE(IsRed(grab.pixel(other.left + other.Width() * 2 / 5, other.bottom - 11))) << "port 2";
      g_stopRequested = true;
    });
  }
}

TEST_F(MainDialog, EnsurePortOpenOpensTheDriveLetterOnce) {
  char letter = line.LetterOf(1);
  ASSERT_NE(letter, 0);
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    // Automatic scanning is stopped before the port records are filled in by hand.
    StopAutoScan(dlg, d);
    EXPECT_FALSE(dlg.EnsurePortOpen(2)) << "no drive assigned";
    EXPECT_EQ(dlg.ports[2].handle, INVALID_HANDLE_VALUE);
    std::snprintf(dlg.ports[1].devicePath, sizeof dlg.ports[1].devicePath, "\\\\.\\%c:", letter);
    ASSERT_TRUE(dlg.EnsurePortOpen(1));
    HANDLE first = dlg.ports[1].handle;
    // EnsurePortOpen may be called before every use: with a handle already open it reports success
    // and does not open a second one.
    EXPECT_TRUE(dlg.EnsurePortOpen(1));
    EXPECT_EQ(dlg.ports[1].handle, first) << "an open handle is kept";
  });
}

TEST_F(MainDialog, APulledDriveGivesStatusTwoAndTheDialogStaysUsable) {
  char letter = line.LetterOf(1);
  ASSERT_NE(letter, 0);
  int result = Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    StopAutoScan(dlg, d);
    std::snprintf(dlg.ports[1].devicePath, sizeof dlg.ports[1].devicePath, "\\\\.\\%c:", letter);
    ASSERT_TRUE(dlg.EnsurePortOpen(1));
    PORT_COMMAND_V1 cmd;
    // The command holds a pointer to the port's handle, not a copy, so the same cmd works again
    // after the port is closed and reopened further down.
    cmd.phDevice = &dlg.ports[1].handle;
    WORD code = 0;
    ASSERT_EQ(ReadChipId(cmd, &code), 0u);
    line.Drive(1)->Pull();
    // The port's open handle now fails every command with status 2.
    EXPECT_EQ(ReadChipId(cmd, &code), 2u);
    // The successful read had stored the chip id here, so 0 shows that a failed read does not
    // leave the earlier value behind.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(WriteRegister(cmd, 0x64, 1), 2u);
    // Closed, the port cannot be opened again while its drive is away.
    CloseHandle(dlg.ports[1].handle);
    // CloseHandle does not change the variable. Without this line EnsurePortOpen would take the
    // closed handle for an open one.
    dlg.ports[1].handle = INVALID_HANDLE_VALUE;
    EXPECT_FALSE(dlg.EnsurePortOpen(1));
    EXPECT_EQ(dlg.ports[1].handle, INVALID_HANDLE_VALUE);
    // The dialog still answers its buttons.
    dlg.GetDlgItem(1010)->EnableWindow(TRUE);
    g_stopRequested = false;
    EXPECT_TRUE(d.Press(1010));
    EXPECT_TRUE(g_stopRequested);
    EXPECT_TRUE(d.Enabled(1042));
    // Back in its port, the drive opens again; Exit then closes the dialog and its handle.
    line.Drive(1)->Plug();
    ASSERT_NE(line.LetterOf(1), 0);
    EXPECT_TRUE(dlg.EnsurePortOpen(1));
    EXPECT_EQ(ReadChipId(cmd, &code), 0u);
    EXPECT_EQ(code, 0x0502);
    // Pulled once more, so that Exit has to close a handle whose drive is gone.
    line.Drive(1)->Pull();
    // Control 1 is IDOK, the Exit button; it ends the dialog, which is why this Run is called with
    // ends = true.
    EXPECT_TRUE(d.Press(1));
  }, true);
  EXPECT_EQ(result, IDOK);
}

}  // namespace
}  // namespace sctest
