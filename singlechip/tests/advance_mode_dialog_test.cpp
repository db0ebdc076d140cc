// Dialog 129 over a configuration in its working folder: the password gate, Save's checks and what
// it writes, Change, Delete, renaming, the ECC list, the auto-grading list and the flash priority
// list it opens, and the main dialog's Advance.. button.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/pin_code.h"
#include "platform/ui/afx.h"
#include "platform/ui/shell_execute.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "singlechip/advance_mode_dlg.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using platform::ui::MessageBoxRecord;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// Gives a pin in the encoded form that the PWD tag stores. The size is passed along, so the bytes
// are taken as they are and need no terminating zero.
std::string Record(const char* pin) {
  uint8_t form[kPinCodeSize];
  EncodePin(pin, form);
  return std::string(reinterpret_cast<const char*>(form), kPinCodeSize);
}

// A configuration written by hand, tag by tag; the value "" leaves a tag out.
using Tags = std::vector<std::pair<std::string, std::string>>;
// The tests compare against these values directly, for example the vendor name, the counters 12
// and 3, and the size list of 32 and 64. A change here has to be followed there.
Tags BaseTags() {
  return {{"MAX_PRODUCT_COUNT", "999999"},
          {"MAX_CURRENT", "300"},
          {"LED_SETTING", "18-04-04-32-05-05-00"},
          {"PASS", "12"},
          {"FAIL", "3"},
          {"PHYSCAN", "3"},
          {"SN_MODE", "2"},
          {"LINE", "7"},
          {"VID", "2c5a"},
          {"PID", "1234"},
          {"VENDOR_NAME", "QVTEK"},
          {"SN", "1000"},
          {"RW_TEST_TYPE", "Quick Test"},
          {"RW_TEST_PERCENT", "10"},
          {"REBUILD_LVL", "Low End"},
          {"RSA_LIST", "Auto Grading"},
          {"AG_SIZE_LIST", "32\r\n64"},
          {"BIN_2", "0"},
          {"PWD", Record("1234")}};
}
// An override replaces the value of a tag that is present and appends one that is not. With BIN_2
// set to "1" and REBUILD_LVL2 to "2 Byte", the first changes in place and the second is added at
// the end.
std::string ConfigText(const Tags& overrides = {}) {
  Tags tags = BaseTags();
  for (const auto& [tag, value] : overrides) {
    auto it = std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return t.first == tag; });
    if (it == tags.end()) tags.emplace_back(tag, value); else it->second = value;
  }
  std::string text;
  for (const auto& [tag, value] : tags)
    if (!value.empty()) text += "[TAGNAME_" + tag + "]\r\n" + value + "\r\n";
  return text;
}

// Runs each test in a new folder that holds alpha.cfg, with the process's current directory,
// g_workingDirectory and g_currentConfigName pointing to it. These three outlive a test, so
// TearDown() restores the two directories and clears the name.
class AdvanceModeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    folder_ = std::make_unique<qvtest::TempFolder>("sc_amdlg");
    dir = folder_->host();
    fs::create_directories(dir);
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    before = previous;
    ASSERT_TRUE(SetCurrentDirectory(dir.string().c_str()));
    std::memcpy(savedWorkingDirectory, g_workingDirectory, sizeof savedWorkingDirectory);
    // Read back from the platform layer instead of being copied from dir, so the path has the form
    // the tool itself would see.
    GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory);
    g_currentConfigName = "alpha";
    File("alpha.cfg", ConfigText());
  }
  void TearDown() override {
    // The process leaves the folder before folder_.reset() gives it up, since a directory in use
    // as the current one may not be removable.
    SetCurrentDirectory(before.c_str());
    std::memcpy(g_workingDirectory, savedWorkingDirectory, sizeof savedWorkingDirectory);
    g_currentConfigName.clear();
    folder_.reset();
  }
  // Binary mode, here and in Slurp(), keeps "\r\n" as written, so that files can be compared byte
  // for byte.
  void File(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string Slurp(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The file's section of the tag holds exactly these value lines after its comment lines.
  ::testing::AssertionResult HasSection(const std::string& file, const std::string& tag, const std::string& values) {
    const std::string text = Slurp(file);
    const std::string head = "[TAGNAME_" + tag + "]\r\n";
    std::size_t at = text.find(head);
    if (at == std::string::npos) return ::testing::AssertionFailure() << file << " has no " << head;
    at += head.size();
    while (text.compare(at, 2, "//") == 0) at = text.find("\r\n", at) + 2;
    // The values end at the first blank line or at the end of the file. end + 2 keeps the last
    // value's own line end, which the comparison below expects. ConfigText() writes no blank lines
    // between its sections, so this check fits files that the dialog has saved.
    std::size_t end = text.find("\r\n\r\n", at);
    end = end == std::string::npos ? text.size() : end + 2;
    const std::string found = text.substr(at, end - at);
    if (found == values + "\r\n") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tag << " holds \"" << found << "\", not \"" << values << "\"";
  }
  // Shows the dialog; body runs once it shows. Exit ends it unless the body ended it.
  INT_PTR Run(const std::function<void(CDialog_AdvanceMode&, TestDriver&)>& body, bool exit = true) {
    CDialog_AdvanceMode dlg;
    // Registered before DoModal(), which returns only after the dialog has ended; the body
    // therefore runs inside that call, while the dialog is up.
    platform::ui::WhenDialogShown(129, [&](CWnd* shown) {
      TestDriver d(shown);
      body(dlg, d);
      // Pass false when the body ends the dialog itself, as Delete does, because there is then no
      // Exit button left to press.
      if (exit) {
        EXPECT_TRUE(d.Press(1046));
      }
    });
    return dlg.DoModal();
  }
  // Types the password into 1041 and presses Check, 1039. A failed ASSERT here leaves this helper
  // but not the body that called it, which goes on with a locked dialog.
  static void Unlock(TestDriver& d, const char* pin = "1234") {
    ASSERT_TRUE(d.Type(1041, pin));
    ASSERT_TRUE(d.Press(1039));
    ASSERT_TRUE(d.Enabled(1037)) << "the password unlocks Save";
  }

  ScLine line{{nullptr}};  // an emulated machine: the shell only records what it is asked to open
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  std::string before;
  char savedWorkingDirectory[256] = {};
};

TEST_F(AdvanceModeDialog, OpensLockedWithTheSummaryAndTheRightPasswordFillsTheControls) {
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    EXPECT_EQ(d.Text(1036), "  Load %WorkingDir%//config.txt ok  ");
    EXPECT_FALSE(d.Visible(1036));
    // These summary texts are filled while the dialog is still locked; the editable fields are
    // checked after the password further down.
    const std::pair<int, const char*> summary[] = {
        {1053, "7"},    {1054, "(3) Erase all good blocks"}, {1058, "(2) Increase"}, {1033, "2c5a"},
        {1034, "1234"}, {1035, "1000"}, {1048, "QVTEK"}, {1055, "12"}, {1056, "3"}, {1057, "300"},
        {1061, "18-04-04-32-05-05-00"}, {1095, "999999"}};
    for (const auto& [id, text] : summary) EXPECT_EQ(d.Text(id), text) << id;
    EXPECT_EQ(d.Text(1118), "alpha");
    for (int id : {1118, 1119, 1037, 1042, 1038, 1094, 1112, 1142, 1030, 1050, 1059, 1060, 1062, 1105, 1127, 1149})
      EXPECT_FALSE(d.Enabled(id)) << id;
    EXPECT_TRUE(d.Enabled(1039));
    EXPECT_EQ(d.Items(1127), (std::vector<std::string>{"High End", "Low End"}));
    EXPECT_EQ(d.Items(1106).size(), 12u);
    EXPECT_EQ(d.Items(1106).back(), "32768");

    ASSERT_TRUE(d.Type(1041, "4321"));
    ASSERT_TRUE(d.Press(1039));
    EXPECT_FALSE(d.Enabled(1037)) << "a wrong password leaves it locked";
    EXPECT_EQ(d.Text(1041), "");
    Unlock(d);
    EXPECT_EQ(d.Text(1041), "");
    // BaseTags() has no value for 1113, 1114 and 1106, so these three show what the dialog falls
    // back on when a tag is absent.
    const std::pair<int, const char*> fields[] = {{1049, "7"},         {1030, "2c5a"},       {1031, "1234"},
                                                  {1044, "QVTEK"},     {1113, "USB_DRIVE"},  {1114, "1.01"},
                                                  {1032, "1000"},      {1051, "999999"},     {1050, "300"},
                                                  {1126, "Quick Test"}, {1149, "10"},        {1127, "Low End"},
                                                  {1141, "Auto Grading"}, {1110, "2"},       {1106, "No data"}};
    for (const auto& [id, text] : fields) EXPECT_EQ(d.Text(id), text) << id;
    EXPECT_EQ(d.CurSel(1059), 3);
    EXPECT_EQ(d.CurSel(1060), 2);
    EXPECT_EQ(d.CurSel(1062), 2) << "the idle mode whose LED text agrees in 13 characters";
    // The strength comes from the digits behind the mode: in "18-04-04-32-05-05-00" the first 13
    // characters end with the 0 of "05", and the 5 after it is this selection.
    EXPECT_EQ(d.CurSel(1102), 5);
    EXPECT_TRUE(d.Enabled(1149)) << "Quick Test";
    EXPECT_TRUE(d.Enabled(1142)) << "Auto Grading";
    EXPECT_FALSE(d.Enabled(1110)) << "only Manual Set";
    EXPECT_FALSE(d.Enabled(1042)) << "Change waits for both new-password edits";
    EXPECT_EQ(d.Check(1107), BST_UNCHECKED);
    EXPECT_FALSE(d.Enabled(1106));
    for (int id : {1118, 1119, 1105, 1059, 1060, 1062, 1038, 1094, 1112}) EXPECT_TRUE(d.Enabled(id)) << id;

    // A failed Check locks again and empties the fields.
    ASSERT_TRUE(d.Type(1041, "1"));
    ASSERT_TRUE(d.Press(1039));
    EXPECT_FALSE(d.Enabled(1037));
    EXPECT_FALSE(d.Enabled(1142));
    EXPECT_FALSE(d.Enabled(1149));
    EXPECT_EQ(d.Text(1030), "");
    EXPECT_EQ(d.CurSel(1062), -1);
  });
}

TEST_F(AdvanceModeDialog, PasswordCases) {
  std::string badCheck = Record("12");
  // Replaces the byte by 0x81, or by 0x83 if it is 0x81 already, so the stored form differs from a
  // correct one whatever EncodePin() put there.
  badCheck[13] = static_cast<char>(badCheck[13] == '\x81' ? '\x83' : '\x81');
  struct Case {
    const char* name;
    std::string stored;
    const char* typed;
    bool unlocks;
  };
  // "12" against "120" is tried in both directions, since a comparison that padded the shorter one
  // or stopped at its end would accept one of them. With "No data" stored, even an empty entry
  // must not unlock.
  const Case cases[] = {
      {"two digits against the same two", Record("12"), "12", true},
      {"two digits against them and a 0", Record("12"), "120", false},
      {"two digits and a 0 against two", Record("120"), "12", false},
      {"a bad check byte rejects the right password", badCheck, "12", false},
      {"no password set: nothing typed", "No data", "", false},
      {"no password set: digits", "No data", "0", false},
      {"six digits", Record("987654"), "987654", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case before the dialog opens, because the stored password is read from
    // this file.
    File("alpha.cfg", ConfigText({{"PWD", c.stored}}));
    Run([&](CDialog_AdvanceMode&, TestDriver& d) {
      ASSERT_TRUE(d.Type(1041, c.typed));
      ASSERT_TRUE(d.Press(1039));
      EXPECT_EQ(d.Enabled(1037), c.unlocks);
      EXPECT_EQ(d.Enabled(1030), c.unlocks);
    });
  }
}

TEST_F(AdvanceModeDialog, SaveChecksStopAtTheFirstFailureAndWriteNothing) {
  struct Case {
    const char* message;
    Tags file;                                        // changes to the configuration
    std::vector<std::pair<int, std::string>> typed;   // then typed into the unlocked dialog
  };
  // A list choice cannot be typed wrong, so those cases put an unknown value into the file, which
  // leaves nothing selected. The current of 501 is one above the 500 that the next test saves. The
  // last row has a bad VID and a bad current together and expects the VID's message alone, which
  // fixes the order of the checks.
  const Case cases[] = {
      {"Please select a led mode", {{"LED_SETTING", "aa-04-04-32-05-05-00"}}, {}},
      {"Please select a scan mode", {{"PHYSCAN", "9"}}, {}},
      {"Please select S/N generation mode", {{"SN_MODE", "x"}}, {}},
      {"Please input a non-empty number", {}, {{1049, ""}}},
      {"VID data error", {}, {{1030, "2c5"}}},
      {"VID data error", {}, {{1030, "2g5a"}}},
      {"PID data error", {}, {{1031, "12 4"}}},
      {"vendor name empty", {}, {{1044, ""}}},
      {"S/N empty", {}, {{1032, ""}}},
      {"MAX PRODUCT COUNT field is empty", {}, {{1051, ""}}},
      {"MAX PRODUCT COUNT error", {}, {{1051, "0"}}},
      {"MAX PRODUCT COUNT error", {}, {{1051, "000"}}},
      {"Current data is invalid", {}, {{1050, "501"}}},
      {"Current data is invalid", {}, {{1050, ""}}},
      {"LED format error", {{"LED_SETTING", "18-04-04-32-05-05-0"}}, {}},
      {"LED format error", {{"LED_SETTING", "18-04-04-32-09-09-00"}}, {}},  // no strength 9
      {"RW percent is invalid", {}, {{1149, "101"}}},
      {"RW percent is invalid", {}, {{1149, "-1"}}},
      {"VID data error", {}, {{1049, "5"}, {1030, "xyz"}, {1050, "999"}}},  // the first failure only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    File("alpha.cfg", ConfigText(c.file));
    // Taken before the dialog opens and compared as a whole afterwards, so a partial write by a
    // refused Save would show.
    const std::string before = Slurp("alpha.cfg");
    // Made before Run(), so that it is in place when Save shows its message.
    MessageBoxScript boxes;
    Run([&](CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d);
      for (const auto& [id, text] : c.typed) ASSERT_TRUE(d.Type(id, text)) << id;
      ASSERT_TRUE(d.Press(1037));
    });
    const auto records = boxes.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, c.message);
    EXPECT_EQ(records[0].caption, "Info");
    EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Slurp("alpha.cfg"), before);
  }
}

TEST_F(AdvanceModeDialog, SaveWritesTheFieldsVidInLowerCaseAndTheLedTextOfModeAndStrength) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Type(1030, "AB1F"));
    ASSERT_TRUE(d.Type(1050, "500"));
    // The saved LED text is put together from this choice and the next: mode 4 gives
    // "18-04-64-32-" and strength 7 gives "07-07", as expected from the file below.
    ASSERT_TRUE(d.Select(1062, 4));
    ASSERT_TRUE(d.Select(1102, 7));
    ASSERT_TRUE(d.Select(1059, 1));
    ASSERT_TRUE(d.Select(1122, "NTFS"));
    ASSERT_TRUE(d.Press(1107));
    EXPECT_TRUE(d.Enabled(1106)) << "Fixed Flash Size enables the size";
    ASSERT_TRUE(d.Select(1106, "512"));
    ASSERT_TRUE(d.Press(1109));
    ASSERT_TRUE(d.Press(1037));
    // 1033 belongs to the summary, so the lower-case text shows that Save has refreshed it, not
    // just that the edit was changed.
    EXPECT_EQ(d.Text(1033), "ab1f") << "the summary shows the file read back";
  });
  const auto records = boxes.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "Save OK!");
  EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONINFORMATION));
  EXPECT_TRUE(HasSection("alpha.cfg", "VID", "ab1f"));
  EXPECT_TRUE(HasSection("alpha.cfg", "MAX_CURRENT", "500"));
  EXPECT_TRUE(HasSection("alpha.cfg", "LED_SETTING", "18-04-64-32-07-07-00"));
  EXPECT_TRUE(HasSection("alpha.cfg", "PHYSCAN", "1"));
  EXPECT_TRUE(HasSection("alpha.cfg", "FORMAT_TYPE", "NTFS"));
  EXPECT_TRUE(HasSection("alpha.cfg", "CHECK_FLASH_SIZE", "1"));
  EXPECT_TRUE(HasSection("alpha.cfg", "TOTAL_FLASH_SIZE", "512"));
  EXPECT_TRUE(HasSection("alpha.cfg", "HARDWARE_WP", "1"));
  EXPECT_TRUE(HasSection("alpha.cfg", "PRE_SCAN_ONLY", "0"));
  // This value and the pass counter were not edited, so Save has to carry them over from the file
  // it read.
  EXPECT_TRUE(HasSection("alpha.cfg", "RW_TEST_PERCENT", "10"));
  EXPECT_TRUE(HasSection("alpha.cfg", "PASS", "12"));
  EXPECT_TRUE(HasSection("alpha.cfg", "PWD", Record("1234"))) << "the password stays";
}

TEST_F(AdvanceModeDialog, FileCopyDisablesThePercentAndTwoSavesKeepEachEccItemOnce) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    // 999 would be refused as a percentage. Both Saves below succeed because File Copy disables
    // this edit, and a disabled percentage is neither checked nor stored.
    ASSERT_TRUE(d.Type(1149, "999"));
    ASSERT_TRUE(d.Select(1126, "File Copy"));
    EXPECT_FALSE(d.Enabled(1149));
    ASSERT_TRUE(d.Press(1037));
    // The second Save in a row would show a list that is filled again without being emptied, as
    // the items would then appear twice.
    ASSERT_TRUE(d.Press(1037));
    EXPECT_EQ(d.Items(1127), (std::vector<std::string>{"High End", "Low End"}));
    EXPECT_EQ(d.Text(1127), "Low End");
    ASSERT_TRUE(d.Select(1126, "Quick Test"));
    EXPECT_TRUE(d.Enabled(1149));
  });
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Records()[1].text, "Save OK!");
  EXPECT_TRUE(HasSection("alpha.cfg", "RW_TEST_TYPE", "File Copy"));
  EXPECT_TRUE(HasSection("alpha.cfg", "RW_TEST_PERCENT", "10")) << "not taken";
  EXPECT_TRUE(HasSection("alpha.cfg", "REBUILD_LVL", "Low End")) << "still there after two Saves";
}

TEST_F(AdvanceModeDialog, BinTwoModeOffersByteLevelsAndSavesThemToTheSecondLevel) {
  File("alpha.cfg", ConfigText({{"BIN_2", "1"}, {"REBUILD_LVL2", "2 Byte"}}));
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    // BIN_2 set to "1" changes what this combo box offers even before the password is entered.
    EXPECT_EQ(d.Items(1127), (std::vector<std::string>{"0 Byte", "1 Byte", "2 Byte", "3 Byte", "4 Byte"}));
    Unlock(d);
    EXPECT_EQ(d.Text(1127), "2 Byte");
    ASSERT_TRUE(d.Select(1127, "4 Byte"));
    ASSERT_TRUE(d.Press(1037));
  });
  EXPECT_TRUE(HasSection("alpha.cfg", "REBUILD_LVL2", "4 Byte"));
  // The first level keeps its own value: in this mode the same combo box is stored under
  // REBUILD_LVL2, so switching modes does not lose the other choice.
  EXPECT_TRUE(HasSection("alpha.cfg", "REBUILD_LVL", "Low End"));
}

TEST_F(AdvanceModeDialog, RenamingCreatesASecondFileAndABadNameWritesNothing) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    // A parent folder, a subfolder, a drive prefix and an empty name: none of them names a file
    // directly in the working folder, so each must fail without changing g_currentConfigName.
    for (const char* bad : {"..\\up", "sub/x", "c:x", ""}) {
      ASSERT_TRUE(d.Type(1118, bad));
      ASSERT_TRUE(d.Press(1037));
    }
    EXPECT_EQ(g_currentConfigName, "alpha");
    ASSERT_TRUE(d.Type(1118, "beta"));
    ASSERT_TRUE(d.Press(1037));
  });
  const auto records = boxes.Records();
  // Four refused names and one successful Save make five boxes.
  ASSERT_EQ(records.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].text, " creat file(config.txt) fail ");
  EXPECT_EQ(records[4].text, "Save OK!");
  EXPECT_EQ(g_currentConfigName, "beta");
  EXPECT_EQ(Slurp("alpha.cfg"), ConfigText()) << "the old file remains";
  EXPECT_TRUE(HasSection("beta.cfg", "VENDOR_NAME", "QVTEK"));
  std::vector<std::string> names;
  // Lists the whole folder, so a leftover temporary file would fail the test as well as a wrongly
  // named configuration.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.cfg", "beta.cfg"}));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "up.cfg"));
}

TEST_F(AdvanceModeDialog, ChangeStoresANewPasswordThatUnlocksNextTime) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Type(1043, "55"));
    EXPECT_FALSE(d.Enabled(1042));
    // The two entries differ on purpose. Both edits now hold text, so Change is enabled, but
    // pressing it has to report the mismatch and clear the second edit.
    ASSERT_TRUE(d.Type(1045, "56"));
    EXPECT_TRUE(d.Enabled(1042));
    ASSERT_TRUE(d.Press(1042));
    EXPECT_EQ(d.Text(1045), "");
    EXPECT_FALSE(d.Enabled(1042));
    ASSERT_TRUE(d.Type(1030, "ffff"));  // not saved: Change writes the copy as read
    // Only the second edit is typed again, because 1043 still holds "55" after the mismatch.
    ASSERT_TRUE(d.Type(1045, "55"));
    ASSERT_TRUE(d.Press(1042));
    EXPECT_EQ(d.Text(1043), "");
  });
  const auto records = boxes.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, " Password check error , Please input again!!");
  EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(records[1].text, " Update PASSWORD OK!");
  EXPECT_TRUE(HasSection("alpha.cfg", "PWD", Record("55")));
  EXPECT_TRUE(HasSection("alpha.cfg", "VID", "2c5a"));
  // A second dialog reads the file anew, so this shows that the stored password works and the old
  // one no longer does.
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    ASSERT_TRUE(d.Type(1041, "1234"));
    ASSERT_TRUE(d.Press(1039));
    EXPECT_FALSE(d.Enabled(1037));
    Unlock(d, "55");
  });
}

TEST_F(AdvanceModeDialog, AMissingConfigurationKeepsTheDialogLocked) {
  g_currentConfigName = "gone";
  // The IDOK expected at the end comes from Exit, which Run() presses after the body. The IDOK and
  // IDCANCEL commands sent in the body must leave the dialog open.
  EXPECT_EQ(Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    EXPECT_EQ(d.Text(1036), "!! miss config.txt file !!");
    EXPECT_FALSE(d.Enabled(1039));
    EXPECT_FALSE(d.Enabled(1041));
    EXPECT_FALSE(d.Enabled(1037));
    EXPECT_EQ(d.Text(1054), "(?) Format error");
    EXPECT_EQ(d.Text(1118), "gone");
    d.Root()->SendMessage(WM_COMMAND, IDOK, 0);
    d.Root()->SendMessage(WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(d.Root()->IsWindowVisible()) << "Enter and Esc do nothing; only Exit ends it";
  }), IDOK);
}

TEST_F(AdvanceModeDialog, DeleteAsksThenRemovesTheFileAndEnds) {
  struct Case {
    const char* name;
    int answer;
    std::string typedName;
    bool removed;
    const char* error;  // null: none
  };
  const Case cases[] = {
      {"No keeps the file", IDNO, "alpha", false, nullptr},
      {"Yes removes it", IDYES, "alpha", true, nullptr},
      {"a name outside the folder", IDYES, "..\\alpha", false, "Can not delete file!"},
      {"a name without a file", IDYES, "nothing", false, "Can not delete file!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set again for each case, because a successful delete clears the name and removes the file.
    g_currentConfigName = "alpha";
    File("alpha.cfg", ConfigText());
    MessageBoxScript boxes({c.answer});
    const INT_PTR result = Run(
        [&](CDialog_AdvanceMode&, TestDriver& d) {
          Unlock(d);
          ASSERT_TRUE(d.Type(1118, c.typedName));
          ASSERT_TRUE(d.Press(1119));
          // After No the dialog stays open, so the body presses Exit. After Yes it ends by itself,
          // even when the file could not be deleted, which is why Run() gets false here.
          if (c.answer == IDNO) {
            EXPECT_TRUE(d.Press(1046));
          }
        },
        false);
    EXPECT_EQ(result, IDOK);
    const auto records = boxes.Records();
    ASSERT_EQ(records.size(), c.error ? 2u : 1u);
    EXPECT_EQ(records[0].text, "Are you sure you want to delete this config file?");
    EXPECT_EQ(records[0].caption, "Delete");
    EXPECT_EQ(records[0].buttons, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONWARNING));
    if (c.error) {
      EXPECT_EQ(records[1].text, c.error);
      EXPECT_EQ(records[1].caption, "File Delete Error");
    }
    // In the two failing cases alpha.cfg must survive, although another name was typed into the
    // dialog that had it loaded.
    EXPECT_EQ(fs::exists(dir / "alpha.cfg"), !c.removed);
    EXPECT_EQ(g_currentConfigName, c.removed ? "" : "alpha");
  }
}

TEST_F(AdvanceModeDialog, RandomSerialResetCountersAndOpenText) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode& dlg, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Press(1038));
    const std::string sn = d.Text(1032);
    // The length varies from press to press, so only its range of 2 to 10 and the digits are
    // checked.
    EXPECT_GE(sn.size(), 2u);
    EXPECT_LE(sn.size(), 10u);
    EXPECT_EQ(sn.find_first_not_of("0123456789"), std::string::npos) << sn;
    ASSERT_TRUE(d.Press(1112));
    EXPECT_EQ(d.Text(1055), "0");
    EXPECT_EQ(d.Text(1056), "0");
    // Both buttons change the dialog alone; the file has to match the original text until Save is
    // pressed.
    EXPECT_EQ(Slurp("alpha.cfg"), ConfigText()) << "not before Save";
    ASSERT_TRUE(d.Press(1037));
    EXPECT_TRUE(HasSection("alpha.cfg", "PASS", "0"));
    EXPECT_TRUE(HasSection("alpha.cfg", "FAIL", "0"));
    EXPECT_TRUE(HasSection("alpha.cfg", "SN", sn));

    EXPECT_FALSE(d.Visible(1040));
    platform::ui::ClearShellExecuteRecords();
    File("config.txt", "notes");
    // Its button, 1040, is hidden and cannot be pressed by the driver, so the handler is called
    // directly.
    dlg.OnOpenConfigText();
    const auto opened = platform::ui::ShellExecuteRecords();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].operation, "open");
    EXPECT_EQ(opened[0].file, std::string(g_workingDirectory) + "\\config.txt");
    EXPECT_TRUE(opened[0].found);
  });
}

TEST_F(AdvanceModeDialog, SpareAreaChoicesAndTheAutoGradingListReachTheFile) {
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Select(1141, "Manual Set"));
    EXPECT_TRUE(d.Enabled(1110));
    EXPECT_FALSE(d.Enabled(1142));
    ASSERT_TRUE(d.Select(1141, "Auto Grading"));
    EXPECT_FALSE(d.Enabled(1110));
    ASSERT_TRUE(d.Enabled(1142));
    // Registered before the press, since 1142 opens a modal dialog and the press returns after
    // that dialog has closed.
    platform::ui::WhenDialogShown(154, [](CWnd* shown) {
      TestDriver g(shown);
      EXPECT_EQ(g.Items(1143), (std::vector<std::string>{"32", "64"}));
      EXPECT_TRUE(g.Type(1145, "48"));
      EXPECT_TRUE(g.Press(1144));
      EXPECT_TRUE(g.Press(IDOK));
    });
    ASSERT_TRUE(d.Press(1142));
    platform::ui::WhenDialogShown(154, [](CWnd* shown) {
      TestDriver g(shown);
      EXPECT_TRUE(g.Type(1145, "64"));
      EXPECT_TRUE(g.Press(1144));
      // 48 is listed although nothing has been saved yet: OK in the first opening keeps the list
      // in the settings dialog, and Save writes it to the file later.
      EXPECT_EQ(g.Items(1143), (std::vector<std::string>{"32", "48", "64"})) << "64 again: nothing";
      EXPECT_TRUE(g.Type(1145, "16"));
      EXPECT_TRUE(g.Press(1144));
      // Cancel has to drop the 16 just added, which the final check of the file confirms.
      EXPECT_TRUE(g.Press(IDCANCEL));
    });
    ASSERT_TRUE(d.Press(1142));
    ASSERT_TRUE(d.Press(1037));
  });
  EXPECT_TRUE(HasSection("alpha.cfg", "AG_SIZE_LIST", "32\r\n48\r\n64"))
      << "48 between 32 and 64; Cancel kept the list without 16";
  EXPECT_TRUE(HasSection("alpha.cfg", "RSA_LIST", "Auto Grading"));
}

TEST_F(AdvanceModeDialog, AdjustFlashPriorityOpensTheChosenRevisionsListOfTheMode) {
  fs::create_directories(dir / "FlashList_B");
  // This list is the only one in the folder, so getting its single row proves that QV4736AB
  // together with BIN_2 set to "1" leads to this path.
  File("FlashList_B/flash_list_B.txt", "[FLASH_LIST]\r\nBIN2_B ec da 10 95 44\r\n");
  File("alpha.cfg", ConfigText({{"BIN_2", "1"}}));
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Select(1105, "QV4736AB"));
    // Declared outside the inner callback so that the rows can be checked after the list has
    // closed.
    std::vector<std::string> rows;
    platform::ui::WhenDialogShown(149, [&](CWnd* shown) {
      TestDriver p(shown);
      rows = p.Items(1098);
      EXPECT_TRUE(p.Press(1046));
    });
    ASSERT_TRUE(d.Press(1094));
    ASSERT_EQ(rows.size(), 1u);
  });
}

TEST_F(AdvanceModeDialog, TheMainDialogsAdvanceButtonOpensItAndReloadsAfterwards) {
  File("current_config.txt", "alpha");
  // Both names begin with "beta" when case is ignored, so a search by prefix could select one of
  // them instead of the renamed configuration. Their LINE of 9 would then show up in place of 42.
  for (const char* decoy : {"BETA2", "beta_old"}) File(std::string(decoy) + ".cfg", ConfigText({{"LINE", "9"}}));
  MessageBoxScript boxes;
  CMpToolV1Dlg main;
  platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
    TestDriver m(shown);
    EXPECT_EQ(m.Text(1117), "alpha");
    // The settings dialog opens inside the main one, so its callback is registered from within the
    // main dialog's body, before the Advance button is pressed.
    platform::ui::WhenDialogShown(129, [&](CWnd* settings) {
      TestDriver d(settings);
      Unlock(d);
      ASSERT_TRUE(d.Type(1118, "beta"));
      ASSERT_TRUE(d.Type(1049, "42"));
      ASSERT_TRUE(d.Press(1037));
      EXPECT_TRUE(d.Press(1046));
    });
    ASSERT_TRUE(m.Press(1042));
    // alpha, the two decoys and the new beta: renaming adds a configuration and keeps the old one.
    EXPECT_EQ(m.Items(1117).size(), 4u);
    EXPECT_EQ(m.Text(1117), "beta") << "the equal item, not a longer one it begins";
    EXPECT_EQ(m.Text(1066), "42") << "the renamed configuration is loaded";
    EXPECT_TRUE(m.Enabled(1006));
    main.EndDialog(IDABORT);
  });
  main.DoModal();
  // The name is stored as the current configuration too, so the next start would load beta.
  EXPECT_EQ(Slurp("current_config.txt"), "beta");
}

TEST_F(AdvanceModeDialog, AFolderThatCannotTakeTheFileKeepsItAndSaysSo) {
  // A folder with the target's name makes creating the file fail. The file inside keeps the folder
  // from being empty, so it cannot simply be removed to make room.
  fs::create_directory(dir / "three.cfg");
  File("three.cfg/keep", "x");
  MessageBoxScript boxes;
  Run([&](CDialog_AdvanceMode&, TestDriver& d) {
    Unlock(d);
    ASSERT_TRUE(d.Type(1118, "three"));
    ASSERT_TRUE(d.Press(1037));
  });
  const auto records = boxes.Records();
  ASSERT_EQ(records.size(), 1u) << "no Save OK!";
  EXPECT_EQ(records[0].text, " creat file(config.txt) fail ");
  EXPECT_EQ(records[0].caption, "Info");
  EXPECT_EQ(Slurp("three.cfg/keep"), "x");
  EXPECT_EQ(Slurp("alpha.cfg"), ConfigText());
}

TEST_F(AdvanceModeDialog, TheSampleConfigurationsOpenWithTheSamplePin) {
  // The samples are copied into the test's folder, so Save changes the copies and the installed
  // files stay available for the comparison at the end.
  fs::copy(QV_SC_INSTALL, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const char* name : {"QV4736AB_SLC_128M", "QV4736AB_BIN2_256M"}) {
    SCOPED_TRACE(name);
    g_currentConfigName = name;
    MessageBoxScript boxes;
    Run([&](CDialog_AdvanceMode&, TestDriver& d) {
      Unlock(d, "0000");
      ASSERT_TRUE(d.Press(1037));
    });
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, "Save OK!") << "every field of the sample passes Save's checks";
  }
  // Read from the installed folder, not from the copy that was just saved.
  std::ifstream in(fs::path(QV_SC_INSTALL) / "QV4736AB_BIN2_256M.cfg", std::ios::binary);
  std::stringstream original;
  original << in.rdbuf();
  // Opening and saving without an edit must keep comments, order and line ends, which a check of
  // single tags would not show.
  EXPECT_EQ(Slurp("QV4736AB_BIN2_256M.cfg"), original.str()) << "saved unchanged, byte for byte";
}

}  // namespace
}  // namespace sctest
