// Edition 1.3's layout rules over the shared formatter: volumes of each size class and FAT family,
// judged by fsck.fat, minfo, mdir and sfdisk; the label filter; edition 2.0's output unchanged.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "production/edition13/format/formatter13.h"
#include "production/format/formatter.h"
#include "testing/production/format/format_fixture.h"

using qvtest::FormatDrive;
using qvtest::ReadVolumeFields;
using qvtest::RunTool;
using qvtest::TempPath;

namespace {

constexpr std::uint32_t kMb = 2048;

struct Row {
  std::uint32_t sectors;
  int fatClass;         // 1 FAT16 family, 2 FAT32
  std::uint32_t spc;    // sectors per cluster by the size-class table; 0: refused
  std::uint32_t heads, sectorsPerTrack;
};

// Sizes and families as the format step picks them, with the size-class and disk geometry tables'
// values for each.
const Row kRows[] = {
    {15 * kMb, 1, 0, 0, 0},           {16 * kMb, 1, 4, 2, 32},          {16 * kMb + 8, 1, 4, 2, 32},
    {128 * kMb, 1, 8, 8, 32},         {1024 * kMb, 1, 64, 64, 63},      {2048 * kMb, 1, 64, 128, 63},      {100 * kMb, 1, 4, 8, 32},
    {128 * kMb + 40, 1, 8, 8, 32},   {256 * kMb + 40, 1, 16, 16, 32},  {511 * kMb, 1, 16, 32, 63},
    {511 * kMb, 2, 0, 0, 0},          {512 * kMb + 40, 1, 32, 32, 63},  {512 * kMb + 40, 2, 8, 32, 63},
    {1000 * kMb, 1, 32, 32, 63},      {1000 * kMb, 2, 8, 32, 63},       {1024 * kMb + 24, 1, 64, 64, 63},
    {2047 * kMb, 1, 64, 128, 63},     {2048 * kMb - 8, 1, 64, 128, 63}, {2049 * kMb, 2, 8, 128, 63},
    {4096 * kMb, 2, 8, 128, 63},      {4097 * kMb, 2, 8, 128, 63},      {8192 * kMb, 2, 16, 128, 63},
    {40010u * kMb, 2, 64, 128, 63},
    // 64 sectors per cluster: the FAT's size would have to be 16 modulo 32, and no start up to
    // 65535 gives such a size (9990 to 9998 sectors): no layout.
    {40000u * kMb, 2, 0, 0, 0},
};

class Formatter13Test : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"fsck.fat", "minfo", "mdir", "sfdisk"})
      if (!qvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(TempPath(name));
    return files_.back();
  }
  static int Format(FormatDrive& d, int fatClass, std::uint32_t sectors, const char* label, std::uint32_t start = 0) {
    return FormatLogicalDisk(d.tool, qvtest::DeviceFixture::kPath, label, fatClass, start, sectors, 1, 0, nullptr,
                             &kFormatRules13);
  }
  std::vector<std::string> files_;
};

TEST_F(Formatter13Test, SizeByFamilyTablePassesTheOutsideJudges) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(testing::Message() << row.sectors << " sectors, class " << row.fatClass);
    FormatDrive d(row.sectors);
    const bool fat32 = row.fatClass == 2;
    const int result = Format(d, row.fatClass, row.sectors, "QV DISK!");
    if (row.spc == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(d.disk->counters().writes, 0u);
      continue;
    }
    ASSERT_EQ(result, 1);
    const auto v = ReadVolumeFields(*d.disk, 0);
    EXPECT_EQ(v.sectorsPerCluster, row.spc);
    EXPECT_EQ(v.reserved, 32u);
    EXPECT_EQ(v.heads, row.heads);
    EXPECT_EQ(v.sectorsPerTrack, row.sectorsPerTrack);
    EXPECT_GT(v.partitionStart, 0u);
    EXPECT_EQ(v.partitionStart % (row.sectors / kMb < 512 ? 255u : fat32 ? row.spc : 8u), 0u);
    // FAT16: the data area, FAT32: the end of the root directory's first cluster, on a 64-sector boundary.
    EXPECT_EQ((v.dataStart + (fat32 ? row.spc : 0)) % 64, 0u);
    EXPECT_EQ(v.partitionStart + v.partitionSize, row.sectors);
    // The FAT16 family is FAT12 where a start far into a small volume leaves fewer than 4085 clusters.
    const int fatType = v.fatTypeByCount;
    EXPECT_EQ(fatType == 32, fat32);
    EXPECT_EQ(v.typeText, "FAT" + std::to_string(fatType) + "   ");

    const std::string volume = File("volume13.img"), partition = File("partition13.img");
    ASSERT_TRUE(d.disk->SaveImage(volume, 0, row.sectors));
    ASSERT_TRUE(d.disk->SaveImage(partition, v.partitionStart, v.partitionSize));
    const auto fsck = RunTool("fsck.fat -n " + partition);
    EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
    EXPECT_EQ(fsck.output.find("wrong"), std::string::npos) << fsck.output;
    const std::string at = volume + "@@" + std::to_string(std::uint64_t{v.partitionStart} * 512);
    const auto minfo = RunTool("minfo -i " + at + " ::");
    EXPECT_EQ(minfo.exitCode, 0) << minfo.output;
    EXPECT_NE(minfo.output.find("cluster size: " + std::to_string(row.spc) + " sectors"), std::string::npos)
        << minfo.output;
    EXPECT_NE(minfo.output.find("reserved (boot) sectors: 32"), std::string::npos) << minfo.output;
    const auto mdir = RunTool("mdir -i " + at + " ::");
    EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
    // Letters and digits keep their places; the blank and the exclamation mark are blanks.
    EXPECT_NE(mdir.output.find("Volume in drive : is QV DISK"), std::string::npos) << mdir.output;
    const auto sfdisk = RunTool("sfdisk -d " + volume);
    const int type = fat32 ? 0x0B : fatType == 12 ? 0x01 : v.partitionSize < 65536 ? 0x04 : 0x06;
    char expected[96];
    std::snprintf(expected, sizeof expected, "start=%12u, size=%12u, type=%x", v.partitionStart, v.partitionSize, type);
    EXPECT_NE(sfdisk.output.find(expected), std::string::npos) << sfdisk.output << "\nwanted: " << expected;
  }
}

TEST_F(Formatter13Test, LabelKeepsLettersAndDigitsAtTheirPlaces) {
  const struct {
    const char* label;
    const char* field;
  } cases[] = {{"MY DISK!", "MY DISK    "}, {"abcdefghijklmno", "abcdefghijk"}, {"a-b_c.d", "a b c d    "},
               {"", "           "},        {"\xe9t\xe9", " t         "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    FormatDrive d(1000 * kMb);
    ASSERT_EQ(Format(d, 2, 1000 * kMb, k.label), 1);
    const auto v = ReadVolumeFields(*d.disk, 0);
    EXPECT_EQ(std::string(v.boot.begin() + 71, v.boot.begin() + 82), k.field);
    const std::vector<std::uint8_t> root = d.disk->Read(v.dataStart, 1);
    EXPECT_EQ(std::string(root.begin(), root.begin() + 11), k.field) << "the root's label entry";
  }
}

// The volume sits where the caller puts it: its MBR at the first sector, all offsets from there.
TEST_F(Formatter13Test, VolumeAtAnOffsetLeavesTheRestAlone) {
  const std::uint32_t start = 40 * kMb, size = 100 * kMb;
  FormatDrive d(start + size);
  ASSERT_EQ(Format(d, 1, size, "SECOND", start), 1);
  const auto v = ReadVolumeFields(*d.disk, start);
  EXPECT_EQ(v.sectorsPerCluster, 4u);
  EXPECT_EQ(d.disk->Read(0, 1), std::vector<std::uint8_t>(512, 0));
  const std::string partition = File("offset13.img");
  ASSERT_TRUE(d.disk->SaveImage(partition, start + v.partitionStart, v.partitionSize));
  const auto fsck = RunTool("fsck.fat -n " + partition);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
}

}  // namespace
