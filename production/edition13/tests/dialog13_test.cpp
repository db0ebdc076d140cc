// Edition 1.3's main dialog: its bar-code button, the three lines of current_config.txt, its
// controls and its accelerator keys.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/message_box.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;

constexpr const char* kNotFound = "\nCan't Find match config file from bar-code!!\n";

TEST_F(Scan13Test, BarCodeButtonLoadsTheConfigurationOfThatExactTitle) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  e13::g_ToolSettings13.BARCODEEN = 1;
  platform::ui::MessageBoxScript boxes;
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_FALSE(d.Enabled(IDC_CONFIG_LIST));
    EXPECT_TRUE(d.Visible(e13::IDC_LOAD_BARCODE_CONFIG));
    EXPECT_EQ(d.Text(e13::IDC_LOAD_BARCODE_CONFIG), "Load");
    EXPECT_FALSE(d.Visible(e13::IDC_CUSTOMIZE));
    const std::vector<std::string> titles = d.Items(IDC_CONFIG_LIST);
    ASSERT_GE(titles.size(), 2u);
    const std::string wanted = titles[1];
    struct Case {
      std::string typed;
      bool loads;
    } cases[] = {
        {"qv4764_slc_4g", false},  // the same title in other letter case is not found
        {wanted, true},
        {wanted.substr(0, wanted.size() - 1), false},  // a prefix is not the title
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      const std::size_t before = boxes.Records().size();
      dlg.GetDlgItem(IDC_AUTO_LLF)->EnableWindow(TRUE);
      dlg.GetDlgItem(IDC_ADVANCE)->EnableWindow(TRUE);
      d.Select(IDC_CONFIG_LIST, 0);
      ASSERT_TRUE(d.Type(IDC_LOT_NO, c.typed));
      ASSERT_TRUE(d.Press(e13::IDC_LOAD_BARCODE_CONFIG));
      EXPECT_EQ(d.Text(IDC_LOT_NO), "");
      if (c.loads) {
        EXPECT_EQ(boxes.Records().size(), before);
        EXPECT_EQ(d.CurSel(IDC_CONFIG_LIST), 1);
        EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
        EXPECT_EQ(folder_->Read("current_config.txt"), wanted + "\nAutoScan=1\nEnum=0");
      } else {
        ASSERT_EQ(boxes.Records().size(), before + 1);
        EXPECT_EQ(boxes.Records().back().text, kNotFound);
        EXPECT_EQ(boxes.Records().back().caption, "QV47XX MP_TOOL");
        EXPECT_FALSE(d.Enabled(IDC_AUTO_LLF));
        EXPECT_FALSE(d.Enabled(IDC_ADVANCE));
      }
    }
  });
}

TEST_F(Scan13Test, BarCodeWithoutConfigurationsSaysSo) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  e13::g_ToolSettings13.BARCODEEN = 1;
  platform::ui::MessageBoxScript boxes;
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    static_cast<CComboBox*>(dlg.GetDlgItem(IDC_CONFIG_LIST))->ResetContent();
    ASSERT_TRUE(d.Type(IDC_LOT_NO, "QV4764_SLC_4G"));
    ASSERT_TRUE(d.Press(e13::IDC_LOAD_BARCODE_CONFIG));
    EXPECT_EQ(d.Text(IDC_LOT_NO), "");
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text,
              "\nNo Config File in the Specified folder, Please Check the ConfigPath in default.ini\n");
    EXPECT_FALSE(d.Enabled(IDC_AUTO_LLF));
    EXPECT_FALSE(d.Enabled(IDC_ADVANCE));
  });
}

// Selecting from the list writes name, Auto Scan and the enumeration flag, the last without a line
// end; the flag is what line 3 said at start ("Enum=1" exactly).
TEST_F(Scan13Test, SelectionWritesThreeLinesOfCurrentConfig) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  struct Case {
    std::string atStart;
    const char* line3;
  } cases[] = {
      {"QV4764_SLC_4G\nAutoScan=1\nEnum=1", "Enum=1"},
      {"QV4764_SLC_4G\r\nAutoScan=0\r\nEnum=1\r\n", "Enum=1"},
      {"QV4764_SLC_4G\nAutoScan=1\nEnum=1 ", "Enum=0"},
      {"QV4764_SLC_4G", "Enum=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atStart);
    folder_->Write("current_config.txt", c.atStart);
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(d.Enabled(IDC_CONFIG_LIST));
      EXPECT_FALSE(d.Enabled(e13::IDC_LOAD_BARCODE_CONFIG));
      const std::vector<std::string> titles = d.Items(IDC_CONFIG_LIST);
      ASSERT_FALSE(titles.empty());
      ASSERT_TRUE(d.Select(IDC_CONFIG_LIST, 0));
      EXPECT_EQ(folder_->Read("current_config.txt"), titles[0] + "\nAutoScan=1\n" + c.line3);
      EXPECT_TRUE(dlg.m_supportListLoaded.load());
    });
  }
}

// The error-code list and map come from ErrorCodes.txt in the working folder, whatever the language:
// every line but empty ones and those beginning with '/', the first selected; without the file, the
// one line that says so.
TEST_F(Scan13Test, TheErrorCodeListComesFromErrorCodesTxt) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  folder_->Write("ErrorCodes.txt", "// Error codes\r\n// code name: meaning\r\n00 PASS: passed\r\n\r\n"
                                   "10 WRITE_U_BLOCK_ERROR: block not written\r\n/ a note\r\n");
  folder_->Write("ErrorCodes-English.txt", "// other\r\n// other\r\n77 OTHER: not this file\r\n");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_EQ(d.Items(IDC_ERROR_CODES),
              (std::vector<std::string>{"00 PASS: passed", "10 WRITE_U_BLOCK_ERROR: block not written"}));
    EXPECT_EQ(d.Text(IDC_ERROR_CODES), "00 PASS: passed");
    EXPECT_EQ(dlg.m_errorCodeMap.count(10), 1u);
    EXPECT_EQ(dlg.m_errorCodeMap.count(77), 0u);
  });
  std::filesystem::remove(folder_->host() / "ErrorCodes.txt");
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_EQ(d.Items(IDC_ERROR_CODES), (std::vector<std::string>{"Load error code table fail"}));
    EXPECT_TRUE(dlg.m_errorCodeMap.empty());
  });
}

// Ctrl+F4, F6 and F7 pick erase modes; Erase Good has no key (Ctrl+F5 does nothing).
TEST_F(Scan13Test, AcceleratorsPickTheEraseModes) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  platform::ui::MessageBoxScript boxes({IDOK, IDOK, IDOK, IDOK});
  Run13([&](e13::TestProductionToolDlg&, TestDriver& d) {
    struct Case {
      UINT key;
      int checked;  // 0: the radio buttons stay as they were
    } cases[] = {{VK_F6, IDC_ERASE_ALL}, {VK_F4, IDC_ERASE_GOOD_MANUALLY}, {VK_F5, 0}, {VK_F7, IDC_ERASE_NONE}};
    int last = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.key);
      d.Key(c.key, true);
      TestDriver::Pump(20);
      const int now = c.checked != 0 ? c.checked : last;
      for (int id : {IDC_ERASE_ALL, IDC_ERASE_GOOD, IDC_ERASE_NONE, IDC_ERASE_GOOD_MANUALLY})
        EXPECT_EQ(d.Check(id) == BST_CHECKED, id == now) << id;
      last = now;
    }
  });
}

// The hidden check box 1158 and button 1007 have no action in edition 1.3: the language stays.
TEST_F(Scan13Test, HiddenButtonsOfEdition20DoNothing) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver&) {
    g_ToolSettings.languageOffset = 3000;
    dlg.CheckDlgButton(IDC_ENGLISH_UI, BST_CHECKED);
    for (int id : {IDC_ENGLISH_UI, IDC_TEST_CODE}) dlg.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    EXPECT_EQ(g_ToolSettings.languageOffset, 3000u);
    g_ToolSettings.languageOffset = 0;
  });
}

}  // namespace
