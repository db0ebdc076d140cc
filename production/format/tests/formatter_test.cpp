#include "production/format/formatter.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "testing/production/format/format_fixture.h"

using qvtest::FormatDrive;
using qvtest::ReadVolumeFields;

namespace {

struct Example {
  const char* name;
  int type;
  std::uint32_t sectors;
  std::uint32_t unit;
  std::uint32_t spc, reserved, fatSize, partitionStart, clusters, partitionSize, heads, spt;
  std::uint8_t partitionType;
  const char* typeText;
  std::uint32_t dataStart;
  std::uint32_t total16;  // the 16-bit total-sector field
};

// The worked examples, field by field.
const Example kExamples[] = {
    {"fat16_1000mb", 1, 2048000, 0, 32, 4, 250, 232, 63976, 2047768, 32, 63, 0x06, "FAT16   ", 768, 0},
    {"fat32_8000mb", 2, 16384000, 0, 8, 38, 15969, 24, 2044000, 16383976, 128, 63, 0x0B, "FAT32   ", 32000, 0},
    {"fat12_16mb_64k", 1, 32768, 65536, 128, 6, 1, 216, 254, 32552, 2, 32, 0x01, "FAT12   ", 256, 32552},
};

void PrintTo(const Example& row, std::ostream* os) { *os << row.name; }
class WorkedExample : public ::testing::TestWithParam<Example> {};

TEST_P(WorkedExample, LaysOutTheVolumeFieldByField) {
  const Example& e = GetParam();
  FormatDrive d(e.sectors);
  ASSERT_EQ(d.Format(e.type, e.sectors, e.unit, "PEN DRIVE"), 1);
  EXPECT_EQ(d.refusal, -1);
  const auto v = ReadVolumeFields(*d.disk, 0);
  EXPECT_EQ(v.sectorsPerCluster, e.spc);
  EXPECT_EQ(v.reserved, e.reserved);
  EXPECT_EQ(v.fats, 2u);
  EXPECT_EQ(v.fatSize, e.fatSize);
  EXPECT_EQ(v.partitionStart, e.partitionStart);
  EXPECT_EQ(v.hiddenSectors, e.partitionStart);
  EXPECT_EQ(v.clusters, e.clusters);
  EXPECT_EQ(v.partitionSize, e.partitionSize);
  EXPECT_EQ(v.totalSectors, e.partitionSize);
  EXPECT_EQ(v.boot[19] | v.boot[20] << 8, static_cast<int>(e.total16));
  EXPECT_EQ(v.heads, e.heads);
  EXPECT_EQ(v.sectorsPerTrack, e.spt);
  EXPECT_EQ(v.partitionType, e.partitionType);
  EXPECT_EQ(v.typeText, e.typeText);
  EXPECT_EQ(v.dataStart, e.dataStart);
  EXPECT_EQ(v.boot[21], 0xF8);
  EXPECT_EQ(v.rootEntries, e.type == 2 ? 0u : 512u);
  // The tool keeps the layout for the copier.
  EXPECT_EQ(d.tool.m_wPartitionStart, e.partitionStart);
  EXPECT_EQ(d.tool.m_dwFatSize, e.fatSize);
  EXPECT_EQ(d.tool.m_bSectorsPerCluster, e.spc);
  EXPECT_EQ(d.tool.m_bReservedSectors, e.reserved);
  EXPECT_EQ(d.tool.m_bFatType, e.type == 2 ? 32 : e.spc == 128 ? 12 : 16);
  EXPECT_EQ(d.tool.m_dwNextFreeCluster, e.type == 2 ? 3u : 2u);
  EXPECT_EQ(d.tool.m_dwHighestCluster, e.type == 2 ? e.clusters - 1 : e.clusters + 1);
}

INSTANTIATE_TEST_SUITE_P(Formatter, WorkedExample, ::testing::ValuesIn(kExamples),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Text(const std::vector<std::uint8_t>& s, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(s.data()) + at, n);
}

TEST(Formatter, Fat16SystemAreaSectors) {
  FormatDrive d(2048000);
  ASSERT_EQ(d.Format(1, 2048000, 0, "QVLABEL"), 1);
  const auto mbr = d.disk->Read(0, 1);
  // MBR: boot code, message, disk signature, one inactive entry, no other entries.
  EXPECT_EQ(mbr[0], 0xFA);
  EXPECT_EQ(mbr[52], 0x18);
  EXPECT_EQ(Text(mbr, 184, 64), "Pen Drive Without Operating System.Remove Pen Drive And Reboot. ");
  EXPECT_EQ(mbr[248], 0);
  EXPECT_EQ(Text(mbr, 440, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(mbr[446], 0x00);
  for (int i = 462; i < 510; ++i) ASSERT_EQ(mbr[i], 0) << i;
  EXPECT_EQ(mbr[510], 0x55);
  EXPECT_EQ(mbr[511], 0xAA);
  // CHS of the start (232 on 32 heads x 63) and of the volume's last sector 2047999.
  EXPECT_EQ(mbr[447], 232 % (32 * 63) / 63);
  EXPECT_EQ(mbr[448], 232 % 63 + 1);
  EXPECT_EQ(mbr[449], 0);
  const int lastCyl = 2047999 / (32 * 63);
  EXPECT_EQ(mbr[451], 2047999 % (32 * 63) / 63);
  EXPECT_EQ(mbr[452], (2047999 % 63 + 1) | ((lastCyl >> 8) & 3) << 6);
  EXPECT_EQ(mbr[453], lastCyl & 0xFF);

  const auto boot = d.disk->Read(232, 1);
  EXPECT_EQ(Text(boot, 0, 11), std::string("\xEB\x00\x90        ", 11));
  EXPECT_EQ(boot[36], 0x80);
  EXPECT_EQ(boot[38], 0x29);
  EXPECT_EQ(Text(boot, 39, 4), "\x13\x18\xFD\xE0");
  EXPECT_EQ(Text(boot, 43, 11), "QVLABEL    ");
  for (int i = 62; i < 510; ++i) ASSERT_EQ(boot[i], 0) << i;
  // Both FATs start with the media entry and the end-of-chain entry.
  for (std::uint32_t fat : {232u + 4, 232u + 4 + 250}) {
    const auto s = d.disk->Read(fat, 2);
    EXPECT_EQ(Text(s, 0, 4), "\xF8\xFF\xFF\xFF");
    for (int i = 4; i < 1024; ++i) ASSERT_EQ(s[i], 0) << fat << ":" << i;
  }
  const auto root = d.disk->Read(232 + 4 + 500, 1);
  EXPECT_EQ(Text(root, 0, 11), "QVLABEL    ");
  EXPECT_EQ(root[11], 0x08);
  EXPECT_EQ(root[24], 0xE1);
  EXPECT_EQ(root[25], 0x47);
  for (int i = 32; i < 512; ++i) ASSERT_EQ(root[i], 0);
}

TEST(Formatter, Fat32ReservedAreaFsInfoAndBackups) {
  FormatDrive d(16384000);
  ASSERT_EQ(d.Format(2, 16384000, 0, "LONGER THAN ELEVEN"), 1);
  const std::uint32_t ps = 24;
  const auto boot = d.disk->Read(ps, 1);
  EXPECT_EQ(Text(boot, 0, 11), "\xEB\x58\x90MSDOS5.0");
  EXPECT_EQ(boot[44], 2);   // root cluster
  EXPECT_EQ(boot[48], 1);   // FSInfo
  EXPECT_EQ(boot[50], 6);   // backup boot sector
  EXPECT_EQ(boot[64], 0x80);
  EXPECT_EQ(boot[66], 0x29);
  EXPECT_EQ(Text(boot, 67, 4), "1234");
  EXPECT_EQ(Text(boot, 71, 11), "LONGER THAN");
  EXPECT_EQ(Text(boot, 82, 8), "FAT32   ");
  // Our own boot code carries the three messages.
  const std::string code = Text(boot, 90, 420);
  for (const char* m : {"Remove disks or other media.", "Disk error", "Press any key to restart"})
    EXPECT_NE(code.find(m), std::string::npos) << m;
  EXPECT_EQ(d.disk->Read(ps + 6, 1), boot);
  for (std::uint32_t e : {1u, 7u}) {
    const auto fsinfo = d.disk->Read(ps + e, 1);
    EXPECT_EQ(Text(fsinfo, 0, 4), "RRaA");
    EXPECT_EQ(Text(fsinfo, 484, 4), "rrAa");
    EXPECT_EQ(fsinfo[488] | fsinfo[489] << 8 | fsinfo[490] << 16 | fsinfo[491] << 24, 2044000 - 1);
    EXPECT_EQ(fsinfo[492], 3);
    EXPECT_EQ(Text(fsinfo, 508, 4), std::string("\x00\x00\x55\xAA", 4));
  }
  for (std::uint32_t e : {2u, 8u}) {
    const auto s = d.disk->Read(ps + e, 1);
    EXPECT_EQ(s[510], 0x55);
    EXPECT_EQ(s[511], 0xAA);
  }
  const auto fat = d.disk->Read(ps + 38, 1);
  EXPECT_EQ(Text(fat, 0, 12), "\xF8\xFF\xFF\x0F\xFF\xFF\xFF\x0F\xFF\xFF\xFF\x0F");
  const auto root = d.disk->Read(ps + 38 + 2 * 15969, 1);
  EXPECT_EQ(Text(root, 0, 12), "LONGER THAN\x08");
}

TEST(Formatter, EmptyLabelStillNamesTheVolumeWithBlanks) {
  FormatDrive d(2048000);
  ASSERT_EQ(d.Format(1, 2048000, 0, ""), 1);
  const auto root = d.disk->Read(232 + 4 + 500, 1);
  EXPECT_EQ(Text(root, 0, 12), "           \x08");
}

TEST(Formatter, SizeClassOverridesTheFat32TableAndTheAlignment) {
  const std::uint32_t sectors = 20000u * 2048;
  FormatDrive d(sectors);
  ASSERT_EQ(d.Format(2, sectors), 1);
  const auto v = ReadVolumeFields(*d.disk, 0);
  EXPECT_EQ(v.sectorsPerCluster, 32u);
  EXPECT_EQ(v.dataStart % 32, 0u);
  EXPECT_EQ((sectors - v.dataStart) % 32, 0u);
}

// The FAT16 cluster table's own sectors per cluster: where the size class allows no FAT16 (below
// 16 MB, or an allocation unit too small) on a format of either family (type 3), and where the
// caller does not apply the size class (flag 0).
TEST(Formatter, Fat16ClusterTableGivesTheClusterSizeWhereNoSizeClassApplies) {
  struct Row {
    std::uint32_t mb, unit;
    int apply;
    std::uint32_t spc;
  };
  const Row rows[] = {{6, 0, 1, 4},   {8, 0, 1, 4},   {12, 0, 1, 8},   {1000, 512, 1, 32},
                      {100, 0, 0, 32}, {200, 0, 0, 32}, {700, 0, 0, 32}, {1500, 0, 0, 64}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.mb) + " MB, unit " + std::to_string(row.unit) + ", apply " +
                 std::to_string(row.apply));
    const std::uint32_t sectors = row.mb * 2048;
    if (row.apply) {
      FormatDrive d(sectors);
      ASSERT_EQ(d.Format(3, sectors, row.unit, "SMALL"), 1);
      EXPECT_EQ(ReadVolumeFields(*d.disk, 0).sectorsPerCluster, row.spc);
    } else {
      DEVICE_TOOL tool;
      BYTE mbr[512] = {}, boot[512] = {};
      ASSERT_EQ(FormatterBuildBootSectors(tool, sectors, mbr, boot, boot, 1, "TABLE", 0), 1);
      EXPECT_EQ(boot[13], row.spc);
    }
  }
}

TEST(Formatter, VolumeAtAStartSectorKeepsItsMbrThere) {
  FormatDrive d(4096 + 2048000);
  ASSERT_EQ(d.Format(1, 2048000, 0, "AT4096", 4096), 1);
  EXPECT_EQ(d.disk->Read(0, 1), std::vector<std::uint8_t>(512, 0));
  const auto v = ReadVolumeFields(*d.disk, 4096);
  EXPECT_EQ(v.partitionStart, 232u);
  EXPECT_EQ(v.typeText, "FAT16   ");
}

struct Refusal {
  const char* name;
  int type;
  std::uint32_t sectors;
  std::uint32_t unit;
  int code;
};
const Refusal kRefusals[] = {
    {"fat16_15mb", 1, 15 * 2048, 0, 1},
    {"fat32_400mb", 2, 400 * 2048, 0, 2},
    {"fat16_unit512_1000mb", 1, 2048000, 512, 1},
    {"fat32_unit64k_8mb", 2, 8 * 2048, 65536, 2},
    {"fat16_above_4096mb", 1, 4097u * 2048, 0, 1},
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }
class Refused : public ::testing::TestWithParam<Refusal> {};
TEST_P(Refused, StoresTheCodeAndWritesNothing) {
  const Refusal& r = GetParam();
  FormatDrive d(r.sectors);
  EXPECT_EQ(d.Format(r.type, r.sectors, r.unit), 0);
  EXPECT_EQ(d.refusal, r.code);
  EXPECT_EQ(d.disk->counters().writes, 0u);
}
INSTANTIATE_TEST_SUITE_P(Formatter, Refused, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Formatter, Fat16AboveItsClusterTableFailsWithoutARefusalCode) {
  const std::uint32_t sectors = 3000u * 2048;  // FAT16 class 128, but no cluster table class
  FormatDrive d(sectors);
  EXPECT_EQ(d.Format(1, sectors), 0);
  EXPECT_EQ(d.refusal, -1);
  EXPECT_EQ(d.disk->counters().writes, 0u);
}

TEST(Formatter, RefusesAbove32768Mb) {
  const std::uint32_t sectors = 32769u * 2048;
  FormatDrive d(sectors);
  EXPECT_EQ(d.Format(2, sectors), 0);
  EXPECT_EQ(d.refusal, -1);
  EXPECT_EQ(d.disk->counters().writes, 0u);
}

struct Failure {
  const char* name;
  std::int64_t failCommand;  // -1 none
  bool corrupt;
  const char* path;          // null: the drive's path
  std::uint32_t count;
};
const Failure kFailures[] = {
    {"first_write_fails", 0, false, nullptr, 2048000},
    {"later_write_piece_fails", 3, false, nullptr, 2048000},
    {"read_back_fails", 6, false, nullptr, 2048000},  // six writes, then the read
    {"read_back_differs", -1, true, nullptr, 2048000},
    {"device_missing", -1, false, "\\\\?\\usb#vid_0000&pid_0000#none#{0}", 2048000},
    {"zero_sectors", -1, false, nullptr, 0},
};
void PrintTo(const Failure& row, std::ostream* os) { *os << row.name; }
class FormatFailure : public ::testing::TestWithParam<Failure> {};
TEST_P(FormatFailure, ReturnsZeroWithoutARefusalCode) {
  const Failure& f = GetParam();
  FormatDrive d(2048000);
  d.disk->FailCommand(f.failCommand);
  d.disk->CorruptReads(f.corrupt);
  d.refusal = -1;
  const int result = FormatLogicalDisk(d.tool, f.path ? f.path : qvtest::DeviceFixture::kPath, "X", 1, 0, f.count, 1,
                                       0, &d.refusal);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(d.refusal, -1);
}
INSTANTIATE_TEST_SUITE_P(Formatter, FormatFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Formatter, RequestsArePassThroughDirectBlocksInPiecesOf128Sectors) {
  FormatDrive d(2048000);
  d.device.log->Clear();
  ASSERT_EQ(d.Format(1, 2048000), 1);
  const auto records = d.device.log->Records();
  // The MBR, the gap up to the partition at 232 and its system area of 4 + 500 + 32 = 536 sectors:
  // 768 sectors from 0 in six pieces of 128; then the MBR and the boot sector read back.
  struct Expected {
    bool write;
    std::uint32_t lba, sectors;
  };
  const Expected expected[] = {{true, 0, 128},   {true, 128, 128}, {true, 256, 128}, {true, 384, 128},
                               {true, 512, 128}, {true, 640, 128}, {false, 0, 1},    {false, 232, 1}};
  ASSERT_EQ(records.size(), std::size(expected));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.code, IOCTL_SCSI_PASS_THROUGH_DIRECT);
    ASSERT_EQ(r.inSize, 80u);
    EXPECT_EQ(r.outSize, 80u);
    SCSI_PASS_THROUGH_DIRECT spt;
    std::memcpy(&spt, r.in.data(), sizeof spt);
    EXPECT_EQ(spt.Length, 44);
    EXPECT_EQ(spt.CdbLength, 10);
    EXPECT_EQ(spt.SenseInfoOffset, 48u);
    EXPECT_EQ(spt.TimeOutValue, 2u);
    const bool write = expected[i].write;
    EXPECT_EQ(spt.Cdb[0], write ? 0x2A : 0x28);
    EXPECT_EQ(spt.TargetId, write ? 1 : 0);
    EXPECT_EQ(spt.SenseInfoLength, write ? 24 : 0);
    EXPECT_EQ(spt.DataIn, write ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN);
    const std::uint32_t lba = spt.Cdb[2] << 24 | spt.Cdb[3] << 16 | spt.Cdb[4] << 8 | spt.Cdb[5];
    EXPECT_EQ(lba, expected[i].lba);
    EXPECT_EQ(spt.Cdb[7], 0);
    EXPECT_EQ(spt.Cdb[8], expected[i].sectors);
    EXPECT_EQ(spt.DataTransferLength, expected[i].sectors * 512);
  }
}

TEST(Formatter, MakersBulkDriverCarriesTheSameVolume) {
  // One machine at a time: each drive is registered under the same path.
  std::vector<std::uint8_t> viaSystem;
  {
    FormatDrive d(2048000);
    ASSERT_EQ(d.Format(1, 2048000, 0, "SAME", 0, 1), 1);
    viaSystem = d.disk->Read(0, 768);
  }
  FormatDrive d(2048000);
  ASSERT_EQ(d.Format(1, 2048000, 0, "SAME", 0, 0), 1);
  const auto records = d.device.log->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().code, IOCTL_QV_CBW_DATA_OUT);
  EXPECT_EQ(records.back().code, IOCTL_QV_CBW_DATA_IN);
  EXPECT_EQ(d.disk->Read(0, 768), viaSystem);
}

struct Geometry {
  const char* name;
  std::uint32_t sectors;
  int type;
  int expected;
};
// FAT16: partition start + reserved 2 + two FATs + 32; FAT32: partition start + 32 + two FATs + a
// cluster; the system area is not padded to a multiple of 8.
const Geometry kGeometries[] = {
    {"fat16_1000mb", 2048000, 1, 234 + 2 + 500 + 32},
    {"fat32_8000mb", 16384000, 2, 30 + 32 + 2 * 15969 + 8},
    {"other_type", 2048000, 3, -1},
    {"fat16_above_its_table", 3000u * 2048, 1, -1},
    {"fat32_above_32768mb", 32769u * 2048, 2, -1},
};
void PrintTo(const Geometry& row, std::ostream* os) { *os << row.name; }
class SetGeometry : public ::testing::TestWithParam<Geometry> {};
TEST_P(SetGeometry, GivesTheSystemAreaWithoutWriting) {
  const Geometry& g = GetParam();
  DEVICE_TOOL tool;
  EXPECT_EQ(FormatterSetFat32Geometry(tool, g.sectors, g.type), g.expected);
  if (g.expected > 0) {
    EXPECT_EQ(tool.m_bFatType, g.type == 2 ? 32 : 16);
    EXPECT_EQ(tool.m_bReservedSectors, g.type == 2 ? 32 : 2);
  }
}
INSTANTIATE_TEST_SUITE_P(Formatter, SetGeometry, ::testing::ValuesIn(kGeometries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The formatter sends the MBR, the zeroed gap up to the partition, the reserved area, both FATs and
// the root directory, and nothing else.
TEST(Formatter, SendsOnlyTheMetadataFrom16MbTo32Gb) {
  for (std::uint32_t mb : {16u, 64u, 256u, 1000u, 2047u, 2048u, 4096u, 8000u, 16384u, 32768u}) {
    const std::uint32_t sectors = mb * 2048;
    FormatDrive d(sectors);
    // Old contents between the MBR and the partition are cleared by the format.
    d.disk->Write(1, std::vector<std::uint8_t>(3 * 512, 0xA5));
    d.disk->ResetCounters();
    ASSERT_EQ(d.Format(sectors < 0x400000 ? 1 : 2, sectors), 1) << mb;
    const auto v = ReadVolumeFields(*d.disk, 0);
    ASSERT_GT(v.partitionStart, 3u) << mb;
    const auto gap = d.disk->Read(1, v.partitionStart - 1);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](std::uint8_t b) { return b == 0; })) << mb;
    const std::uint64_t root = v.rootEntries ? v.rootEntries * 32 / 512 : v.sectorsPerCluster;
    const std::uint64_t metadata = 512 * (v.partitionStart + v.reserved + 2 * std::uint64_t{v.fatSize} + root);
    const auto c = d.disk->counters();
    EXPECT_LE(static_cast<double>(c.bytesWritten), 1.01 * static_cast<double>(metadata)) << mb;
    EXPECT_EQ(c.bytesWritten, metadata) << mb;
    EXPECT_EQ(c.reads, 2u) << mb;
  }
}

// Over old contents, one volume after another on the same thread: every sector from the MBR to the
// end of the root directory (FAT16) or of its first cluster (FAT32) is zero except those the FAT
// layout gives contents: the MBR, the boot sector (on FAT32 also FSInfo, the third reserved sector
// and their backups at 6-8), the first sector of each FAT and the root directory's label sector.
TEST(Formatter, OnlyTheLayoutsOwnSectorsCarryDataOverOldContents) {
  struct Volume {
    const char* name;
    int type;
    std::uint32_t sectors, unit;
  };
  const Volume volumes[] = {{"fat32_8000mb", 2, 16384000, 0},
                            {"fat16_1000mb", 1, 2048000, 0},
                            {"fat12_16mb_64k", 1, 32768, 65536},
                            {"fat32_4096mb", 2, 8388608, 0}};
  for (const Volume& v : volumes) {
    FormatDrive d(v.sectors);
    d.disk->Write(1, std::vector<std::uint8_t>(std::size_t{40000} * 512, 0xA5));
    ASSERT_EQ(d.Format(v.type, v.sectors, v.unit), 1) << v.name;
    const auto f = ReadVolumeFields(*d.disk, 0);
    const std::uint32_t ps = f.partitionStart, fat1 = ps + f.reserved, fat2 = fat1 + f.fatSize;
    const std::uint32_t root = fat2 + f.fatSize;
    const bool fat32 = f.rootEntries == 0;
    std::set<std::uint32_t> expected = {0, ps, fat1, fat2, root};
    if (fat32)
      for (std::uint32_t e : {1u, 2u, 6u, 7u, 8u}) expected.insert(ps + e);
    const std::uint32_t end = root + (fat32 ? f.sectorsPerCluster : f.rootEntries * 32 / 512);
    ASSERT_LE(end, 40001u) << v.name;
    std::set<std::uint32_t> carrying;
    const auto area = d.disk->Read(0, end);
    for (std::uint32_t s = 0; s < end; ++s)
      if (std::any_of(area.begin() + std::size_t{s} * 512, area.begin() + std::size_t{s + 1} * 512,
                      [](std::uint8_t b) { return b != 0; }))
        carrying.insert(s);
    EXPECT_EQ(carrying, expected) << v.name;
    // Past the system area the old contents stay: the format writes no further.
    EXPECT_EQ(d.disk->Read(end, 1)[0], 0xA5) << v.name;
  }
}

}  // namespace

namespace {

// Our FAT32 boot code, read by a disassembler: it loads each message's address and prints through
// the BIOS teletype, waits for a key and restarts.
TEST(Formatter, Fat32BootCodePrintsItsMessages) {
  if (!qvtest::HaveTool("objdump")) GTEST_SKIP() << "objdump is not installed";
  FormatDrive d(16384000);
  ASSERT_EQ(d.Format(2, 16384000), 1);
  const auto boot = d.disk->Read(24, 1);
  const std::string sector(boot.begin(), boot.end());
  const std::size_t textAt = sector.find("\r\nRemove");
  ASSERT_NE(textAt, std::string::npos);
  const std::string file = qvtest::TempPath("boot.bin");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(boot.data(), 1, boot.size(), f), boot.size());
    std::fclose(f);
  }
  char range[64];
  std::snprintf(range, sizeof range, " --start-address=0x5a --stop-address=0x%zx ", textAt);
  const auto dis = qvtest::RunTool("objdump -D -b binary -mi8086" + std::string(range) + file);
  std::remove(file.c_str());
  ASSERT_EQ(dis.exitCode, 0) << dis.output;
  for (const char* op : {"int    $0x13", "int    $0x10", "int    $0x16", "int    $0x19", "lods", "ret"})
    EXPECT_NE(dis.output.find(op), std::string::npos) << op << "\n" << dis.output;
  std::set<std::string> printed;
  const std::regex load("mov +\\$0x7c([0-9a-f]{2}),%si");
  for (auto it = std::sregex_iterator(dis.output.begin(), dis.output.end(), load); it != std::sregex_iterator(); ++it) {
    const std::size_t at = std::stoul((*it)[1].str(), nullptr, 16);
    ASSERT_LT(at, 510u);
    printed.insert(std::string(sector.c_str() + at));
  }
  EXPECT_EQ(printed, (std::set<std::string>{"\r\nRemove disks or other media.", "\r\nDisk error",
                                            "\r\nPress any key to restart\r\n"}))
      << dis.output;
}

}  // namespace
