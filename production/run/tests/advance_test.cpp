// Advance.. opens the environment setting dialog over the paused scan and reloads what it saved.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/res/resources.h"
#include "production/run/tests/support/working_folder.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// A dialog that a failed step left open would hold the test; it ends with -1.
void EndIfOpen(CWnd* settings) {
  // The cast is unchecked, so the caller must pass a window that really is a dialog.
  auto* dialog = static_cast<CDialog*>(settings);
  if (dialog->IsModalRunning()) {
    ADD_FAILURE() << "the settings dialog stayed open";
    dialog->EndDialog(-1);
  }
}

// Sets up a folder with tool settings and a selected configuration "Alpha", then runs the real
// main dialog in it. The globals the dialog reads are filled in SetUp, before Run creates the
// dialog, and the configuration file itself comes from MakeConfig, which a test calls first.
class AdvanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_->Enter();
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_RunFlags.runFinished = 1;
    g_RunFlags.runActive = 0;
    // The settings file has to exist before ReadToolSettings below, which fills the freshly
    // cleared g_ToolSettings.
    folder_->Write("default.ini", "[OTHERS]\r\nDefaultConfigEn=1\r\n[ProductLine]\r\nUseIni=0\r\n");
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
    // Clearing the whole buffer and copying at most one byte less than its size keeps the path
    // terminated even when it is cut.
    std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
    folder_->Write("current_config.txt", "Alpha");
  }
  void TearDown() override {
    // The settings are global and would otherwise carry over into the next test of the process.
    g_ToolSettings = TOOL_SETTINGS{};
    folder_.reset();
  }
  // A configuration whose settings password is pin.
  void MakeConfig(const std::string& name, const char* pin) {
    ConfigEnvironment env;
    env.configPath = folder_->windows();
    env.startDirectory = folder_->windows();
    env.useIni = false;
    PRODUCTION_CONFIG cfg;
    SetConfigDefaults(cfg, env);
    SetFixedText(cfg.VID, "13FE");
    SetFixedText(cfg.PID, "4100");
    SetFixedText(cfg.VENDOR_NAME, "Acme");
    SetFixedText(cfg.LINE, "7");
    SetFixedText(cfg.MAX_CURRENT, "100");
    SetFixedText(cfg.MAX_PRODUCT_COUNT, "1000");
    SetFixedText(cfg.LED_SETTING, "ff-04-00-32-07-07-00");
    // PWD holds the encoded form of the PIN and not its digits, so the bytes are copied with
    // memcpy instead of being set as text.
    uint8_t form[kPinCodeSize];
    EncodePin(pin, form);
    std::memcpy(cfg.PWD, form, sizeof form);
    ASSERT_TRUE(WriteConfigFile(cfg, name.c_str(), ConfigDialog::Settings, env));
  }
  // DoModal does not return until the dialog ends, so the body is registered beforehand and runs
  // once the dialog is shown. A failed ASSERT inside the body leaves just the body; EndDialog
  // still follows and the test cannot hang there.
  void Run(const std::function<void(CProductionToolDlg&, TestDriver&)>& body) {
    CProductionToolDlg dlg;
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
  }

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
};

TEST_F(AdvanceTest, ExitLeavesTheConfigurationAndTheScanGoesOn) {
  MakeConfig("Alpha", "2468");
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(d.Enabled(1042));
    bool shown = false;
    // The handler must be in place before button 1042 is pressed: the press returns after the
    // settings dialog has closed, which is why the checks can follow it directly.
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      shown = true;
      EXPECT_TRUE(s.Enabled(1039));
      EXPECT_FALSE(s.Enabled(1037));
      EXPECT_EQ(s.Text(1118), "Alpha");
      // The configuration was made with PIN 2468, so 1357 must leave button 1037 disabled.
      s.Type(1041, "1357");
      s.Press(1039);
      EXPECT_FALSE(s.Enabled(1037)) << "a wrong PIN keeps it locked";
      s.Press(1046);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_TRUE(shown);
    EXPECT_EQ(dlg.m_scanSuspended.load(), 0) << "the scan thread runs again";
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 0);
    EXPECT_EQ(g_CurrentConfigName, "Alpha");
    EXPECT_TRUE(d.Enabled(1152));
  });
  EXPECT_EQ(folder_->Read("current_config.txt"), "Alpha");
}

// Walks the saving path: the right PIN unlocks button 1037, the configuration is saved as "Beta",
// and the main dialog must then select it, load it and ask for a rescan. Leaving without saving,
// as in the test before, keeps that request at 0.
TEST_F(AdvanceTest, SaveUnderANewNameSelectsAndLoadsIt) {
  MakeConfig("Alpha", "2468");
  MessageBoxScript boxes;
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      s.Type(1041, "2468");
      s.Press(1039);
      ASSERT_TRUE(s.Enabled(1037));
      s.Select(1062, 0);
      s.Select(1060, 2);
      // Typed with a capital letter, the value is expected as "023a" both in the loaded
      // configuration and in Beta.cfg.
      s.Type(1030, "023A");
      // This short value is expected in information.ini padded with zeros on the left.
      s.Type(1032, "A1");
      s.Type(1118, "Beta");
      s.Press(1037);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_EQ(g_CurrentConfigName, "Beta");
    EXPECT_EQ(d.Text(1117), "Beta");
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 1);
    EXPECT_STREQ(dlg.m_config.VID, "023a");
    EXPECT_TRUE(d.Enabled(1152));
  });
  // The question, then the writer's code-bank check, which finds no code bank in this folder.
  std::vector<std::string> texts;
  for (const auto& r : boxes.Records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Save OK!.....Exit?", "NO CodeBank Directory!", "NO CodeBank Directory!",
                                             "NO Code Swap File!", "NO FDM File!"}));
  // The new name must also reach the file that records the selected configuration, not just the
  // global.
  EXPECT_EQ(folder_->Read("current_config.txt"), "Beta");
  EXPECT_NE(folder_->Read("Beta.cfg").find("\r\n023a\r\n"), std::string::npos);
  EXPECT_NE(folder_->Read("information.ini").find("0000000000000000000000A1"), std::string::npos);
}

}  // namespace
