// The main dialog's flash tables read from list files: sections, limits and the Bin 2 folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "singlechip/config/flash_table.h"
#include "testing/temp_folder/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The tests share one layout: a temporary folder holding FlashList_N and FlashList_B, with a table
// that starts fresh for each test. A list file exists only where a test calls List.
class FlashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<qvtest::TempFolder>("sc_flashtable");
    dir = folder_->host();
    fs::create_directories(dir / "FlashList_N");
    fs::create_directories(dir / "FlashList_B");
  }
  void TearDown() override { folder_.reset(); }
  // Binary mode keeps each CR LF as typed. The unnamed stream closes at the end of the statement,
  // so the loader finds the whole text on disk.
  void List(const std::string& folder, char letter, const std::string& text) {
    std::ofstream(dir / folder / (std::string("flash_list_") + letter + ".txt"), std::ios::binary) << text;
  }
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  FLASH_TABLE_V1 table;
};

TEST_F(FlashTable, SectionsValuesAndLimits) {
  std::string text =
      "QS29F1G08 ec f1 00 95 40\r\n"  // before any section: not an entry
      "[FLASH_LIST]\r\n"
      "// comment line ec f1\r\n"
      "ab\r\n"                        // shorter than 5 characters
      "QS29F1G08SLC\tec f1 00 95 40 1 4 0 a 40 6 0 0 0 21 4 1\r\n"
      "THREE_TOKENS 98 da zz\r\n"
      "NAME_OF_THIRTY_ONE_CHARACTERS_ 1 2\r\n"
      "WIDE 0 1 2 3 4 5 6 7 8 9 a b c d e f 10 11 12 13 14 15 16 17 18\r\n"
      "[COMP_PARAS]\r\n"
      "1 2 3 4 5\r\n"
      "0x10 20\r\n"
      "[VERSION]\r\n"
      "07 2a\r\n"
      "9 9b\r\n"  // four characters: not read
      "[CID]\r\n"
      "NOT_AN_ENTRY 1 2 3\r\n";
  List("FlashList_N", 'A', text);
  ASSERT_TRUE(LoadFlashTable(table, dir.string(), 'A', 0));
  EXPECT_EQ(table.opened, 1u);
  // Only the four lines inside [FLASH_LIST] with at least five characters count. The part before
  // the section, the comment, "ab" and the [CID] line all drop out.
  ASSERT_EQ(table.entryCount, 4u);
  EXPECT_STREQ(table.names[0], "QS29F1G08SLC");
  const DWORD first[17] = {0xEC, 0xF1, 0, 0x95, 0x40, 1, 4, 0, 0xA, 0x40, 6, 0, 0, 0, 0x21, 4, 1};
  for (int k = 0; k < 17; ++k) EXPECT_EQ(table.values[0][k], first[k]) << k;
  EXPECT_STREQ(table.names[1], "THREE_TOKENS");
  EXPECT_EQ(table.values[1][0], 0x98u);
  EXPECT_EQ(table.values[1][1], 0xDAu);
  EXPECT_EQ(table.values[1][2], 0u) << "not hexadecimal";
  EXPECT_EQ(table.values[1][3], 0u);
  // The trailing underscore is the 30th character and is the one cut off.
  EXPECT_STREQ(table.names[2], "NAME_OF_THIRTY_ONE_CHARACTERS") << "cut to 29 characters";
  EXPECT_STREQ(table.names[3], "WIDE");
  // WIDE lists 25 values, 0 to 0x18. Places 0 to 21 hold the first 22, so the last one kept is
  // 0x15.
  EXPECT_EQ(table.values[3][21], 0x15u) << "22 values kept";
  EXPECT_EQ(table.largestValueCount, 22u);
  // The line of five values comes first, then "0x10 20" replaces it whole: the count falls to 2
  // and place 2 reads 0, not the earlier 3. The 0x prefix is accepted.
  ASSERT_EQ(table.commonCount, 2u) << "the last [COMP_PARAS] line holds";
  EXPECT_EQ(table.commonValues[0], 0x10u);
  EXPECT_EQ(table.commonValues[1], 0x20u);
  EXPECT_EQ(table.commonValues[2], 0u);
  // "07 2a" has five characters and is read; the shorter line after it must not overwrite these
  // two values.
  EXPECT_EQ(table.versionValues[0], 7u);
  EXPECT_EQ(table.versionValues[1], 0x2Au);
}

TEST_F(FlashTable, ShortEntriesKeepSeventeenAndTheTableStopsAt512) {
  std::string text = "[FLASH_LIST]\r\n";
  // 600 entries of three values each: 88 more than the table takes, and fewer values than the
  // count of 17 expected below.
  for (int i = 0; i < 600; ++i) text += "PART" + std::to_string(i) + " ec f1 00\r\n";
  List("FlashList_N", 'B', text);
  ASSERT_TRUE(LoadFlashTable(table, dir.string(), 'B', 0));
  EXPECT_EQ(table.entryCount, 512u);
  EXPECT_STREQ(table.names[511], "PART511");
  EXPECT_EQ(table.largestValueCount, 17u);
  EXPECT_EQ(table.values[511][2], 0u);
  EXPECT_EQ(table.values[511][1], 0xF1u);
}

TEST_F(FlashTable, BinTwoReadsItsOwnFolderAndAMissingListIsNotOpened) {
  List("FlashList_N", 'A', "[FLASH_LIST]\r\nNORMAL 1 2 3 4 5\r\n");
  List("FlashList_B", 'A', "[FLASH_LIST]\r\nBIN_TWO 1 2 3 4 5\r\n");
  ASSERT_TRUE(LoadFlashTable(table, dir.string(), 'A', 1));
  EXPECT_STREQ(table.names[0], "BIN_TWO");
  // The same table is loaded again without being cleared by the test, so each load has to replace
  // what the previous one left. The failed load below must likewise bring the count from 1 back to
  // 0.
  ASSERT_TRUE(LoadFlashTable(table, dir.string(), 'A', 0));
  EXPECT_STREQ(table.names[0], "NORMAL");
  EXPECT_FALSE(LoadFlashTable(table, dir.string(), 'B', 1));
  EXPECT_EQ(table.opened, 0u);
  EXPECT_EQ(table.entryCount, 0u);
  EXPECT_EQ(FlashListPath("C:\\tool", 'B', 0), "C:\\tool\\FlashList_N\\flash_list_B.txt");
}

}  // namespace
