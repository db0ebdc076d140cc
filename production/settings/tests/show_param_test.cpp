// Dialog 166, the parameter view: its loader (defaults, values, LED values, spare-area tenths,
// blocks, the serial-number rewrite) and the eleven values it lists from a configuration file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/snapshot.h"
#include "production/settings/show_param_dlg.h"
#include "production/settings/tests/support/advance_fixture.h"

namespace {

using platform::ui::TestDriver;

// Checks a loader that starts from defaults and overwrites the fields whose tags a file names,
// deriving numbers beside the texts it keeps. WriteConfig writes the files, LoadConfigFile reads
// them into m_record, and Led turns the LED numbers into a vector for comparison. The last test
// runs the dialog itself and reads the values back from its list.
class ShowParamTest : public AdvanceFixture {
 protected:
  // A configuration file of blocks (tag, comment, value, empty line).
  void WriteConfig(const std::string& name, const std::vector<std::pair<std::string, std::string>>& blocks) {
    std::string text;
    // The value is written as given, so it may hold line breaks of its own, as FLASH_PARA does; an
    // empty value leaves an empty line in its place.
    for (const auto& [tag, value] : blocks) text += "[TAGNAME_" + tag + "]\r\n//comment\r\n" + value + "\r\n\r\n";
    folder_->Write(name + ".cfg", text);
  }
  std::vector<int> Led(const SHOW_PARAM_RECORD& r) { return {r.ledValues, r.ledValues + 7}; }
};

TEST_F(ShowParamTest, AMissingFileGivesTheDefaults) {
  QV3185_SHOW_PARAM view(nullptr, "absent");
  EXPECT_FALSE(view.LoadConfigFile(""));
  const SHOW_PARAM_RECORD& r = view.m_record;
  EXPECT_STREQ(r.SN, "0");
  EXPECT_STREQ(r.PRODUCT_NAME, "USB_DRIVE");
  EXPECT_STREQ(r.PRODUCT_REVISION, "1.01");
  for (const char* noData : {r.MAX_PRODUCT_COUNT, r.PHYSCAN, r.SN_MODE, r.VID, r.PID, r.VENDOR_NAME, r.PWD,
                             r.CHECK_FLASH_SIZE, r.TOTAL_FLASH_SIZE})
    EXPECT_STREQ(noData, "No data");
  // -1 tells a count that no file supplied from a real count of 0.
  EXPECT_EQ(r.passCount, -1);
  EXPECT_EQ(r.failCount, -1);
  EXPECT_EQ(r.checkFlashSizeValue, 1);
  EXPECT_EQ(r.spareAreaTenths, 20);
  EXPECT_STREQ(r.SPARE_AREA, "2");
  EXPECT_STREQ(r.RW_TEST_TYPE, "Quick Test");
  EXPECT_STREQ(r.REBUILD_LVL, "ECC OFF");
  EXPECT_STREQ(r.RSA_LIST, "By Flash Spec.");
  EXPECT_STREQ(r.FORMAT_TYPE, "Auto");
  EXPECT_EQ(r.FLASH_CURRENT, '1');
  EXPECT_EQ(r.COPYBACK, '0');
  // Stops the test on a wrong count, before the last entry is read by its index.
  ASSERT_EQ(r.gradingCount, 14);
  EXPECT_STREQ(r.AG_SIZE_LIST[0], "4");
  EXPECT_STREQ(r.AG_SIZE_LIST[13], "32768");
  // Filled in even though the load failed.
  EXPECT_STREQ(r.workingDirectory, folder_->windows().c_str());
}

TEST_F(ShowParamTest, ValuesOfAConfigurationFile) {
  std::string flashPara;
  for (int line = 0; line < 32; ++line) {
    for (int k = 0; k < 16; ++k) {
      // Two digits, a blank and the terminating null fill the four bytes exactly.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X%s", (line * 16 + k) & 0xFF, k < 15 ? " " : "");
      flashPara += hex;
    }
    // The last line gets no break, because WriteConfig adds the one that ends the value.
    if (line < 31) flashPara += "\r\n";
  }
  WriteConfig("cfg1", {{"LED_SETTING", "14-05-32-32-07-07-00"},
                       {"SPARE_AREA", "2.5"},
                       {"SN", "00 01 02 03"},
                       {"VID", "1e3d"},
                       {"PID", "ABCD9"},
                       {"MAX_CURRENT", "301"},
                       {"PASS", "12abc"},
                       {"LABEL", "MY_LABEL_IS_MUCH_TOO_LONG"},
                       {"LUN0", "70"},  // a tag the view keeps nothing of
                       {"AG_SIZE_LIST", "4 8 16"},
                       {"FLASH_PARA", flashPara},
                       {"INTERLEAVE_PARA", "2x"},
                       {"SN_START", "77"},
                       {"USB_PARA", ""}});
  // The name given to LoadConfigFile decides: this test writes no other.cfg, yet the load
  // succeeds.
  QV3185_SHOW_PARAM view(nullptr, "other");
  ASSERT_TRUE(view.LoadConfigFile("cfg1"));
  const SHOW_PARAM_RECORD& r = view.m_record;
  // The groups are hexadecimal: 14 is 20 and 32 is 50.
  EXPECT_EQ(Led(r), (std::vector<int>{20, 5, 50, 50, 7, 7, 0}));
  EXPECT_EQ(r.spareAreaTenths, 25);
  EXPECT_STREQ(r.SN, "66051");
  // The length of the text as the file has it, blanks included, not of the five digits it is
  // rewritten to.
  EXPECT_EQ(r.snLength, 11);
  EXPECT_EQ(r.vidValue, 0x1e3d);
  // The number takes the first four digits, while the text below keeps all five characters.
  EXPECT_EQ(r.pidValue, 0xabcd);
  EXPECT_STREQ(r.PID, "ABCD9");
  // Halved as an integer: 301 / 2 gives 150.
  EXPECT_EQ(r.maxCurrentValue, 150);
  // The number ends at the first character that is not a digit; the text is kept whole.
  EXPECT_EQ(r.passCount, 12);
  EXPECT_STREQ(r.PASS, "12abc");
  EXPECT_STREQ(r.LABEL, "MY_LABEL_IS_MUC");  // 15 of 16
  // One line makes one entry: 4 8 16 is not split at its blanks, and it replaces the 14 defaults.
  EXPECT_EQ(r.gradingCount, 1);
  EXPECT_STREQ(r.AG_SIZE_LIST[0], "4 8 16");
  // Picks the ends of the first line, the start of the second, the wrap from 0xFF to 0x00 and the
  // last byte, so a skipped or doubled byte shows up.
  for (int j : {0, 15, 16, 255, 256, 511}) EXPECT_EQ(r.FLASH_PARA[j], j & 0xFF) << j;
  EXPECT_EQ(r.interleave, '2');
  EXPECT_EQ(r.snStartValue, 77);
  // An empty value still yields a block, whose first byte is 0. The assertion guards the read that
  // follows.
  ASSERT_NE(view.m_usbParaBlock, nullptr);
  EXPECT_EQ(view.m_usbParaBlock[0], 0);
  // Fields the file does not name keep their defaults.
  EXPECT_STREQ(r.PRODUCT_NAME, "USB_DRIVE");
  EXPECT_EQ(r.failCount, -1);
}

// A text one character short or long is dropped as a whole: the result begins 50, 4 and not with
// the 20, 5 of its first groups, so nothing is taken over in part.
TEST_F(ShowParamTest, LedValuesNeedExactlyTwentyCharacters) {
  struct Case {
    const char* text;
    std::vector<int> values;
  } cases[] = {{"14-05-32-32-07-07-00", {20, 5, 50, 50, 7, 7, 0}},
               {"ff-0A-10-20-30-40-7f", {255, 10, 16, 32, 48, 64, 127}},
               {"14-05-32-32-07-07-0", {50, 4, 50, 50, 7, 7, 0}},
               {"14-05-32-32-07-07-000", {50, 4, 50, 50, 7, 7, 0}}};
  for (const Case& k : cases) {
    WriteConfig("led", {{"LED_SETTING", k.text}});
    // A new view for each case, so values from the case before cannot carry over; the file itself
    // is written again under the same name.
    QV3185_SHOW_PARAM view(nullptr, "");
    ASSERT_TRUE(view.LoadConfigFile("led"));
    EXPECT_EQ(Led(view.m_record), k.values) << k.text;
  }
}

TEST_F(ShowParamTest, HexDigitsAndNumbers) {
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                                         {'G', -1}, {'-', -1}, {' ', -1}};
  for (const auto& [c, v] : digits) EXPECT_EQ(QV3185_SHOW_PARAM::HexDigitValue(c), v) << c;
  EXPECT_EQ(QV3185_SHOW_PARAM::HexToInt("2C5A", 4), 0x2C5A);
  // The second argument is the number of digits to read from the left.
  EXPECT_EQ(QV3185_SHOW_PARAM::HexToInt("2C5A", 2), 0x2C);
}

// The first group does not count, and only the low three bits of the second do, so groups of two
// digits give at most 7 << 16 | 0xFFFF, or 524287.
TEST_F(ShowParamTest, SerialRewriteOfTheGroups) {
  const std::pair<const char*, const char*> cases[] = {
      {"00 01 02 03", "66051"},   // 0x010203
      {"0 1 2 3", "66051"},       // one-character groups
      {"AB CD 12 34", "332340"},  // (0xCD & 7) << 16 | 0x12 << 8 | 0x34
      {"1 2 3 4", "131844"},      // 2 << 16 | 3 << 8 | 4
      {"00 01", "65536"},         // missing groups are 0
      {"No", "0"},
      {"", "0"},
  };
  for (const auto& [serial, rewritten] : cases) EXPECT_STREQ(RewriteSerialGroups(serial), rewritten) << serial;
}

TEST_F(ShowParamTest, TheViewListsTheSelectedConfigurationAndLooksRight) {
  // Puts groups into SN so that the list has to show the rewritten 66051 and not the text of the
  // file.
  folder_->Write("view.cfg", WithConfigValue(SampleText(), "SN", "00 01 02 03"));
  QV3185_SHOW_PARAM view(nullptr, "view");
  const std::string picture = ::testing::TempDir() + "dialog_166.png";
  // Registered before DoModal, which returns only after the dialog has closed.
  platform::ui::WhenDialogShown(IDD_SHOW_PARAM, [&](CWnd* shown) {
    TestDriver d(shown);
    CString caption;
    shown->GetWindowText(caption);
    EXPECT_STREQ(caption, "Dialog");
    EXPECT_EQ(d.Items(1257), (std::vector<std::string>{"Card Type", "Controller PN", "Flash PN", "Bus Channel",
                                                       "No. of Flash", "MID", "OID", "Pro.Name", "Product Line",
                                                       "SN", "Disk Lable", "Card Size"}));
    auto* list = static_cast<CListCtrl*>(d.Control(1257));
    // The sample configuration's values (its card type is one blank).
    const std::vector<std::string> values = {" ",   "QV5807", "QV29F4G08SLA", "0",     "",   "2c5a",
                                             "7d41", "USB Flash Disk", "899", "66051", "UFD", "0"};
    for (int row = 0; row < 12; ++row) EXPECT_EQ(list->GetItemText(row, 1).str(), values[row]) << row;
    EXPECT_EQ(list->GetColumnWidth(0), 90);
    EXPECT_EQ(list->GetColumnWidth(1), 90);
    // Only the saving is checked; the path is printed at the end so that the picture can be looked
    // at.
    EXPECT_TRUE(platform::ui::SaveSnapshot(shown, picture));
    // Ends the modal loop; nothing else in this callback closes the dialog.
    d.Press(IDOK);
  });
  EXPECT_EQ(view.DoModal(), IDOK);
  std::printf("snapshot: %s\n", picture.c_str());
}

}  // namespace
