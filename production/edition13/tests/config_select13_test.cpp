// Edition 1.3's main dialog reads the configurations it loads with edition 1.3's reader and counter
// keys (at start and on a selection), keeps a run's counts under those keys, and with the shipped
// support lists a picked sample configuration leaves every drive of a sixteen-drive line supported.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/message_box.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/tests/scan13_fixture.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;
namespace fs = std::filesystem;

std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value line that follows a tag's comment lines, replaced.
std::string WithValue(std::string text, const std::string& tag, const std::string& value) {
  std::size_t at = text.find("[TAGNAME_" + tag + "]");
  if (at == std::string::npos) return text;
  at = text.find("\r\n", at) + 2;
  while (text.compare(at, 2, "//") == 0) at = text.find("\r\n", at) + 2;
  return text.replace(at, text.find("\r\n", at) - at, value);
}

// Edition 2.0 has no FDM_CHECK_SUM or EN_PRE_RW_TEST and takes its counts from other keys: only
// edition 1.3's reader gives these values.
class Config13SelectTest : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    std::string cfg = ReadHost(folder_->host() / "edition13" / "E13_QV4764_SLC_4G.cfg");
    cfg = WithValue(cfg, "FDM_CHECK_SUM", "4294967295");
    cfg = WithValue(cfg, "EN_PRE_RW_TEST", "1");
    cfg = WithValue(cfg, "PASS", "10");
    cfg = WithValue(cfg, "FAIL", "10");
    ASSERT_NE(cfg.find("4294967295"), std::string::npos);
    folder_->Write("E13_PICK.cfg", cfg);
    folder_->Write("information.ini",
                   "[Serial NO]\r\nSNStart=QV13S0000042\r\n[Test Result]\r\nPass Num=3\r\nFail Num=2\r\n");
    e13::ReadToolSettings(g_WorkingDirectory, e13::g_ToolSettings13, e13::g_ConfigLoadOptions);
  }
  static void ExpectEdition13Record(e13::TestProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_EQ(dlg.m_config13.fdmCheckSum, 4294967295u);
    EXPECT_EQ(dlg.m_config13.EN_PRE_RW_TEST, 1);
    EXPECT_EQ(dlg.m_config.passCount, 3);
    EXPECT_EQ(dlg.m_config.failCount, 2);
    EXPECT_EQ(std::string(dlg.m_config.CODEBANK_VER), "C070213A_F070213A");
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), "QV29F4G08SLA");
    EXPECT_EQ(d.Text(IDC_PASS), "3");
    EXPECT_EQ(d.Text(IDC_FAIL), "2");
    EXPECT_EQ(d.Text(IDC_SN), "QV13S0000042");
    EXPECT_EQ(d.Text(IDC_VID), "2C5A");
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
  }
};

TEST_F(Config13SelectTest, StartAndSelectionReadTheFileWithEdition13sReader) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  struct Case {
    const char* atStart;  // current_config.txt when the dialog opens
    bool select;          // the operator then picks E13_PICK from the list
  } cases[] = {{"E13_PICK", false}, {"QV4764_SLC_4G", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atStart);
    folder_->Write("current_config.txt", c.atStart);
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      if (c.select) {
        EXPECT_EQ(dlg.m_config13.fdmCheckSum, 0u);
        ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "E13_PICK"));
      }
      EXPECT_EQ(d.Text(IDC_CONFIG_LIST), "E13_PICK");
      ExpectEdition13Record(dlg, d);
    });
  }
}

// Advance.. reloads the configuration with edition 1.3's reader and takes its support list again.
TEST_F(Config13SelectTest, AdvanceReloadsWithEdition13sReaderAndItsSupportList) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  folder_->Write("current_config.txt", "E13_PICK");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_EQ(d.Text(IDC_CONFIG_LIST), "E13_PICK");
    dlg.m_config13 = e13::PRODUCTION_CONFIG{};
    dlg.SetSupportList({});
    dlg.m_supportListLoaded = false;
    bool shown = false;
    // The shipped default.ini names no CBVer: the settings dialog says so when it lists the versions.
    platform::ui::MessageBoxScript boxes;
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      shown = true;
      static_cast<CDialog*>(settings)->EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(d.Press(IDC_ADVANCE));
    EXPECT_TRUE(shown);
    ExpectEdition13Record(dlg, d);
    EXPECT_TRUE(dlg.m_supportListLoaded.load());
    const std::vector<std::string> list = dlg.SupportList();
    EXPECT_NE(std::find(list.begin(), list.end(), "QV29F4G08SLA"), list.end());
    EXPECT_EQ(folder_->Read("current_config.txt"), "E13_PICK");
  });
}

// The automatic handler's load goes through the main dialog's own reader: sections the file lacks
// show "No data" for the current and the LED setting.
TEST_F(Config13SelectTest, HandlerLoadShowsNoDataForSectionsTheFileLacks) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  std::string bare = folder_->Read("E13_PICK.cfg");
  for (const char* tag : {"[TAGNAME_MAX_CURRENT]", "[TAGNAME_LED_SETTING]"}) {
    const std::size_t at = bare.find(tag);
    ASSERT_NE(at, std::string::npos);
    bare.erase(at, bare.find("[TAGNAME_", at + 1) - at);
  }
  folder_->Write("E13_BARE.cfg", bare);
  folder_->Write("current_config.txt", "E13_PICK");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(e13::g_Handler13Host.loadConfiguration);
    ASSERT_TRUE(e13::g_Handler13Host.loadConfiguration("E13_PICK"));
    EXPECT_EQ(d.Text(IDC_CURRENT), "200");
    EXPECT_EQ(d.Text(IDC_LED), "32-04-32-32-07-07-00");
    ASSERT_TRUE(e13::g_Handler13Host.loadConfiguration("E13_BARE"));
    EXPECT_EQ(g_CurrentConfigName.str(), "E13_BARE");
    EXPECT_EQ(d.Text(IDC_CURRENT), "No data");
    EXPECT_EQ(d.Text(IDC_LED), "No data");
    EXPECT_EQ(d.Text(IDC_PASS), "3");
    EXPECT_EQ(d.Text(IDC_SN), "QV13S0000042");
    EXPECT_EQ(std::string(dlg.m_config.CODEBANK_VER), "C070213A_F070213A");
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
  });
}

// The end of a run writes the counts and the next serial under edition 1.3's keys; the reload that
// follows takes them back.
TEST_F(Config13SelectTest, RunCountersReachTheNextLoad) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  folder_->Write("current_config.txt", "E13_PICK");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    dlg.m_config.passCount = 7;
    dlg.m_config.failCount = 1;
    SetFixedText(dlg.m_config.SN, "QV13S0000050");
    ASSERT_TRUE(dlg.WriteRunCounters());
    const std::string info = folder_->Read("information.ini");
    EXPECT_NE(info.find("Pass Num=7"), std::string::npos) << info;
    EXPECT_NE(info.find("Fail Num=1"), std::string::npos) << info;
    EXPECT_NE(info.find("SNStart=QV13S0000050"), std::string::npos) << info;
    ASSERT_TRUE(dlg.ReadConfigFile(""));
    dlg.LoadCounters();
    EXPECT_EQ(dlg.m_config.passCount, 7);
    EXPECT_EQ(std::string(dlg.m_config.SN), "QV13S0000050");
    EXPECT_EQ(d.Text(IDC_PASS), "7");
    EXPECT_EQ(d.Text(IDC_FAIL), "1");
    EXPECT_EQ(d.Text(IDC_SN), "QV13S0000050");
  });
}

json EightDrives(const std::string& hub, int parentPort, int first) {
  json h = Hub(hub, parentPort, {});
  for (int i = 0; i < 8; ++i)
    h["ports"][i] = json{{"drive", Drive("L" + std::to_string(first + i), i % 2 == 0 ? "0x31851109" : "0x31850801")}};
  return h;
}

// With SUPPORTLISTEN 1 in the shipped default.ini, a sample configuration picked from the list
// identifies all sixteen drives of the line; without its support list file every part gets 101.
TEST_F(Scan13Test, PickedSampleConfigurationIdentifiesTheWholeLine) {
  Load(json::array({EightDrives("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, 1),
                    EightDrives("USB#Vid_05e3&Pid_0608#5&1&0&2", 2, 9)}));
  ASSERT_EQ(e13::g_ToolSettings13.SUPPORTLISTEN, 1);
  // The folder of edition 1.3's sample configurations; the tool starts on another part's.
  const std::string samples = folder_->windows() + "\\edition13";
  SetFixedText(g_ToolSettings.CONFIGPATH, samples.c_str());
  SetFixedText(e13::g_ToolSettings13.CONFIGPATH, samples.c_str());
  const fs::path list = folder_->host() / "CodeBank" / "3185" / "070213A" / "Support_List.txt";
  ASSERT_TRUE(fs::exists(list));
  const std::string unsupported = std::string(kPart) + "\r\nThis flash can not be supported\r\n" + kFreshText.substr(14);
  struct Case {
    bool listShipped;
    std::string text;
    int code;
  } cases[] = {{true, kFreshText, 0}, {false, unsupported, 101}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    if (!c.listShipped) fs::remove(list);
    folder_->Write("current_config.txt", "E13_QV4752_MLC_16G");
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 16; })) << dlg.DrivesFound();
      ASSERT_EQ(d.Text(IDC_CONFIG_LIST), "E13_QV4752_MLC_16G");
      ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, "E13_QV4764_SLC_4G"));
      EXPECT_EQ(dlg.SupportList().empty(), !c.listShipped);
      const bool all = WaitBetweenPasses(dlg, [&] {
        for (int port = 1; port <= kToolPortCount; ++port)
          if (dlg.m_ports[port].nErrorCode != c.code || !Shows(d, port, c.text)) return false;
        return true;
      });
      for (int port = 1; port <= kToolPortCount && !all; ++port)
        ADD_FAILURE() << "port " << port << " code " << dlg.m_ports[port].nErrorCode << ": " << Field(d, port);
    });
  }
}

}  // namespace
