// The shared boot-sector, FSInfo and FAT-size facts, judged by dosfstools and mtools: volumes laid
// out on both sides of the FAT12/16 and FAT16/32 cluster limits from nothing but these facts must
// pass fsck.fat -n and read back in minfo with the fields they were given.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/fat_boot_sector.h"
#include "testing/fat_judges/fat_tools.h"

using namespace fattest;
using platform::fat::BootSectorFields;
using platform::fat::FatType;

namespace {

// The limits as the FAT standard states them: FAT12 below 4085 clusters, FAT16 below 65525.
TEST(FatTypes, TypeFollowsTheStandardsClusterLimits) {
  // Each limit is tested from both sides: 4084 and 4085, then 65524 and 65525. A count of 0 still
  // has to give a FAT12 answer.
  const struct {
    std::uint64_t clusters;
    int bits;
  } kRows[] = {{0, 12}, {4084, 12}, {4085, 16}, {65524, 16}, {65525, 32}, {0x0FFFFFF5, 32}};
  for (const auto& r : kRows) EXPECT_EQ(platform::fat::FatBits(platform::fat::FatTypeFor(r.clusters)), r.bits) << r.clusters;
}

// One volume to build. The expected bits are stored rather than computed, so a wrong answer from
// FatTypeFor fails the test instead of shaping the expectation.
struct Band {
  const char* name;
  std::uint32_t clusters;
  int bits;  // the standard's type for the count
  std::uint8_t sectorsPerCluster;
  bool totalIn32BitField;
  std::uint32_t hidden;
  const char* label;
};

// BIGFIELD has only 4000 data sectors, which would fit the 16-bit total, so its flag alone forces
// the 32-bit field. WIDE needs that field by size: 65524 clusters plus FATs and root folder pass
// 65535 sectors.
const Band kBands[] = {
    {"Fat12Largest", 4084, 12, 1, false, 0, "TWELVE"},
    {"Fat16Smallest", 4085, 16, 1, false, 63, "SIXTEEN"},
    {"Fat12SizeIn32BitField", 2000, 12, 2, true, 2048, "BIGFIELD"},
    {"Fat16Largest", 65524, 16, 1, false, 0, "WIDE"},
    {"Fat16LargeClusters", 65000, 16, 4, false, 8192, "LARGE"},
    {"Fat32Smallest", 65525, 32, 1, false, 0, "THIRTYTWO"},
    {"Fat32EightSectorClusters", 70000, 32, 8, false, 63, "EIGHT"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Band& b, std::ostream* os) { *os << b.name; }

class FatBootSector : public ::testing::TestWithParam<Band> {};

TEST_P(FatBootSector, VolumeAcrossTheLimitsPassesTheOutsideTools) {
  // The sbin paths are tried as well because an ordinary user's PATH often leaves them out.
  if (fattest::Run("command -v fsck.fat >/dev/null || test -x /usr/sbin/fsck.fat || test -x /sbin/fsck.fat").status != 0 ||
      fattest::Run("command -v minfo >/dev/null").status != 0)
    GTEST_SKIP() << "dosfstools or mtools is not installed";
  const Band& b = GetParam();
  const FatType type = platform::fat::FatTypeFor(b.clusters);
  ASSERT_EQ(platform::fat::FatBits(type), b.bits);
  const bool fat32 = type == FatType::Fat32;
  // FAT32 needs room before the FATs for FSInfo and the backup sectors, and keeps its root folder
  // in a data cluster. The others have a fixed root: 512 entries of 32 bytes fill 32 sectors.
  const std::uint32_t reserved = fat32 ? 32 : 1, rootSectors = fat32 ? 0 : 32;
  const auto fatSectors = static_cast<std::uint32_t>(platform::fat::FatSectorsFor(type, b.clusters));
  // Cluster numbers start at 2, so the table needs two entries more than there are clusters: 4084
  // clusters take 4086 entries.
  ASSERT_GE(platform::fat::FatEntriesIn(type, fatSectors), b.clusters + 2u);
  const std::uint32_t dataStart = reserved + 2 * fatSectors + rootSectors;
  // The tools recover the cluster count from this total, so it must be exact: with one-sector
  // clusters, one sector less turns 4085 clusters into 4084 and FAT16 into FAT12.
  const std::uint32_t total = dataStart + b.clusters * b.sectorsPerCluster;

  // Padded with spaces and without a terminator, as FAT stores it; a name in kBands may have at
  // most 11 characters.
  std::uint8_t label[11];
  std::memset(label, ' ', 11);
  std::memcpy(label, b.label, std::strlen(b.label));
  BootSectorFields f;
  f.type = type;
  f.sectorsPerCluster = b.sectorsPerCluster;
  f.reservedSectors = static_cast<std::uint16_t>(reserved);
  f.rootEntries = fat32 ? 0 : 512;
  f.totalSectors = total;
  f.totalIn32BitField = b.totalIn32BitField;
  f.fatSectors = fatSectors;
  f.sectorsPerTrack = 63;
  f.heads = 255;
  f.hiddenSectors = b.hidden;
  f.serial = 0x2468ACE0u;
  f.label = label;

  // Holds only what must not be left zero or unwritten up front: reserved sectors, both FATs and
  // the root folder, which on FAT32 is one extra cluster.
  std::vector<std::uint8_t> system(std::size_t{dataStart + (fat32 ? b.sectorsPerCluster : 0u)} * 512, 0);
  std::uint8_t* boot = system.data();
  // The short jump counts from offset 2, so 0x3C lands on 62 and 0x58 on 90, just past the
  // FAT12/16 and FAT32 header fields.
  const std::uint8_t jump[] = {0xEB, static_cast<std::uint8_t>(fat32 ? 0x58 : 0x3C), 0x90};
  std::memcpy(boot, jump, 3);
  std::memcpy(boot + 3, "QVTEST  ", 8);
  platform::fat::PutBootSectorFields(boot, f);
  boot[510] = 0x55, boot[511] = 0xAA;
  if (fat32) {
    // FSInfo: every cluster but the root folder's is free, the next free one is cluster 3.
    platform::fat::PutFsInfoSector(boot + 512, b.clusters - 1, 3);
    // Copies boot sector and FSInfo to sectors 6 and 7. This has to follow every write to the two
    // originals, or fsck.fat would see the backup differ.
    std::memcpy(boot + 6 * 512, boot, 2 * 512);
  }
  for (std::uint32_t copy = 0; copy < 2; ++copy) {
    std::uint8_t* fat = boot + std::size_t{reserved + copy * fatSectors} * 512;
    // Entry 0 carries the media byte and entry 1 an end mark. FAT32 gets a third entry, ending the
    // chain of cluster 2, because its root folder occupies that cluster.
    const std::vector<std::uint8_t> head =
        b.bits == 12 ? std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF}
        : b.bits == 16 ? std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0xFF}
                       : std::vector<std::uint8_t>{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    std::memcpy(fat, head.data(), head.size());
  }
  // The root folder's first entry names the volume as the boot sector does.
  std::uint8_t* root = boot + std::size_t{reserved + 2 * fatSectors} * 512;
  // The same offset serves all types: with no fixed root area, FAT32's first data cluster begins
  // right after the second FAT.
  std::memcpy(root, label, 11);
  root[11] = 0x08;
  TempDir dir;
  const std::string image = dir / "volume.img";
  {
    // The inner block closes the stream, so its buffered bytes are in the file before the external
    // commands touch it.
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char*>(system.data()), static_cast<std::streamsize>(system.size()));
  }
  // Extends the file with zeros instead of building the data area in memory; EIGHT alone has about
  // 287 MB of clusters.
  ASSERT_EQ(fattest::Run("truncate -s " + std::to_string(std::uint64_t{total} * 512) + " " + Quote(image)).status, 0);

  const ToolResult fsck = fattest::Run(Quote(Tool("fsck.fat")) + " -n -v " + Quote(image));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_NE(fsck.output.find("2 FATs, " + std::to_string(b.bits) + " bit entries"), std::string::npos) << fsck.output;
  // The leading space keeps a longer number that merely ends in these digits from matching.
  EXPECT_NE(fsck.output.find(" " + std::to_string(b.clusters) + " data clusters"), std::string::npos) << fsck.output;
  EXPECT_NE(fsck.output.find(" " + std::to_string(b.hidden) + " hidden sectors"), std::string::npos) << fsck.output;
  EXPECT_NE(fsck.output.find(" " + std::to_string(total) + " sectors total"), std::string::npos) << fsck.output;
  // The first letter is left off so that the message matches with either capitalization.
  EXPECT_EQ(fsck.output.find("ree cluster summary wrong"), std::string::npos) << fsck.output;

  const ToolResult minfo = fattest::Run("MTOOLS_SKIP_CHECK=1 minfo -i " + Quote(image) + " ::");
  ASSERT_EQ(minfo.status, 0) << minfo.output;
  // The 16-bit total is expected only when FAT type, flag and size all allow it; otherwise minfo
  // must show 0 there and the real count as "big size".
  const bool small = !fat32 && !b.totalIn32BitField && total < 65536;
  std::vector<std::string> lines = {
      "cluster size: " + std::to_string(b.sectorsPerCluster) + " sectors",
      "reserved (boot) sectors: " + std::to_string(reserved),
      "max available root directory slots: " + std::to_string(fat32 ? 0 : 512),
      "small size: " + std::to_string(small ? total : 0) + " sectors",
      "media descriptor byte: 0xf8",
      "sectors per fat: " + std::to_string(fat32 ? 0 : fatSectors),
      "sectors per track: 63",
      "heads: 255",
      "hidden sectors: " + std::to_string(b.hidden),
      "physical drive id: 0x80",
      "dos4=0x29",
      "serial number: 2468ACE0",
      "disk label=\"" + std::string(reinterpret_cast<const char*>(label), 11) + "\"",
      "disk type=\"FAT" + std::to_string(b.bits) + "   \"",
  };
  if (!small) lines.push_back("big size: " + std::to_string(total) + " sectors");
  for (const std::string& line : lines) EXPECT_NE(minfo.output.find(line), std::string::npos) << line << "\n" << minfo.output;
  if (fat32) {
    // These locations must match where the sectors were placed above. The std::string wrappers
    // give the list a single element type, which the loop needs to compile.
    for (const std::string& line : {"Big fatlen=" + std::to_string(fatSectors), std::string("Extended flags=0x0000"),
                                    std::string("rootCluster=2"), std::string("infoSector location=1"),
                                    std::string("backup boot sector=6")})
      EXPECT_NE(minfo.output.find(line), std::string::npos) << line << "\n" << minfo.output;
  }
}

// Band names become part of the test names, so they must be unique and contain only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bands, FatBootSector, ::testing::ValuesIn(kBands),
                         [](const ::testing::TestParamInfo<Band>& i) { return std::string(i.param.name); });

}  // namespace
