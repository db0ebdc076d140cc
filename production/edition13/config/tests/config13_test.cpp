#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/config_files/config_test_support.h"
#include "production/edition13/config/config13.h"

namespace {

using cfgtest::ReadHostFile;
using cfgtest::TempDir;
using cfgtest::WriteHostFile;
using e13::CONFIG_LOAD_OPTIONS;
using e13::PRODUCTION_CONFIG;

CONFIG_LOAD_OPTIONS Options(bool useIni = false, unsigned line = 0) {
  CONFIG_LOAD_OPTIONS o;
  o.useIni = useIni;
  o.productLine = line;
  return o;
}

PRODUCTION_CONFIG Parsed(const std::string& text, const CONFIG_LOAD_OPTIONS& o = Options()) {
  PRODUCTION_CONFIG c;
  e13::SetConfigDefaults(c, o);
  e13::ParseConfigLines(c, e13::SplitLines(text), o);
  return c;
}

std::string Field(const char* f, std::size_t n) { return std::string(f, strnlen(f, n)); }

TEST(E13Hex, HexToIntAndLedFields) {
  struct HexCase {
    const char* text;
    int n;
    int32_t want;
  } hex[] = {{"00ff", 4, 255}, {"0G", 2, -1}, {"G0", 2, -16}, {"2C5\0", 4, -1}, {"2c5a", 4, 0x2C5A}};
  for (const auto& h : hex) EXPECT_EQ(e13::HexToInt(h.text, h.n), h.want) << h.text;

  const std::vector<uint8_t> defaults = {0x32, 0x04, 0x32, 0x32, 0x07, 0x07, 0x00};
  struct LedCase {
    const char* line;
    std::vector<uint8_t> want;
  } led[] = {{"ff-04-00-ff-07-07-00", {0xFF, 0x04, 0x00, 0xFF, 0x07, 0x07, 0x00}},
             {"ff 04 00 ff 07 07 00", {0xFF, 0x04, 0x00, 0xFF, 0x07, 0x07, 0x00}},
             {"", defaults},
             {"ff-04-00-ff-07-07-00 ", defaults}};
  for (const auto& l : led) {
    PRODUCTION_CONFIG c;
    e13::ParseHexFields(l.line, c);
    EXPECT_EQ(std::vector<uint8_t>(c.ledParams, c.ledParams + 7), l.want) << '"' << l.line << '"';
  }
}

// Reading rules, one snippet of a file per case.
TEST(E13ConfigReader, EdgeCases) {
  auto line = [](const PRODUCTION_CONFIG& c) { return Field(c.LINE, sizeof c.LINE); };
  {
    auto c = Parsed("[TAGNAME_MAX_CURRENT]\n101\n\n[TAGNAME_EN_PRE_RW_TEST]\n256\n");
    EXPECT_EQ(c.currentUnits, 50);
    EXPECT_EQ(c.EN_PRE_RW_TEST, 0);
    c = Parsed("[TAGNAME_MAX_CURRENT]\n-3\n\n[TAGNAME_EN_PRE_RW_TEST]\n1\n");
    EXPECT_EQ(c.currentUnits, 0xFF);
    EXPECT_EQ(c.EN_PRE_RW_TEST, 1);
  }
  {
    auto c = Parsed("[TAGNAME_VID]\n//HEX format\n2c5a\n\n[TAGNAME_PID]\n2C5\n");
    EXPECT_EQ(c.vidValue, 0x2C5A);
    EXPECT_EQ(static_cast<uint32_t>(c.pidValue), 0xFFFFFFFFu);
  }
  {
    // The LED text keeps its 21 characters while the bytes are the defaults.
    auto c = Parsed("[TAGNAME_LED_SETTING]\nff-04-00-ff-07-07-00 \n");
    EXPECT_EQ(Field(c.LED_SETTING, sizeof c.LED_SETTING), "ff-04-00-ff-07-07-00 ");
    EXPECT_EQ(c.ledParams[0], 0x32);
    EXPECT_EQ(c.ledParams[4], 0x07);
  }
  {
    // A tag line followed by another: the second is the first one's value.
    auto c = Parsed("[TAGNAME_LABEL]\n[TAGNAME_LABEL2]\n\n");
    EXPECT_EQ(c.LABEL.str(), "[TAGNAME_LABEL2]");
    EXPECT_EQ(c.LABEL2.str(), "UFD");
    EXPECT_EQ(Parsed("[TAGNAME_LABEL]").LABEL.str(), "");           // tag at the end: empty value
    EXPECT_EQ(Parsed("[[TAGNAME_LABEL]\nX\n").LABEL.str(), "X");     // text around the tag
    EXPECT_EQ(Parsed("[tagname_label]\nX\n").LABEL.str(), "UFD");    // other letter case
    EXPECT_EQ(Parsed("[TAGNAME_LABEL]\nA\n\n[TAGNAME_LABEL]\nB\n").LABEL.str(), "B");
    // A line with no tag starts another value read for the current tag.
    EXPECT_EQ(Parsed("[TAGNAME_LABEL]\nA\nnoise\nB\n").LABEL.str(), "B");
  }
  {
    auto c = Parsed("[TAGNAME_AG_SIZE_LIST]\n4 8 \n[TAGNAME_AG_SIZE_LIST]\n16 \n");
    ASSERT_EQ(c.gradingCount, 1);
    EXPECT_EQ(c.AG_SIZE_LIST[0].str(), "16 ");
    c = Parsed("[TAGNAME_AG_SIZE_LIST]\n\n");
    ASSERT_EQ(c.gradingCount, 1);
    EXPECT_EQ(c.AG_SIZE_LIST[0].str(), "");
  }
  {
    // Product line from the tool: only through a LINE section; 1000 or more is refused with a message.
    EXPECT_EQ(line(Parsed("[TAGNAME_LINE]\n5\n", Options(true, 77))), "77");
    EXPECT_EQ(line(Parsed("[TAGNAME_VID]\n1\n", Options(true, 77))), "   ");
    EXPECT_EQ(line(Parsed("[TAGNAME_LINE]\n5\n", Options(false, 77))), "5");
    std::vector<std::string> shown;
    auto o = Options(true, 1000);
    o.messageBox = [&](const char* text, const char*, UINT) { shown.push_back(text); };
    EXPECT_EQ(line(Parsed("[TAGNAME_LINE]\n5\n", o)), "   ");
    EXPECT_EQ(shown, std::vector<std::string>{"Product Line Exceed Range(0 -999) !!!"});
  }
  {
    EXPECT_EQ(Parsed("[TAGNAME_SPARE_AREA]\n2.5\n").spareAreaTenths, 25);
    EXPECT_EQ(Parsed("[TAGNAME_FDM_CHECK_SUM]\n-1\n").fdmCheckSum, 0xFFFFFFFFu);
    EXPECT_EQ(Parsed("[TAGNAME_CODESWAP_CHECK_SUM]\n4023456789\n").codeSwapCheckSum, 4023456789u);
  }
  {
    // A shorter card-size list ends at its empty line; the next section is read as its own.
    auto c = Parsed("[TAGNAME_DEFINED_CARD_SIZE]\n//Defined Card Size\n100\n200\n\n[TAGNAME_LABEL]\nA\n");
    EXPECT_EQ(c.cardSizeCount, 2);
    EXPECT_EQ(c.definedCardSizes[1], 200);
    EXPECT_EQ(c.LABEL.str(), "A");
    c = Parsed("[TAGNAME_DEFINED_CARD_SIZE]\n//Defined Card Size\n\n[TAGNAME_LABEL]\nA\n");
    EXPECT_EQ(c.cardSizeCount, 0);
    EXPECT_EQ(c.LABEL.str(), "A");
  }
  {
    // Comment lines between FLASH_PARA's value lines are data lines.
    std::string text = "[TAGNAME_FLASH_PARA]\n//All Flash Parameters\n01 02 \n//ab\n";
    for (int i = 2; i < 32; ++i) text += "ee \n";
    auto c = Parsed(text);
    EXPECT_EQ(c.FLASH_PARA[0], 0x01);
    EXPECT_EQ(c.FLASH_PARA[1], 0x02);
    EXPECT_EQ(c.FLASH_PARA[2], 0x00);  // past the line's end
    EXPECT_EQ(c.FLASH_PARA[16], 0x00); // "//" holds no hex digit
    EXPECT_EQ(c.FLASH_PARA[32], 0xEE);
  }
}

// Every sample configuration written by the independent generator is read and written again byte
// for byte: CR LF, section order, FLASH_PARA lines, the grading list, the card sizes, the series rows.
// A text field of width N holds up to N characters: a value is cut only when it is longer, and the
// defaults that fill a field fill all of it.
TEST(E13ConfigReader, TextFieldsHoldTheirWholeWidth) {
  struct Case {
    const char* tag;
    char* (*field)(PRODUCTION_CONFIG&);
    std::size_t width;
    std::size_t defaultBlanks;  // 0: the default is no run of blanks
  };
#define E13_FIELD(f) [](PRODUCTION_CONFIG& c) -> char* { return c.f; }
  const Case cases[] = {
      {"MAX_PRODUCT_COUNT", E13_FIELD(MAX_PRODUCT_COUNT), 20, 20},
      {"MAX_CURRENT", E13_FIELD(MAX_CURRENT), 20, 20},
      {"LED_SETTING", E13_FIELD(LED_SETTING), 40, 40},
      {"PASS", E13_FIELD(PASS), 128, 128},
      {"FAIL", E13_FIELD(FAIL), 128, 128},
      {"PHYSCAN", E13_FIELD(PHYSCAN), 10, 10},
      {"SN_MODE", E13_FIELD(SN_MODE), 128, 128},
      {"LINE", E13_FIELD(LINE), 4, 3},
      {"VID", E13_FIELD(VID), 10, 10},
      {"PID", E13_FIELD(PID), 10, 10},
      {"VENDOR_NAME", E13_FIELD(VENDOR_NAME), 10, 10},
      {"PRODUCT_NAME", E13_FIELD(PRODUCT_NAME), 20, 20},
      {"PRODUCT_REVISION", E13_FIELD(PRODUCT_REVISION), 10, 10},
      {"SN", E13_FIELD(SN), 30, 30},
      {"PWD", E13_FIELD(PWD), 30, 30},
      {"TIME_OUT", E13_FIELD(TIME_OUT), 5, 0},
      {"CHECK_FLASH_SIZE", E13_FIELD(CHECK_FLASH_SIZE), 16, 16},
      {"TOTAL_FLASH_SIZE", E13_FIELD(TOTAL_FLASH_SIZE), 16, 16},
      {"PRE_SCAN_ONLY", E13_FIELD(PRE_SCAN_ONLY), 16, 16},
      {"SPARE_AREA", E13_FIELD(SPARE_AREA), 16, 16},
      {"FORCE_NORMAL_SPEED", E13_FIELD(FORCE_NORMAL_SPEED), 16, 16},
      {"384M_MODE", E13_FIELD(MODE_384M), 16, 16},
      {"COPYBACK", E13_FIELD(COPYBACK), 2, 0},
      {"CACHE_READ", E13_FIELD(CACHE_READ), 2, 0},
      {"CACHE_PROGRAM", E13_FIELD(CACHE_PROGRAM), 2, 0},
      {"FLASH_CURRENT", E13_FIELD(FLASH_CURRENT), 2, 0},
      {"CODEBANK_VER", E13_FIELD(CODEBANK_VER), 20, 0},
  };
#undef E13_FIELD
  const std::string digits = [] {
    std::string d;
    for (int i = 0; i < 140; ++i) d += static_cast<char>('1' + i % 9);
    return d;
  }();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tag);
    PRODUCTION_CONFIG defaults;
    e13::SetConfigDefaults(defaults, Options());
    if (k.defaultBlanks) {
      EXPECT_EQ(std::string(k.field(defaults)), std::string(k.defaultBlanks, ' '));
    }
    for (std::size_t len : {k.width - 1, k.width, k.width + 1, k.width + 7}) {
      const std::string value = digits.substr(0, len);
      PRODUCTION_CONFIG c = Parsed(std::string("[TAGNAME_") + k.tag + "]\n" + value + "\n\n");
      EXPECT_EQ(std::string(k.field(c)), value.substr(0, k.width)) << "value of " << len;
    }
  }

  // The main dialog's summary and the writer show the default fields whole.
  PRODUCTION_CONFIG c;
  e13::SetConfigDefaults(c, Options());
  const ::ConfigSummary s = e13::BuildConfigSummary(c, Options());
  EXPECT_EQ(s.maxCurrent, std::string(20, ' '));
  EXPECT_EQ(s.ledSetting, std::string(40, ' '));
  EXPECT_EQ(s.vid, std::string(10, ' '));
  EXPECT_EQ(s.pid, std::string(10, ' '));
  EXPECT_EQ(s.vendor, std::string(10, ' '));
  EXPECT_EQ(s.product, std::string(20, ' '));
  const std::string text = e13::FormatConfigText(c, Options(), {2026, 1, 2});
  EXPECT_NE(text.find("[TAGNAME_CHECK_FLASH_SIZE]\r\n//Check Flash Size\r\n" + std::string(16, ' ') + "\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_PWD]\r\n//Encoded format\r\n" + std::string(30, ' ') + "\r\n"), std::string::npos);
  SetFixedText(c.MAX_PRODUCT_COUNT, sizeof c.MAX_PRODUCT_COUNT, "12345678901234567890");
  EXPECT_NE(e13::FormatConfigText(c, Options(), {2026, 1, 2}).find("\r\n12345678901234567890\r\n"), std::string::npos);
}

TEST(E13ConfigWriter, SampleConfigurationsAreWrittenByteForByte) {
  struct Case {
    const char* name;
    bool series;
  } cases[] = {{"E13_QV4764_SLC_4G", false}, {"E13_QV4752_MLC_16G", false}, {"E13_SERIES_QV4739_MLC_32G", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string golden = ReadHostFile(cfgtest::InstallDir() + "/edition13/" + k.name + ".cfg");
    ASSERT_FALSE(golden.empty());
    auto o = Options();
    o.driveSeries = k.series;
    PRODUCTION_CONFIG c = Parsed(golden, o);
    // The grading list comes back as one entry holding the whole line.
    ASSERT_EQ(c.gradingCount, 1);
    EXPECT_EQ(c.AG_SIZE_LIST[0].str(), "4 8 16 32 64 128 256 512 1024 2048 4096 8192 16384 32768 ");
    c.AG_SIZE_LIST[0] = "4 8 16 32 64 128 256 512 1024 2048 4096 8192 16384 32768";
    EXPECT_EQ(e13::FormatConfigText(c, o, {2026, 12, 1}), golden);
  }
}

TEST(E13ConfigWriter, RoundTripAndSeriesRows) {
  TempDir dir;
  auto o = Options();
  PRODUCTION_CONFIG w;
  e13::SetConfigDefaults(w, o);
  SetFixedText(w.VID, "1B2C");
  SetFixedText(w.MAX_CURRENT, "150");
  SetFixedText(w.SPARE_AREA, "3.5");
  SetFixedText(w.CODEBANK_VER, "C070213A_F070213A");
  w.LABEL2 = "DATA";
  w.HIDDEN_PRECOPY_PATH = "HiddenFiles";
  w.LUN0_PRIVATE_SIZE = "64";
  w.cardSizeCount = 3;
  w.definedCardSizes[0] = 1, w.definedCardSizes[1] = 2, w.definedCardSizes[2] = 3;
  w.fdmCheckSum = 3000000000u;
  w.EN_PRE_RW_TEST = 1;
  for (int i = 0; i < 512; ++i) w.FLASH_PARA[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(e13::WriteConfigFile(dir / "plain", w, o));
  const std::string text = ReadHostFile(dir / "plain.cfg");
  EXPECT_EQ(text.find("HIDDEN_PRECOPY_PATH"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");

  PRODUCTION_CONFIG r = Parsed(text, o);
  EXPECT_EQ(r.vidValue, 0x1B2C);
  EXPECT_EQ(r.currentUnits, 75);
  EXPECT_EQ(r.spareAreaTenths, 35);
  EXPECT_EQ(Field(r.CODEBANK_VER, sizeof r.CODEBANK_VER), "C070213A_F070213A");
  EXPECT_EQ(r.LABEL2.str(), "DATA");
  EXPECT_EQ(std::memcmp(r.FLASH_PARA, w.FLASH_PARA, 512), 0);
  EXPECT_EQ(r.cardSizeCount, 3);
  EXPECT_EQ(r.definedCardSizes[2], 3);
  EXPECT_EQ(r.fdmCheckSum, 3000000000u);
  EXPECT_EQ(r.EN_PRE_RW_TEST, 1);
  EXPECT_EQ(r.RW_TEST_TYPE.str(), "Quick Test");
  EXPECT_EQ(r.HIDDEN_PRECOPY_PATH.str(), "");  // not written without the series flag

  // In series mode the three rows are written, and a tool without the flag still reads them.
  auto series = o;
  series.driveSeries = true;
  const std::string seriesText = e13::FormatConfigText(w, series, {2026, 1, 2});
  EXPECT_NE(seriesText.find("[TAGNAME_HIDDEN_PRECOPY_PATH]\r\n//LUN 0 Hidden Area Precopy Path\r\nHiddenFiles\r\n"),
            std::string::npos);
  EXPECT_NE(seriesText.find("[TAGNAME_DATE]\r\n// SYSTEM DATE\r\n// FORMAT: YY/MM/DD\r\n2026/1/2\r\n"), std::string::npos);
  r = Parsed(seriesText, o);
  EXPECT_EQ(r.HIDDEN_PRECOPY_PATH.str(), "HiddenFiles");
  EXPECT_EQ(r.LUN0_PRIVATE_SIZE.str(), "64");

  EXPECT_FALSE(e13::WriteConfigFile(dir / "missing/folder/x", w, o));
}

TEST(E13ConfigLoader, CountersSerialAndMissingFiles) {
  TempDir dir;
  auto o = Options();
  o.counterFile = dir / "information.ini";
  o.snStart = "QV000123";
  WriteHostFile(dir / "a.cfg", "[TAGNAME_PASS]\n10\n\n[TAGNAME_FAIL]\n4\n\n[TAGNAME_SN]\nFROMFILE\n\n[TAGNAME_SN_MODE]\n4\n");
  WriteHostFile(o.counterFile, "[Test Result]\nPass Num=3\nFail Num=1\n");
  PRODUCTION_CONFIG c;
  ASSERT_TRUE(e13::LoadConfigFile(dir / "a", c, o));
  EXPECT_EQ(c.passCount, 3);
  EXPECT_EQ(Field(c.PASS, sizeof c.PASS), "3");
  EXPECT_EQ(c.failCount, 1);
  EXPECT_EQ(Field(c.SN, sizeof c.SN), "QV000123");
  EXPECT_STREQ(e13::SnModeText(c), "(?) Format error");

  // No counter file: both counts 0 whatever the file says.
  o.counterFile = dir / "none.ini";
  ASSERT_TRUE(e13::LoadConfigFile(dir / "a", c, o));
  EXPECT_EQ(c.passCount, 0);
  EXPECT_EQ(Field(c.FAIL, sizeof c.FAIL), "0");

  // No configuration file: false, defaults.
  EXPECT_FALSE(e13::LoadConfigFile(dir / "b", c, o));
  EXPECT_EQ(c.LABEL.str(), "UFD");
  EXPECT_EQ(c.LUN0_PRIVATE_PWD.str(), "480627");
  EXPECT_EQ(Field(c.MAX_CURRENT, sizeof c.MAX_CURRENT), std::string(20, ' '));

  // The main dialog's loader shows "No data" for sections the file lacks; the summary shows the field.
  ConfigSummary s;
  ASSERT_TRUE(e13::ReadConfigFile(dir / "a", c, o, s));
  EXPECT_EQ(s.maxCurrent, "No data");
  EXPECT_EQ(s.ledSetting, "No data");
  EXPECT_EQ(s.sn, "QV000123");
  EXPECT_EQ(e13::BuildConfigSummary(c, o).maxCurrent, std::string(20, ' '));
  const char* modes[][2] = {{"0", "(0) Fixed S/N num."}, {"1", "(1) Random"}, {"2", "(2) Increase"},
                            {"3", "(3) Reserved Existing SN"}, {"5", "(?) Format error"}};
  for (auto& m : modes) {
    SetFixedText(c.SN_MODE, m[0]);
    EXPECT_STREQ(e13::SnModeText(c), m[1]);
  }
}

}  // namespace
