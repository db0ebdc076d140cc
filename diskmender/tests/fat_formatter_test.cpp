// The formatter on an in-memory drive: the layouts of the worked examples, each volume judged by
// fsck.fat, minfo, mdir and sfdisk; the layouts it refuses; the area image and its read-back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "diskmender/tests/support/parameter_fixture.h"
#include "testing/temp_folder/working_folder.h"
#include "diskmender/tests/support/volume_judge.h"

namespace {

using dmtest::Sector;

// Capacities are in 512-byte sectors: 0x3C0000 is 1920 MB. The FAT type, cluster size, geometry
// and reserved count are compared in every row; a 0 skips the check only for start, fatSize and
// the two cluster counts.
struct LayoutCase {
  const char* name;
  DWORD capacity;
  BYTE cMode;
  const char* part;  // enabled flash name record when set
  // Expected, from the worked examples and by hand; 0 where the example says nothing.
  BYTE fatType, spc;
  WORD heads, perTrack;
  DWORD start, reserved, fatSize, clusterCount;
  // Differs from clusterCount in the table-rule rows, where m_clusterCount does not take off the
  // partition start: (16777216 - 64 - 2 x 2048) / 64 = 262079, against 262015 once the start of
  // 4096 is gone too.
  std::uint64_t fsckClusters;
  // The partition type in hex as sfdisk prints it: 4 and 6 are FAT16, b and c FAT32.
  const char* mbrType;
};

// First row traced: 3932160 sectors less start 32, reserved 32, two FATs of 240 and a root
// directory of 32 leave 3931584, and / 64 gives 61431 clusters. Mode 4 doubles the FAT32 cluster
// from 8 to 16 sectors. Mode 1 takes its start from the name table when the record holds an
// enabled, known name; without one it gets the same start 56 as mode 0.
const LayoutCase kLayouts[] = {
    {"1920 MB", 0x3C0000, 0, nullptr, 16, 64, 64, 63, 32, 32, 240, 61431, 61431, "6"},
    {"2048 MB", 0x400000, 0, nullptr, 32, 8, 128, 63, 0, 32, 0, 0, 0, "b"},
    {"2048 MB mode 4", 0x400000, 4, nullptr, 32, 16, 128, 63, 0, 32, 0, 0, 0, "b"},
    {"4096 MB", 0x800000, 0, nullptr, 32, 8, 128, 63, 56, 32, 8176, 1046521, 1046521, "c"},
    {"4096 MB mode 4", 0x800000, 4, nullptr, 32, 16, 128, 63, 8224, 32, 4088, 0, 0, "c"},
    // Table rule: (16777216 - 4096 - 64 - 2 x 2048) / 64 clusters in the partition itself.
    {"8192 MB table rule", 0x1000000, 1, "TH58NVG7D1DLA87", 32, 64, 128, 63, 4096, 64, 2048, 262079, 262015, "c"},
    {"4096 MB table rule", 0x800000, 1, "TH58NVG6D1DTG80", 32, 64, 128, 63, 3968, 64, 1024, 131039, 130977, "c"},
    {"4096 MB mode 1 search", 0x800000, 1, nullptr, 32, 8, 128, 63, 56, 32, 8176, 1046521, 1046521, "c"},
    {"1920 MB mode 5", 0x3C0000, 5, nullptr, 16, 64, 64, 63, 0, 32, 0, 0, 0, "6"},
    {"1920 MB mode 7", 0x3C0000, 7, nullptr, 16, 64, 64, 63, 0, 32, 0, 0, 0, "6"},
    {"128 MB", 0x40000, 0, nullptr, 16, 8, 8, 32, 0, 32, 0, 0, 0, "6"},
    {"20 MB", 10240 * 4, 0, nullptr, 16, 4, 4, 32, 0, 32, 0, 0, 0, "4"},
};

class FatFormatter : public dmtest::ParameterFixture {};

std::uint16_t Le16(const Sector& s, int at) { return static_cast<std::uint16_t>(s[at] | s[at + 1] << 8); }
std::uint32_t Le32(const Sector& s, int at) { return Le16(s, at) | std::uint32_t(Le16(s, at + 2)) << 16; }

TEST_F(FatFormatter, WorkedLayoutsPassTheOutsideTools) {
  if (!dmtest::HaveJudges()) GTEST_SKIP() << "fsck.fat, mtools or sfdisk is not installed";
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.name);
    // Sectors of the previous volume would otherwise remain and could hide one that the formatter
    // failed to write.
    disk->store.clear();
    CDiskDevice fmt;
    fmt.m_cMode = c.cMode;
    FLASH_NAME_RECORD record;
    if (c.part) record = {c.part, TRUE};
    const BYTE family = c.capacity < 0x400000 ? 1 : 2;
    ASSERT_TRUE(fmt.FormatVolume(qvtest::DeviceFixture::kPath, "LUN0", family, 0, c.capacity, record));

    EXPECT_EQ(fmt.m_fatType, c.fatType);
    EXPECT_EQ(fmt.m_sectorsPerCluster, c.spc);
    EXPECT_EQ(fmt.m_reservedSectors, c.reserved);
    if (c.start) {
      EXPECT_EQ(fmt.m_partitionStart, c.start);
    }
    if (c.fatSize) {
      EXPECT_EQ(fmt.m_fatSize, c.fatSize);
    }
    if (c.clusterCount) {
      EXPECT_EQ(fmt.m_clusterCount, c.clusterCount);
    }

    const Sector mbr = disk->store[0];
    // Byte 454 is the start sector in the first partition entry (446 + 8). Using the written value
    // lets the checks below cover the rows that give no start.
    const DWORD start = Le32(mbr, 454);
    const Sector boot = disk->store[start];
    EXPECT_EQ(Le16(boot, 24), c.perTrack);
    EXPECT_EQ(Le16(boot, 26), c.heads);
    EXPECT_EQ(Le32(boot, 28), start) << "hidden sectors";
    // Both texts are compared over 66 bytes: the first has 65 characters and a NUL, the second 64
    // and two NULs, the last being the literal's own terminator. A changed text must keep that
    // length.
    const std::string message(reinterpret_cast<const char*>(&mbr[184]), 66);
    EXPECT_EQ(message, c.cMode == 5 ? std::string("USB Memory Without Operating System.Remove USB Memory And Reboot.\0", 66)
                                    : std::string("Pen Drive Without Operating System.Remove Pen Drive And Reboot. \0", 66));
    EXPECT_EQ(mbr[440], 1);
    EXPECT_EQ(mbr[443], 4);
    // The label field sits further back in a FAT32 boot sector, whose parameter block is longer.
    const int labelAt = c.fatType == 32 ? 71 : 43;
    const std::string field(reinterpret_cast<const char*>(&boot[labelAt]), 11);
    const bool labelled = c.cMode != 5 && c.cMode != 7;
    // An unlabelled FAT16 volume has NULs here in mode 7 but spaces in mode 5.
    if (c.fatType != 32 && c.cMode == 7)
      EXPECT_EQ(field, std::string(11, '\0'));
    else
      EXPECT_EQ(field, labelled ? "LUN0       " : "           ");
    // From 65536 sectors on, the 16-bit total cannot hold the size: it must be 0, and the 32-bit
    // field at 32 takes over. The 20 MB row, with fewer than 40960 sectors, skips this.
    if (c.fatType == 16 && (c.capacity - start) >= 0x10000) {
      EXPECT_EQ(Le16(boot, 19), 0);
      EXPECT_EQ(Le32(boot, 32), c.capacity - start);
    }

    WorkingFolder folder("fat_formatter");
    const dmtest::Judged j = dmtest::JudgeStore(disk->store, c.capacity, folder.host().string());
    EXPECT_EQ(j.start, start) << j.sfdisk;
    EXPECT_EQ(j.size, c.capacity - start) << j.sfdisk;
    EXPECT_EQ(j.type, c.mbrType) << j.sfdisk;
    if (labelled) {
      EXPECT_EQ(j.fsckStatus, 0) << j.fsck;
      EXPECT_TRUE(j.findings.empty()) << j.fsck;
    } else {
      // The blank label fields of modes 5 and 7 are kept; fsck.fat finds nothing else.
      ASSERT_EQ(j.findings.size(), 2u) << j.fsck;
      EXPECT_EQ(j.findings[0].rfind("Label '", 0), 0u) << j.fsck;
      EXPECT_EQ(j.findings[1], "  Auto-removing label from boot sector.") << j.fsck;
    }
    EXPECT_EQ(j.bitEntries, c.fatType) << j.fsck;
    EXPECT_EQ(j.hiddenSectors, start) << j.fsck;
    EXPECT_EQ(j.sectorsTotal, c.capacity - start) << j.fsck;
    if (c.fsckClusters) {
      EXPECT_EQ(j.dataClusters, c.fsckClusters) << j.fsck;
    }
    EXPECT_NE(j.minfo.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << j.minfo;
    if (labelled) {
      EXPECT_NE(j.mdir.find("Volume in drive : is LUN0"), std::string::npos) << j.mdir;
    } else {
      EXPECT_NE(j.mdir.find("has no label"), std::string::npos) << j.mdir;
    }
  }
}

// Capacities across every size band, worked by hand from the partition-start search: the first
// start that passes rule A, or the next one that passes when the FAT of the first cannot map all its
// clusters and the two reserved entries (marked *); where no start below 65536 passes (marked +),
// the first aligned start with the smallest larger FAT that lines the data area up. Every volume
// must be clean for fsck.fat -n.
TEST_F(FatFormatter, EveryBandGetsAVolumeItsFatCanMap) {
  if (!dmtest::HaveJudges()) GTEST_SKIP() << "fsck.fat, mtools or sfdisk is not installed";
  struct Band {
    DWORD capacity;
    BYTE fatType, spc;
    DWORD start, fatSize, clusters;
  };
  // First row: 40960 - 13770 - 32 reserved - 2 x 27 - 32 root = 27072 sectors, / 4 = 6768
  // clusters. In the 1995 MB row a FAT of 248 sectors has 248 x 256 = 63488 entries; 63487
  // clusters and two reserved entries would need 63489, so the next start, with 63486 clusters, is
  // taken. In the 40000 MB row 64 + 32 + 2 x 10000 = 20096 = 314 x 64 puts the data area on a
  // cluster boundary.
  const Band bands[] = {
      {40960, 16, 4, 13770, 27, 6768},              // 20 MB
      {204803, 16, 4, 13770, 187, 47648},           // 100 MB
      {409600, 16, 8, 3570, 199, 50696},            // 200 MB
      {614405, 16, 16, 10200, 148, 37740},          // 300 MB
      {1433600, 16, 32, 24232, 172, 44030},         // 700 MB
      {2048000, 16, 32, 15888, 248, 63486},         // 1000 MB
      {3072007, 16, 64, 8, 188, 47993},             // 1500 MB
      {4086784, 16, 64, 23120, 248, 63486},         // 1995 MB *: 23056 leaves 63487 clusters
      {6144000, 32, 8, 336, 5988, 766457},          // 3000 MB
      {12288001, 32, 8, 648, 11976, 1532921},       // 6000 MB
      {24576000, 32, 16, 8816, 11984, 1533949},     // 12000 MB
      {40960000, 32, 32, 45632, 9984, 1277949},     // 20000 MB *: 45568 leaves 1277951 clusters
      {61440009, 32, 32, 2848, 14992, 1918973},     // 30000 MB *: 2784 leaves 1918975 clusters
      {122880000, 32, 64, 35648, 14992, 1918974},   // 60000 MB *: 35584 leaves 1918975 clusters
      {81920000, 32, 64, 64, 10000, 1279686},       // 40000 MB +: no start lines up, FAT 9998 padded
      {134215680, 32, 64, 64, 16400, 2096606},      // 65535 MB +: likewise, FAT 16385 padded
  };
  for (const Band& c : bands) {
    SCOPED_TRACE(c.capacity);
    disk->store.clear();
    CDiskDevice fmt;
    const BYTE family = c.capacity < 0x400000 ? 1 : 2;
    ASSERT_TRUE(fmt.FormatVolume(qvtest::DeviceFixture::kPath, "LUN0", family, 0, c.capacity, {}));
    EXPECT_EQ(fmt.m_partitionStart, c.start);
    EXPECT_EQ(fmt.m_fatSize, c.fatSize);
    WorkingFolder folder("fat_bands");
    const dmtest::Judged j = dmtest::JudgeStore(disk->store, c.capacity, folder.host().string());
    EXPECT_EQ(j.fsckStatus, 0) << j.fsck;
    EXPECT_TRUE(j.findings.empty()) << j.fsck;
    EXPECT_EQ(j.bitEntries, c.fatType) << j.fsck;
    EXPECT_EQ(j.hiddenSectors, c.start) << j.fsck;
    EXPECT_EQ(j.dataClusters, c.clusters) << j.fsck;
    EXPECT_NE(j.minfo.find("cluster size: " + std::to_string(c.spc) + " sectors"), std::string::npos) << j.minfo;
  }
}

TEST_F(FatFormatter, RefusedLayoutsWriteNothing) {
  struct Refused {
    const char* name;
    DWORD capacity;
    BYTE family;
  };
  // 0x6000 sectors are 12 MB, 0x40000 are 128 MB and 0x900000 are 4608 MB. The size limits depend
  // on the family: 128 MB is refused here as FAT32 but formatted as FAT16 in the first table.
  const Refused cases[] = {
      {"no capacity", 0, 1},
      {"below 16 MB: no cluster size", 0x6000, 1},
      {"FAT32 below 512 MB: no cluster size", 0x40000, 2},
      {"FAT12/16 above 4096 MB: no cluster size", 0x900000, 1},
      {"65536 MB: beyond the geometry lookup", 0x8000000, 2},
      {"just below 2048 MB as FAT16: too many clusters", 0x3FFFFF, 1},
      {"unknown family", 0x3C0000, 3},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    disk->store.clear();
    CDiskDevice fmt;
    HANDLE window = INVALID_HANDLE_VALUE;
    fmt.SetHandlePtr(&window);
    EXPECT_FALSE(fmt.FormatVolume(qvtest::DeviceFixture::kPath, "LUN0", c.family, 0, c.capacity, {}));
    // The layout has to be settled before any sector is written, and the caller's handle variable
    // must stay as it was.
    EXPECT_TRUE(disk->store.empty());
    EXPECT_EQ(window, INVALID_HANDLE_VALUE);
  }
}

// The whole name must match, case included: a name one character short or in lower case gives 0,
// as do a disabled record and a null name. TG20 and TG80 differ only in their ending, yet start at
// 4096 and 3968, so a prefix match would not do.
TEST(PartitionStart, ExactNamesWhenEnabled) {
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, "TH58NVG6D1DTG20"), 4096u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, "TH58NVG6D1DTG80"), 3968u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, "TH58NVG7D1DLA87"), 4096u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(FALSE, "TH58NVG7D1DLA87"), 0u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, "th58nvg7d1dla87"), 0u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, "TH58NVG7D1DLA8"), 0u);
  EXPECT_EQ(CDiskDevice::LookupPartitionStart(TRUE, nullptr), 0u);
}

// The area writer over a layout set by hand.
class FatArea : public dmtest::ParameterFixture {
 protected:
  // Sets the layout by hand, so WriteFatArea runs without the search in FormatVolume. The boot
  // sector is nearly empty: a jump byte, the end mark, the 0x29 that says the label field is
  // valid, and the label itself, which the root directory entry is later compared with.
  void Layout(BYTE type, WORD start, BYTE reserved, DWORD fatSize, BYTE spc, DWORD clusters) {
    fmt.m_fatType = type;
    fmt.m_partitionStart = start;
    fmt.m_reservedSectors = reserved;
    fmt.m_fatSize = fatSize;
    fmt.m_sectorsPerCluster = spc;
    fmt.m_dataClusters = clusters;
    std::memset(fmt.m_mbr, 0, 512);
    fmt.m_mbr[0] = 0xFA, fmt.m_mbr[510] = 0x55, fmt.m_mbr[511] = 0xAA;
    std::memset(boot, 0, sizeof boot);
    boot[0] = 0xEB, boot[510] = 0x55, boot[511] = 0xAA;
    boot[type == 32 ? 66 : 38] = 0x29;
    std::memcpy(boot + (type == 32 ? 71 : 43), "LUN0       ", 11);
  }
  // Picks the raw writes (0xD8 0x08) out of the commands the drive saw and returns address and
  // sector count for each, in order.
  std::vector<std::pair<DWORD, DWORD>> RawWrites() {
    std::vector<std::pair<DWORD, DWORD>> w;
    for (const auto& c : disk->Cdbs())
      if (c[0] == 0xD8 && c[1] == 0x08) w.emplace_back(DWORD(c[2]) << 24 | c[3] << 16 | c[4] << 8 | c[5], c[8]);
    return w;
  }
  CDiskDevice fmt;
  BYTE boot[512];
};

TEST_F(FatArea, Fat16ImageOf607Sectors) {
  Layout(16, 63, 32, 240, 64, 61000);
  ASSERT_TRUE(fmt.WriteFatArea(device.handle, boot, 0));
  // The writes must cover the area without gap or overlap: 63 + 32 + 2 x 240 + 32 = 607 sectors.
  DWORD next = 0;
  for (const auto& [lba, count] : RawWrites()) {
    EXPECT_EQ(lba, next);
    EXPECT_LE(count, 32u);
    next += count;
  }
  EXPECT_EQ(next, 607u);
  // 63 + 32 = 95. The first two 16-bit entries are reserved, and the next byte is 0 because no
  // cluster is in use.
  const Sector& fat1 = disk->store[95];
  EXPECT_EQ((std::vector<int>{fat1[0], fat1[1], fat1[2], fat1[3], fat1[4]}), (std::vector<int>{0xF8, 0xFF, 0xFF, 0xFF, 0}));
  EXPECT_EQ(disk->store[95 + 240][0], 0xF8) << "second FAT";
  const Sector& mbr = disk->store[0];
  // Layout left these bytes at 0, so the writer itself must have put them in.
  EXPECT_EQ((std::vector<int>{mbr[440], mbr[441], mbr[442], mbr[443]}), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(0, std::memcmp(disk->store[63].data(), boot, 512));
  const Sector& root = disk->store[63 + 32 + 480];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(root.data()), 11), "LUN0       ");
  EXPECT_EQ(root[11], 0x08);
}

TEST_F(FatArea, Fat32ReservedAreaAndFreeCount) {
  Layout(32, 56, 32, 8176, 8, 1000);
  ASSERT_TRUE(fmt.WriteFatArea(device.handle, boot, 0));
  const DWORD s = 56;
  // The backup set of boot, info and third sector lies 6 sectors behind the first and must hold
  // the same.
  for (DWORD copy : {0u, 6u}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(0, std::memcmp(disk->store[s + copy].data(), boot, 512));
    const Sector& info = disk->store[s + copy + 1];
    EXPECT_EQ(Le32(info, 0), 0x41615252u);
    EXPECT_EQ(Le32(info, 484), 0x61417272u);
    EXPECT_EQ(Le32(info, 488), 999u) << "every cluster but the root directory's is free";
    // Cluster 2 holds the root directory, so the hint for the next free one is 3.
    EXPECT_EQ(Le32(info, 492), 3u);
    EXPECT_EQ(Le32(info, 508), 0xAA550000u);
    Sector third{};
    third[510] = 0x55, third[511] = 0xAA;
    EXPECT_EQ(disk->store[s + copy + 2], third);
  }
  const Sector& fat1 = disk->store[s + 32];
  // Three 32-bit entries: the two reserved ones and cluster 2, marked as the end of the root
  // directory's chain.
  const BYTE head[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
  EXPECT_EQ(0, std::memcmp(fat1.data(), head, 12));
  EXPECT_EQ(0, std::memcmp(disk->store[s + 32 + 8176].data(), head, 12));
  const Sector& root = disk->store[s + 32 + 2 * 8176];
  EXPECT_EQ(root[11], 0x08);
  // Sector 16448 comes right after the 8-sector root cluster. It must be absent from the store, as
  // clearing may not run on into the clusters behind it.
  EXPECT_EQ(disk->store.count(s + 32 + 2 * 8176 + 8), 0u) << "the root directory is one cluster";
}

TEST_F(FatArea, NoLabelEntryInModesFiveAndSeven) {
  for (BYTE mode : {5, 7}) {
    disk->store.clear();
    Layout(16, 32, 32, 240, 64, 61000);
    fmt.m_cMode = mode;
    ASSERT_TRUE(fmt.WriteFatArea(device.handle, boot, 0));
    // Sector 544 is the first of the root directory and stays zero instead of opening with a label
    // entry.
    EXPECT_EQ(disk->store[32 + 32 + 480], Sector{}) << int(mode);
  }
}

TEST_F(FatArea, ReadBackThatDiffersFails) {
  // Sector 0 is the MBR and 63 the boot sector. Here the writes go through but the data read back
  // differs, so only the comparison after writing can notice.
  for (DWORD flipped : {0u, 63u}) {
    SCOPED_TRACE(flipped);
    disk->readFlipped = {flipped};
    Layout(16, 63, 32, 240, 64, 61000);
    EXPECT_FALSE(fmt.WriteFatArea(device.handle, boot, 0));
  }
  // Cleared first, so that the next failure can come only from the refused 0xD8.
  disk->readFlipped.clear();
  disk->failing = {0xD8};
  EXPECT_FALSE(fmt.WriteFatArea(device.handle, boot, 0)) << "a refused write";
}

TEST_F(FatArea, TimestampIsLocalTime) {
  // 13 December 2026, 14:30:58 local, one hour east of UTC.
  std::tm t{};
  t.tm_year = 2026 - 1900, t.tm_mon = 11, t.tm_mday = 13, t.tm_hour = 13, t.tm_min = 30, t.tm_sec = 58;
  auto& clock = device.scope.machine().clock();
  // timegm reads the fields as UTC and the result is scaled to milliseconds. 13:30:58 plus the
  // 60-minute offset is the local 14:30:58.
  clock.SetWallStart(static_cast<std::int64_t>(timegm(&t)) * 1000, true);
  clock.SetUtcOffsetMinutes(60);
  BYTE entry[32] = {};
  SetFatTimestamp(entry);
  // Time is hour x 2048 + minute x 32 + second / 2: 14, 30 and 29 give 0x73DD. Seconds are kept in
  // steps of two, so an odd one would be rounded.
  for (int at : {14, 22}) EXPECT_EQ(entry[at] | entry[at + 1] << 8, 0x73DD) << at;
  // Date is (year - 1980) x 512 + month x 32 + day: 46, 12 and 13 give 0x5D8D.
  for (int at : {16, 18, 24}) EXPECT_EQ(entry[at] | entry[at + 1] << 8, 0x5D8D) << at;
  // Bytes outside the time fields must not change; the name starts at 0 and the high cluster word
  // at 20.
  EXPECT_EQ(entry[0], 0);
  EXPECT_EQ(entry[20], 0);
}

}  // namespace
