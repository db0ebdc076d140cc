/*
 * Checks the configuration readers and writers against sample files, against each other and
 * against hand-made texts with odd input. Whole files go through ReadConfigFile and
 * WriteConfigFile in a temporary folder, while single rules go through ParseConfigText and
 * FormatConfigText in memory. The writers change the record they are given, turning option texts
 * into digits, so the order of reading, checking and writing matters in the tests. Dates come from
 * a frozen clock or an argument, which keeps the expected text constant. Many cases run for both
 * dialogs, because their readers differ in small rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "production/config/production_config.h"
#include "testing/config_files/config_test_support.h"

namespace {

using cfgtest::ReadHostFile;
using cfgtest::TempDir;
using cfgtest::WriteHostFile;

// Collects the texts of the message boxes. The environment made from it keeps a pointer, so the
// Recorded object must live as long as that environment is used.
struct Recorded {
  std::vector<std::string> messages;
};

// The start directory is set to the same folder, so the code bank is looked up beside the
// configurations.
ConfigEnvironment MakeEnv(const std::string& configPath, Recorded* rec = nullptr) {
  ConfigEnvironment env;
  env.configPath = configPath;
  env.startDirectory = configPath;
  // With the tool settings in use, LINE would come from productLine instead of the file, and the
  // comparisons with file values would fail.
  env.useIni = false;
  env.computerName = "STATION12345";
  if (rec) env.messageBox = [rec](const char* text, const char*, UINT) { rec->messages.push_back(text); };
  return env;
}

// FormatConfigText ends lines with "\n" alone while the files hold CR LF, so the carriage returns
// go before the two are compared.
std::string Lf(const std::string& crlf) {
  std::string out;
  for (char c : crlf)
    if (c != '\r') out += c;
  return out;
}

// Every sample configuration, read by the settings reader and written again by the settings
// writer, is byte for byte the file that the independent generator wrote (CR LF, block order,
// FLASH_PARA, DEFINED_CARD_SIZE, the checksums of the code bank).
TEST(ConfigFile, SampleConfigurationsAreWrittenByteForByte) {
  struct Case {
    const char* name;
    bool series;
  } cases[] = {{"QV4764_SLC_4G", false},        {"QV4764AA_MLC_16G_PRIVATE", false},
               {"QV4769_SLC_8G_CDROM", false},  {"QV4752_MLC_16G", false},
               {"QV4739_MLC_32G_2LUN", false},  {"SERIES_QV4764_MLC_32G", true}};
  // The writer puts the current date into the file, so the clock has to stand at the day on which
  // the samples are dated.
  cfgtest::FreezeClock(2026, 12, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string golden = ReadHostFile(cfgtest::InstallDir() + "/" + c.name + ".cfg");
    ASSERT_FALSE(golden.empty());
    Recorded rec;
    ConfigEnvironment env = MakeEnv(cfgtest::InstallDir(), &rec);
    env.opalixSeries = c.series;
    PRODUCTION_CONFIG cfg;
    ASSERT_TRUE(ReadConfigFile(cfg, c.name, ConfigDialog::Settings, env));
    // The grading list comes back as one entry holding the whole line; the file was written from
    // the default list.
    ASSERT_EQ(cfg.gradingCount, 1);
    // Puts the default list back, because writing the one-entry list would not test the normal
    // fourteen sizes.
    PRODUCTION_CONFIG defaults;
    SetConfigDefaults(defaults, env);
    cfg.gradingCount = defaults.gradingCount;
    for (int i = 0; i < kGradingListSize; ++i) cfg.AG_SIZE_LIST[i] = defaults.AG_SIZE_LIST[i];

    TempDir out;
    // Only the output folder moves. The start directory stays at the installed samples, where the
    // code bank for the checksums is.
    env.configPath = out.path();
    ASSERT_TRUE(WriteConfigFile(cfg, c.name, ConfigDialog::Settings, env));
    EXPECT_EQ(ReadHostFile(out / (std::string(c.name) + ".cfg")), golden);
    // The platform-3417 products have no code-swap or FDM pattern in the saving check.
    const std::string n = c.name;
    // Having no pattern, these products report both files as not found although the save itself
    // succeeds.
    if (n.find("QV4752") != std::string::npos || n.find("QV4739") != std::string::npos) {
      EXPECT_EQ(rec.messages, (std::vector<std::string>{"NO Code Swap File!", "NO FDM File!"}));
    } else {
      EXPECT_TRUE(rec.messages.empty());
    }

    // The main dialog's writer: no CONFIG_VER, no checksums, its own comment on the allocation unit.
    PRODUCTION_CONFIG main;
    // Reads the sample afresh, since the writer has already replaced the option texts in cfg by
    // digits and filled its checksums.
    ASSERT_TRUE(ReadConfigFile(main, c.name, ConfigDialog::Settings, MakeEnv(cfgtest::InstallDir())));
    main.gradingCount = cfg.gradingCount;
    for (int i = 0; i < kGradingListSize; ++i) main.AG_SIZE_LIST[i] = cfg.AG_SIZE_LIST[i];
    std::string expected = Lf(golden);
    // Drops everything before the date block, where the settings writer puts its version block.
    expected.erase(0, expected.find("[TAGNAME_DATE]"));
    // The checksum blocks come last, so cutting from the first of them to the end removes nothing
    // else.
    expected.erase(expected.find("[TAGNAME_FDM_CHECKSUM]"));
    std::size_t at = expected.find("//LUN0 Allocation Unit Size");
    expected.replace(at, std::strlen("//LUN0 Allocation Unit Size"), "//LUN0 AllocationUnit Size");
    EXPECT_EQ(FormatConfigText(main, ConfigDialog::Main, env, false, {2026, 12, 1}), expected);
  }
}

// Gives the text fields values and leaves derived numbers such as vidValue and currentUnits alone;
// the readers have to produce those from the file. Clearing and defaults come first, since they
// would wipe the values set here.
void FillEveryField(PRODUCTION_CONFIG& c, const ConfigEnvironment& env) {
  ClearConfigFields(c);
  SetConfigDefaults(c, env);
  SetFixedText(c.MAX_PRODUCT_COUNT, "123456");
  SetFixedText(c.MAX_CURRENT, "480");
  // Mixes upper and lower case on purpose. Seven pairs and six separators make the 20 characters
  // that the reader needs to accept the setting.
  SetFixedText(c.LED_SETTING, "0A-0b-10-20-30-40-7F");
  c.passCount = 42;
  c.failCount = 7;
  c.snStartValue = 1000;
  c.snEndValue = 2000;
  SetFixedText(c.PHYSCAN, "3");
  SetFixedText(c.SN_MODE, "4");
  SetFixedText(c.LINE, "512");
  SetFixedText(c.VID, "abCD");
  SetFixedText(c.PID, "1234");
  SetFixedText(c.VENDOR_NAME, "VENDOR8");
  SetFixedText(c.PRODUCT_NAME, "Product Name 16c");
  SetFixedText(c.PRODUCT_REVISION, "2.10");
  SetFixedText(c.SN, "SN0123456789ABCDEFGHIJKLM");
  SetFixedText(c.TIME_OUT, "16");
  c.CARDTYPE = "SD+MMC";
  c.PRECOPY = "1";
  c.PRECOPY_CMP = "1";
  c.LUN0_PRECOPY_PATH = "C:\\PreCopy\\Data";
  c.PRIVATE_PRECOPY = "1";
  c.LUN0_PRIVATE_PRECOPY_PATH = "C:\\Private";
  c.HIDDEN_PRECOPY_PATH = "C:\\Hidden";
  c.PRECOPY2 = "1";
  c.WP = "1";
  c.PRIVATE_WP = "1";
  c.WP2 = "1";
  c.PRIVATE_WP2 = "1";
  c.CDROM = "1";
  c.CDROM_CMP = "1";
  c.AES_KEY_LENGTH = "256";
  c.INTERLEAVE_PARA = "2";
  c.INTERLEAVE_ON = "1";
  c.LABEL = "MAIN DISK";
  c.LABEL2 = "SECOND";
  c.CONTROLLER_TYPE = "QV4769";
  c.FLASH_PART_NUMBER = "QV29F8G08SLB";
  SetFixedText(c.CHECK_FLASH_SIZE, "1");
  SetFixedText(c.TOTAL_FLASH_SIZE, "8192");
  c.flashByteWordValue = 1;
  c.NUMBER_OF_FLASH = "4";
  SetFixedText(c.PRE_SCAN_ONLY, "1");
  c.HARDWARE_WP = "1";
  SetFixedText(c.SPARE_AREA, "2.3");
  c.HIDDEN = "8192";
  c.LUN0 = "60";
  c.LUN1 = "40";
  c.LUN0_PRIVATE = "25";
  c.LUN0_PRIVATE_SIZE = "128";
  c.LUN0_PRIVATE_PWD = "112233";
  c.LUN0_PRIVATE_PWD_HINT = "hint zero";
  c.LUN1_PRIVATE = "10";
  c.LUN1_PRIVATE_SIZE = "256";
  c.LUN1_PRIVATE_PWD = "445566";
  c.LUN1_PRIVATE_PWD_HINT = "hint one";
  SetFixedText(c.FORCE_NORMAL_SPEED, "1");
  SetFixedText(c.MODE_384M, "1");
  c.FORMAT_TYPE = "FAT32";
  c.LUN0_ALLOCATION_UNIT_SIZE = "4096";
  c.SCANT_DEFECT_COVERAGE = "50";
  // Options are taken as texts of the environment's language, because that is the form the writer
  // recognises and turns into digits.
  c.PATTERN_MODE = env.OptionText(IDS_OPT_PATTERN_00FF).c_str();
  c.FORMAT_TYPE2 = "FAT16";
  c.DISK_TYPE = env.OptionText(IDS_OPT_REMOVABLE).c_str();
  c.DISK_TYPE2 = env.OptionText(IDS_OPT_FIXED).c_str();
  c.RW_TEST_TYPE = "File Copy";
  c.RW_TEST_PERCENT = "30";
  c.REBUILD_LVL = "ECC 4";
  c.RSA_LIST = env.OptionText(IDS_OPT_RSA_MANUAL).c_str();
  c.PARTITION_NUM = "2";
  SetFixedText(c.FLASH_CURRENT, "5");
  c.CDROM_IMG = "CDROM\\QV_AUTORUN.iso";
  c.CDROM_IMG_SIZE = "1024";
  c.AUTORUN_COUNT = "12";
  c.MBR_FILE_PATH = "C:\\mbr.bin";
  c.PBR_FILE_PATH = "C:\\pbr.bin";
  SetFixedText(c.PWD, "0123456789abcd");
  c.ERASE_ALL = "1";
  // Since 7 is odd, i * 7 + 3 cut to a byte runs through all 256 values before repeating, so the
  // 512 bytes hold every value twice and test every hex digit pair.
  for (int i = 0; i < 512; ++i) c.FLASH_PARA[i] = static_cast<uint8_t>(i * 7 + 3);
  SetFixedText(c.CODEBANK_VER, "C071102B_F071102B");
  c.cardSizeMode = 1;
  // Halves the size at each step, from 32000 down to 32000 >> 7 = 250, so that a swapped or
  // dropped line shows.
  for (int i = 0; i < kDefinedCardSizes; ++i) c.definedCardSizes[i] = 32000 >> i;
  SetFixedText(c.MINIMUM_GRADING_SIZE, "256");
}

// A full configuration written by the settings writer reads back equal through both readers.
TEST(ConfigFile, FullConfigurationRoundTripsThroughBothReaders) {
  cfgtest::FreezeClock(2027, 3, 9);
  TempDir dir;
  for (bool series : {false, true}) {
    ConfigEnvironment env = MakeEnv(dir.path());
    env.opalixSeries = series;
    PRODUCTION_CONFIG original;
    FillEveryField(original, env);
    ASSERT_TRUE(WriteConfigFile(original, "Full", ConfigDialog::Settings, env));
    // Formatted after the write, since the settings writer's code-bank check also sets the
    // checksum fields of original.
    const std::string expected = FormatConfigText(original, ConfigDialog::Settings, env, true, {2027, 3, 9});
    for (ConfigDialog reader : {ConfigDialog::Settings, ConfigDialog::Main}) {
      SCOPED_TRACE(reader == ConfigDialog::Main ? "main reader" : "settings reader");
      PRODUCTION_CONFIG back;
      ASSERT_TRUE(ReadConfigFile(back, "Full", reader, env));
      ASSERT_EQ(back.gradingCount, 1);
      back.gradingCount = original.gradingCount;
      for (int i = 0; i < kGradingListSize; ++i) back.AG_SIZE_LIST[i] = original.AG_SIZE_LIST[i];
      // Takes the checksums from the original, so the comparison below does not depend on what a
      // reader does with them.
      std::memcpy(back.codeSwapChecksum, original.codeSwapChecksum, sizeof back.codeSwapChecksum);
      std::memcpy(back.fdmChecksum, original.fdmChecksum, sizeof back.fdmChecksum);
      // Options come back as the texts of the current language (the writer turns them into digits).
      EXPECT_EQ(back.PATTERN_MODE, "Fixed Pattern(0x00FF)");
      EXPECT_EQ(back.RSA_LIST, "Manual Set");
      // Comparing the formatted texts covers all written fields at once. The checks after it are
      // for values that do not appear in the text as such.
      EXPECT_EQ(FormatConfigText(back, ConfigDialog::Settings, env, true, {2027, 3, 9}), expected);
      EXPECT_STREQ(back.DATE.str().c_str(), "2027/3/9");
      EXPECT_EQ(back.passCount, 42);
      EXPECT_EQ(back.failCount, 7);
      EXPECT_EQ(back.productionLimit, 123456);
      // Half of the 480 in MAX_CURRENT.
      EXPECT_EQ(back.currentUnits, 240);
      EXPECT_EQ(back.vidValue, 0xABCD);
      EXPECT_EQ(back.pidValue, 0x1234);
      // The length of the serial set above: "SN", ten digits and the thirteen letters A to M.
      EXPECT_EQ(back.serialLength, 25);
      // Held in tenths, so the text 2.3 becomes 23.
      EXPECT_EQ(back.spareAreaTenths, 23);
      EXPECT_EQ(back.cardSizeCount, 8);
      EXPECT_EQ(back.definedCardSizes[7], 32000 >> 7);
      EXPECT_EQ(back.mode384MValue, 1);
      EXPECT_EQ(back.flashByteWordValue, 1);
      const uint8_t led[7] = {0x0A, 0x0B, 0x10, 0x20, 0x30, 0x40, 0x7F};
      EXPECT_EQ(std::memcmp(back.ledParams, led, 7), 0);
      EXPECT_EQ(std::memcmp(back.FLASH_PARA, original.FLASH_PARA, 512), 0);
      // The path is written only for the series edition. Otherwise its tag is missing from the
      // file and the field is left empty.
      EXPECT_EQ(back.HIDDEN_PRECOPY_PATH, series ? "C:\\Hidden" : "");
      // Without the series flag the 128 set above does not come back, and the field reads "0".
      EXPECT_EQ(back.LUN0_PRIVATE_SIZE, series ? "128" : "0");
    }
  }
}

TEST(ConfigFile, WrittenOptionsAreDigitsInFileAndRecord) {
  TempDir dir;
  ConfigEnvironment env = MakeEnv(dir.path());
  PRODUCTION_CONFIG c;
  ClearConfigFields(c);
  SetConfigDefaults(c, env);
  // A count of -1 is written as it is, not as an empty value or 0.
  c.passCount = -1;
  c.PATTERN_MODE = "Fixed Pattern(0xFF00)";
  std::string text = FormatConfigText(c, ConfigDialog::Settings, env, true, {2026, 1, 2});
  EXPECT_NE(text.find("[TAGNAME_PATTERN_MODE]\n//Scan Defect Pattern Mode\n4\n\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_FORMAT_TYPE]\n//LUN0 Format Type\n0\n\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_RSA_LIST]\n//Reserved Spare Area List\n0\n\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_PASS]\n//RECORD PASS NUMBER\n-1\n\n"), std::string::npos);
  EXPECT_NE(text.find("[TAGNAME_DATE]\n// SYSTEM DATE\n// FORMAT: YY/MM/DD\n2026/1/2\n\n"), std::string::npos);
  // All sizes stand on one line with a blank after each, and no empty line follows before the next
  // tag. This is why a reader gets the list back as a single entry.
  EXPECT_NE(text.find("[TAGNAME_AG_SIZE_LIST]\n//Auto Grading Size List\n4 8 16 32 64 128 256 512 1024 2048 4096 "
                      "8192 16384 32768 \n[TAGNAME_FLASH_CURRENT]"),
            std::string::npos);
  // The environment has no series flag, so the whole block is left out, not written empty.
  EXPECT_EQ(text.find("[TAGNAME_HIDDEN_PRECOPY_PATH]"), std::string::npos);
  // The digits also replace the texts in the record. Whoever shows the record after a write sees
  // "4" instead of the pattern's name.
  EXPECT_EQ(c.PATTERN_MODE, "4");
  EXPECT_EQ(c.DISK_TYPE, "0");
}

TEST(ConfigFile, MissingAndUncreatableFiles) {
  TempDir dir;
  Recorded rec;
  ConfigEnvironment env = MakeEnv(dir.path(), &rec);
  PRODUCTION_CONFIG c;
  ConfigSummary summary;
  // Even when the file cannot be opened, the record gets its defaults and the summary is filled,
  // which the next checks rely on.
  EXPECT_FALSE(ReadConfigFile(c, "Nothing", ConfigDialog::Main, env, &summary));
  EXPECT_EQ(summary.maxCurrent, "No data");
  EXPECT_EQ(summary.ledSetting, "No data");
  EXPECT_EQ(summary.snMode, "(?) Format error");
  EXPECT_EQ(c.passCount, -1);
  EXPECT_EQ(c.LABEL, "UFD");

  // The parent folders do not exist and the writer does not create them, so creating the file
  // fails with a single message.
  env.configPath = dir / "no/such/folder";
  EXPECT_FALSE(WriteConfigFile(c, "X", ConfigDialog::Main, env));
  EXPECT_EQ(rec.messages, (std::vector<std::string>{" creat file(config.txt) fail "}));

  WriteHostFile(dir / "Empty.cfg", "");
  env.configPath = dir.path();
  // An empty file counts as read: the result tells that the file was opened, not that it held
  // values. The record then has the defaults.
  EXPECT_TRUE(ReadConfigFile(c, "Empty", ConfigDialog::Settings, env));
  EXPECT_EQ(c.spareAreaTenths, 20);
  EXPECT_EQ(c.checkFlashSizeValue, 1);
  // The selected configuration's name stands in for an empty name.
  env.selectedConfigName = "Empty";
  EXPECT_TRUE(ReadConfigFile(c, "", ConfigDialog::Main, env));
}

// One text and the check to run on the parsed record. The dialog comes last with a default, so
// cases for the settings reader can leave it out.
struct ReaderCase {
  const char* what;
  std::string text;
  std::function<void(const PRODUCTION_CONFIG&)> check;
  ConfigDialog dialog = ConfigDialog::Settings;
};

TEST(ConfigFile, ReaderEdgeCases) {
  ConfigEnvironment env = MakeEnv("/tmp");
  // The tag and a comment line that the reader skips; each case adds its own data lines.
  std::string para = "[TAGNAME_FLASH_PARA]\n//p\n";
  std::vector<ReaderCase> cases = {
      {"tag line followed by a tag line", "[TAGNAME_LABEL]\n[TAGNAME_LABEL2]\nSECOND\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.LABEL, "");  // took "[TAGNAME_LABEL2]", then the continuation's empty line
         EXPECT_EQ(c.LABEL2, "UFD");
       }},
      {"block at the end without a value", "[TAGNAME_LABEL]\n//c\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.LABEL, ""); }},
      {"number block at the end without a value", "[TAGNAME_PASS]\n",
       [](const PRODUCTION_CONFIG& c) {
         // An empty text reads as 0, so the count is no longer the -1 it has when the tag is
         // missing.
         EXPECT_EQ(c.passCount, 0);
         EXPECT_STREQ(c.PASS, "");
       }},
      {"both forms of the card-size tag", "[[TAGNAME_DEFINED_CARD_SIZE]\n1\n2\n3\n4\n5\n6\n7\n8\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // The doubled opening bracket is accepted too, and the sizes follow as usual.
         EXPECT_EQ(c.cardSizeCount, 8);
         EXPECT_EQ(c.definedCardSizes[7], 8);
       }},
      {"card sizes consume following lines", "[TAGNAME_DEFINED_CARD_SIZE]\n10\n//x\n20\n[TAGNAME_LABEL]\nL\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // The tag takes eight values whatever follows. After 10 and 20 come the LABEL tag and its
         // value, both read as sizes, which is why LABEL keeps its default below.
         EXPECT_EQ(c.cardSizeCount, 8);
         EXPECT_EQ(c.definedCardSizes[0], 10);
         EXPECT_EQ(c.definedCardSizes[1], 20);
         EXPECT_EQ(c.definedCardSizes[2], 0);  // the tag line read as a size
         EXPECT_EQ(c.LABEL, "UFD");
       }},
      {"a second card-size block only drops its first value",
       "[TAGNAME_DEFINED_CARD_SIZE]\n1\n2\n3\n4\n5\n6\n7\n8\n\n[TAGNAME_DEFINED_CARD_SIZE]\n99\n98\n",
       [](const PRODUCTION_CONFIG& c) {
         // Once eight sizes are held, a further block does not replace them: 99 and 98 leave the
         // first list as it was.
         EXPECT_EQ(c.definedCardSizes[0], 1);
         EXPECT_EQ(c.cardSizeCount, 8);
       }},
      {"tag with characters around it; lower-case is no tag", "xx[TAGNAME_LABEL]yy\nA\n[tagname_label2]\nB\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.LABEL, "B");  // the lower-case line continues LABEL; its value line replaces it
         EXPECT_EQ(c.LABEL2, "UFD");
       }},
      {"unknown tag after LABEL", "[TAGNAME_LABEL]\nA\n\n[TAGNAME_NO_SUCH]\nZ\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.LABEL, "Z"); }},
      {"value beginning with a slash is skipped", "[TAGNAME_CDROM_IMG]\n/abs/path\nC:\\img.iso\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.CDROM_IMG, "C:\\img.iso"); }},
      {"short FLASH_PARA consumes the following lines",
       para + "01 02 ff\n10 11\n[TAGNAME_LABEL]\nL\n",
       [](const PRODUCTION_CONFIG& c) {
         // Each line fills a row of 16 bytes. The first line gives bytes 0 to 2 and the rest of
         // its row is zero, and the second starts at byte 16.
         EXPECT_EQ(c.FLASH_PARA[0], 1);
         EXPECT_EQ(c.FLASH_PARA[2], 0xFF);
         EXPECT_EQ(c.FLASH_PARA[3], 0);
         EXPECT_EQ(c.FLASH_PARA[16], 0x10);
         EXPECT_EQ(c.FLASH_PARA[32], 0);  // "[T" is no number
         EXPECT_EQ(c.FLASH_PARA[511], 0);
         // The block takes 32 rows, 512 bytes in all, so the LABEL lines are used up as data.
         EXPECT_EQ(c.LABEL, "UFD");
       }},
      {"FLASH_PARA digits of either case up to the first other character", para + "aB 7z Fg\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.FLASH_PARA[0], 0xAB);
         EXPECT_EQ(c.FLASH_PARA[1], 7);
         EXPECT_EQ(c.FLASH_PARA[2], 0xF);
       }},
      {"current, spare area", "[TAGNAME_MAX_CURRENT]\n500\n\n[TAGNAME_SPARE_AREA]\n2.3\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // Half of 500, a value that still fits the byte-wide field.
         EXPECT_EQ(c.currentUnits, 250);
         EXPECT_EQ(c.spareAreaTenths, 23);
       }},
      {"spare area without digits", "[TAGNAME_SPARE_AREA]\nabc\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.spareAreaTenths, 0); }},
      {"spare area out of range", "[TAGNAME_SPARE_AREA]\n" + std::string(60, '9') + "\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.spareAreaTenths, INT32_MAX); }},
      {"spare area too small to hold", "[TAGNAME_SPARE_AREA]\n0." + std::string(60, '0') + "1\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.spareAreaTenths, 0); }},
      {"spare area with a sign and fraction only", "[TAGNAME_SPARE_AREA]\n -.75%\n\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.spareAreaTenths, -7); }},
      {"LED of seven numbers", "[TAGNAME_LED_SETTING]\n32-04-32-32-07-07-00\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // The pairs are hexadecimal, so the text 32 is the byte 0x32.
         const uint8_t want[7] = {0x32, 4, 0x32, 0x32, 7, 7, 0};
         EXPECT_EQ(std::memcmp(c.ledParams, want, 7), 0);
       }},
      {"LED of 19 characters", "[TAGNAME_LED_SETTING]\nff-ff-ff-ff-ff-ff-f\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // One character short of the full 20, so the whole text is refused and the defaults are
         // used. In decimal, 50 is the 0x32 of the case above.
         const uint8_t want[7] = {50, 4, 50, 50, 7, 7, 0};
         EXPECT_EQ(std::memcmp(c.ledParams, want, 7), 0);
       }},
      {"over-long values are cut to their fields",
       "[TAGNAME_VENDOR_NAME]\n" + std::string(5000, 'V') + "\n\n[TAGNAME_LINE]\n123456\n\n[TAGNAME_CODEBANK_VER]\n" +
           std::string(300, 'C') + "\n\n[TAGNAME_FLASH_CURRENT]\n77\n\n[TAGNAME_COPYBACK]\n12345\n",
       [](const PRODUCTION_CONFIG& c) {
         // The declared width is 10 and one character is given up for the end, so nine of the 5000
         // remain.
         EXPECT_EQ(std::string(c.VENDOR_NAME), std::string(9, 'V'));
         EXPECT_STREQ(c.LINE, "123");
         EXPECT_EQ(std::strlen(c.CODEBANK_VER), 19u);
         // Cut to one character, although COPYBACK, a field of the same width, keeps two.
         EXPECT_STREQ(c.FLASH_CURRENT, "7");
         EXPECT_STREQ(c.COPYBACK, "12");
       }},
      {"grading list lines beyond its 14 places are dropped",
       "[TAGNAME_AG_SIZE_LIST]\n" + [] {
         // Forty lines are more than the list's 14 places, so the reader has to stop storing
         // without writing past the array.
         std::string s;
         for (int i = 0; i < 40; ++i) s += std::to_string(i) + "\n";
         return s;
       }(),
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.gradingCount, 14);
         EXPECT_EQ(c.AG_SIZE_LIST[0], "0");
         EXPECT_EQ(c.AG_SIZE_LIST[13], "26");  // every other line is a tag-less continuation
       }},
      // A character that is no hex digit (the text's end included) sets every bit; the digits after
      // it are ORed into the low bits.
      {"VID with non-hex characters", "[TAGNAME_VID]\n12G4\n\n[TAGNAME_PID]\nFFFFFF\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(static_cast<uint32_t>(c.vidValue), 0xFFFFFFF4u);
         // Only the first four digits are read, so the two surplus ones do not shift the value.
         EXPECT_EQ(c.pidValue, 0xFFFF);
       }},
      {"short VID", "[TAGNAME_VID]\n1g\n\n[TAGNAME_PID]\n1A2B\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(static_cast<uint32_t>(c.vidValue), 0xFFFFFFFFu);
         EXPECT_EQ(c.pidValue, 0x1A2B);
       }},
      {"LED with a non-hex character and either case", "[TAGNAME_LED_SETTING]\n3z:04:FF:0a:07:07:00\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // Digits are taken by position, so a colon separates as well as a dash. In "3z" the z
         // sets every bit and the byte becomes 0xFF.
         const uint8_t want[7] = {0xFF, 4, 0xFF, 0x0A, 7, 7, 0};
         EXPECT_EQ(std::memcmp(c.ledParams, want, 7), 0);
       }},
      {"binary garbage", std::string("\0\xff[TAGNAME_SN]\n\x01\x02\0x\n", 20),
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.serialLength, 4); }},
      {"COM_NO is a tag of the main reader only", "[TAGNAME_LABEL]\nA\n[TAGNAME_COM_NO]\n3\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.LABEL, "3"); }},
      {"main reader ignores COM_NO", "[TAGNAME_LABEL]\nA\n\n[TAGNAME_COM_NO]\n3\n",
       [](const PRODUCTION_CONFIG& c) { EXPECT_EQ(c.LABEL, "A"); }, ConfigDialog::Main},
      {"main reader maps only 0 for DISK_TYPE", "[TAGNAME_DISK_TYPE]\n1\n\n[TAGNAME_DISK_TYPE2]\n0\n\n",
       [](const PRODUCTION_CONFIG& c) {
         // The digit stays as it is in this reader, while the settings reader turns the same 1
         // into "Fixed", as the next case shows.
         EXPECT_EQ(c.DISK_TYPE, "1");
         EXPECT_EQ(c.DISK_TYPE2, "Removable");
       },
       ConfigDialog::Main},
      {"settings reader maps 1 and Fixed", "[TAGNAME_DISK_TYPE]\n1\n\n[TAGNAME_RSA_LIST]\nManual Set\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.DISK_TYPE, "Fixed");
         EXPECT_EQ(c.RSA_LIST, "Manual Set");
       }},
      {"main reader keeps Manual Set as text", "[TAGNAME_RSA_LIST]\nManual Set\n\n[TAGNAME_FORMAT_TYPE]\nAuto\n\n",
       [](const PRODUCTION_CONFIG& c) {
         EXPECT_EQ(c.RSA_LIST, "Manual Set");
         // The short word is replaced by the full option text.
         EXPECT_EQ(c.FORMAT_TYPE, "Auto (under 2GB -->FAT16)");
       },
       ConfigDialog::Main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case, so no value can leak from one text into the next.
    PRODUCTION_CONFIG cfg;
    ParseConfigText(cfg, c.text, c.dialog, env);
    c.check(cfg);
  }
}

// Choice 1 has no description of its own. Anything outside 0 to 4, blanks included, gives the
// format error text.
TEST(ConfigFile, PhyscanDescriptions) {
  const std::pair<const char*, const char*> cases[] = {{"0", "(0) Skip flash scan/check"},
                                                       {"1", ""},
                                                       {"2", "(2) Erase all blocks"},
                                                       {"3", "(3) Erase all good blocks"},
                                                       {"4", "(4) Rebuild Defect Marks (Temp ODBT)"},
                                                       {"5", "(?) Format error"},
                                                       {"         ", "(?) Format error"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(PhyscanDescription(value), text) << value;
}

// A version of the form "3185_0702" is rewritten as "C0702_F0702" and sets the controller to
// QV4764. The settings reader drops the suffix only for _20070815 here, while the main reader
// shortens each name by nine characters, the length of such a suffix, so "SHORT" becomes empty.
TEST(ConfigFile, CodeBank3185Conversion) {
  ConfigEnvironment env = MakeEnv("/tmp");
  struct Case {
    const char* part;
    ConfigDialog dialog;
    const char* partAfter;
  } cases[] = {
      {"QV29F4G08SLA_20070815", ConfigDialog::Settings, "QV29F4G08SLA"},
      {"QV29F4G08SLA_20070815", ConfigDialog::Main, "QV29F4G08SLA"},
      {"QV29F4G08SLA_20080815", ConfigDialog::Settings, "QV29F4G08SLA_20080815"},
      {"QV29F4G08SLA_20080815", ConfigDialog::Main, "QV29F4G08SLA"},
      {"SHORT", ConfigDialog::Main, ""},
  };
  for (const auto& c : cases) {
    PRODUCTION_CONFIG cfg;
    std::string text = std::string("[TAGNAME_CODEBANK_VER]\n3185_0702\n\n[TAGNAME_FLASH_PART_NUMBER]\n") + c.part + "\n";
    ParseConfigText(cfg, text, c.dialog, env);
    EXPECT_EQ(cfg.CONTROLLER_TYPE, "QV4764") << c.part;
    EXPECT_EQ(cfg.FLASH_PART_NUMBER, c.partAfter) << c.part;
    EXPECT_STREQ(cfg.CODEBANK_VER, "C0702_F0702") << c.part;
  }
  PRODUCTION_CONFIG other;
  ParseConfigText(other, "[TAGNAME_CODEBANK_VER]\nC070213A_F070213A\n", ConfigDialog::Main, env);
  // Versions already in the new form are left alone, and the controller keeps its default of one
  // blank.
  EXPECT_EQ(other.CONTROLLER_TYPE, " ");
}

TEST(ConfigFile, ProductLineFromToolSettings) {
  Recorded rec;
  ConfigEnvironment env = MakeEnv("/tmp", &rec);
  // With the tool settings in use, productLine wins over the 12 in the file.
  env.useIni = true;
  env.productLine = 1000;
  PRODUCTION_CONFIG main, settings;
  ParseConfigText(main, "[TAGNAME_LINE]\n12\n", ConfigDialog::Main, env);
  // The main reader marks an out-of-range line with three blanks and a message, whereas the
  // settings reader below leaves the field empty.
  EXPECT_STREQ(main.LINE, "   ");
  EXPECT_EQ(rec.messages, (std::vector<std::string>{"Product Line Exceed Range(0 -999) !!!"}));
  ParseConfigText(settings, "[TAGNAME_LINE]\n12\n", ConfigDialog::Settings, env);
  EXPECT_STREQ(settings.LINE, "");
  env.productLine = 7;
  // Parses into the same record again; parsing clears it first, so the earlier result has no
  // effect. The 7 is stored without padding to three digits.
  ParseConfigText(settings, "[TAGNAME_LINE]\n12\n", ConfigDialog::Settings, env);
  EXPECT_STREQ(settings.LINE, "7");
}

TEST(ConfigFile, SerialRewrites) {
  ConfigEnvironment env = MakeEnv("/tmp");
  // Handing in the time makes the rewritten serials predictable: the date part is 20260304 and the
  // full stamp is 20260304050607.
  const prodcfg::CalendarTime now{2026, 3, 4, 5, 6, 7};
  struct Case {
    bool date, pcName;
    const char* computer;
    const char* sn;
    const char* expected;
    ConfigDialog dialog;
    const char* text;
  } cases[] = {
      // Characters are counted from 1: "characters 1 to 8" are the first eight.
      {true, false, "", "ABCDEFGHIJKL", "20260304IJKL", ConfigDialog::Settings, nullptr},
      {false, true, "STATION12345", "ABCDEFGHIJKLMNOPQRSTU", "23420260304050607RSTU", ConfigDialog::Settings,
       nullptr},
      // A short computer name lacks characters 9 to 11; the gap after the old end is filled with "0".
      {false, true, "PC01", "XYZ", "000020260304050607", ConfigDialog::Settings, nullptr},
      // The settings reader rewrites only when it read a value; the main reader always does.
      {true, false, "", "", "", ConfigDialog::Settings, ""},
      {true, false, "", "", "020260304", ConfigDialog::Main, ""},
  };
  for (const auto& c : cases) {
    // One environment serves all cases, so both flags and the name are set each time.
    env.dateAppSn = c.date;
    env.pcNameAppSn = c.pcName;
    env.computerName = c.computer;
    PRODUCTION_CONFIG cfg;
    std::string text = c.text ? c.text : std::string("[TAGNAME_SN]\n") + c.sn + "\n";
    ParseConfigText(cfg, text, c.dialog, env, now);
    std::string sn = cfg.SN;
    if (!c.text) {
      EXPECT_EQ(sn, c.expected) << c.sn;
    } else if (c.dialog == ConfigDialog::Settings) {
      // The untouched default is 29 blanks, the most that the serial field holds. The main reader
      // puts the date over the first eight, which leaves the 21 checked below.
      EXPECT_EQ(sn, std::string(29, ' '));
    } else {
      EXPECT_EQ(sn, "20260304" + std::string(21, ' '));
    }
  }
}

}  // namespace
