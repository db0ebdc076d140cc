// Dialog 184 opened from the Multi-Partition button of dialog 129 outside the drive series mode: the
// LUN split by the slider, the range checks that keep it open, Cancel and what OK stores.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "production/device/topology.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Drives the partition dialog through its parent rather than on its own. SetUp prepares a sample
// configuration and the settings; WithDialog then puts known values into the parent's record,
// registers a callback for the child, presses the button and lets the test inspect the record once
// the child has closed. Tests that press OK create their MessageBoxScript before WithDialog,
// because OK asks a question that needs an answer. The port records and the topology map decide
// which controls are enabled.
class Partition4764Test : public AdvanceFixture {
 protected:
  void SetUp() override {
    AdvanceFixture::SetUp();
    WriteSample();
    Settings();
  }
  // Opens dialog 184 over `edit`ed configuration values; `after` sees dialog 129's record afterwards.
  void WithDialog(const std::function<void(PRODUCTION_CONFIG&)>& edit, const std::function<void(TestDriver&)>& body,
                  const std::function<void(const PRODUCTION_CONFIG&)>& after) {
    Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
      Unlock(d);
      PRODUCTION_CONFIG& c = dlg.m_config;
      c.LUN0 = "70";
      c.LUN1 = "30";
      c.LUN0_PRIVATE = "10";
      c.LUN1_PRIVATE = "0";
      c.AUTORUN_COUNT = "3";
      c.HARDWARE_WP = "1";
      c.AES_KEY_LENGTH = "256";
      // Runs after the fixed values so that a test can override any of them, as the empty LUN 0
      // test does with LUN0.
      if (edit) edit(c);
      // Registered before the button press below, because that press opens the modal child and the
      // callback has to be waiting for it.
      platform::ui::WhenDialogShown(IDD_PARTITION_4764, [&](CWnd* shown) {
        TestDriver p(shown);
        body(p);
        // A body may leave the dialog open, as the failed checks do. Ending it here lets the press
        // return; IsModalRunning skips a dialog that is already closed.
        if (auto* box = dynamic_cast<CDialog*>(shown); box && box->IsModalRunning()) box->EndDialog(IDABORT);
      });
      ASSERT_TRUE(d.Press(1261));
      if (after) after(dlg.m_config);
    });
  }
  // Pumps messages until both edits match at the same moment, so a state with only one of them
  // updated does not count.
  static bool Shows(TestDriver& p, const char* lun0, const char* lun1) {
    return TestDriver::PumpUntil([&] { return p.Text(1013) == lun0 && p.Text(1014) == lun1; });
  }
};

TEST_F(Partition4764Test, TheSliderSplitsTheLuns) {
  WithDialog(nullptr,
             [](TestDriver& p) {
               EXPECT_TRUE(Shows(p, "70", "30"));
               // The slider position is LUN 0's percentage and LUN 1 gets the rest: position 25
               // gives 25 and 75.
               EXPECT_EQ(static_cast<CSliderCtrl*>(p.Control(1273))->GetPos(), 70);
               p.MoveSlider(1273, 25);
               EXPECT_TRUE(Shows(p, "25", "75"));
               for (int id : {1019, 1028}) EXPECT_TRUE(p.Control(id)->GetStyle() & ES_PASSWORD) << id;
               EXPECT_EQ(p.Items(1286), (std::vector<std::string>{"Removable", "Fixed"}));
               EXPECT_EQ(p.Items(1285), (std::vector<std::string>{"Auto (under 2GB -->FAT16)", "FAT16", "FAT32"}));
               EXPECT_EQ(p.Text(1402), "x 512 Bytes(Multiple of 8)");
               EXPECT_FALSE(p.Visible(1293));
               EXPECT_TRUE(p.Grab(::testing::TempDir() + "dialog_184.png"));
             },
             nullptr);
}

TEST_F(Partition4764Test, AnEmptyLun0LeavesTheEditEmptyUntilTheSliderMoves) {
  WithDialog([](PRODUCTION_CONFIG& c) { c.LUN0 = "0"; },
             [](TestDriver& p) {
               // A share of 0 shows as an empty edit, not as 0, while LUN 1 still shows the full
               // 100.
               EXPECT_TRUE(Shows(p, "", "100"));
               p.MoveSlider(1273, 40);
               EXPECT_TRUE(Shows(p, "40", "60"));
             },
             nullptr);
}

TEST_F(Partition4764Test, OkStoresTheValuesAndTypedComboTexts) {
  MessageBoxScript boxes({IDOK});
  WithDialog(nullptr,
             [](TestDriver& p) {
               p.MoveSlider(1273, 60);
               // Waits for the edits to follow the slider, so that OK is pressed on the new split.
               ASSERT_TRUE(Shows(p, "60", "40"));
               p.Type(1274, "13");  // not a multiple of 8: stored as typed
               // Not one of the three listed entries: the combo box takes typed text, and OK
               // stores it as it stands.
               p.Type(1285, "exFAT");
               p.Type(1027, "25");
               p.Press(1063);
               p.Type(1023, "65535");
               p.Press(IDOK);
             },
             [](const PRODUCTION_CONFIG& c) {
               EXPECT_STREQ(c.LUN0, "60");
               EXPECT_STREQ(c.LUN1, "40");
               EXPECT_STREQ(c.HIDDEN, "13");
               EXPECT_STREQ(c.FORMAT_TYPE, "exFAT");
               EXPECT_STREQ(c.LUN1_PRIVATE, "25");
               EXPECT_STREQ(c.WP2, "1");
               EXPECT_STREQ(c.AUTORUN_COUNT, "65535");
               EXPECT_STREQ(c.HARDWARE_WP, "1");
               EXPECT_STREQ(c.AES_KEY_LENGTH, "256");
             });
  EXPECT_EQ(boxes.Count(), 1u);
}

// Values out of range keep the dialog open with the standard prompt and store nothing.
TEST_F(Partition4764Test, FailedChecksStoreNothing) {
  struct Case {
    int id;
    const char* value;
    const char* prompt;
  } cases[] = {{1016, "150", "Please enter an integer between 0 and 100."},
               {1027, "101", "Please enter an integer between 0 and 100."},
               {1023, "70000", "Please enter an integer between 0 and 65535."}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    // Two boxes are expected: the question that OK asks, then the range prompt.
    MessageBoxScript boxes({IDOK, IDOK});
    bool open = false;
    WithDialog(nullptr,
               [&](TestDriver& p) {
                 p.MoveSlider(1273, 50);
                 // This value and the slider move are acceptable by themselves; finding 0 and 70
                 // afterwards shows that one bad value holds back the good ones too.
                 p.Type(1274, "99");
                 p.Type(k.id, k.value);
                 p.Press(IDOK);
                 // Read inside the body, because WithDialog ends a dialog that is still open as
                 // soon as the body returns.
                 open = dynamic_cast<CDialog*>(p.Root())->IsModalRunning();
               },
               [](const PRODUCTION_CONFIG& c) {
                 EXPECT_STREQ(c.LUN0, "70");
                 EXPECT_STREQ(c.HIDDEN, "0");
                 EXPECT_STREQ(c.LUN0_PRIVATE, "10");
                 EXPECT_STREQ(c.AUTORUN_COUNT, "3");
               });
    EXPECT_TRUE(open);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Records()[1].text, k.prompt);
  }
}

TEST_F(Partition4764Test, CancelLeavesTheRecordUnchanged) {
  MessageBoxScript boxes({IDCANCEL});
  WithDialog(nullptr,
             [](TestDriver& p) {
               p.MoveSlider(1273, 20);
               p.Press(IDOK);  // Cancel to the question: still open
               EXPECT_TRUE(dynamic_cast<CDialog*>(p.Root())->IsModalRunning());
               p.Press(IDCANCEL);
             },
             [](const PRODUCTION_CONFIG& c) {
               EXPECT_STREQ(c.LUN0, "70");
               EXPECT_STREQ(c.LUN1, "30");
             });
}

TEST_F(Partition4764Test, ADrivesOfPlatform3185DisablesTheProtectionControls) {
  // Tool port p is map entry p - 1: a platform-3185 drive on port 1 or port 16 disables them; a
  // present entry whose port record holds another platform's chip does not.
  const struct {
    int port;
    int chipPort;  // the port record given the platform-3185 chip
    bool disabled;
  } cases[] = {{1, 1, true}, {16, 16, true}, {1, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // Clears the entry that the previous case marked present, which would otherwise still count in
    // this one.
    ResetTopologyState();
    // The upper 16 bits carry the platform, so after this loop only the record changed below
    // belongs to platform 3185.
    for (int p = 1; p <= 16; ++p) ports_[p].dwChipId = 0x34170100;
    g_Topology.portMap[c.port - 1].nPresent = 1;
    ports_[c.chipPort].dwChipId = 0x31850001;
    MessageBoxScript boxes({IDOK});
    WithDialog(nullptr,
               [&](TestDriver& p) {
                 for (int id : {1158, 1230, 1305, 1268}) EXPECT_EQ(p.Enabled(id), !c.disabled) << id;
                 EXPECT_TRUE(p.Enabled(1047));
                 p.Press(IDOK);
               },
               [](const PRODUCTION_CONFIG& c) {
                 // Disabling the controls does not clear their values: OK hands back what
                 // WithDialog put in.
                 EXPECT_STREQ(c.HARDWARE_WP, "1");
                 EXPECT_STREQ(c.AES_KEY_LENGTH, "256");
               });
  }
}

}  // namespace
