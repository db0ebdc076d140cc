// The single-chip tool's configuration file: the writer against a file written by hand from the
// layout, the readers' cases, and the conversions of VID/PID and LED texts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "singlechip/config/production_config.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged, so comparisons also cover line ends. A file that cannot be opened
// gives an empty text.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Input and output files of the tests go into a temporary folder of their own; the reference file
// is only read, never written.
class ScConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("sc_config");
    dir = folder_->host();
    fs::create_directories(dir);
  }
  void TearDown() override { folder_.reset(); }
  // A configuration file of the given lines (CR LF).
  std::string Write(const std::string& name, std::initializer_list<const char*> lines) {
    // An empty list of lines gives an empty file, which the defaults test uses to load a
    // configuration without a single tag.
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\r\n";
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  }
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  const fs::path golden = fs::path(QV_SC_CONFIG_DATA) / "all_sections.cfg";
};

TEST_F(ScConfigFile, AllSectionsReadBackAndAreWrittenByteForByte) {
  PRODUCTION_CONFIG_V1 c;
  // Reading and writing are checked against the same reference file: first the fields one by one,
  // then the whole file byte for byte. A new section therefore needs its lines in the reference
  // file as well as its check here.
  ASSERT_TRUE(ReadConfigRecord(c, golden.string(), ConfigCopy::Settings));
  EXPECT_STREQ(c.maxProductCountText, "999999999");
  EXPECT_EQ(c.maxProductCount, 999999999u);
  EXPECT_STREQ(c.maxCurrentText, "250");
  EXPECT_STREQ(c.ledSettingText, "32-04-32-32-07-07-00");
  EXPECT_STREQ(c.passText, "12");
  EXPECT_EQ(c.passNumber, 12);
  EXPECT_STREQ(c.failText, "3");
  EXPECT_EQ(c.failNumber, 3);
  EXPECT_STREQ(c.physcanText, "1");
  EXPECT_STREQ(c.snModeText, "2");
  EXPECT_STREQ(c.lineText, "7");
  EXPECT_STREQ(c.vidText, "2c5a");
  // VID and PID are kept twice, as the text of the file and as the number it stands for in
  // hexadecimal. The text keeps the case it was written in.
  EXPECT_EQ(c.vid, 0x2C5Au);
  EXPECT_STREQ(c.pidText, "1234");
  EXPECT_EQ(c.pid, 0x1234u);
  EXPECT_STREQ(c.vendorName, "QVTEK");
  EXPECT_STREQ(c.productName, "USB_DRIVE");
  EXPECT_STREQ(c.productRevision, "1.01");
  EXPECT_STREQ(c.snText, "QV0000000001");
  EXPECT_EQ(c.snLength, 12u);
  EXPECT_STREQ(c.label, "QVDISK");
  EXPECT_EQ(c.checkFlashSize, 1u);
  EXPECT_EQ(c.totalFlashSize, 1024u);
  EXPECT_EQ(c.preScanOnly, 0u);
  EXPECT_EQ(c.hardwareWp, 1u);
  EXPECT_EQ(c.spareArea, 5u);
  EXPECT_EQ(c.forceNormalSpeed, 0u);
  EXPECT_EQ(c.mode384M, 0u);
  EXPECT_EQ(c.formatType, "FAT32");
  EXPECT_EQ(c.rwTestType, "Quick Test");
  EXPECT_EQ(c.rwTestPercent, "10");
  EXPECT_EQ(c.rebuildLevel, "Low End");
  EXPECT_EQ(c.rebuildLevel2, "2 Byte");
  EXPECT_EQ(c.rsaList, "Auto Grading");
  ASSERT_EQ(c.gradingCount, 3u);
  EXPECT_EQ(c.gradingSizes[0], "32");
  EXPECT_EQ(c.gradingSizes[2], "128");
  EXPECT_STREQ(c.bin2Text, "0");
  EXPECT_STREQ(c.pwdText, "ABCDEFGHIJKLMN");

  const fs::path out = dir / "copy.cfg";
  ASSERT_TRUE(WriteConfigRecord(c, out.string(), ConfigCopy::Settings));
  EXPECT_EQ(Slurp(out), Slurp(golden));
  // The main copy writes the same file from its counters.
  PRODUCTION_CONFIG_V1 m;
  // This copy writes the pass and fail numbers, not their texts. The files still match because
  // "12" and "3" have no leading zeros; "0012" would come back as "12".
  ASSERT_TRUE(ReadConfigRecord(m, golden.string(), ConfigCopy::Main));
  ASSERT_TRUE(WriteConfigRecord(m, out.string(), ConfigCopy::Main));
  EXPECT_EQ(Slurp(out), Slurp(golden));
}

TEST_F(ScConfigFile, ReaderCases) {
  // One row per reader rule: the lines of a small file and the check on the record read from it.
  // The line lists stay valid as long as the array, because aggregate initialisation extends the
  // life of their storage.
  struct Case {
    const char* name;
    std::initializer_list<const char*> lines;
    std::function<void(const PRODUCTION_CONFIG_V1&)> check;
  };
  // Each row stands alone, so a new rule needs only a new row. In the row on dropped tags, 30
  // follows a tag that must end the spare area section: if it did not, 30 would be a second value
  // line and replace the 9, since the last value of a section wins.
  const Case cases[] = {
      {"the closing bracket keeps SN_MODE apart from SN",
       {"[TAGNAME_SN]", "AB12", "[TAGNAME_SN_MODE]", "1"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // Without its closing bracket, the SN tag would also match the start of the SN_MODE tag,
         // and "1" would replace "AB12" as the serial number.
         EXPECT_STREQ(c.snText, "AB12");
         EXPECT_EQ(c.snLength, 4u);
         EXPECT_STREQ(c.snModeText, "1");
       }},
      {"and REBUILD_LVL2 apart from REBUILD_LVL",
       {"[TAGNAME_REBUILD_LVL]", "Low End", "[TAGNAME_REBUILD_LVL2]", "3 Byte"},
       [](const PRODUCTION_CONFIG_V1& c) {
         EXPECT_EQ(c.rebuildLevel, "Low End");
         EXPECT_EQ(c.rebuildLevel2, "3 Byte");
       }},
      {"a tag anywhere in a line; comments and blank lines skipped",
       {"xx [TAGNAME_LINE] yy", "", "// 5", "/5", "42"},
       [](const PRODUCTION_CONFIG_V1& c) { EXPECT_STREQ(c.lineText, "42"); }},
      {"a value before any tag is ignored",
       {"FAT16", "[TAGNAME_LABEL]", "DISK"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // "FAT16" stands before the first tag and belongs to no section, so the format keeps its
         // default.
         EXPECT_EQ(c.formatType, "Auto");
         EXPECT_STREQ(c.label, "DISK");
       }},
      {"two value lines: the second wins", {"[TAGNAME_PASS]", "5", "0012"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // The text keeps its leading zeros while the number is read as decimal: 12, where an
         // octal reading would give 10.
         EXPECT_STREQ(c.passText, "0012");
         EXPECT_EQ(c.passNumber, 12);
       }},
      {"an empty auto-grading list", {"[TAGNAME_AG_SIZE_LIST]", "[TAGNAME_BIN_2]", "1"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // A list tag without values empties the list. That differs from a file without the tag,
         // where the next row expects the default sizes.
         EXPECT_EQ(c.gradingCount, 0u);
         EXPECT_EQ(c.bin2, 1u);
       }},
      {"no list tag: the twelve default sizes", {"[TAGNAME_LINE]", "1"},
       [](const PRODUCTION_CONFIG_V1& c) {
         ASSERT_EQ(c.gradingCount, 12u);
         EXPECT_EQ(c.gradingSizes[0], "4");
         EXPECT_EQ(c.gradingSizes[11], "8192");
       }},
      {"500 mA", {"[TAGNAME_MAX_CURRENT]", "500"},
       [](const PRODUCTION_CONFIG_V1& c) { EXPECT_EQ(c.currentUnit, 250); }},
      {"101 mA", {"[TAGNAME_MAX_CURRENT]", "101"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // The unit is half the current, rounded down: 500 gives 250 and 101 gives 50. The odd
         // milliampere survives only in the line kept as text.
         EXPECT_EQ(c.currentUnit, 50);
         EXPECT_EQ(c.maxCurrentLine, "101");
       }},
      {"a 19-character LED text", {"[TAGNAME_LED_SETTING]", "10-20-30-40-50-60-7"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // Seven pairs of digits and six dashes make 20 characters. This text is one short, so
         // none of its bytes are taken, not even the six complete pairs, and the default pattern
         // is expected.
         const BYTE expected[7] = {0x32, 0x04, 0x32, 0x32, 0x07, 0x07, 0x00};
         EXPECT_EQ(0, std::memcmp(c.ledBytes, expected, 7));
       }},
      {"a 20-character LED text in capitals", {"[TAGNAME_LED_SETTING]", "0A-1B-2C-3D-4E-5F-FF"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // At the full 20 characters each pair becomes one byte, with capital hexadecimal digits
         // accepted.
         const BYTE expected[7] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0xFF};
         EXPECT_EQ(0, std::memcmp(c.ledBytes, expected, 7));
       }},
      {"VID in capitals, PID of three characters", {"[TAGNAME_VID]", "2C5A", "[TAGNAME_PID]", "123"},
       [](const PRODUCTION_CONFIG_V1& c) {
         EXPECT_EQ(c.vid, 0x2C5Au);
         // Four digits are expected, so the end of "123" is met as an invalid digit and the number
         // comes out as all ones. The HexText test shows the same with "2c5".
         EXPECT_EQ(c.pid, 0xFFFFFFFFu);
       }},
      {"dropped tags take their values with them",
       {"[TAGNAME_SPARE_AREA]", "9", "[TAGNAME_SET_SPARE_AREA]", "30", "[TAGNAME_AUTO_SET_SPARE]", "1"},
       [](const PRODUCTION_CONFIG_V1& c) { EXPECT_EQ(c.spareArea, 9u); }},
      {"longer values are cut to their field",
       {"[TAGNAME_VENDOR_NAME]", "ABCDEFGHIJKLMNOP", "[TAGNAME_FORMAT_TYPE]", "NTFS"},
       [](const PRODUCTION_CONFIG_V1& c) {
         // Sixteen characters go in and nine stay in the character array. The format is a string
         // object and is not cut.
         EXPECT_STREQ(c.vendorName, "ABCDEFGHI");
         EXPECT_EQ(c.formatType, "NTFS");
       }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new record for each row keeps values of an earlier row from passing as results of this
    // one, since some fields survive a second load.
    PRODUCTION_CONFIG_V1 c;
    ASSERT_TRUE(ReadConfigRecord(c, Write("case.cfg", tc.lines), ConfigCopy::Main));
    tc.check(c);
  }
}

TEST_F(ScConfigFile, DefaultsOfEachCopyAndWhatAnotherLoadInherits) {
  // Each record is loaded twice, first from a file with values and then from an empty one. What
  // differs from a plain default afterwards was inherited from the first load, and the two copies
  // do not inherit the same fields.
  PRODUCTION_CONFIG_V1 m, s;
  const std::string full = Write("full.cfg", {"[TAGNAME_MAX_CURRENT]", "300", "[TAGNAME_LINE]", "9", "[TAGNAME_BIN_2]",
                                               "1", "[TAGNAME_TOTAL_FLASH_SIZE]", "512", "[TAGNAME_VID]", "abcd"});
  ASSERT_TRUE(ReadConfigRecord(m, full, ConfigCopy::Main));
  ASSERT_TRUE(ReadConfigRecord(s, full, ConfigCopy::Settings));
  const std::string empty = Write("empty.cfg", {});
  ASSERT_TRUE(ReadConfigRecord(m, empty, ConfigCopy::Main));
  ASSERT_TRUE(ReadConfigRecord(s, empty, ConfigCopy::Settings));
  struct Field {
    const char* name;
    std::string main, settings;
  };
  // All values are turned into text so that one loop can compare them. The VID row joins text and
  // number because the two can part ways: the settings copy resets the text yet keeps the number.
  const Field fields[] = {
      {"max current text", m.maxCurrentText, s.maxCurrentText},
      {"LED text", m.ledSettingText, s.ledSettingText},
      {"line", m.lineText, s.lineText},
      {"bin 2", m.bin2Text, s.bin2Text},
      {"total size", std::to_string(m.totalFlashSize), std::to_string(s.totalFlashSize)},
      {"VID", m.vidText + std::string("/") + std::to_string(m.vid), s.vidText + std::string("/") + std::to_string(s.vid)},
      {"pass", std::to_string(m.passNumber), std::to_string(s.passNumber)},
      {"product", m.productName, s.productName},
      {"revision", m.productRevision, s.productRevision},
      {"spare area", m.spareAreaText, s.spareAreaText},
      {"check size", m.checkFlashSizeText, s.checkFlashSizeText},
      {"label", m.label, s.label},
      {"format", m.formatType, s.formatType},
      {"test type", m.rwTestType, s.rwTestType},
      {"percent", m.rwTestPercent, s.rwTestPercent},
      {"rebuild", m.rebuildLevel, s.rebuildLevel},
      {"rebuild 2", m.rebuildLevel2, s.rebuildLevel2},
      {"RSA", m.rsaList, s.rsaList},
  };
  // Rows are paired with those above by position; the names here are not compared. A new row must
  // go to the same place in both arrays, and this one must never be the shorter. 43981 is 0xabcd
  // from the first file.
  const Field expected[] = {
      {"max current text", "300", "No data"},
      {"LED text", "", "No data"},
      {"line", "", "9"},
      {"bin 2", "1", "1"},
      {"total size", "512", "512"},
      {"VID", "No data/0", "No data/43981"},
      {"pass", "-1", "-1"},
      {"product", "USB_DRIVE", "USB_DRIVE"},
      {"revision", "1.01", "1.01"},
      {"spare area", "2", "2"},
      {"check size", "No data", "No data"},
      {"label", "", ""},
      {"format", "Auto", "Auto"},
      {"test type", "Quick Test", "Quick Test"},
      {"percent", "0", "0"},
      {"rebuild", "High End", "High End"},
      {"rebuild 2", "0 Byte", "0 Byte"},
      {"RSA", "By Flash Spec.", "By Flash Spec."},
  };
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(fields[i].main, expected[i].main);
    EXPECT_EQ(fields[i].settings, expected[i].settings);
  }
  // The text "300" is inherited, but the unit and the line derived from it are not, so the text
  // alone does not tell which current the last file set.
  EXPECT_EQ(m.currentUnit, 0) << "the main copy's unit starts from 0 on each load";
  EXPECT_TRUE(m.maxCurrentLine.empty());
}

TEST_F(ScConfigFile, CountersAreWrittenFromTheNumbersAndAMissingFileReadsFalse) {
  PRODUCTION_CONFIG_V1 c;
  const std::string path = Write("run.cfg", {"[TAGNAME_PASS]", "0012"});
  ASSERT_TRUE(ReadConfigRecord(c, path, ConfigCopy::Main));
  ASSERT_TRUE(WriteConfigRecord(c, path, ConfigCopy::Main));
  const std::string text = Slurp(path);
  // The file held "0012" but the number 12 is written. The fail section was not in the file, so
  // its default of -1 is written, and the size list starts with the default sizes 4 and 8.
  EXPECT_NE(text.find("[TAGNAME_PASS]\r\n//RECORD PASS NUMBER\r\n12\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_FAIL]\r\n//RECORD FAIL NUMBER\r\n-1\r\n\r\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_AG_SIZE_LIST]\r\n//Auto Grading Size List\r\n4\r\n8\r\n"), std::string::npos);
  fs::remove(path);
  EXPECT_FALSE(ReadConfigRecord(c, path, ConfigCopy::Main));
  EXPECT_STREQ(c.productName, "USB_DRIVE") << "the defaults stay in place";
  // A failed read must not leave a new file behind.
  EXPECT_FALSE(fs::exists(path));
  // An empty list is written as its tag and comment alone.
  c.gradingCount = 0;
  ASSERT_TRUE(WriteConfigRecord(c, path, ConfigCopy::Main));
  EXPECT_NE(Slurp(path).find("//Auto Grading Size List\r\n\r\n[TAGNAME_BIN_2]"), std::string::npos);
}

// The first argument is the number of characters to convert. The results fit digits shifted in
// four bits at a time and combined by OR, with an invalid character counting as all ones: in
// "x2c5" the ones stay above the three valid digits and give 0xFFFFF2C5, while in "2c5" the end of
// the text comes last and covers everything.
TEST(HexText, DigitsAndInvalidCharacters) {
  struct Case {
    int count;
    const char* text;
    DWORD value;
  };
  for (const Case& c : {Case{4, "2c5a", 0x2C5A}, Case{4, "2C5A", 0x2C5A}, Case{4, "2c5", 0xFFFFFFFF},
                        Case{4, "x2c5", 0xFFFFF2C5}, Case{2, "ff", 0xFF}, Case{2, "g1", 0xFFFFFFF1}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexTextToInt(c.count, c.text), c.value);
  }
}

TEST_F(ScConfigFile, OversizedAndBinaryInputStaysWithinTheRecord) {
  std::string text = "[TAGNAME_AG_SIZE_LIST]\r\n";
  // The values equal their positions, so the entry at index 255 must read "256" and anything
  // larger would show an entry past the limit.
  for (int i = 1; i <= 10000; ++i) text += std::to_string(i) + "\r\n";
  text += "[TAGNAME_SN]\r\n" + std::string(10240, '7') + "\r\n";
  text += "[TAGNAME_RSA_LIST]\r\n" + std::string(10240, 'R') + "\r\n";
  // The length is given because the text contains a zero byte, at which a plain C string would
  // end: 15 characters of tag, 2 of line end and 5 of value.
  text += std::string("[TAGNAME_LABEL]\r\nA\0B\x01\xff", 22) + "\r\n";
  text += "[TAGNAME_VID]";  // a tag on the last line without a line end, and no value
  std::ofstream(dir / "big.cfg", std::ios::binary) << text;
  for (ConfigCopy copy : {ConfigCopy::Main, ConfigCopy::Settings}) {
    PRODUCTION_CONFIG_V1 c;
    ASSERT_TRUE(ReadConfigRecord(c, (dir / "big.cfg").string(), copy));
    ASSERT_EQ(c.gradingCount, 256u) << "lines past the 256 places are ignored";
    EXPECT_EQ(c.gradingSizes[0], "1");
    EXPECT_EQ(c.gradingSizes[255], "256");
    EXPECT_EQ(std::strlen(c.snText), 29u) << "cut to the field";
    // The length counts the line, not the field, so it can be far larger than the text stored
    // beside it and must not be used as an index into that text.
    EXPECT_EQ(c.snLength, 10240u) << "the length of the line read";
    EXPECT_EQ(c.rsaList.size(), 10240u) << "a string value keeps the line";
    EXPECT_STREQ(c.label, "A");
    // A tag that ends the file without a value leaves the default in place.
    EXPECT_STREQ(c.vidText, "No data");
    const fs::path out = dir / "out.cfg";
    ASSERT_TRUE(WriteConfigRecord(c, out.string(), copy));
    const std::string written = Slurp(out);
    EXPECT_NE(written.find("//Auto Grading Size List\r\n1\r\n"), std::string::npos);
    // 256 must stand directly before the blank line and the next tag, which also proves that no
    // 257 follows it.
    EXPECT_NE(written.find("\r\n256\r\n\r\n[TAGNAME_BIN_2]"), std::string::npos) << "256 entries written, no more";
  }
}

}  // namespace
