// Dialog 102 with configurations in its working folder: the list, the selection remembered in
// "current_config.txt", the summary and what SCAN and Auto-LLF do when a configuration loads or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/ui/afx.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using platform::ui::TestDriver;

// Gives each test a temporary folder as both the current directory and g_workingDirectory, and
// puts the process-wide state back afterwards. Files a test needs at start-up must be written
// before Run, because the dialog reads them while it opens.
class MainDialogConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    folder_ = std::make_unique<qvtest::TempFolder>("sc_dlgcfg");
    dir = folder_->host();
    fs::create_directories(dir);
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    before = previous;
    ASSERT_TRUE(SetCurrentDirectory(dir.string().c_str()));
    // The old value has to be saved before the next line overwrites it with the temporary folder.
    std::memcpy(savedWorkingDirectory, g_workingDirectory, sizeof savedWorkingDirectory);
    GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory);
  }
  void TearDown() override {
    // The process leaves the temporary folder first, since folder_ is released at the end of this
    // method.
    SetCurrentDirectory(before.c_str());
    std::memcpy(g_workingDirectory, savedWorkingDirectory, sizeof savedWorkingDirectory);
    // The name is global and outlives the dialog; left set, it would carry over into the next
    // test.
    g_currentConfigName.clear();
    folder_.reset();
  }
  // Binary mode keeps \r\n and NUL bytes exactly as given. The stream is a temporary, so the file
  // is closed and complete when the statement ends.
  void File(const std::string& name, const std::string& text) { std::ofstream(dir / name, std::ios::binary) << text; }
  std::string Slurp(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Registers the body first and then blocks in DoModal, which returns once the handler has called
  // EndDialog. A failed ASSERT in the body leaves just the body, so the dialog is still ended and
  // the test does not hang.
  void Run(const std::function<void(CMpToolV1Dlg&, TestDriver&)>& body) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
  }

  ScLine line{{ScDrive("a")}};
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  std::string before;
  // Copied whole in both directions by its own size, so g_workingDirectory must hold at least 256
  // bytes.
  char savedWorkingDirectory[256] = {};
};

// Each tag line is followed by its value. The set mixes a scan mode that has a text (3), a serial
// number mode that has none (9), and a pass number with leading zeros; tags left out show up as
// "No data".
const char kLine7[] =
    "[TAGNAME_LINE]\r\n7\r\n[TAGNAME_PHYSCAN]\r\n3\r\n[TAGNAME_SN_MODE]\r\n9\r\n[TAGNAME_VID]\r\n2c5a\r\n"
    "[TAGNAME_PASS]\r\n0012\r\n[TAGNAME_MAX_CURRENT]\r\n300\r\n";

TEST_F(MainDialogConfig, StartLoadsTheRememberedConfigurationAndShowsItsSummary) {
  File("alpha2.cfg", "[TAGNAME_LINE]\r\n2\r\n");
  File("ALPHA.cfg", kLine7);
  fs::create_directory(dir / "folder.cfg");
  // "alpha" equals "ALPHA" when case is ignored and is also the beginning of "alpha2", so both
  // files are candidates. The second line must not become part of the name.
  File("current_config.txt", "alpha\r\nsecond line\r\n");
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    auto items = d.Items(1117);
    // The order in which a folder lists its files is not fixed. After sorting, "ALPHA" comes first
    // because capitals sort before small letters.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{"ALPHA", "alpha2"})) << "folders are left out";
    EXPECT_EQ(g_currentConfigName, "ALPHA") << "the equal item wins over the longer one, in its own spelling";
    EXPECT_EQ(d.Text(1117), "ALPHA");
    EXPECT_TRUE(d.Enabled(1006));
    EXPECT_TRUE(d.Enabled(1023));
    struct Shown {
      int id;
      const char* text;
    };
    for (const Shown& s : {Shown{1066, "7"}, Shown{1067, "(3) Erase all good blocks"}, Shown{1068, "(?) Format error"},
                           Shown{1069, "2c5a"}, Shown{1070, "No data"}, Shown{1073, "0012"}, Shown{1091, "300"},
                           Shown{1092, "No data"}, Shown{1094, "No data"}}) {
      EXPECT_EQ(d.Text(s.id), s.text) << s.id;
    }
    // The file says 300 and the field holds half of it, 300 / 2 = 150, matching the 2 mA units in
    // which USB descriptors give the maximum current.
    EXPECT_EQ(dlg.config.currentUnit, 150);
  });
}

TEST_F(MainDialogConfig, APrefixSelectsItsItemAndAMissingFileKeepsScanOff) {
  File("Line7.cfg", kLine7);
  // No item equals "line", so the first characters decide, again without regard to case: "line"
  // selects "Line7".
  File("current_config.txt", "line");
  Run([&](CMpToolV1Dlg&, TestDriver& d) {
    EXPECT_EQ(g_currentConfigName, "Line7");
    EXPECT_TRUE(d.Enabled(1006));
  });
  // A name no item equals or begins, an empty line, and a file a power loss left full of NULs:
  // nothing is selected, nothing loads, and the operator is told.
  for (const std::string& text : {std::string("other"), std::string("\r\nLine7"), std::string(64, '\0'),
                                  std::string("\0Line7", 6)}) {
    // PrintToString makes the NUL bytes visible in a failure message. The text with a leading NUL
    // is built with the explicit length 6, as a plain literal would end at that NUL.
    SCOPED_TRACE(testing::PrintToString(text));
    File("current_config.txt", text);
    // The script must be in place before Run, because the warning comes up while the dialog starts
    // and would otherwise wait for an answer.
    platform::ui::MessageBoxScript boxes({IDOK});
    Run([&](CMpToolV1Dlg&, TestDriver& d) {
      // The first Run left "Line7" in this global, so an empty name shows that start-up clears it
      // and does not merely leave it unset.
      EXPECT_EQ(g_currentConfigName, "") << "no item: the name stays empty and nothing loads";
      EXPECT_EQ(d.Text(1117), "");
      EXPECT_FALSE(d.Enabled(1006));
      EXPECT_FALSE(d.Enabled(1023));
    });
    const auto records = boxes.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("current_config.txt"), std::string::npos);
    EXPECT_EQ(records[0].icon, static_cast<UINT>(MB_ICONWARNING));
  }
}

TEST_F(MainDialogConfig, SelectingADeletedConfigurationDisablesScanButIsRemembered) {
  File("one.cfg", kLine7);
  File("two.cfg", "[TAGNAME_LINE]\r\n2\r\n");
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    EXPECT_FALSE(d.Enabled(1006)) << "nothing selected yet";
    ASSERT_TRUE(d.Select(1117, "one"));
    EXPECT_TRUE(d.Enabled(1006));
    EXPECT_TRUE(d.Enabled(1023));
    // The remembered file holds the bare name, with no line end.
    EXPECT_EQ(Slurp("current_config.txt"), "one");
    // The file goes but the list still offers "two", so the selection itself succeeds and just the
    // loading fails.
    fs::remove(dir / "two.cfg");
    ASSERT_TRUE(d.Select(1117, "two"));
    EXPECT_FALSE(d.Enabled(1006));
    EXPECT_FALSE(d.Enabled(1023));
    EXPECT_EQ(Slurp("current_config.txt"), "two");
    // After a run the counters go back into the file, written from the numbers.
    g_currentConfigName = "one";
    // The file to read comes from g_currentConfigName, not from the list, which still has "two"
    // selected.
    ASSERT_TRUE(dlg.ReadConfigFile());
    // "0012" was read as the number 12, so the file gets 13 without the leading zeros.
    dlg.config.passNumber += 1;
    ASSERT_TRUE(dlg.WriteConfigFile());
    EXPECT_NE(Slurp("one.cfg").find("//RECORD PASS NUMBER\r\n13\r\n"), std::string::npos);
    // A file that cannot be replaced (here a folder of that name): the box, and the folder intact.
    fs::create_directory(dir / "three.cfg");
    File("three.cfg/keep", "x");
    std::vector<platform::ui::MessageBoxRecord> boxes;
    // The handler collects into the local vector above, so the old one is put back before that
    // vector goes out of scope.
    auto old = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
      boxes.push_back(r);
      return IDOK;
    });
    g_currentConfigName = "three";
    EXPECT_FALSE(dlg.WriteConfigFile());
    platform::ui::SetMessageBoxHandler(old);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, " creat file(config.txt) fail ");
    EXPECT_EQ(boxes[0].caption, "Info");
    EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONERROR));
    // The file inside the folder survives, so the failed write did not clear the way by deleting
    // what stood there.
    EXPECT_EQ(Slurp("three.cfg/keep"), "x");
  });
}

// A bin-two value of 1 reads the lists from FlashList_B and 0 from FlashList_N. Both folders have
// a list A with the same id bytes but different names, so the name alone tells which folder was
// read.
TEST_F(MainDialogConfig, TheFlashListsComeFromTheFolderOfTheBinTwoMode) {
  fs::create_directories(dir / "FlashList_N");
  fs::create_directories(dir / "FlashList_B");
  File("FlashList_N/flash_list_A.txt", "[FLASH_LIST]\r\nNORMAL_A ec f1 00 95 40\r\n");
  File("FlashList_B/flash_list_A.txt", "[FLASH_LIST]\r\nBIN2_A ec f1 00 95 40\r\n");
  File("FlashList_B/flash_list_B.txt", "[FLASH_LIST]\r\nBIN2_B ec da 10 95 44\r\n");
  File("normal.cfg", "[TAGNAME_BIN_2]\r\n0\r\n");
  File("bin2.cfg", "[TAGNAME_BIN_2]\r\n1\r\n");
  File("current_config.txt", "bin2");
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    EXPECT_EQ(dlg.flashTables[0].opened, 1u);
    EXPECT_STREQ(dlg.flashTables[0].names[0], "BIN2_A");
    EXPECT_STREQ(dlg.flashTables[1].names[0], "BIN2_B");
    ASSERT_TRUE(d.Select(1117, "normal"));
    EXPECT_STREQ(dlg.flashTables[0].names[0], "NORMAL_A");
    // Table 1 held BIN2_B a moment ago; switching has to empty it, or parts of the other mode
    // would stay available.
    EXPECT_EQ(dlg.flashTables[1].opened, 0u) << "no list B in FlashList_N";
    EXPECT_EQ(dlg.flashTables[1].entryCount, 0u);
  });
}

TEST_F(MainDialogConfig, TheSampleInstallationStartsReady) {
  // The dialog works on a copy, so what it writes, such as the remembered selection, does not
  // reach the sample installation.
  fs::copy(QV_SC_INSTALL, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  Run([&](CMpToolV1Dlg& dlg, TestDriver& d) {
    EXPECT_EQ(g_currentConfigName, "QV4736AB_SLC_128M");
    EXPECT_TRUE(d.Enabled(1006));
    EXPECT_TRUE(d.Enabled(1023));
    EXPECT_EQ(dlg.flashTables[0].entryCount, 3u) << "QV4736AA: the large-page parts";
    EXPECT_EQ(dlg.flashTables[1].entryCount, 7u);
    EXPECT_STREQ(dlg.flashTables[1].names[6], "QS29S1GS");
    const auto errors = d.Items(1093);
    // With item k + 1 for code k, item 0 belongs to no code and 71 items reach up to code 69.
    ASSERT_EQ(errors.size(), 71u);
    EXPECT_EQ(errors[0 + 1], "00: No error") << "item k + 1 describes code k";
    EXPECT_EQ(errors[24 + 1], "24: Drive size differs from the configuration");
    EXPECT_EQ(std::strlen(dlg.logFileName), 29u) << "a log name was made";
    // 24 characters come before ").LOG", which has 5, and 24 + 5 = 29 is the length checked above.
    EXPECT_EQ(std::string(dlg.logFileName).substr(24), ").LOG");
  });
}

}  // namespace
}  // namespace sctest
