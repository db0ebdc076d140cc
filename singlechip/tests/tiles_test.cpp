// Dialog 102's port results, tile clicks and the LED-off command on an emulated drive.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/drive.h"
#include "emulator/single_chip.h"
#include "platform/ui/afx.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_dialog.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Each test works on the real dialog and one emulated drive at port 1; port 2 is empty. The drive
// needs its letter before a dialog opens, since the tests reach it through that letter.
class Tiles : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    letter = line.LetterOf(1);
    ASSERT_NE(letter, 0);
  }
  // The flag is global and would carry over into the next test.
  void TearDown() override { g_runActive = false; }
  // DoModal blocks until the dialog ends, so the body runs from the callback made when dialog 102
  // is shown. A failed ASSERT in the body leaves only the body; EndDialog still follows and
  // DoModal returns.
  void Run(const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver d(shown);
      StopAutoScan(dlg, d);
      body(dlg, d);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
  }
  // Fills the record by hand in place of a scan. Revision 1 makes SetPortLed write the level to
  // register 0x64.
  void Assign(CMpToolV1Dlg& dlg) {
    std::snprintf(dlg.ports[1].devicePath, sizeof dlg.ports[1].devicePath, "\\\\.\\%c:", letter);
    dlg.ports[1].revision = 1;
  }
  int Led() { return line.Drive(1)->singleChip()->ledLevel(); }

  ScLine line{{ScDrive("A"), nullptr}};  // serial "SCA": the walk matches upper-case disk texts
  char letter = 0;
};

TEST_F(Tiles, ResultsShowTheirTextTileLedAndCount) {
  struct Case {
    const char* name;
    DWORD errorCode;
    DWORD preScanOnly;
    char physcan;
    const char* overlay;  // null: the picture tile stays
    CMpToolV1Dlg::TileState tile;
    int led;
  };
  // 20 defects in 1024 blocks are 1.953125 %, shown with six significant digits. The pass size
  // comes from the sector count: 3932160 / 2048 is 1920 MB. Only physcan 1 of the two pre-scan
  // cases has an overlay.
  const Case cases[] = {
      {"defects", 63, 0, '0', "Error Code: 63\r\n\r\nToo Many\r\nDefect Blocks!\r\n-> 1.95312 %\r\nSize: 496 MB",
       CMpToolV1Dlg::kTileFail, 0},
      {"other failure", 70, 0, '0', "Error Code: 70", CMpToolV1Dlg::kTileFail, 0},
      {"pass", 0, 0, '0', "Size: 1920 MB", CMpToolV1Dlg::kTilePass, 100},
      {"pre-scan 1", 0, 1, '1', "\r\nDefect Blocks\r\n-> 1.95312 %\r\nSize: 496 MB", CMpToolV1Dlg::kTilePass, 100},
      {"pre-scan 3", 0, 1, '3', nullptr, CMpToolV1Dlg::kTilePass, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxScript boxes;  // no log folder here: its box is answered
    Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
      Assign(dlg);
      PORT_RECORD_V1& r = dlg.ports[1];
      r.errorCode = c.errorCode;
      r.blocksPerChip = 1024;  // one chip of 1024 blocks of 256 pages of 2048 bytes: 512 MB
      r.pagesPerBlock = 256;
      r.chipCount = 1;
      r.flashKind = 0;
      r.defectCount = 20;
      r.totalSectors = 3932160;
      dlg.config.preScanOnly = c.preScanOnly;
      dlg.config.physcanText[0] = c.physcan;
      // Different starting counts make it visible which counter moved: a pass gives 8 and 2, a
      // failure 7 and 3.
      dlg.config.passNumber = 7;
      dlg.config.failNumber = 2;
      // Starts with the picture showing, so the case without an overlay can prove that nothing
      // replaced it.
      dlg.ShowPortPicture(1);
      dlg.RestoreLeds();  // as a run does before its workers start
      dlg.ShowPortResult(1);
      EXPECT_EQ(dlg.TileStateOf(1), c.tile);
      EXPECT_EQ(Led(), c.led);
      EXPECT_EQ(dlg.config.passNumber, c.errorCode ? 7 : 8);
      EXPECT_EQ(dlg.config.failNumber, c.errorCode ? 3 : 2);
      if (c.overlay) {
        EXPECT_TRUE(d.Visible(OverlayId(1)));
        EXPECT_FALSE(d.Visible(kPictureTileIds[1]));
        EXPECT_EQ(d.Text(OverlayId(1)), c.overlay);
      } else {
        EXPECT_FALSE(d.Visible(OverlayId(1)));
        EXPECT_TRUE(d.Visible(kPictureTileIds[1]));
      }
    });
  }
}

TEST_F(Tiles, AClickSelectsThePortsErrorTextAndDeviceItemAndAnEmptyPortDoesNothing) {
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    // The scan rewrites the port records, so it runs under runLock, as it does in OnLedOff.
    ASSERT_EQ(WaitForSingleObject(dlg.runLock, 3000), WAIT_OBJECT_0);
    dlg.ScanPorts();
    ReleaseSemaphore(dlg.runLock, 1, nullptr);
    ASSERT_STRNE(dlg.ports[1].devicePath, "");
    auto* errors = static_cast<CComboBox*>(dlg.GetDlgItem(1093));
    // Four more entries make sure that item 3, which error code 2 selects, exists.
    for (const char* text : {"code 0", "code 1", "code 2", "code 3"}) errors->AddString(text);
    dlg.ports[1].errorCode = 2;
    // Both lists start at item 0, so a click that changes nothing can be told from one that
    // selects.
    d.Select(1002, 0);
    d.Select(1093, 0);
    EXPECT_TRUE(d.Press(kStatusTileIds[2])) << "port 2: no drive";
    EXPECT_EQ(d.CurSel(1002), 0);
    EXPECT_EQ(d.CurSel(1093), 0);
    EXPECT_TRUE(d.Press(kStatusTileIds[1]));
    EXPECT_EQ(d.CurSel(1002), 1) << "the first port with a drive is item 1";
    EXPECT_EQ(d.CurSel(1093), 3) << "item k + 1 describes error code k";
  });
}

TEST_F(Tiles, OffLedSwitchesTheLedsOffAndSaysSo) {
  struct Case {
    const char* name;
    bool drive;
  };
  for (const Case& c : {Case{"no drive", false}, Case{"one drive", true}}) {
    SCOPED_TRACE(c.name);
    // With the drive pulled, the scan inside OnLedOff finds no device.
    if (!c.drive) line.Drive(1)->Pull();
    MessageBoxScript boxes;
    Run([&](CMpToolV1Dlg& dlg, TestDriver&) {
      dlg.OnLedOff();
      const auto records = boxes.Records();
      // The closing message comes in both cases; "No device" comes before it when the scan found
      // nothing.
      ASSERT_EQ(records.size(), c.drive ? 1u : 2u);
      if (!c.drive) {
        EXPECT_EQ(records[0].text, "No device");
        EXPECT_EQ(records[0].caption, "MInfo...");
      }
      EXPECT_EQ(records.back().text,
                "The led of all usb device is turned off \n\nand led will flash again after leaving Message Dialog");
      EXPECT_EQ(records.back().caption, "Message Dialog");
      if (c.drive) {
        EXPECT_EQ(Led(), 0);
        EXPECT_EQ(dlg.ledOn[1], 0);
      }
      // Taking the lock with no wait proves that OnLedOff gave it back. It is released again at
      // once, so that the dialog finds it free.
      EXPECT_EQ(WaitForSingleObject(dlg.runLock, 0), WAIT_OBJECT_0);
      ReleaseSemaphore(dlg.runLock, 1, nullptr);
    });
    if (!c.drive) {
      // The drive belongs to the fixture, so it goes back in and must regain its letter before
      // anything else uses it.
      line.Drive(1)->Plug();
      ASSERT_NE(line.LetterOf(1), 0);
    }
  }
}

}  // namespace
}  // namespace sctest
