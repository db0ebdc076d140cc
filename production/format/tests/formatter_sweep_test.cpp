// Volumes on both sides of every cluster-table, CHS-table and size-class boundary, with and without
// allocation units, judged by fsck.fat, mtools and sfdisk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "production/format/formatter.h"
#include "testing/production/format/format_fixture.h"

using qvtest::FormatDrive;
using qvtest::ReadVolumeFields;
using qvtest::RunTool;
using qvtest::TempPath;

namespace {

constexpr int kRefused1 = 1, kRefused2 = 2, kNoClass = -1;

struct SweepRow {
  std::string name;
  int type;
  std::uint32_t sectors;
  std::uint32_t unit;
  int fatType;  // the volume's FAT type by cluster count; 0: not formatted
  int refusal;  // when not formatted: 1, 2 or kNoClass (no code)
  std::uint32_t clusters = 0;  // checked when nonzero
};

// The size-class rules for a request without allocation unit: FAT16 from 16 MB to 2048 MB (its
// cluster table ends at 2048, the class at 4096), FAT32 from 512 MB to 32768 MB.
SweepRow BySizeClass(int type, std::uint32_t sectors) {
  const std::uint32_t mb = sectors / 2048;
  SweepRow r{(type == 1 ? "fat16_" : "fat32_") + std::to_string(sectors), type, sectors, 0, 0, 0};
  if (type == 1) {
    if (mb < 16 || mb > 4096)
      r.refusal = kRefused1;
    else if (mb > 2048)
      r.refusal = kNoClass;
    else
      r.fatType = 16;
  } else {
    if (mb < 512)
      r.refusal = kRefused2;
    else if (mb > 32768)
      r.refusal = kNoClass;
    else
      r.fatType = 32;
  }
  return r;
}

std::vector<SweepRow> Rows() {
  // First MB of each class of the FAT16 and FAT32 cluster tables, the CHS table and the size classes.
  const std::uint32_t firstMb[] = {3,    9,    16,   17,   33,   65,   128,  129,  256,   257,   505,  512,  513,
                                   1009, 1024, 1025, 2017, 2048, 2049, 4096, 4097, 8192, 16384, 32768, 32769};
  std::vector<SweepRow> rows;
  for (std::uint32_t mb : firstMb)
    for (std::uint32_t sectors : {mb * 2048 - 1, mb * 2048})
      for (int type : {1, 2})
        if ((type == 1 && mb <= 4097) || (type == 2 && mb >= 505)) rows.push_back(BySizeClass(type, sectors));
  const std::vector<SweepRow> special = {
      // The layout alternates between two FAT sizes for these sizes.
      {"fat16_alternating_35952", 1, 35952, 0, 16, 0},
      {"fat16_alternating_35959", 1, 35959, 0, 16, 0},
      {"fat32_alternating_1050656", 2, 1050656, 0, 32, 0},
      {"fat32_alternating_1050663", 2, 1050663, 0, 32, 0},
      // Estimated FAT16 but fewer than 4085 clusters once the system area is off: FAT12.
      {"fat12_by_count_unit4k", 1, 32700, 4096, 12, 0},
      {"fat12_by_count_unit512", 1, 4100, 512, 12, 0},
      {"fat16_by_count_unit4k", 1, 32768, 4096, 16, 0},
      // FAT16's larger FATs leave fewer than 4085 clusters, FAT12's more than 4084: FAT12 keeps 4084.
      {"fat12_capped_between_layouts", 1, 4160, 512, 12, 0, 4084},
      // Just below 2048 MB at 64 sectors per cluster: more clusters than FAT16 numbers; it keeps 65524.
      {"fat16_clusters_capped_below_2048mb", 1, 4194303, 0, 16, 0, 65524},
      // The estimate reaches 65525 below each FAT16 size-class step; the final count does not.
      {"fat16_estimate_above_limit_below_1024mb", 1, 1024 * 2048 - 1, 0, 16, 0, 65512},
      // FAT32 asked with a unit that leaves fewer than 65525 clusters: no valid FAT32 volume.
      {"fat32_too_few_clusters_unit64k", 2, 65530u * 128, 65536, 0, kRefused2},
      {"fat32_enough_clusters_unit64k", 2, 65536u * 128, 65536, 32, 0},
      // Allocation units on both sides of their FAT16 and FAT32 limits.
      {"fat12_16mb_unit64k", 1, 32768, 65536, 12, 0},
      {"fat16_unit512_at_limit", 1, 65526, 512, 16, 0},
      {"fat16_unit512_above_limit", 1, 65527, 512, 0, kRefused1},
      {"fat16_unit32k_1000mb", 1, 2048000, 32768, 16, 0},
      {"fat32_unit4k_1000mb", 2, 2048000, 4096, 32, 0},
      {"fat32_unit512_64mb", 2, 131072, 512, 32, 0},
      {"fat32_unit512_8mb", 2, 16384, 512, 0, kRefused2},
      {"fat32_unit16k_20000mb", 2, 20000u * 2048, 16384, 32, 0},
      {"fat16_unit8k_small", 1, 3000, 8192, 12, 0},
      {"fat12_one_cluster_unit64k", 1, 300, 65536, 12, 0, 1},
      {"fat16_unit64k_no_cluster", 1, 250, 65536, 0, kRefused1},
  };
  rows.insert(rows.end(), special.begin(), special.end());
  return rows;
}

void PrintTo(const SweepRow& row, std::ostream* os) { *os << row.name; }

class Sweep : public ::testing::TestWithParam<SweepRow> {
 protected:
  void SetUp() override {
    for (const char* tool : {"fsck.fat", "mdir", "sfdisk"})
      if (!qvtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(TempPath(name));
    return files_.back();
  }
  std::vector<std::string> files_;
};

TEST_P(Sweep, GivesAVolumeTheOutsideToolsAcceptOrRefusesWhereNoneExists) {
  const SweepRow& row = GetParam();
  FormatDrive d(row.sectors);
  const int result = d.Format(row.type, row.sectors, row.unit, "SWEEP");
  if (row.fatType == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(d.refusal, row.refusal == kNoClass ? -1 : row.refusal);
    EXPECT_EQ(d.disk->counters().writes, 0u);
    return;
  }
  ASSERT_EQ(result, 1);
  const auto v = ReadVolumeFields(*d.disk, 0);
  EXPECT_EQ(v.fatTypeByCount, row.fatType);
  if (row.clusters) {
    EXPECT_EQ(v.clusters, row.clusters);
  }
  EXPECT_EQ(v.typeText, "FAT" + std::to_string(row.fatType) + "   ");
  if (row.unit) {
    EXPECT_EQ(v.sectorsPerCluster * 512, row.unit);
  }
  // Each FAT holds an entry for every cluster.
  EXPECT_GE(std::uint64_t{v.fatSize} * 512 * 8, std::uint64_t{v.clusters + 2} * row.fatType);
  EXPECT_LE(std::uint64_t{v.partitionStart} + v.partitionSize, row.sectors);

  const std::string volume = File("volume.img"), partition = File("partition.img");
  ASSERT_TRUE(d.disk->SaveImage(volume, 0, row.sectors));
  ASSERT_TRUE(d.disk->SaveImage(partition, v.partitionStart, v.partitionSize));

  const auto fsck = RunTool("fsck.fat -n " + partition);
  EXPECT_EQ(fsck.exitCode, 0) << fsck.output;
  std::smatch m;
  const std::regex summary(": (\\d+) files?, (\\d+)/(\\d+) clusters");
  ASSERT_TRUE(std::regex_search(fsck.output, m, summary)) << fsck.output;
  EXPECT_EQ(std::stoul(m[3]), v.clusters) << fsck.output;
  EXPECT_EQ(std::stoul(m[2]), row.fatType == 32 ? 1u : 0u) << fsck.output;
  // Nothing but the version line and the summary.
  int lines = 0;
  for (char c : fsck.output) lines += c == '\n';
  EXPECT_EQ(lines, 2) << fsck.output;
  EXPECT_EQ(fsck.output.find("Reclaimed"), std::string::npos) << fsck.output;

  const auto mdir = RunTool("mdir -i " + volume + "@@" + std::to_string(std::uint64_t{v.partitionStart} * 512) + " ::");
  EXPECT_EQ(mdir.exitCode, 0) << mdir.output;
  EXPECT_NE(mdir.output.find("Volume in drive : is SWEEP"), std::string::npos) << mdir.output;
  EXPECT_NE(mdir.output.find("No files"), std::string::npos) << mdir.output;

  const auto sfdisk = RunTool("sfdisk -d " + volume);
  EXPECT_EQ(sfdisk.exitCode, 0) << sfdisk.output;
  const int typeByte = row.fatType == 12 ? 0x01 : row.fatType == 32 ? 0x0B : v.partitionSize < 65536 ? 0x04 : 0x06;
  char expected[96];
  std::snprintf(expected, sizeof expected, "start=%12u, size=%12u, type=%x", v.partitionStart, v.partitionSize,
                typeByte);
  EXPECT_NE(sfdisk.output.find(expected), std::string::npos) << sfdisk.output << "\nwanted: " << expected;
}

INSTANTIATE_TEST_SUITE_P(Formatter, Sweep, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
