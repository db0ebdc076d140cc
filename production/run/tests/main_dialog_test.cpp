/*
 * Opens the production tool's main dialog in test runs and checks its layout, texts, lamps,
 * progress strips, button states and settings round trip against fixed tables. Fixture tests first
 * write default.ini and read it into the global settings, then open the dialog modally, and the
 * checks run in a callback while the dialog is on screen. The dialog, its scan thread and the
 * tests share process-wide globals such as g_ToolSettings, g_RunFlags and g_CurrentConfigName, so
 * the order matters: language and files first, then settings, then the dialog. Two plain tests
 * need no dialog and check resource ids and the error code line lookup.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/codepage.h"
#include "platform/win/registry.h"
#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "testing/production/run/dialog_access.h"
#include "production/run/res/resource.h"
#include "production/run/res/resources.h"
#include "production/run/res/string_table.h"
#include "production/run/tests/support/dialog_102_layout.h"
#include "testing/stepped_clock.h"
#include "testing/temp_folder/working_folder.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Gives each test a working folder, a scoped machine and helpers to prepare files before the
// dialog opens. Tests call Settings first and then Run, because the dialog takes its language,
// paths and start configuration from globals that Settings fills.
class ProductionToolDlgTest : public ::testing::Test {
 protected:
  // The folder is named after the running test and entered before anything is written. runFinished
  // is put back to 1 here because some tests set it to 0, and a fatal assertion in their body
  // would skip the line that restores it.
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_->Enter();
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_RunFlags.runFinished = 1;
  }
  // Dropping the folder here removes it before the fixture's members are destroyed, while scoped_
  // still exists.
  void TearDown() override { folder_.reset(); }

  // Copies the present facts and changes one field, so the other facts of the machine survive.
  // Call it before Settings: the language offset is already expected in g_ToolSettings once the
  // settings are read, before a dialog exists.
  void SetLanguage(LANGID id) {
    auto facts = scoped_.machine().facts();
    facts.systemLanguage = id;
    scoped_.machine().SetFacts(facts);
  }
  // default.ini, then the settings as InitInstance reads them.
  void Settings(const std::string& ini) {
    folder_->Write("default.ini", ini);
    // Starts from a fresh value, so a setting read by an earlier call in the same test cannot
    // linger when the new ini text leaves it out.
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
    // strncpy adds no terminator when the source fills its limit. Zeroing the buffer and copying
    // at most size - 1 characters keeps the last byte 0, so a longer path is cut short but still
    // ends.
    std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
  }
  // A configuration file written by the configuration writer.
  void MakeConfig(const std::string& name) {
    // Both paths point at the working folder, so the file lands where the dialog looks for
    // configurations. VID 13FE and PID 4100 are the values that tests later expect in the dialog's
    // fields.
    ConfigEnvironment env;
    env.configPath = folder_->windows();
    env.startDirectory = folder_->windows();
    PRODUCTION_CONFIG cfg;
    SetConfigDefaults(cfg, env);
    SetFixedText(cfg.VID, "13FE");
    SetFixedText(cfg.PID, "4100");
    // A fatal assertion leaves just this helper; the calling test goes on after it.
    ASSERT_TRUE(WriteConfigFile(cfg, name.c_str(), ConfigDialog::Main, env));
  }
  // Runs dialog 102 modally; `body` runs once it shows, then the dialog is cancelled.
  void Run(const std::function<void(TestProductionToolDlg&, TestDriver&)>& body) {
    // The callback is registered before DoModal, which blocks until the dialog ends. It may
    // capture dlg and body by reference because both outlive that call. A failed ASSERT inside
    // body returns from body alone, so EndDialog still runs and the test does not hang.
    TestProductionToolDlg dlg;
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      dlg.EndDialog(IDCANCEL);
    });
    // Another return value means that the dialog ended by some way other than the callback's
    // cancel.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }

  // default.ini that loads the configuration Alpha, whose settings password is 2468.
  void AdvanceSettings();

  // Declared before folder_, so it is constructed first and destroyed last.
  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
};

// Pins each resource name to its number. Later tests rely on this when they use bare numbers for
// the main dialog, such as 1042 for Advance, 1117 for the configuration list and 1152 for Scan.
TEST(ProductionToolResourceIds, NamesHoldTheDialogTablesIds) {
  const std::pair<int, int> ids[] = {
      {IDC_ADVANCE, 1042},
      {IDC_PORT_ROWS, 1261},
      {IDC_RESET_HUB, 1206},
      {IDC_STOP, 1010},
      {IDC_AUTO_LLF, 1023},
      {IDC_HOT_KEY_TEXT, 1355},
      {IDC_HOT_KEY_SPACE_TEXT, 1356},
      {IDC_TIME_GROUP, 1331},
      {IDC_START_TIME_TEXT, 1332},
      {IDC_END_TIME_TEXT, 1333},
      {IDC_TOTAL_TIME_TEXT, 1334},
      {IDC_START_TIME, 1140},
      {IDC_END_TIME, 1141},
      {IDC_TOTAL_TIME, 1142},
      {IDC_CONFIG_SELECTION_TEXT, 1335},
      {IDC_CONFIG_LIST, 1117},
      {IDC_BROWSE, 1430},
      {IDC_LOT_NO_TEXT, 1336},
      {IDC_LOT_NO, 1300},
      {IDC_OPERATOR_TEXT, 1337},
      {IDC_OPERATOR, 1301},
      {IDC_MACHINE_TEXT, 1338},
      {IDC_MACHINE, 1303},
      {IDC_TEST_TYPE_TEXT, 1339},
      {IDC_TEST_TYPE, 1302},
      {IDC_CONFIG_GROUP, 1341},
      {IDC_PROD_LINE_TEXT, 1342},
      {IDC_PROD_LINE, 1066},
      {IDC_SN_GEN_TEXT, 1343},
      {IDC_SN_GEN, 1068},
      {IDC_CURRENT_TEXT, 1344},
      {IDC_CURRENT, 1091},
      {IDC_MA_TEXT, 1394},
      {IDC_LED_TEXT, 1345},
      {IDC_LED, 1092},
      {IDC_HEX_TEXT, 1351},
      {IDC_VENDOR_TEXT, 1346},
      {IDC_VENDOR, 1071},
      {IDC_PRODUCT_TEXT, 1347},
      {IDC_PRODUCT, 1264},
      {IDC_SN_TEXT, 1348},
      {IDC_SN, 1072},
      {IDC_PASS_TEXT, 1349},
      {IDC_PASS, 1073},
      {IDC_FAIL_TEXT, 1350},
      {IDC_FAIL, 1090},
      {IDC_CARD_TYPE, 1096},
      {IDC_MAX_PROD_COUNT_TEXT, 1352},
      {IDC_MAX_PROD_COUNT, 1094},
      {IDC_VID_TEXT, 1353},
      {IDC_VID, 1069},
      {IDC_PID_TEXT, 1354},
      {IDC_PID, 1070},
      {IDC_SCAN_SUMMARY, 1002},
      {IDC_ERROR_CODE_TEXT, 1340},
      {IDC_ERROR_CODES, 1093},
      {IDC_SCAN, 1152},
      {IDC_AUTO_SCAN, 1123},
      {IDC_ERASE_GOOD, 1234},
      {IDC_ERASE_ALL, 1235},
      {IDC_ERASE_NONE, 1236},
      {IDC_ERASE_GOOD_MANUALLY, 1263},
      {IDC_CONNECTION, 1265},
      {IDC_TEST_CODE, 1007},
      {IDC_RW_TEST, 1008},
      {IDC_AUTO_RW, 1012},
      {IDC_LLF, 1024},
      {IDC_TEST, 1026},
      {IDC_LED_OFF, 1101},
      {IDC_BUTTON2, 1244},
      {IDC_ENGLISH_UI, 1158},
      {IDC_SINGLE_EDIT, 1011},
      {IDC_STATUS_PROGRESS, 1000},
      {IDC_STATUS_TEXT1, 1001},
      {IDC_STATUS_TEXT2, 1003},
      {IDC_STATUS_TEXT3, 1004},
      {IDC_STATUS_STEP, 1005},
      {IDC_STATUS_TEXT5, 1009},
      {IDC_STATUS_TEXT6, 1027},
      {IDC_RESCAN, 1006},
      {IDC_UNUSED_COMMAND, 1306},
      {static_cast<int>(IDD_PRODUCTION_TOOL), 102},
      {static_cast<int>(IDR_MAINFRAME), 128},
      {static_cast<int>(IDR_ACCELERATORS), 151},
  };
  for (const auto& [name, id] : ids) EXPECT_EQ(name, id);
  // Port n: tile picture, lamp, percentage label, information field.
  const int tiles[16][4] = {
      {1050, 1052, 1357, 1124}, {1051, 1054, 1358, 1125}, {1057, 1053, 1359, 1126}, {1058, 1055, 1360, 1127},
      {1059, 1056, 1361, 1128}, {1061, 1060, 1362, 1129}, {1063, 1062, 1363, 1130}, {1065, 1064, 1364, 1131},
      {1074, 1075, 1365, 1132}, {1080, 1076, 1366, 1133}, {1081, 1077, 1367, 1134}, {1082, 1078, 1368, 1135},
      {1083, 1079, 1369, 1136}, {1085, 1084, 1370, 1137}, {1087, 1086, 1371, 1138}, {1089, 1088, 1372, 1139}};
  // Ports count from 1 while the table's rows count from 0: port 9 is compared with tiles[8], that
  // is 1074, 1075, 1365 and 1132. The table has 16 rows, so kToolPortCount must not exceed 16.
  for (int port = 1; port <= kToolPortCount; ++port) {
    SCOPED_TRACE(port);
    const int* want = tiles[port - 1];
    EXPECT_EQ(kPortTileIds[port].tile, want[0]);
    EXPECT_EQ(kPortTileIds[port].lamp, want[1]);
    EXPECT_EQ(kPortTileIds[port].label, want[2]);
    EXPECT_EQ(kPortTileIds[port].field, want[3]);
  }
}

// Compares the controls with the layout tables in dialog102, both the visible ones and those that
// must exist but start hidden. Existence is asserted before the geometry is asked for, so a
// missing control ends the checks instead of giving meaningless numbers.
TEST_F(ProductionToolDlgTest, EveryControlSitsWhereTheDialogTableSaysAndTheHiddenOnesStayHidden) {
  Settings("");
  Run([&](TestProductionToolDlg&, TestDriver& d) {
    for (const auto& p : dialog102::VisiblePlaces()) {
      ASSERT_NE(d.Control(p.id), nullptr) << p.id;
      EXPECT_TRUE(dialog102::SitsAt(p, d.Geometry(p.id)));
      EXPECT_TRUE(d.Visible(p.id)) << p.id;
    }
    const auto units = dialog102::Units();
    // The tables hold sizes in dialog units, which depend on the dialog font, so they are
    // converted with the same units before being compared with pixels.
    const CRect labelSize =
        platform::ui::DialogUnitsToPixels(RECT{0, 0, dialog102::kPercentLabelCx, dialog102::kPercentLabelCy}, units);
    for (const auto& l : dialog102::PercentLabels()) {
      SCOPED_TRACE(l.id);
      ASSERT_NE(d.Control(l.id), nullptr);
      const CRect got = d.Geometry(l.id);
      EXPECT_TRUE(dialog102::SitsAt({l.id, {0, 600}, l.y, 0, 0}, got));
      // One pixel of play absorbs the rounding in the conversion from dialog units.
      EXPECT_NEAR(got.Width(), labelSize.Width(), 1);
      EXPECT_NEAR(got.Height(), labelSize.Height(), 1);
      EXPECT_FALSE(d.Visible(l.id));
    }
    const CRect fieldSize = platform::ui::DialogUnitsToPixels(RECT{0, 0, 56, 57}, units);
    // An information field covers its port's tile: both share the top left corner. It must start
    // hidden, or the tile beneath would be covered.
    for (const auto& [field, tile] : dialog102::kInfoFields) {
      SCOPED_TRACE(field);
      ASSERT_NE(d.Control(field), nullptr);
      EXPECT_EQ(d.Geometry(field).left, d.Geometry(tile).left) << "over its tile";
      EXPECT_EQ(d.Geometry(field).top, d.Geometry(tile).top) << "over its tile";
      EXPECT_NEAR(d.Geometry(field).Width(), fieldSize.Width(), 1);
      EXPECT_NEAR(d.Geometry(field).Height(), fieldSize.Height(), 1);
      EXPECT_FALSE(d.Visible(field));
    }
    for (int id : dialog102::HiddenControls()) {
      ASSERT_NE(d.Control(id), nullptr) << id;
      EXPECT_FALSE(d.Visible(id)) << id;
    }
  });
}

TEST_F(ProductionToolDlgTest, StartsIdleWithEnglishTextsAndNoConfiguration) {
  Settings("");
  // Two configurations, written out of alphabetical order, and two decoys: a file with another
  // extension and, below, a directory whose name ends in .cfg. The list must show Alpha and Beta
  // alone, without extension.
  folder_->Write("Beta.cfg", "");
  folder_->Write("Alpha.cfg", "");
  folder_->Write("notes.txt", "");
  std::filesystem::create_directory(folder_->host() / "Folder.cfg");
  // The state at the start, before the scan thread's first pass: machine time stands still, so the
  // pass's pause does not end while a loaded host is slow to make the checks.
  qvtest::SteppedClock held(scoped_.machine().clock());
  scoped_.machine().clock().SetSleepsAdvance(false);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    for (int id : {IDC_SCAN, IDC_AUTO_LLF, IDC_ADVANCE, IDC_TEST_CODE, IDC_RW_TEST, IDC_STOP, IDC_LLF})
      EXPECT_FALSE(d.Enabled(id)) << id;
    for (int id : {1, IDC_PORT_ROWS, IDC_RESET_HUB}) EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_EQ(d.Check(IDC_ERASE_NONE), BST_CHECKED);
    EXPECT_EQ(d.Text(IDC_SINGLE_EDIT), "0");
    EXPECT_EQ(d.Root()->GetSafeHwnd(), dlg.GetSafeHwnd());
    CString caption;
    dlg.GetWindowText(caption);
    EXPECT_EQ(caption.str(), "QV47XX_MRX");
    auto items = d.Items(IDC_CONFIG_LIST);
    // Sorting makes the check independent of the order in which the list holds the names.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"Alpha", "Beta"}));
    // The ini text is empty, so no setting asks for a start configuration: nothing is selected,
    // the current name stays empty, and Scan and Auto-LLF were found disabled above.
    EXPECT_EQ(d.CurSel(IDC_CONFIG_LIST), -1);
    EXPECT_TRUE(g_CurrentConfigName.IsEmpty());
    EXPECT_EQ(g_pMainDlg, &dlg);
    EXPECT_EQ(dlg.m_errorCodeFile.str(), folder_->windows() + "\\ErrorCodes-English.txt");
    const std::pair<int, const char*> texts[] = {
        {IDC_TIME_GROUP, "Time"},
        {IDC_START_TIME_TEXT, "Start Time"},
        {IDC_CONFIG_SELECTION_TEXT, "Configuration Selection"},
        {IDC_ERROR_CODE_TEXT, "Error Code Description ==>"},
        {IDC_PROD_LINE_TEXT, "Prod. Line"},
        {IDC_HEX_TEXT, "(Hex)"},
        {IDC_MAX_PROD_COUNT_TEXT, "Max Prod.Count"},
        {IDC_RESET_HUB, "Reset Hub"},
        {IDC_AUTO_LLF, "Auto-LLF"},
        {1, "Exit"},
        {IDC_ADVANCE, "Advance"},
        {IDC_PORT_ROWS, "8/16 Ports"},
        {IDC_HOT_KEY_SPACE_TEXT, "Space -> Auto-LLF"},
        {IDC_BROWSE, "DIR Brower"},
        {IDC_MA_TEXT, "mA"},
        {IDC_ENGLISH_UI, "English UI"},
        {IDC_SN_TEXT, "S/N"},
    };
    for (const auto& [id, text] : texts) EXPECT_EQ(d.Text(id), text) << id;
    for (int port = 1; port <= kToolPortCount; ++port) {
      EXPECT_FALSE(d.Visible(kPortTileIds[port].field)) << port;
      EXPECT_FALSE(d.Visible(kPortTileIds[port].label)) << port;
      EXPECT_TRUE(d.Visible(kPortTileIds[port].lamp)) << port;
      EXPECT_EQ(dlg.LampIndex(port), kLampReady) << port;
    }
    // Runs over the port records from index 0, whereas the lamps and tiles above are addressed by
    // port numbers from 1.
    for (int i = 0; i < kPortRecordCount; ++i) {
      EXPECT_EQ(dlg.m_ports[i].hDevice, INVALID_HANDLE_VALUE);
      EXPECT_EQ(dlg.m_ports[i].szDevicePath[0], '\0');
      EXPECT_EQ(dlg.m_ledState[i], 1);
    }
  });
}

// The labels take the string of id language offset + base id. Other languages are checked with
// marker strings put in place of the tool's own, which are restored afterwards.
TEST_F(ProductionToolDlgTest, EveryLabelShowsTheStringOfItsIdInTheLanguage) {
  Settings("");
  Run([&](TestProductionToolDlg&, TestDriver& d) {
    for (const auto& l : dialog102::kLabelTexts) EXPECT_EQ(d.Text(l.control), l.english) << l.control;
  });

  // Restores the tool's strings from a destructor, so they return even when a fatal assertion
  // leaves the test early. Later tests in the same process read the same string registry.
  struct RestoreStrings {
    ~RestoreStrings() {
      std::vector<platform::ui::StringResource> own;
      for (int i = 0; i < kProductionStringCount; ++i)
        own.push_back({kProductionStrings[i].id, kProductionStrings[i].text});
      platform::ui::RegisterStrings(own);
    }
  } restore;
  // The second number is added to a label's base id. With offset 3000, a label of base id 40 would
  // look up string 3040 and has to show the marker L3040.
  const std::pair<LANGID, UINT> languages[] = {{1028, 3000}, {2052, 6000}};
  for (const auto& [language, offset] : languages) {
    SCOPED_TRACE(offset);
    std::vector<std::string> markers;
    for (const auto& l : dialog102::kLabelTexts) markers.push_back("L" + std::to_string(offset + l.baseId));
    std::vector<platform::ui::StringResource> table;
    // The pointers are taken only after markers is complete. Adding to the vector while collecting
    // them could move the strings and leave dangling c_str() pointers. markers also outlives the
    // Run below, so the texts stay valid while the dialog is open.
    for (std::size_t i = 0; i < markers.size(); ++i)
      table.push_back({offset + dialog102::kLabelTexts[i].baseId, markers[i].c_str()});
    platform::ui::RegisterStrings(table);
    SetLanguage(language);
    // The switch is needed beside the system language: with MULTILANGUAGE=0 the offset stays 0 and
    // the English strings are used, as the last row of the next test shows.
    Settings("[MultiLanguage]\r\nMULTILANGUAGE=1\r\n");
    Run([&](TestProductionToolDlg&, TestDriver& d) {
      for (std::size_t i = 0; i < markers.size(); ++i)
        EXPECT_EQ(d.Text(dialog102::kLabelTexts[i].control), markers[i]) << dialog102::kLabelTexts[i].control;
    });
  }
}

// One system language with the MULTILANGUAGE switch, and what the dialog must make of the pair.
struct LanguageCase {
  LANGID language;
  int multiLanguage;
  DWORD offset;
  // Code page in which the dialog's texts are encoded; the test converts from it to UTF-8 before
  // comparing.
  UINT codePage;
  const char* time;  // UTF-8 text of "Time"
  const char* errorFile;
  // Resource id of the ready lamp in the lamp set that belongs to the offset.
  UINT readyLamp;
};

TEST_F(ProductionToolDlgTest, TextsLampsAndErrorFileFollowTheLanguage) {
  // The last two rows share language 2052 and differ in the switch. With 1 the offset is 6000 and
  // the texts are Chinese; with 0 it is 0, with English text, the English error file and lamp 147,
  // although the code page remains 936.
  const LanguageCase cases[] = {
      {1033, 1, 0, 1252, "Time", "\\ErrorCodes-English.txt", 147},
      {1028, 1, 3000, 950, "時間", "\\ErrorCodes-TW.txt", 215},
      {2052, 1, 6000, 936, "时间", "\\ErrorCodes-PRC.txt", 224},
      {2052, 0, 0, 936, "Time", "\\ErrorCodes-English.txt", 147},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + "/" + std::to_string(c.multiLanguage));
    SetLanguage(c.language);
    Settings("[MultiLanguage]\r\nMULTILANGUAGE=" + std::to_string(c.multiLanguage) + "\r\n");
    ASSERT_EQ(g_ToolSettings.languageOffset, c.offset);
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      EXPECT_EQ(platform::ui::AnsiToUtf8(d.Text(IDC_TIME_GROUP), c.codePage), c.time);
      EXPECT_FALSE(d.Text(IDC_AUTO_LLF).empty());
      EXPECT_EQ(dlg.m_errorCodeFile.str(), folder_->windows() + c.errorFile);
      // The offset picks a row in the lamp table and kLampReady the column. The id is checked
      // through the table, the bitmap that the dialog loaded through its size.
      const int set = LampSetOf(c.offset);
      EXPECT_EQ(kLampBitmapIds[set][kLampReady], c.readyLamp);
      CBitmap expected;
      ASSERT_TRUE(expected.LoadBitmap(c.readyLamp));
      BITMAP a{};
      BITMAP b{};
      dlg.m_lampBitmaps[kLampReady].GetBitmap(&a);
      expected.GetBitmap(&b);
      EXPECT_EQ(a.bmWidth, 96);
      EXPECT_EQ(a.bmHeight, 32);
      EXPECT_EQ(a.bmWidth, b.bmWidth);
    });
  }
}

// Combines an ini text with the content of current_config.txt and states what the dialog has
// selected and loaded once it shows.
struct ConfigCase {
  const char* what;
  const char* ini;
  const char* currentConfig;  // nullptr: no current_config.txt
  int selected;               // index in the sorted list {"Alpha", "Beta"}, -1 none
  // Expected g_CurrentConfigName, which can differ from the selected list text.
  const char* name;
  // Whether Scan and Auto-LLF are enabled, which here goes together with a configuration that was
  // really loaded.
  bool enabled;
};

TEST_F(ProductionToolDlgTest, CurrentConfigurationIsSelectedAndLoadedOnlyWhenEnabled) {
  // Any one of three settings turns on the start configuration. The name matches regardless of
  // case, but g_CurrentConfigName keeps the spelling of the file, so "beta" selects Beta and stays
  // "beta". "Alp" selects Alpha in the list by its prefix, yet no configuration of that name
  // exists, so the buttons stay disabled.
  const ConfigCase cases[] = {
      {"neither setting", "", "Alpha\r\n", -1, "", false},
      {"DefaultConfigEn", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Alpha\r\n", 0, "Alpha", true},
      {"ScanDefault", "[OTHERS]\r\nScanDefault=1\r\n", "Beta", 1, "Beta", true},
      {"MIXEDFLASH, other case", "[OTHERS]\r\nMIXEDFLASH=1\r\n", "beta\r\n", 1, "beta", true},
      {"not in the folder", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Gamma\r\n", -1, "", false},
      {"only a prefix", "[OTHERS]\r\nDefaultConfigEn=1\r\n", "Alp\r\n", 0, "Alp", false},
      {"no file", "[OTHERS]\r\nDefaultConfigEn=1\r\n", nullptr, -1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case wrote; removing a file that does not exist is no error.
    // Without this the "no file" case would find the name left by the case before it.
    std::filesystem::remove(folder_->host() / "current_config.txt");
    if (c.currentConfig) folder_->Write("current_config.txt", c.currentConfig);
    // Written anew for each case, so the counters start at 12 and 3 whatever the previous dialog
    // did to the file.
    folder_->Write("information.ini", "[Serial No]\r\nSNStart=000000000000000000000123\r\n"
                                      "[Test Result]\r\nPassNum=12\r\nFailNum=3\r\n");
    Settings(c.ini);
    MakeConfig("Alpha");
    MakeConfig("Beta");
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      const auto items = d.Items(IDC_CONFIG_LIST);
      const int sel = d.CurSel(IDC_CONFIG_LIST);
      if (c.selected < 0) {
        EXPECT_EQ(sel, -1);
      } else {
        ASSERT_GE(sel, 0);
        // The selection is an index into the list's own order, so it is turned into a name before
        // the comparison.
        EXPECT_EQ(items[static_cast<std::size_t>(sel)], c.selected == 0 ? "Alpha" : "Beta");
      }
      EXPECT_EQ(g_CurrentConfigName.str(), c.name);
      EXPECT_EQ(d.Enabled(IDC_SCAN), c.enabled);
      EXPECT_EQ(d.Enabled(IDC_AUTO_LLF), c.enabled);
      // The fields show two sources together: VID and PID come from the configuration that
      // MakeConfig wrote, the pass and fail counts from information.ini.
      if (c.enabled) {
        EXPECT_EQ(d.Text(IDC_VID), "13FE");
        EXPECT_EQ(d.Text(IDC_PID), "4100");
        EXPECT_EQ(d.Text(IDC_PASS), "12");
        EXPECT_EQ(d.Text(IDC_FAIL), "3");
        // Loading also hands the configuration's 512 bytes of flash parameters to the port
        // records; port 1 stands as the sample.
        EXPECT_EQ(0, std::memcmp(dlg.m_ports[1].FlashParamBlock, dlg.m_config.FLASH_PARA, 512));
      }
    });
  }
}

TEST_F(ProductionToolDlgTest, IniConfigurationIsConvertedButTheToolsOwnFilesStay) {
  Settings("");
  // On a file system that tells upper from lower case this is a second file beside the default.ini
  // that Settings wrote. Neither spelling may be listed or converted.
  folder_->Write("Default.ini", "[OTHERS]\r\n");
  Run([&](TestProductionToolDlg&, TestDriver& d) { EXPECT_TRUE(d.Items(IDC_CONFIG_LIST).empty()); });
  EXPECT_TRUE(std::filesystem::exists(folder_->host() / "Default.ini"));
  EXPECT_TRUE(std::filesystem::exists(folder_->host() / "default.ini"));

  // Once the settings are read, a configuration kept as .ini becomes a .cfg.
  std::filesystem::remove(folder_->host() / "Default.ini");
  // The settings already sit in g_ToolSettings and Settings is not called again, so the next
  // dialog runs without the file.
  std::filesystem::remove(folder_->host() / "default.ini");
  folder_->Write("Product7.ini", "[TAGNAME_VID]\r\n1234\r\n");
  Run([&](TestProductionToolDlg&, TestDriver& d) {
    EXPECT_EQ(d.Items(IDC_CONFIG_LIST), std::vector<std::string>{"Product7"});
  });
  // The old file must be gone and the new one must hold the same bytes: the conversion changes the
  // name, not the content.
  EXPECT_FALSE(std::filesystem::exists(folder_->host() / "Product7.ini"));
  EXPECT_EQ(folder_->Read("Product7.cfg"), "[TAGNAME_VID]\r\n1234\r\n");
}

TEST_F(ProductionToolDlgTest, SetPortLampShowsEachChangeOnceAndOnlyOnToolPorts) {
  Settings("");
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // Compares bitmap handles rather than pixels: a control shows a lamp when it holds the very
    // handle that the dialog keeps in m_lampBitmaps.
    auto lampOf = [&](int port) {
      return static_cast<CStatic*>(d.Control(kPortTileIds[port].lamp))->GetBitmap();
    };
    auto image = [&](int index) { return static_cast<HBITMAP>(dlg.m_lampBitmaps[index].GetSafeHandle()); };
    for (int port = 1; port <= kToolPortCount; ++port) {
      EXPECT_EQ(lampOf(port), image(kLampReady)) << port;
      EXPECT_EQ(static_cast<CStatic*>(d.Control(kPortTileIds[port].tile))->GetBitmap(), image(kLampTile)) << port;
    }
    dlg.SetPortLamp(3, kLampPass);
    EXPECT_EQ(lampOf(3), image(kLampPass));
    EXPECT_EQ(dlg.LampIndex(3), kLampPass);
    // The same index again leaves the control alone.
    static_cast<CStatic*>(d.Control(kPortTileIds[3].lamp))->SetBitmap(image(kLampFail));
    // The fail picture was put into the control behind the dialog's back, while the dialog still
    // remembers kLampPass for port 3. Asking for pass again is therefore no change, and the
    // foreign picture has to stay.
    dlg.SetPortLamp(3, kLampPass);
    EXPECT_EQ(lampOf(3), image(kLampFail));
    // A different index is a real change and replaces the picture again.
    dlg.SetPortLamp(3, kLampRunning);
    EXPECT_EQ(lampOf(3), image(kLampRunning));
    // Ports outside 1 to 16 are ignored, and so is lamp index 10 on the valid port 4. The loop
    // below then finds the ready lamp on the ports other than 3, which shows that no call spilled
    // over.
    for (int bad : {0, 17, -1}) dlg.SetPortLamp(bad, kLampFail);
    dlg.SetPortLamp(4, 10);
    EXPECT_EQ(dlg.LampIndex(4), kLampReady);
    for (int port = 1; port <= kToolPortCount; ++port)
      if (port != 3) {
        EXPECT_EQ(lampOf(port), image(kLampReady)) << port;
      }
  });
}

struct ProgressCase {
  int runFinished;
  int errorCode;
  bool drawn;
};

// The thresholds leave room for small colour differences in the grabbed picture instead of asking
// for pure values.
bool IsRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool IsBlack(QRgb p) { return qRed(p) < 20 && qGreen(p) < 20 && qBlue(p) < 20; }

TEST_F(ProductionToolDlgTest, ProgressIsDrawnOnlyDuringARunOnAPortWithoutError) {
  Settings("");
  // Drawing needs both conditions: runFinished 0 and error code 0. The first row fails on the run,
  // the third on the error code, and only the middle one draws.
  const ProgressCase cases[] = {{1, 0, false}, {0, 0, true}, {0, 25, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.runFinished) + "/" + std::to_string(c.errorCode));
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      g_RunFlags.runFinished = c.runFinished;
      dlg.m_ports[2].nErrorCode = c.errorCode;
      // Percentage labels start hidden, so the label is shown before the drawing call.
      d.Control(kPortTileIds[2].label)->ShowWindow(SW_SHOW);
      dlg.DrawPortProgress(2, 50, RGB(255, 0, 0));
      EXPECT_EQ(d.Text(kPortTileIds[2].label), c.drawn ? "50%" : "");

      const std::string png = (folder_->host() / "grab.png").string();
      ASSERT_TRUE(d.Grab(png));
      QImage grab(QString::fromStdString(png));
      ASSERT_FALSE(grab.isNull());
      CRect tile = d.Geometry(kPortTileIds[2].tile);
      // A row 11 pixels above the tile's lower edge, which crosses the progress strip.
      const int y = tile.bottom - 11;
      // At 50 percent the strip ends near the middle. On a tile 100 pixels wide the first sample
      // lies at 20, inside the filled half, and the second at 80, which must not be red in any
      // case.
      EXPECT_EQ(IsRed(grab.pixel(tile.left + tile.Width() / 5, y)), c.drawn);
      EXPECT_FALSE(IsRed(grab.pixel(tile.left + tile.Width() * 4 / 5, y)));
      // Back to the idle value before the dialog closes, because the flag is global and outlives
      // it.
      g_RunFlags.runFinished = 1;
    });
  }
}

TEST_F(ProductionToolDlgTest, TestButtonDrawsPortOneAndClearPortProgressBlackensTheStrip) {
  Settings("");
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    g_RunFlags.runFinished = 0;
    // Shown and enabled first, so the press does not depend on the state in which the dialog
    // starts this button.
    d.Control(IDC_TEST)->ShowWindow(SW_SHOW);
    d.Control(IDC_TEST)->EnableWindow(TRUE);
    ASSERT_TRUE(d.Press(IDC_TEST));
    EXPECT_EQ(d.Text(kPortTileIds[1].label), "50%");
    dlg.ClearPortProgress(5);
    const std::string png = (folder_->host() / "grab.png").string();
    ASSERT_TRUE(d.Grab(png));
    QImage grab(QString::fromStdString(png));
    CRect tile = d.Geometry(kPortTileIds[5].tile);
    CRect client;
    d.Control(kPortTileIds[5].tile)->GetClientRect(&client);
    // The grabbed picture is addressed by the tile's outer rectangle, while the strip lies in its
    // client area. Half the width difference is the frame: an outer width of 104 and a client
    // width of 100 give 2. The frame is taken as equal on all sides, so bottom is the lower edge
    // of the client area.
    const int border = (tile.Width() - client.Width()) / 2;
    const int bottom = tile.top + border + client.Height();
    // Samples 3 pixels above that edge: 10 from the left and 8 from the right must be black, while
    // 2 from the left must not, since clearing spares the first 6 pixels.
    EXPECT_TRUE(IsBlack(grab.pixel(tile.left + border + 10, bottom - 3)));
    EXPECT_TRUE(IsBlack(grab.pixel(tile.left + border + client.Width() - 8, bottom - 3)));
    EXPECT_FALSE(IsBlack(grab.pixel(tile.left + border + 2, bottom - 3))) << "6 pixels stay on the left";
    g_RunFlags.runFinished = 1;
  });
}

// A value given to EnableRunControls together with the handler's lock bit, and the button states
// that must follow.
struct ControlStateCase {
  int state;
  BYTE handlerBits;
  bool runControls;  // IDC_SCAN_SUMMARY, IDC_SINGLE_EDIT, IDC_SCAN, IDC_TEST_CODE, IDC_RW_TEST, IDC_AUTO_RW, IDC_LLF,
                     // IDC_AUTO_LLF, IDC_RESET_HUB and the lamps
  bool advance;
};

TEST_F(ProductionToolDlgTest, EnableRunControlsFollowsTheRunAndTheHandlerLock) {
  Settings("[OTHERS]\r\nScanDefault=1\r\n");
  // State 1 disables and state 2 enables the run controls, whatever the lock says. Advance also
  // needs the lock to be off, so {2, 1} enables the run controls but not Advance.
  const ControlStateCase cases[] = {
      {1, 0, false, false},
      {2, 0, true, true},
      {1, 1, false, false},
      {2, 1, true, false},
  };
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    EXPECT_TRUE(d.Enabled(IDC_ADVANCE)) << "ScanDefault enables Advance at start";
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.state) + "/" + std::to_string(c.handlerBits));
      if (c.handlerBits & kHandlerLocked)
        SetHandlerFlags(kHandlerLocked);
      else
        ClearHandlerFlags(kHandlerLocked);
      dlg.EnableRunControls(c.state);
      for (int id : {IDC_SCAN_SUMMARY, IDC_SINGLE_EDIT, IDC_SCAN, IDC_TEST_CODE, IDC_RW_TEST, IDC_AUTO_RW, IDC_LLF,
                     IDC_AUTO_LLF, IDC_RESET_HUB})
        EXPECT_EQ(d.Enabled(id), c.runControls) << id;
      for (int port = 1; port <= kToolPortCount; ++port) EXPECT_EQ(d.Enabled(kPortTileIds[port].lamp), c.runControls);
      EXPECT_EQ(d.Enabled(IDC_ADVANCE), c.advance);
    }
    // The last case leaves the lock bit set. Clearing it first proves that LockControls sets it by
    // itself.
    ClearHandlerFlags(kHandlerLocked);
    dlg.LockControls();
    for (int id : {1, IDC_ADVANCE, IDC_RESET_HUB, IDC_AUTO_LLF, IDC_STOP, IDC_PORT_ROWS})
      EXPECT_FALSE(d.Enabled(id)) << id;
    // The handler answers LOCK from the same state the dialog sets.
    EXPECT_EQ(HandlerFlags() & kHandlerLocked, kHandlerLocked);
    // Unlocking must undo both halves, the buttons and the shared flag, or the handler would go on
    // reporting a lock.
    dlg.UnlockControls();
    for (int id : {1, IDC_ADVANCE, IDC_RESET_HUB, IDC_AUTO_LLF, IDC_STOP, IDC_PORT_ROWS})
      EXPECT_TRUE(d.Enabled(id)) << id;
    EXPECT_EQ(HandlerFlags() & kHandlerLocked, 0);
  });
}

TEST_F(ProductionToolDlgTest, WindowStartsWithOneRowOfPortsAndTogglesTheSecond) {
  Settings("");
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    CRect start;
    dlg.GetWindowRect(&start);
    CRect tile9 = d.Geometry(kPortTileIds[9].tile);
    CRect client;
    dlg.GetClientRect(&client);
    // Port 9 is the first tile of the second row; its lower edge lies below the client area, so
    // the row is cut off.
    EXPECT_LT(client.bottom, tile9.bottom) << "the lower row is cut off at start";
    ASSERT_TRUE(d.Press(IDC_PORT_ROWS));
    CRect taller;
    dlg.GetWindowRect(&taller);
    // The button changes the height alone, by 170 pixels. The left and top edges and the width
    // must stay, so the window does not jump on the screen.
    EXPECT_EQ(taller.Height(), start.Height() + 170);
    EXPECT_EQ(taller.Width(), start.Width());
    EXPECT_EQ(taller.left, start.left);
    EXPECT_EQ(taller.top, start.top);
    dlg.GetClientRect(&client);
    // Port 16 is the last one, so once its lamp fits, the whole second row is in view.
    EXPECT_GE(client.bottom, d.Geometry(kPortTileIds[16].lamp).bottom);
    ASSERT_TRUE(d.Press(IDC_PORT_ROWS));
    CRect again;
    dlg.GetWindowRect(&again);
    // A second press must return to the exact start height; otherwise repeated presses would let
    // the window grow or shrink.
    EXPECT_EQ(again.Height(), start.Height());
  });
}

TEST_F(ProductionToolDlgTest, StatusAreaStaysUntouchedUntilActiveThenShowsEachCode) {
  Settings("");
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // The order of these ids is the order of the texts in each Case below.
    const int ids[] = {IDC_STATUS_TEXT1, IDC_STATUS_TEXT2, IDC_STATUS_TEXT3,
                       IDC_STATUS_STEP,  IDC_STATUS_TEXT5, IDC_STATUS_TEXT6};
    auto texts = [&] {
      std::vector<std::string> t;
      for (int id : ids) t.push_back(d.Text(id));
      return t;
    };
    using Texts = std::vector<std::string>;
    auto* bar = static_cast<CProgressCtrl*>(dlg.GetDlgItem(IDC_STATUS_PROGRESS));
    ASSERT_NE(bar, nullptr);
    // A position other than 0 serves as a marker: it shows below that the inactive call leaves the
    // bar alone and, later, that an active call resets it.
    bar->SetPos(40);
    dlg.ShowStatusText(3);
    EXPECT_EQ(texts(), Texts(6, "")) << "inactive in this edition";
    EXPECT_EQ(bar->GetPos(), 40);

    dlg.m_statusAreaActive = true;
    const std::string e3 = "Error - 3";
    const std::string u = "unknown";
    // The rows build on each other, since the dialog is not reset between them. Code 3 writes its
    // error to five fields and skips IDC_STATUS_TEXT5; 16, 27 and 31 then replace just the step
    // text, so "Error - 3" remains elsewhere. Code 0 empties the six fields, and 6, 32 and -1 put
    // "unknown" into all of them. Reordering rows changes the expected texts.
    struct Case {
      int code;
      Texts want;  // IDC_STATUS_TEXT1, IDC_STATUS_TEXT2, IDC_STATUS_TEXT3, IDC_STATUS_STEP, IDC_STATUS_TEXT5,
                   // IDC_STATUS_TEXT6 after the call
    } cases[] = {
        {3, {e3, e3, e3, e3, "", e3}},
        {16, {e3, e3, e3, "start LLF...", "", e3}},
        {27, {e3, e3, e3, "Update U block fail", "", e3}},
        {31, {e3, e3, e3, "copy cdrom image...", "", e3}},
        {0, Texts(6, "")},
        {6, Texts(6, u)},
        {32, Texts(6, u)},
        {-1, Texts(6, u)},
        {0, Texts(6, "")},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.code);
      bar->SetPos(40);
      dlg.ShowStatusText(static_cast<int8_t>(c.code));
      EXPECT_EQ(texts(), c.want);
      EXPECT_EQ(bar->GetPos(), 0);
    }
  });
}

TEST_F(ProductionToolDlgTest, TestPatternComesFromTheRuntimeGeneratorSeededWithFive) {
  Settings("");
  Run([&](TestProductionToolDlg&, TestDriver&) {
    ASSERT_NE(g_TestPattern, nullptr);
    // Recomputes the C runtime's rand() sequence of Windows by hand, so the expectation does not
    // depend on the host's own generator. The unsigned arithmetic wraps at 32 bits by design.
    // First step: 5 * 214013 + 2531011 = 3601076, shifted right by 16 gives 54, which is the first
    // byte.
    unsigned state = 5;
    for (std::size_t i = 0; i < kTestPatternSize; ++i) {
      state = state * 214013u + 2531011u;
      const BYTE want = static_cast<BYTE>((state >> 16) & 0x7FFF & 0xFF);
      // Stops at the first difference, because after one wrong step the remaining bytes would
      // flood the log.
      if (g_TestPattern[i] != want) {
        ADD_FAILURE() << "byte " << i;
        break;
      }
    }
  });
  // Checked after Run, whose local dialog object is destroyed by then.
  EXPECT_EQ(g_TestPattern, nullptr) << "freed with the dialog";
}

// Does not use Run, because Run ends the dialog itself and would hide a cancel command that has no
// effect.
TEST_F(ProductionToolDlgTest, CancelEndsTheDialog) {
  Settings("");
  TestProductionToolDlg dlg;
  // The command is posted, not sent, so the dialog's own message loop picks it up after this
  // callback has returned.
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    ::PostMessage(shown->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(ProductionToolDlgTest, ComputerNameComesFromTheRegistryWhenItIsThere) {
  Settings("");
  // With no name in the registry the dialog falls back to "666".
  Run([&](TestProductionToolDlg& dlg, TestDriver&) { EXPECT_EQ(dlg.m_computerName.str(), "666"); });

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\ControlSet001\\Control\\ComputerName\\ComputerName", 0,
                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char name[] = "LINE07-STATION";
  // sizeof counts the terminating zero, which a REG_SZ value is expected to include in its length.
  ASSERT_EQ(RegSetValueEx(key, "ComputerName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // A new dialog object reads the name again, so the value written above replaces the fallback.
  Run([&](TestProductionToolDlg& dlg, TestDriver&) { EXPECT_EQ(dlg.m_computerName.str(), "LINE07-STATION"); });
}

struct VersionCase {
  DWORD platformId, major, minor;
  int code;
};

// Checks the pure mapping first and then the dialog, which must store the same code in its member,
// in the global and in the device settings.
TEST_F(ProductionToolDlgTest, WindowsVersionCode) {
  // A code other than 0 needs platform 2, major 5 and minor 0 or 1: 5.0 gives 1 and 5.1 gives 2.
  // Version 5.2, major 6 and platform 1 all give 0.
  const VersionCase cases[] = {{2, 5, 0, 1}, {2, 5, 1, 2}, {2, 5, 2, 0}, {2, 6, 0, 0}, {1, 4, 10, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsVersionCodeOf(c.platformId, c.major, c.minor), c.code);
    auto facts = scoped_.machine().facts();
    facts.platformId = c.platformId;
    facts.majorVersion = c.major;
    facts.minorVersion = c.minor;
    // The facts must be in place before Run, since the dialog has its version code ready by the
    // time it shows.
    scoped_.machine().SetFacts(facts);
    Settings("");
    Run([&](TestProductionToolDlg& dlg, TestDriver&) {
      EXPECT_EQ(dlg.m_windowsVersion, c.code);
      EXPECT_EQ(g_WindowsVersionCode, c.code);
      EXPECT_EQ(g_DeviceSettings.nWindowsVersion, c.code) << "the device layer's copy";
    });
  }
}

// An error code with its secondary code, and the line of the error text file that belongs to them.
struct LineCase {
  int code, secondary;
  WORD line;
};

TEST(ProductionToolErrorCodeLine, LineOfCodeSecondaryAndSpecialCodes) {
  // Maps an error code to its first line; the secondary code normally counts on from there.
  const ERROR_CODE_MAP map = {{1, 0}, {25, 10}, {86, 40}, {87, 41}, {99, 60}};
  // Code 25 with secondary 3 gives 10 + 3 = 13. Codes 86 and 87 ignore the secondary, so 87 with 5
  // stays at 41. Secondary 99 takes the line of entry 99 instead, 60 and not 10 + 99. Code 7 has
  // no entry, so it has no line, with or without a secondary.
  const LineCase cases[] = {
      {1, 0, 0},   {25, 0, 10}, {25, 3, 13}, {86, 2, 40}, {87, 5, 41},
      {25, 99, 60}, {7, 0, kNoErrorCodeLine}, {7, 2, kNoErrorCodeLine},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeLine(map, c.code, c.secondary), c.line) << c.code << "/" << c.secondary;
  // With an empty map even secondary 99 finds nothing.
  EXPECT_EQ(ErrorCodeLine({}, 25, 99), kNoErrorCodeLine);
}

// Advance.. opens the environment setting dialog over the paused scan and reloads what it saved.
// A dialog that a failed step left open would hold the test; it ends with -1.
void EndIfOpen(CWnd* settings) {
  // The cast is unchecked, so pass only the window that WhenDialogShown hands over for a dialog.
  auto* dialog = static_cast<CDialog*>(settings);
  if (dialog->IsModalRunning()) {
    // Reports the failure and still ends the dialog, because the press that opened it does not
    // return before its modal loop does.
    ADD_FAILURE() << "the settings dialog stayed open";
    dialog->EndDialog(-1);
  }
}

// Prepares a start in which Alpha is loaded at once: DefaultConfigEn=1 turns on the start
// configuration, current_config.txt names it, and the file itself is written last.
void ProductionToolDlgTest::AdvanceSettings() {
  Settings("[OTHERS]\r\nDefaultConfigEn=1\r\n[ProductLine]\r\nUseIni=0\r\n");
  folder_->Write("current_config.txt", "Alpha");
  ConfigEnvironment env;
  env.configPath = folder_->windows();
  env.startDirectory = folder_->windows();
  // Matches UseIni=0 in the ini text above, so the writer and the tool work with the same setting.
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
  uint8_t form[kPinCodeSize];
  EncodePin("2468", form);
  // The encoded PIN is a block of kPinCodeSize bytes and may contain any value, so it is copied by
  // length rather than as text.
  std::memcpy(cfg.PWD, form, sizeof form);
  ASSERT_TRUE(WriteConfigFile(cfg, "Alpha", ConfigDialog::Settings, env));
}

TEST_F(ProductionToolDlgTest, AdvanceExitLeavesTheConfigurationAndTheScanGoesOn) {
  AdvanceSettings();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(d.Enabled(1042));
    bool shown = false;
    // Registered before the press on Advance. That press runs the settings dialog modally and
    // returns after it has closed, so the checks below it see the state afterwards. Numbers used
    // with s belong to the settings dialog, where an id can mean another control than in the main
    // dialog.
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      shown = true;
      EXPECT_TRUE(s.Enabled(1039));
      EXPECT_FALSE(s.Enabled(1037));
      EXPECT_EQ(s.Text(1118), "Alpha");
      // The stored PIN is 2468, so 1357 must be refused and button 1037, which saves in the next
      // test, stays disabled.
      s.Type(1041, "1357");
      s.Press(1039);
      EXPECT_FALSE(s.Enabled(1037)) << "a wrong PIN keeps it locked";
      // Leaves the settings without saving.
      s.Press(1046);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_TRUE(shown);
    EXPECT_FALSE(dlg.ScanThreadPaused()) << "the scan thread runs again";
    // Nothing was saved, so no rescan may be requested.
    EXPECT_EQ(dlg.m_rescanAllRequest.load(), 0);
    EXPECT_EQ(g_CurrentConfigName, "Alpha");
    EXPECT_TRUE(d.Enabled(1152));
  });
  EXPECT_EQ(folder_->Read("current_config.txt"), "Alpha");
}

TEST_F(ProductionToolDlgTest, AdvanceSaveUnderANewNameSelectsAndLoadsIt) {
  AdvanceSettings();
  // Created before the dialog opens, so it records the message boxes from the start, in their
  // order.
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    platform::ui::WhenDialogShown(IDD_ADVANCE_MODE, [&](CWnd* settings) {
      TestDriver s(settings);
      // The right PIN this time, which enables the save button 1037.
      s.Type(1041, "2468");
      s.Press(1039);
      ASSERT_TRUE(s.Enabled(1037));
      // In this dialog 1062 and 1060 are selection lists; in the main dialog the same numbers are
      // the lamps of ports 7 and 6.
      s.Select(1062, 0);
      s.Select(1060, 2);
      // Typed in upper case, but the configuration stores it as 023a, as the checks on
      // m_config.VID and on Beta.cfg show.
      s.Type(1030, "023A");
      s.Type(1032, "A1");
      // The name field still held Alpha; a new name makes the save create Beta.cfg and turns Beta
      // into the current configuration.
      s.Type(1118, "Beta");
      s.Press(1037);
      // Checked while the settings hold the scan thread paused: once it runs again, its next pass
      // takes the request.
      EXPECT_EQ(dlg.m_rescanAllRequest.load(), 1);
      EndIfOpen(settings);
    });
    d.Press(1042);
    EXPECT_EQ(g_CurrentConfigName, "Beta");
    EXPECT_EQ(d.Text(1117), "Beta");
    EXPECT_STREQ(dlg.m_config.VID, "023a");
    EXPECT_TRUE(d.Enabled(1152));
  });
  // The question, then the writer's code-bank check, which finds no code bank in this folder.
  std::vector<std::string> texts;
  for (const auto& r : boxes.Records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Save OK!.....Exit?", "NO CodeBank Directory!", "NO CodeBank Directory!",
                                             "NO Code Swap File!", "NO FDM File!"}));
  EXPECT_EQ(folder_->Read("current_config.txt"), "Beta");
  // The line breaks around the value make sure that it fills a line of its own and is not part of
  // a longer one.
  EXPECT_NE(folder_->Read("Beta.cfg").find("\r\n023a\r\n"), std::string::npos);
  // The serial number typed as A1 arrives padded with zeros on the left and, unlike the VID, in
  // upper case.
  EXPECT_NE(folder_->Read("information.ini").find("0000000000000000000000A1"), std::string::npos);
}

}  // namespace
