// The flat flash list reader: entries of 35 values, 256 entries a file, skipped lines and sections.
#include <gtest/gtest.h>

#include <string>

#include "flashprobe/flash_list_flat.h"

namespace {

using flashprobe::FLASH_LIST_DETAIL;
using flashprobe::FLASH_LIST_INDEX;

// Builds one list line, the name and then consecutive values in hexadecimal: Line("NEXT", 3, 0x10)
// gives "NEXT 10 11 12" and a newline.
std::string Line(const std::string& name, int values, int first = 1) {
  std::string s = name;
  for (int i = 0; i < values; ++i) {
    char v[8];
    std::snprintf(v, sizeof v, " %X", first + i);
    s += v;
  }
  return s + "\n";
}

// The line of 60 values stores its first 35, yet widest reports all 60. Value 34 is written as 23
// in the text and must be read as hexadecimal to give 35.
TEST(FlatFlashList, EntriesKeepThirtyFiveValuesAndTheWidest) {
  std::string text = "[FLASH_LIST]\n" + Line("WIDE", 60) + Line("NEXT", 3, 0x10);
  auto index = std::make_unique<FLASH_LIST_INDEX>();
  flashprobe::ParseFlatListText(text, index.get(), nullptr);
  ASSERT_EQ(index->entryCount, 2);
  EXPECT_STREQ(index->partNames[0], "WIDE");
  EXPECT_EQ(index->values[0][0], 1);
  EXPECT_EQ(index->values[0][34], 35);  // value 34 is the 35th token after the name
  EXPECT_EQ(index->widest, 60);
  EXPECT_EQ(index->values[1][0], 0x10);
  EXPECT_EQ(index->values[1][3], 0);  // the next entry is not touched by the long line
}

// An entry needs at least five characters but no values, so ABCDE counts and ABCD does not. The
// comment line is long enough to count and is rejected for its slashes. A line belongs to the
// latest tag, which is why PART1 under [SD_CID] adds no entry.
TEST(FlatFlashList, LineRules) {
  struct Case {
    const char* what;
    std::string text;
    int entries;
  } cases[] = {
      {"comment line", "[FLASH_LIST]\n// AAAAA 1 2 3\n" + Line("PART1", 5), 1},
      {"four characters", "[FLASH_LIST]\nABCD\n" + Line("PART1", 5), 1},
      {"five characters count", "[FLASH_LIST]\nABCDE\n", 1},
      {"no tag yet", Line("EARLY", 5) + "[FLASH_LIST]\n" + Line("PART1", 5), 1},
      {"tag anywhere in a line", "xx [FLASH_LIST] yy\n" + Line("PART1", 5), 1},
      {"other section", "[SD_CID]\n" + Line("PART1", 5), 0},
      {"CR LF lines", "[FLASH_LIST]\r\nPART1 1 2 3\r\n", 1},
  };
  for (const auto& c : cases) {
    auto index = std::make_unique<FLASH_LIST_INDEX>();
    // Either output may be null: here just the index is filled, in the sections test just the
    // detail.
    flashprobe::ParseFlatListText(c.text, index.get(), nullptr);
    EXPECT_EQ(index->entryCount, c.entries) << c.what;
  }
}

// Names run from P1000 to P1256. The last slot must still hold P1255, so the extra entry neither
// overwrites it nor raises the count.
TEST(FlatFlashList, The257thEntryIsIgnored) {
  std::string text = "[FLASH_LIST]\n";
  for (int i = 0; i < 257; ++i) text += Line("P" + std::to_string(1000 + i), 5, i);
  auto index = std::make_unique<FLASH_LIST_INDEX>();
  flashprobe::ParseFlatListText(text, index.get(), nullptr);
  EXPECT_EQ(index->entryCount, 256);
  EXPECT_STREQ(index->partNames[255], "P1255");
}

// A repeated [SD_CID] writes over the start of the earlier values without clearing the rest,
// giving 0A 0B 03 04 05, while each line under [MULPAGE_READ_CMD_SET] fills the next row.
TEST(FlatFlashList, SectionsReplaceFromTheFirstValueAndRowsCount) {
  std::string text =
      "[SD_CID]\n01 02 03 04 05\n"
      "[SD_CID]\n0A 0B\n"
      "[MULPAGE_READ_CMD_SET]\n00 30 05 E0\n00 31 05 E1\n"
      "[VERSION]\n01 07\n"
      "[SD_SCR]\n1 2 3 4 5 6 7 8 9 A\n"
      "[FLASH_LIST]\nPART1 zz 12\n";
  auto d = std::make_unique<FLASH_LIST_DETAIL>();
  flashprobe::ParseFlatListText(text, nullptr, d.get());
  EXPECT_EQ(d->sdCid[0], 0x0A);
  EXPECT_EQ(d->sdCid[1], 0x0B);
  EXPECT_EQ(d->sdCid[2], 0x03);  // left from the longer earlier line
  EXPECT_EQ(d->readCmdSet[0][1], 0x30);
  EXPECT_EQ(d->readCmdSet[1][1], 0x31);
  EXPECT_EQ(d->readCmdSet[1][3], 0xE1);
  EXPECT_EQ(d->version[0], 1);
  EXPECT_EQ(d->version[1], 7);
  EXPECT_EQ(d->sdScr[7], 8);
  ASSERT_EQ(d->entryCount, 1);
  // The unreadable token zz still takes up its position as 0, so 12 lands in value 1 and does not
  // move forward.
  EXPECT_EQ(d->values[0][0], 0);  // not a hexadecimal number
  EXPECT_EQ(d->values[0][1], 0x12);
}

}  // namespace
