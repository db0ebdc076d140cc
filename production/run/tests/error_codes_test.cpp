// Error-code names and summary lines, the two readers of the description files, the language
// switch, the port-presence text and the texts of a port's information field.
#include "production/run/error_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/codepage.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/port_presence.h"
#include "production/run/res/resources.h"
#include "production/run/scan_identify.h"
#include "testing/production/run/dialog_access.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/source_root.h"

namespace {

// Checks the error-code and port texts as plain functions, and the description files and the
// language switch against real files in a working folder. Two readers take the same description
// file: one maps a code to a line number, the other fills the list shown in the dialog, and the
// number serves as an index into that list. The dialog test at the end joins them, switching
// language in an open dialog and comparing its list with the file. Tool settings, working
// directory and presence text are globals, so the tests that use them set them up first.
class ErrorCodeFiles : public ::testing::Test {
 protected:
  // The folder is named after the running test, so tests of this fixture do not share files.
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_->Enter();
  }
  std::string Path(const std::string& name) { return folder_->windows() + "\\" + name; }

  platform::ScopedMachine scoped_;
  // Declared after the machine and therefore destroyed before it.
  std::unique_ptr<WorkingFolder> folder_;
};

TEST(ErrorCodeNames, SummaryLineHeads) {
  // Codes 47 and 101 get an empty head just like 0, 256 and -1, so lying within 1 to 255 is not
  // enough. Code 20 is followed by a space where the others have a dot.
  struct Case {
    int code;
    std::string head;
  } cases[] = {
      {1, "01.OPEN_USB_HANDLE_ERROR" + std::string(18, ' ') + ":  : Total = "},
      {20, "20 MAIN_COPY_FILE_FAIL" + std::string(20, ' ') + ":  : Total = "},
      {26, "26.COPY_FILE_TEST_ERROR" + std::string(20, ' ') + ":  : Total = "},
      {255, "255.UNKNOWN_ERROR" + std::string(25, ' ') + ":  : Total = "},
      {24, "24.TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG" + std::string(3, ' ') + ":  : Total = "},
      {47, ""}, {101, ""}, {0, ""}, {256, ""}, {-1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ErrorCountLineHead(c.code), c.head);
    if (!c.head.empty()) {
      // Name and padding fill 42 columns and the tail adds 13, giving 55. Code 26 is padded to 43
      // and so comes to 56.
      EXPECT_EQ(c.head.size(), c.code == 26 ? 56u : 55u);
    }
  }
  int named = 0;
  // Runs past 255 so that a name given to a code above the range would change the count.
  for (int code = 0; code <= 300; ++code)
    if (ErrorCodeName(code) != nullptr) ++named;
  EXPECT_EQ(named, 59);
}

TEST_F(ErrorCodeFiles, MapAndListAgreeOnLineNumbers) {
  folder_->Write("codes.txt",
                 "// heading comment\r\n"
                 "Code Description\r\n"
                 "01 OPEN\r\n"
                 "\r\n"
                 "  25 READ_WRITE_TEST_ERROR\r\n"
                 "\t1 first pass\r\n"
                 "\t2 second pass\r\n"
                 "7 single digit code\r\n"
                 "07 code seven\r\n"
                 "1234 four digits\r\n"
                 "000 three zeros\r\n"
                 "00 two zeros\r\n"
                 "/ hidden line\r\n"
                 "99 TIME_OUT\r\n");
  ERROR_CODE_MAP map;
  ASSERT_TRUE(LoadErrorCodeTable(map, Path("codes.txt")));
  // Counted lines: 01=1, 25=2, 1=3, 2=4, 7=5, 07=6, 00=7, "/"=8 (one character: no entry), 99=9.
  const ERROR_CODE_MAP want = {{1, 1}, {25, 2}, {7, 6}, {0, 7}, {99, 9}};
  EXPECT_EQ(map, want);
  // The secondary code is added to the line of the main one: 2 + 2 = 4.
  EXPECT_EQ(ErrorCodeLine(map, 25, 2), 4);

  std::vector<std::string> items;
  ASSERT_TRUE(ReadErrorCodeDescriptions(Path("codes.txt"), items));
  ASSERT_GE(items.size(), 5u);
  EXPECT_EQ(items[0], "Code Description");
  EXPECT_EQ(items[1], "01 OPEN");
  EXPECT_EQ(items[4], "\t2 second pass");
  EXPECT_EQ(items[ErrorCodeLine(map, 25, 2)], "\t2 second pass");
  EXPECT_EQ(items.back(), "99 TIME_OUT");
  EXPECT_EQ(items.size(), 11u);

  // A failed load must leave the caller's map as it was.
  ERROR_CODE_MAP untouched = {{5, 5}};
  EXPECT_FALSE(LoadErrorCodeTable(untouched, Path("missing.txt")));
  EXPECT_EQ(untouched, (ERROR_CODE_MAP{{5, 5}}));
  items.clear();
  EXPECT_FALSE(ReadErrorCodeDescriptions(Path("missing.txt"), items));
}

TEST_F(ErrorCodeFiles, TheThreeInstalledFilesLoad) {
  for (const char* name : {"ErrorCodes-English.txt", "ErrorCodes-TW.txt", "ErrorCodes-PRC.txt"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(qvtest::SourceRoot() + "/install/" + name, folder_->host() / name);
    ERROR_CODE_MAP map;
    ASSERT_TRUE(LoadErrorCodeTable(map, Path(name)));
    std::vector<std::string> items;
    ASSERT_TRUE(ReadErrorCodeDescriptions(Path(name), items));
    for (int code : {1, 25, 45, 86, 99, 101}) {
      ASSERT_TRUE(map.count(code)) << code;
      const WORD line = map.at(code);
      // Fatal, because the line is used as an index right below.
      ASSERT_LT(line, items.size());
      // The item the map names is the code's own line.
      const std::string& item = items[line];
      const std::size_t start = item.find_first_not_of(" \t");
      // Takes the digits between the indent and the next space: for "  25 READ" start is 2, the
      // space is at 4, and two characters remain.
      EXPECT_EQ(std::stoi(item.substr(start, item.find(' ', start) - start)), code) << item;
    }
  }
}

TEST(LanguageSwitch, OffsetFromBoxAndSystemLanguage) {
  struct Case {
    bool checked;
    LANGID system;
    DWORD current;
    DWORD want;
  } cases[] = {
      {true, 1028, 3000, 0},     {false, 1028, 0, 3000}, {false, 2052, 0, 6000},
      {false, 3076, 3000, 3000}, {false, 3076, 0, 0},    {false, 1033, 6000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageOffsetAfterSwitch(c.checked, c.system, c.current), c.want) << c.system << " " << c.checked;
}

TEST(PortPresence, PairsEndBeforeTheFirstUnreportedPort) {
  // The text is a global, so entries left by an earlier test would show up here.
  std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
  SetPortPresence(1, true);
  SetPortPresence(3, false);
  // Port 3 is already reported, but port 2 is not, and the text stops there.
  EXPECT_EQ(PortPresenceText(), "Y,");
  SetPortPresence(2, false);
  EXPECT_EQ(PortPresenceText(), "Y,N,N,");
  SetPortPresence(0, true);
  // Port 17 would start at offset 32, just behind the 16 pairs of two characters; the check of
  // that byte below shows that the call wrote nothing there.
  SetPortPresence(17, true);
  for (int p = 1; p <= 16; ++p) SetPortPresence(p, true);
  EXPECT_EQ(PortPresenceText().size(), 32u);
  EXPECT_EQ(PORT_PRESENCE_TEXT[32], 0);
  EXPECT_TRUE(PortPresent(16));
  EXPECT_FALSE(PortPresent(17));
}

TEST(ScanTexts, SizesAndParameterBlockLines) {
  EXPECT_EQ(FormatScanSize(1023), "1023 MB\r\n");
  // From 1024 MB on the size is divided: 2048 / 1024 = 2.000.
  EXPECT_EQ(FormatScanSize(2048), "2.000 GB\r\n");
  // The zero fill also ends the strings copied in below, none of which brings its own terminator.
  BYTE block[512] = {};
  block[300] = 25;
  block[301] = 3;
  std::memcpy(block + 6, "VENDOR", 6);
  std::memcpy(block + 14, "PR", 2);
  std::memcpy(block + 18, "SERIAL-AC", 9);
  std::memcpy(block + 34, "SERIAL-B", 8);
  // The same block gives another serial for another controller value: 0x31850801 takes the one at
  // offset 18, 0x31851109 the one at 34.
  EXPECT_EQ(UsbParamBlockText(0x31850801, block, 1023, true),
            "Error: 25 3\r\nSERIAL-AC\r\n1023 MB\r\nVENDOR\r\nPR\r\n");
  EXPECT_EQ(UsbParamBlockText(0x31851109, block, 2048, true),
            "Error: 25 3\r\nSERIAL-B\r\n2.000 GB\r\nVENDOR\r\nPR\r\n");
  // Byte 301 still holds 3, yet the error line goes: byte 300 alone decides whether it is shown.
  block[300] = 0;
  EXPECT_EQ(UsbParamBlockText(0x34170100, block, 0, false), "SERIAL-AC\r\nVENDOR\r\nPR\r\n");
  // Info sector unreadable: the size line alone.
  EXPECT_EQ(UsbParamBlockText(0x34170100, nullptr, 100, true), "100 MB\r\n");
}

class LanguageDialog : public ErrorCodeFiles {};

TEST_F(LanguageDialog, SwitchReloadsTextsAndDescriptionList) {
  platform::ui::EnsureApplication();
  RegisterProductionToolResources();
  folder_->Write("default.ini", "[OTHERS]\r\nDefaultConfigEn=0\r\n");
  for (const char* name : {"ErrorCodes-English.txt", "ErrorCodes-TW.txt"})
    std::filesystem::copy_file(qvtest::SourceRoot() + "/install/" + name, folder_->host() / name);
  g_ToolSettings = TOOL_SETTINGS{};
  ReadToolSettings();
  std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
  // One byte less than the buffer, so the zero from the memset always ends the path.
  std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
  auto facts = scoped_.machine().facts();
  facts.systemLanguage = 1028;
  scoped_.machine().SetFacts(facts);
  // Set after ReadToolSettings, so that the dialog opens with the offset that belongs to system
  // language 1028.
  g_ToolSettings.languageOffset = 3000;

  TestProductionToolDlg dlg;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    platform::ui::TestDriver d(shown);
    const std::vector<std::string> chinese = d.Items(IDC_ERROR_CODES);
    ASSERT_FALSE(chinese.empty());
    EXPECT_EQ(platform::ui::AnsiToUtf8(d.Text(IDC_TIME_GROUP), 950), "時間");
    EXPECT_FALSE(dlg.m_errorCodeMap.empty());
    const ERROR_CODE_MAP map = dlg.m_errorCodeMap;

    dlg.CheckDlgButton(IDC_ENGLISH_UI, BST_CHECKED);
    // Called directly, since CheckDlgButton changes the box without sending a click.
    dlg.OnLanguageSwitch();
    EXPECT_EQ(g_ToolSettings.languageOffset, 0u);
    EXPECT_EQ(d.Text(IDC_TIME_GROUP), "Time");
    EXPECT_EQ(d.Text(1), "Exit");
    EXPECT_EQ(d.Text(IDC_ENGLISH_UI), "English UI");
    std::vector<std::string> english;
    ReadErrorCodeDescriptions(folder_->windows() + "\\ErrorCodes-English.txt", english);
    EXPECT_EQ(d.Items(IDC_ERROR_CODES), english);
    EXPECT_EQ(d.CurSel(IDC_ERROR_CODES), 0);
    // The switch changes the texts only; the code-to-line map stays the one loaded at the start.
    EXPECT_EQ(dlg.m_errorCodeMap, map);

    dlg.CheckDlgButton(IDC_ENGLISH_UI, BST_UNCHECKED);
    dlg.OnLanguageSwitch();
    EXPECT_EQ(g_ToolSettings.languageOffset, 3000u);
    EXPECT_EQ(d.Items(IDC_ERROR_CODES), chinese);

    // A missing file leaves the one item.
    std::filesystem::remove(folder_->host() / "ErrorCodes-TW.txt");
    // The box has not changed since the last call, so this shows that the list is read from disk
    // at every switch.
    dlg.OnLanguageSwitch();
    EXPECT_EQ(d.Items(IDC_ERROR_CODES), std::vector<std::string>{"Load error code table fail"});
    dlg.EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Puts the global back to 0 for the tests that follow in the same process.
  g_ToolSettings.languageOffset = 0;
}

}  // namespace
