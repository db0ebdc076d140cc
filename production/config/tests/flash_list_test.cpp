/*
 * Exercises the path from flash list text files to the 512-byte flash parameter block. The first
 * tests feed text straight to the parser, which fills an index of entries or a detail table. The
 * FlashTablesTest fixture writes list files to a temporary directory, loads the index, matches a
 * flash ID, which brings in the detail tables, and selects a part to build the block; the order
 * matters, as later steps use what earlier ones left in the tables and the port record.
 * IdentifyTest puts a scripted SCSI drive underneath and runs the whole identification through a
 * port.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dev/device_registry.h"
#include "testing/doubles/mock_scsi_transport.h"
#include "platform/machine/machine.h"
#include "production/config/flash_list.h"
#include "production/config/flash_tables.h"
#include "testing/config_files/config_test_support.h"

namespace {

using cfgtest::TempDir;
using cfgtest::WriteHostFile;

constexpr const char* kVersion = "C070213A_F070213A";

// Builds one list line, the name followed by blank-separated hex values. %02X is a minimum width,
// so 0x198 is written with three digits; the buffer has room for the blank, six digits and the
// terminator.
std::string Entry(const std::string& name, std::vector<int> values) {
  std::string line = name;
  for (int v : values) {
    char hex[8];
    std::snprintf(hex, sizeof hex, " %02X", v);
    line += hex;
  }
  return line + "\n";
}

TEST(FlashList, ParserRules) {
  auto index = std::make_unique<FLASH_LIST_INDEX>();
  auto detail = std::make_unique<FLASH_LIST_DETAIL>();
  std::string text =
      "PART_BEFORE_ANY_SECTION 01 02 03\n"
      "[FLASH_LIST]\n"
      "// COMMENT_PART 01 02\n"
      "ABC\n"                                               // fewer than 5 characters
      "PART_A\t0xEC  DC\t10 zz 54 0F\n"                    // tabs, runs of blanks, 0x, a non-hex token
      "PART_WITH_A_NAME_LONGER_THAN_24 01\n"
      "  //[SD_CID] 01 02 03 04\n"                          // a blank first: a section line
      "11 22 33\n"
      "44 55\n"                                             // each line starts at the first slot
      "[VERSION]\n"
      "07 08\n"
      "[MULPAGE_READ_CMD_SET]\n"
      "00 30 05 E0\n"
      "[SD_SIZE_OF_PROTECTED_AREA]\n"
      "01 02 03 04 05 06\n";                                // surplus values dropped
  prodcfg::ParseFlashListText(text, index.get(), nullptr);
  prodcfg::ParseFlashListText(text, nullptr, detail.get());
  ASSERT_EQ(index->entryCount, 2);
  EXPECT_STREQ(index->partNames[0], "PART_A");
  // The token zz still takes its slot and reads as 0, so 54 stays at position 4.
  const int want[] = {0xEC, 0xDC, 0x10, 0, 0x54, 0x0F, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(index->values[0][i], want[i]) << i;
  EXPECT_STREQ(index->partNames[1], "PART_WITH_A_NAME_LONGER_");
  // 60 is reported although the longer of the two entries has six values, so it acts as a lower
  // bound; EntryLimitsAndWidest shows 70 values raising it.
  EXPECT_EQ(index->widest, 60);
  EXPECT_EQ(detail->entryCount, 2);
  // 44 55 overwrites slots 0 and 1, and the 33 of the line before stays in slot 2 because a
  // shorter line does not clear the rest.
  EXPECT_EQ(detail->sdCid[0], 0x44);
  EXPECT_EQ(detail->sdCid[1], 0x55);
  EXPECT_EQ(detail->sdCid[2], 0x33);
  EXPECT_EQ(detail->version[0], 7);
  EXPECT_EQ(detail->version[1], 8);
  EXPECT_EQ(detail->commandSets[1][3], 0xE0);
  EXPECT_EQ(detail->sdProtectedAreaSize[3], 4);
  // The index loader keeps no section but the entries.
  EXPECT_EQ(index->values[0][6], 0);
}

// Command sets read by rows: each line a row, up to 16 a set, rows counted from 0 at each header,
// the first row the one the parameter block takes. Read by one row, the last line fills it.
TEST(FlashList, CommandSetRowsAndTheRowTheBlockTakes) {
  std::string text = "[MULPAGE_WRITE_CMD_SET]\n";
  // Line r starts with hex a followed by r modulo 10 and ends with r + 10 read as hex, so the last
  // value tells the rows apart: row 0 ends in 0x10, row 15 in 0x25 and row 17 in 0x27.
  for (int r = 0; r < 18; ++r) text += "a" + std::to_string(r % 10) + " 01 02 03 04 05 06 07 08 " + std::to_string(r + 10) + "\n";
  text += "[MULPAGE_CB_CMD_SET]\n31 32 33\n41 42\n[MULPAGE_CB_CMD_SET]\n51 52 53 54\n";
  text += "[MMC_COMP_PARAS]\n01 02 03 04 05 06 07\n0a 0b 0c\n";
  auto rows = std::make_unique<FLASH_LIST_DETAIL>();
  prodcfg::FlashListParse byRows;
  byRows.commandSetRows = true;
  prodcfg::ParseFlashListText(text, byRows, nullptr, rows.get());
  auto one = std::make_unique<FLASH_LIST_DETAIL>();
  prodcfg::ParseFlashListText(text, nullptr, one.get());

  EXPECT_EQ(rows->commandSetRows[0][0][0], 0xA0);
  EXPECT_EQ(rows->commandSetRows[0][15][9], 0x25);
  EXPECT_EQ(rows->commandSets[0][0], 0xA0);
  EXPECT_EQ(rows->commandSets[0][9], 0x10);
  EXPECT_EQ(one->commandSets[0][0], 0xA7);  // the 18th line
  EXPECT_EQ(one->commandSets[0][9], 0x27);
  // A second header of a set starts at row 0 again.
  EXPECT_EQ(rows->commandSetRows[2][0][0], 0x51);
  EXPECT_EQ(rows->commandSetRows[2][0][3], 0x54);
  // The second header resets the row count but not the rows, so row 1 still holds the 41 read
  // under the first header.
  EXPECT_EQ(rows->commandSetRows[2][1][0], 0x41);
  EXPECT_EQ(rows->commandSets[2][0], 0x51);
  // [MMC_COMP_PARAS]: the last line, and how many values it had.
  for (const auto* d : {rows.get(), one.get()}) {
    // The count is that of the last line, 3, while slot 3 keeps the 04 of the seven-value line, so
    // slots past the count can hold older values.
    EXPECT_EQ(d->mmcCompParamCount, 3);
    EXPECT_EQ(d->mmcCompParams[0], 0x0A);
    EXPECT_EQ(d->mmcCompParams[3], 0x04);
  }

  // The parameter block's write set is the first row with rows, the last line without.
  uint8_t block[512] = {};
  FillFlashParamFromDetail(*rows, 0, block, true);
  EXPECT_EQ(block[208], 0xA0);
  EXPECT_EQ(block[217], 0x10);
  FillFlashParamFromDetail(*one, 0, block, true);
  EXPECT_EQ(block[208], 0xA7);
  EXPECT_EQ(block[217], 0x27);
}

TEST(FlashList, EntryLimitsAndWidest) {
  auto index = std::make_unique<FLASH_LIST_INDEX>();
  std::string text = "[FLASH_LIST]\n";
  for (int i = 0; i < 260; ++i) text += Entry("P" + std::to_string(i) + "xxxx", {1, 2, 3});
  std::vector<int> many(70, 0xAA);
  text += Entry("WIDE_PART", many);
  prodcfg::ParseFlashListText(text, index.get(), nullptr);
  EXPECT_EQ(index->entryCount, 256);
  EXPECT_STREQ(index->partNames[255], "P255xxxx");
  EXPECT_EQ(index->widest, 60);  // the wide entry came after the 256th and was ignored
  auto wide = std::make_unique<FLASH_LIST_INDEX>();
  prodcfg::ParseFlashListText("[FLASH_LIST]\n" + Entry("WIDE_PART", many), wide.get(), nullptr);
  EXPECT_EQ(wide->widest, 70);
  EXPECT_EQ(wide->values[0][59], 0xAA);
}

// Each section of a list file lands at its place in the flash parameter block.
TEST(FlashList, ParameterBlockLayout) {
  auto detail = std::make_unique<FLASH_LIST_DETAIL>();
  std::vector<int> values(60);
  for (int i = 0; i < 60; ++i) values[i] = i;
  // Produces count consecutive byte values starting at base. The bases differ per section, so a
  // section copied to the wrong offset shows up as a wrong value.
  auto row = [](int base, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X ", (base + i) & 0xFF);
      line += hex;
    }
    return line + "\n";
  };
  // The two COMP_PARAS sections have 40 values here but only 32 bytes in the block: byte 127 holds
  // 0x9F and byte 128 already starts the version. The last eight values must not spill over.
  std::string text = "[FLASH_LIST]\n" + Entry("P", values) + "[SD_CID]\n" + row(0x10, 16) + "[MMC_CID]\n" +
                     row(0x20, 16) + "[SD_CSD]\n" + row(0x30, 16) + "[MMC_CSD]\n" + row(0x40, 16) +
                     "[SD_COMP_PARAS]\n" + row(0x50, 40) + "[MMC_COMP_PARAS]\n" + row(0x80, 40) + "[VERSION]\n" +
                     row(0xB0, 2) + "[MMC_EXT_CSD]\n" + row(0xC0, 32) + "[SD_EXT_CSD]\n" + row(0xE0, 32) +
                     "[MULPAGE_WRITE_CMD_SET]\n" + row(0x01, 10) + "[MULPAGE_READ_CMD_SET]\n" + row(0x0B, 10) +
                     "[MULPAGE_CB_CMD_SET]\n" + row(0x15, 10) + "[MULBLOCK_ERASE_CMD_SET]\n" + row(0x1F, 10) +
                     "[SD_SCR]\n" + row(0x29, 8) + "[SD_SIZE_OF_PROTECTED_AREA]\n" + row(0x31, 4);
  prodcfg::ParseFlashListText(text, nullptr, detail.get());
  uint8_t block[512];
  // 0xEE marks bytes the fill does not write, such as the gap between the version and MMC_EXT_CSD
  // and the tail from byte 508 on.
  std::memset(block, 0xEE, sizeof block);
  FillFlashParamFromDetail(*detail, 0, block, true);
  // The positions pin the edges of the sections. The entry's values are copied from value 5 on, so
  // byte 24 holds 29, yet bytes 25 and 26 are 0 and not values 30 and 31; byte 27 goes on with 32.
  struct Byte {
    int at;
    int value;
  } table[] = {
      {0, 5},      {24, 29},    {25, 0},     {26, 0},     {27, 32},    {31, 36},    // values 5..36
      {32, 0x20},  {47, 0x2F},  {48, 0x10},  {63, 0x1F},  {64, 0x40},  {79, 0x4F},  // MMC CID, SD CID, MMC CSD
      {80, 0x30},  {95, 0x3F},  {96, 0x80},  {127, 0x9F}, {128, 0xB0}, {129, 0xB1},  // SD CSD, MMC comp, version
      {130, 0xEE}, {143, 0xEE}, {144, 0xC0}, {175, 0xDF}, {176, 0x50}, {207, 0x6F},  // MMC EXT CSD, SD comp
      {208, 0x01}, {217, 0x0A}, {218, 0xEE}, {224, 0x0B}, {233, 0x14}, {240, 0x15},  // command sets
      {249, 0x1E}, {256, 0x1F}, {265, 0x28}, {266, 0xEE}, {272, 0x29}, {279, 0x30},  // erase set, SCR
      {280, 0xEE}, {288, 0x31}, {291, 0x34}, {292, 0xEE}, {304, 0xE0}, {335, 0xFF},  // PA size, SD EXT CSD
      {336, 0xEE}, {507, 0xEE}, {508, 0xEE}, {511, 0xEE},
  };
  for (const auto& b : table) EXPECT_EQ(block[b.at], b.value) << "byte " << b.at;
}

// Gives each test an empty current directory, the tables under test, a port record and a log of
// the reported status codes. A test writes its lists first, then calls Load and then Match, since
// Load picks up the list files that exist at that time.
class FlashTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<cfgtest::ScopedCurrentDirectory>(dir_.path());
    tables_.showStatus = [this](uint8_t code) { status_.push_back(code); };
  }
  void WriteList(const std::string& file, const std::string& text) {
    WriteHostFile(dir_ / ("FlashList/3185/4764/070213A/" + file), text);
  }
  void Load() { ASSERT_TRUE(tables_.LoadFlashListIndex(kVersion, "QV4764")); }
  bool Match(std::vector<uint8_t> id, const std::string& name) {
    return tables_.MatchFlashId(id[0], id[1], id[2], id[3], id[4], port_, name, kVersion, "QV4764");
  }
  std::vector<std::string> Candidates() const {
    std::vector<std::string> out;
    for (const auto& c : tables_.candidates)
      if (!c.empty()) out.push_back(c);
    return out;
  }

  // Members are destroyed in reverse order, so cwd_ goes before the directory it was set to. port_
  // refers into ports_ and therefore has to be declared after it.
  TempDir dir_;
  std::unique_ptr<cfgtest::ScopedCurrentDirectory> cwd_;
  FlashListTables tables_;
  PORT_TABLE ports_;
  PORT_RECORD& port_ = ports_[1];
  std::vector<uint8_t> status_;
};

TEST_F(FlashTablesTest, MissingFolderReportsStatus24) {
  // Load still succeeds with no folder there; the signs are status 24 and a file count of 0.
  Load();
  EXPECT_EQ(tables_.listFileCount, 0);
  EXPECT_EQ(status_, std::vector<uint8_t>{24});
  EXPECT_FALSE(Match({0xEC, 1, 2, 3, 4}, "X"));
}

TEST_F(FlashTablesTest, MatchRules) {
  // 0xFF in a list entry stands for any value of that ID byte. 0x198 has the low byte 0x98, which
  // the ID supplies, and still must not match: the whole value is compared. A non-empty name does
  // not decide whether an ID is found, as OTHER shows, only which entry is recorded, with -1 for
  // none.
  WriteList("A.txt", "[FLASH_LIST]\n" + Entry("ANY_ID1", {0xEC, 0xFF, 0x10, 0x95, 0x54, 0, 15, 2, 0, 6}) +
                         Entry("EXACT", {0xEC, 0xDC, 0x10, 0x95, 0x54, 0, 31, 3, 0, 7, 0, 0, 0, 0, 0x40}) +
                         Entry("LOOSE", {0xAD, 0xD5, 0x99, 0x25, 0x99, 0, 1, 2, 0, 7}) +
                         Entry("HUGE", {0x198, 0xD5, 0x94, 0x25, 0x44}));
  Load();
  ASSERT_EQ(tables_.listFileCount, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> id;
    std::string name;
    bool found;
    std::vector<std::string> candidates;
    int matchedEntry;
  } cases[] = {
      {"wildcard and exact entry both match", {0xEC, 0xDC, 0x10, 0x95, 0x54}, "EXACT", true, {"ANY_ID1", "EXACT"}, 1},
      {"wildcard only", {0xEC, 0x77, 0x10, 0x95, 0x54}, "ANY_ID1", true, {"ANY_ID1"}, 0},
      {"ID matches, name does not", {0xEC, 0x77, 0x10, 0x95, 0x54}, "OTHER", true, {"ANY_ID1"}, -1},
      {"second pass ignores bytes 2 and 4", {0xAD, 0xD5, 0x00, 0x25, 0x00}, "LOOSE", true, {"LOOSE"}, 2},
      {"a value above 0xFF matches nothing", {0x98, 0xD5, 0x94, 0x25, 0x44}, "HUGE", false, {}, -1},
      {"empty name matches nothing", {0xEC, 0xDC, 0x10, 0x95, 0x54}, "", false, {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port_.nWordMode = 0;
    EXPECT_EQ(Match(c.id, c.name), c.found);
    EXPECT_EQ(Candidates(), c.candidates);
    EXPECT_EQ(port_.nMatchedEntryIndex, c.matchedEntry);
    for (int f = 0; f < tables_.listFileCount; ++f) EXPECT_EQ(tables_.index[f].matched, 0);
  }
  // Geometry of the last entry with the configured name.
  Match({0xEC, 0xDC, 0x10, 0x95, 0x54}, "EXACT");
  // ANY_ID1 also matches this ID, but the geometry is taken from EXACT: its value 6 is 31, giving
  // 31 * 256 + 256 = 8192 blocks, where the 15 of ANY_ID1 would give 4096.
  EXPECT_EQ(port_.nBlocksPerChip, 31 * 256 + 256);
  EXPECT_EQ(port_.nPagesPerBlock, 128);
  EXPECT_EQ(port_.nBytesPerPage, 4096);
  EXPECT_EQ(port_.nWordMode, 1);  // value 14 has bit 0x40
  EXPECT_EQ(port_.strMatchedPartName, "EXACT");
  // This is the first entry that matches the ID, whatever its name, while nMatchedEntryIndex
  // follows the name and is 1 here.
  EXPECT_EQ(tables_.firstMatchIndex, 0);
}

TEST_F(FlashTablesTest, TwoFilesAreBothLoadedInIndexOrder) {
  // SAME_A sits at entry 1 behind OTHER and SAME_B at entry 0, so firstMatchIndex tells which file
  // came first in the index. C.txt does not match the ID and gets no detail element.
  WriteList("A.txt", "[FLASH_LIST]\n" + Entry("OTHER", {1, 1, 1, 1, 1}) + Entry("SAME_A", {0xEC, 0xDC, 1, 2, 3}) +
                         "[VERSION]\n0A 0B\n");
  WriteList("B.txt", "[FLASH_LIST]\n" + Entry("SAME_B", {0xEC, 0xDC, 1, 2, 3}) + "[VERSION]\n0C 0D\n");
  WriteList("C.txt", "[FLASH_LIST]\n" + Entry("UNRELATED", {2, 2, 2, 2, 2}));
  Load();
  ASSERT_EQ(tables_.listFileCount, 3);
  ASSERT_TRUE(Match({0xEC, 0xDC, 1, 2, 3}, "SAME_B"));
  ASSERT_EQ(tables_.matchedFileCount, 2);
  ASSERT_EQ(tables_.DetailCount(), 2);
  std::vector<std::string> files, cands = Candidates();
  for (int i = 0; i < 3; ++i) files.push_back(tables_.index[i].fileName);
  std::vector<std::string> details = {tables_.detail[0].fileName, tables_.detail[1].fileName};
  // Detail elements follow the index order, and so do the candidates.
  std::vector<std::string> expectDetails, expectCands;
  // The order in which the files are loaded is not assumed; the expectation is derived from the
  // index itself.
  for (const auto& f : files) {
    if (f == "A.txt") expectDetails.push_back(f), expectCands.push_back("SAME_A");
    if (f == "B.txt") expectDetails.push_back(f), expectCands.push_back("SAME_B");
  }
  EXPECT_EQ(details, expectDetails);
  EXPECT_EQ(cands, expectCands);
  EXPECT_EQ(tables_.firstMatchIndex, expectCands[0] == "SAME_A" ? 1 : 0);
  EXPECT_EQ(tables_.lastLoadedId[0], 0xEC);

  // The same ID (bytes 0, 1 and 3) again does not reload the detail tables.
  FLASH_LIST_DETAIL* before = tables_.detail.get();
  ASSERT_TRUE(Match({0xEC, 0xDC, 9, 2, 9}, "SAME_A"));
  EXPECT_EQ(tables_.detail.get(), before);
  // A part name held by two detail elements: the block comes from the later one.
  PORT_RECORD& p = port_;
  // SelectFlashPart writes these two into the block's tail, behind the markers 0xA5 and 0x5A: word
  // mode at byte 509 and flash count at byte 511.
  p.nWordMode = 1;
  p.nFlashCount = 2;
  uint8_t block[512];
  std::memset(block, 0x77, sizeof block);
  WriteList("B.txt", "");  // the tables in memory are what counts
  ASSERT_TRUE(SelectFlashPart(tables_, "SAME_B", true, &p, block));
  // Byte 128 is the first version value, 0x0A from A.txt or 0x0C from B.txt, which makes it a
  // label for the detail element used.
  EXPECT_EQ(block[128], expectDetails.back() == "B.txt" ? 0x0C : 0x0A);
  EXPECT_EQ(block[508], 0xA5);
  EXPECT_EQ(block[509], 1);
  EXPECT_EQ(block[510], 0x5A);
  EXPECT_EQ(block[511], 2);
  EXPECT_EQ(block[140], 0x77);  // bytes outside the table keep what they held
}

TEST_F(FlashTablesTest, SelectionWithoutDriveTakesBytes0To54FromTheIndex) {
  std::vector<int> values(60);
  // Value 5 + i, here 0x105 + i, goes to byte i with its high part cut off; value 59 is the last
  // and lands in byte 54. Unlike in the block built from detail tables, bytes 25 and 26 get values
  // 30 and 31.
  for (int i = 0; i < 60; ++i) values[i] = 0x100 + i;  // low bytes are used
  WriteList("A.txt", "[FLASH_LIST]\n" + Entry("P1", values));
  Load();
  uint8_t block[512];
  std::memset(block, 0x30, sizeof block);
  ASSERT_TRUE(SelectFlashPart(tables_, "P1", false, nullptr, block));
  for (int i = 0; i <= 54; ++i) EXPECT_EQ(block[i], 5 + i) << i;
  EXPECT_EQ(block[55], 0x30);
  std::memset(block, 0x30, sizeof block);
  // A true result does not mean that the part was found: for this unknown name the call succeeds
  // and byte 0 keeps its filler.
  ASSERT_TRUE(SelectFlashPart(tables_, "NOT_LISTED", false, nullptr, block));
  EXPECT_EQ(block[0], 0x30);
  std::vector<std::string> choices = tables_.FlashPartChoices(false);
  EXPECT_EQ(choices, std::vector<std::string>{"P1"});
}

// The sample installation's flash lists give, for every configuration, the FLASH_PARA that the
// independent generator wrote into it.
TEST(FlashTablesSample, SelectionMatchesTheSampleConfigurations) {
  cfgtest::ScopedCurrentDirectory cwd(cfgtest::InstallDir());
  struct Case {
    const char* config;
    std::vector<uint8_t> id;
  } cases[] = {{"QV4764_SLC_4G", {236, 220, 16, 149, 84}},
               {"QV4764AA_MLC_16G_PRIVATE", {236, 213, 20, 182, 116}},
               {"QV4752_MLC_16G", {173, 213, 148, 37, 68}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    ConfigEnvironment env;
    env.configPath = cfgtest::InstallDir();
    env.useIni = false;
    PRODUCTION_CONFIG cfg;
    ASSERT_TRUE(ReadConfigFile(cfg, c.config, ConfigDialog::Main, env));
    FlashListTables tables;
    ASSERT_TRUE(tables.LoadFlashListIndex(cfg.CODEBANK_VER, cfg.CONTROLLER_TYPE.str()));
    ASSERT_EQ(tables.listFileCount, 2);
    PORT_TABLE ports;
    PORT_RECORD& port = ports[3];
    // Word mode and flash count end up in bytes 509 and 511, so they have to agree with what
    // FLASH_PARA stores there for all 512 bytes to compare equal.
    port.nWordMode = 0;
    port.nFlashCount = 1;
    ASSERT_TRUE(tables.MatchFlashId(c.id[0], c.id[1], c.id[2], c.id[3], c.id[4], port, cfg.FLASH_PART_NUMBER.str(),
                                    cfg.CODEBANK_VER, cfg.CONTROLLER_TYPE.str()));
    uint8_t block[512];
    // Bytes that no section covers keep this filler, so it has to equal the filler in the stored
    // block.
    std::memset(block, 0x30, sizeof block);
    ASSERT_TRUE(SelectFlashPart(tables, cfg.FLASH_PART_NUMBER.str(), true, &port, block));
    EXPECT_EQ(std::memcmp(block, cfg.FLASH_PARA, 512), 0);
    // The scan display's block: the same bytes without the markers.
    BuildPortFlashParamBlock(tables, port, true);
    EXPECT_EQ(std::memcmp(port.FlashParamBlock, cfg.FLASH_PARA, 508), 0);
    EXPECT_EQ(port.FlashParamBlock[508], 0x30);

    bool supportSwitch = true;
    tables.LoadSupportList(cfg.CODEBANK_VER, cfg.CONTROLLER_TYPE.str(), supportSwitch);
    EXPECT_TRUE(supportSwitch);
    EXPECT_TRUE(tables.IsSupportedPart(cfg.FLASH_PART_NUMBER.str()));
    EXPECT_FALSE(tables.IsSupportedPart("ZZ99"));
  }
}

TEST_F(FlashTablesTest, SupportList) {
  bool on = true;
  tables_.LoadSupportList(kVersion, "QV4764", on);
  EXPECT_FALSE(on);  // no file: the switch is cleared
  // The file has two lines, QV29 and an empty one. Its path holds the version but no controller
  // number, and it is found for QV4769 below.
  WriteHostFile(dir_ / "CodeBank/3185/070213A/Support List.txt", "QV29\r\n\r\n");
  on = true;
  tables_.LoadSupportList(kVersion, "QV4769", on);
  EXPECT_TRUE(on);
  EXPECT_EQ(tables_.supportLineCount, 2);
  EXPECT_TRUE(tables_.IsSupportedPart("ANYTHING"));  // an empty line accepts every part
}

// A scripted drive answering READ CAPACITY and the flash-ID read.
class IdentifyTest : public FlashTablesTest {
 protected:
  // The list is loaded and the scripted drive registered before a test identifies a port. The
  // current device namespace is saved before it is replaced, since it outlives this fixture and
  // TearDown has to put it back.
  void SetUp() override {
    FlashTablesTest::SetUp();
    WriteList("A.txt", "[FLASH_LIST]\n" + Entry("QV_PART", {0xEC, 0xDC, 0x10, 0x95, 0x54, 0, 15, 2, 0, 6}));
    Load();
    registry_ = std::make_shared<platform::DeviceRegistry>();
    transport_ = std::make_shared<platform::MockScsiTransport>();
    registry_->AddScsiDevice(kPath, transport_);
    previous_ = platform::Machine::Current().Devices();
    platform::Machine::Current().SetDeviceNamespace(registry_);
    transport_->SetHandler([this](const qv::ScsiRequest& r) {
      if (r.cdb[0] == 0x03) {  // REQUEST SENSE: fixed format, the last refusal's key and code
        const uint8_t sense[18] = {0x70, 0, senseKey_, 0, 0, 0, 0, 10, 0, 0, 0, 0, senseCode_};
        std::memcpy(r.data.data(), sense, std::min<std::size_t>(sizeof sense, r.data.size()));
        // The sense data is handed out once and then cleared, so a second REQUEST SENSE reports no
        // error.
        senseKey_ = senseCode_ = 0;
        return qv::ScsiResult::Good(static_cast<uint32_t>(std::min<std::size_t>(sizeof sense, r.data.size())));
      }
      if (r.cdb[0] == 0x25) {
        if (failCapacity_) return qv::ScsiResult::TransportFailure();
        if (!capacityAnswers_.empty()) {
          const auto [key, code] = capacityAnswers_.front();
          // Each queued refusal is used once; its key and code are also kept so that a following
          // REQUEST SENSE gives the same reason.
          capacityAnswers_.erase(capacityAnswers_.begin());
          senseKey_ = key, senseCode_ = code;
          return qv::ScsiResult::CheckCondition(key, code, 0);
        }
        const uint8_t cap[8] = {0, 0x7A, 0x11, 0xFF, 0, 0, 2, 0};
        std::memcpy(r.data.data(), cap, std::min<std::size_t>(8, r.data.size()));
        return qv::ScsiResult::Good(8);
      }
      std::memset(r.data.data(), 0, r.data.size());
      std::memcpy(r.data.data(), ids_.data(), std::min(ids_.size(), r.data.size()));
      return qv::ScsiResult::Good(static_cast<uint32_t>(r.data.size()));
    });
    ports_.ResetAll();
    std::strcpy(ports_[2].szDevicePath, kPath);
    ports_[2].nTransportMode = 1;
    cfg_.FLASH_PART_NUMBER = "QV_PART";
    SetFixedText(cfg_.CODEBANK_VER, kVersion);
    cfg_.CONTROLLER_TYPE = "QV4764";
  }
  void TearDown() override {
    ports_.CloseAllPorts();
    platform::Machine::Current().SetDeviceNamespace(previous_);
  }
  // Lays out eight slots of five bytes and puts the same listed ID in the given ones, leaving
  // zeros elsewhere. Slots must be 0 to 7, since the copy does no range check.
  void SetIds(std::initializer_list<int> slots) {
    ids_.assign(40, 0);
    for (int s : slots) {
      const uint8_t id[5] = {0xEC, 0xDC, 0x10, 0x95, 0x54};
      std::memcpy(&ids_[static_cast<std::size_t>(s) * 5], id, 5);
    }
  }

  static constexpr const char* kPath = "\\\\?\\usb#vid_2c5a&pid_7d41#port2#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  std::shared_ptr<platform::DeviceRegistry> registry_;
  std::shared_ptr<platform::MockScsiTransport> transport_;
  std::shared_ptr<platform::DeviceNamespace> previous_;
  std::vector<uint8_t> ids_;
  bool failCapacity_ = false;
  // READ CAPACITY's next answers: CHECK CONDITION with these sense keys and codes, then GOOD.
  std::vector<std::pair<uint8_t, uint8_t>> capacityAnswers_;
  uint8_t senseKey_ = 0, senseCode_ = 0;
  PRODUCTION_CONFIG cfg_;
};

TEST_F(IdentifyTest, InterleaveWordModeAndCounts) {
  // In these cases an ID in slot 1 beside slot 0 means word mode. The interleave is the base-2
  // logarithm of the count, halved first in word mode: slots 0, 2, 4, 6 are four chips and give 2,
  // while slots 0 to 3 give 4 / 2 = 2 and so 1.
  struct Case {
    std::initializer_list<int> slots;
    int wordMode, count, interleave;
  } cases[] = {
      {{0, 2, 4, 6}, 0, 4, 2},
      {{0, 2}, 0, 2, 1},
      {{0}, 0, 1, 0},
      {{0, 1}, 1, 2, 0},
      {{0, 1, 2, 3}, 1, 4, 1},
  };
  for (const auto& c : cases) {
    SetIds(c.slots);
    IdentifyPortFlash(2, ports_, tables_, cfg_);
    const PORT_RECORD& r = ports_[2];
    EXPECT_EQ(r.nWordMode, c.wordMode);
    EXPECT_EQ(r.nFlashCount, c.count);
    EXPECT_EQ(r.nInterleave, c.interleave);
    EXPECT_EQ(r.nFlashMatched, 1);
    EXPECT_EQ(r.dwLastLba, 0x007A11FFu);
    EXPECT_EQ(cfg_.INTERLEAVE_PARA, std::to_string(c.interleave).c_str());
    EXPECT_EQ(cfg_.NUMBER_OF_FLASH, std::to_string(c.count).c_str());
  }
  EXPECT_TRUE(status_.empty());
}

TEST_F(IdentifyTest, FailuresKeepThePortsFlashFields) {
  SetIds({0, 2});
  IdentifyPortFlash(2, ports_, tables_, cfg_);
  failCapacity_ = true;
  // The slots change along with the failure, so a read that went ahead anyway would show four
  // chips instead of two.
  SetIds({0, 2, 4, 6});
  IdentifyPortFlash(2, ports_, tables_, cfg_);
  EXPECT_EQ(ports_[2].nFlashCount, 2);
  EXPECT_EQ(ports_[2].nInterleave, 1);
  IdentifyPortFlash(5, ports_, tables_, cfg_);  // no drive on port 5
  EXPECT_EQ(status_, (std::vector<uint8_t>{3, 2}));
}

// A drive whose READ CAPACITY is answered "not ready" (no medium: a controller without its
// firmware, or one still coming up) or with a unit attention still names its flash; a refused or
// failed read keeps the port's flash fields and reports status 3.
TEST_F(IdentifyTest, ANotReadyDriveIsIdentifiedARefusingOneIsNot) {
  // A not-ready or unit-attention answer is followed by another try. Two not-ready answers end in
  // identification with last block 0; a third request would have found the queue empty and got
  // 0x007A11FF. The refusals queue a single answer: a second try would have succeeded, so the
  // expected failure shows that none is made.
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> answers;
    bool identified;
    DWORD lastLba;
  } cases[] = {
      {"not ready, medium not present", {{0x02, 0x3A}, {0x02, 0x3A}}, true, 0},
      {"becoming ready, then ready", {{0x02, 0x04}}, true, 0x007A11FF},
      {"unit attention, then ready", {{0x06, 0x29}}, true, 0x007A11FF},
      {"illegal request", {{0x05, 0x20}}, false, 0},
      {"medium error", {{0x03, 0x11}}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A successful run leaves none of these starting values, so a field that was written can be
    // told from one that was kept.
    ports_[2].nFlashMatched = 0;
    ports_[2].nFlashCount = 7;
    ports_[2].dwLastLba = 0x1234;
    status_.clear();
    SetIds({0, 2});
    capacityAnswers_ = c.answers;
    IdentifyPortFlash(2, ports_, tables_, cfg_);
    const PORT_RECORD& r = ports_[2];
    if (c.identified) {
      EXPECT_EQ(r.nFlashMatched, 1);
      EXPECT_EQ(r.nFlashCount, 2);
      EXPECT_EQ(r.dwLastLba, c.lastLba);
      EXPECT_TRUE(status_.empty());
    } else {
      EXPECT_EQ(r.nFlashMatched, 0);
      EXPECT_EQ(r.nFlashCount, 7);
      EXPECT_EQ(r.dwLastLba, 0x1234u);
      EXPECT_EQ(status_, std::vector<uint8_t>{3});
    }
  }
}

}  // namespace
