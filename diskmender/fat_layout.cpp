// The formatter's layout: cluster sizes, geometry, partition start, the MBR's partition entry and the
// boot sector's fields; and the entry that opens the drive and hands the records to the area writer.
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"
#include "diskmender/disk_device.h"
#include "diskmender/fat_templates.h"
#include "platform/fs/fat_boot_sector.h"

namespace {

using platform::fat::FatType;
using platform::fat::FatTypeFor;

constexpr BYTE kNoSize = 255;

struct ClusterRow {
  DWORD fromMb;
  BYTE fat16, fat32;
};
// The first row from the end whose lower bound the size reaches applies.
constexpr ClusterRow kClusterSizes[] = {
    {0, kNoSize, kNoSize}, {16, 4, kNoSize},  {128, 8, kNoSize},   {256, 16, kNoSize},
    {512, 32, 8},          {1024, 64, 8},     {2049, 128, 8},      {4097, kNoSize, 8},
    {8192, kNoSize, 16},   {16384, kNoSize, 32}, {32768, kNoSize, 64},
};

struct ChsRow {
  WORD limitMb;
  BYTE heads, sectors;
};
constexpr ChsRow CHS_GEOMETRY_TABLE[] = {
    {2, 2, 16},    {16, 2, 32},   {32, 4, 32},    {128, 8, 32},    {256, 16, 32},
    {504, 16, 63}, {1008, 32, 63}, {2016, 64, 63}, {2048, 128, 63}, {32768, 128, 63},
};

struct PartitionStartRow {
  const char* part;
  DWORD start;
};
constexpr PartitionStartRow PARTITION_START_TABLE[] = {
    {"TH58NVG6D1DTG20", 4096},
    {"TH58NVG6D1DTG80", 3968},
    {"TH58NVG7D1DLA87", 4096},
};

void PutChs(BYTE* at, DWORD n, DWORD heads, DWORD sectors) {
  const DWORD cylinder = n / (heads * sectors);
  at[0] = static_cast<BYTE>((n % (heads * sectors)) / sectors);
  at[1] = static_cast<BYTE>(((n % sectors) + 1) | ((cylinder >> 8) & 3) << 6);
  at[2] = static_cast<BYTE>(cylinder);
}

// 12 or 16 for a FAT12/16 count, 0 for a count only FAT32 numbers.
BYTE SmallFatBits(std::uint64_t clusters) {
  const FatType type = FatTypeFor(clusters);
  return type == FatType::Fat32 ? 0 : static_cast<BYTE>(platform::fat::FatBits(type));
}

bool LabelCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

void CDiskDevice::SetClusterSizes(DWORD capacity) {
  const DWORD mb = capacity / 2048;
  for (const ClusterRow& row : kClusterSizes) {
    if (mb < row.fromMb) break;
    m_fat16Cluster = row.fat16;
    m_fat32Cluster = row.fat32;
  }
  if (m_cMode == 4 && mb >= 512 && mb < 8192) m_fat32Cluster = 16;
  if (m_clusterOverride != 0) m_fat16Cluster = m_fat32Cluster = m_clusterOverride;
  m_fat16Reserved = m_fat32Reserved = 32;
  m_fat16Allowed = m_fat32Allowed = 1;
}

DWORD CDiskDevice::LookupPartitionStart(BOOL enabled, const char* flashPartName) {
  if (!enabled || !flashPartName) return 0;
  for (const PartitionStartRow& row : PARTITION_START_TABLE)
    if (std::strcmp(row.part, flashPartName) == 0) return row.start;
  return 0;
}

BOOL CDiskDevice::BuildBootRecords(DWORD capacity, BYTE* mbr, BYTE* bootImage, BYTE* bootSector, BYTE family,
                                   const char* label, const FLASH_NAME_RECORD& record) {
  const DWORD total = capacity;
  // Sizes the geometry's 16-bit lookup cannot hold are refused.
  if (total == 0 || total / 2048 > 0xFFFF) return FALSE;
  const WORD sizeMb = static_cast<WORD>(total / 2048);
  BYTE heads = 255, perTrack = 63;
  for (const ChsRow& row : CHS_GEOMETRY_TABLE) {
    if (row.limitMb >= sizeMb) {
      heads = row.heads, perTrack = row.sectors;
      break;
    }
  }

  bool fat32;
  if (family == 1) {
    if (!m_fat16Allowed) return FALSE;
    fat32 = false;
  } else if (family == 2) {
    if (!m_fat32Allowed) return FALSE;
    fat32 = true;
  } else if (family == 0) {
    fat32 = m_fat32Allowed != 0;
  } else {
    return FALSE;
  }
  m_reservedSectors = static_cast<BYTE>(fat32 ? m_fat32Reserved : m_fat16Reserved);
  m_sectorsPerCluster = fat32 ? m_fat32Cluster : m_fat16Cluster;
  if (m_sectorsPerCluster == kNoSize || m_sectorsPerCluster == 0) return FALSE;
  const DWORD spc = m_sectorsPerCluster;
  const DWORD estimate = (total + spc - 1) / spc;

  std::size_t labelLength = 0;
  while (label && labelLength < 11 && label[labelLength]) ++labelLength;
  if (fat32) {
    diskmender::FillFat32Template(bootImage);
    if (labelLength) std::memcpy(bootImage + 71, label, labelLength);
    m_fatType = 32;
  } else {
    diskmender::FillFat16Template(bootImage);
    if (labelLength) std::memcpy(bootImage + 43, label, labelLength);
    if (m_clusterOverride != 0)
      m_fatType = FatTypeFor(estimate) == FatType::Fat12 ? 12 : 16;
    else
      m_fatType = SmallFatBits(estimate);
  }
  diskmender::FillMbrTemplate(mbr, m_cMode);
  std::memcpy(m_bootImage, bootImage, 512);

  DWORD d, e;
  if (fat32) {
    d = spc, e = spc * 128;
  } else {
    d = 32, e = spc * 256;
    if (m_cMode == 4 && m_fat32Cluster >= 8) m_fat32Cluster = 8;
  }
  const DWORD align = m_fat32Cluster;

  DWORD start = LookupPartitionStart(record.enabled, record.text);
  if (start != 0 && m_cMode == 1) {
    // Table rule: 64-sector clusters and the reserved area padded so the data area lines up.
    m_sectorsPerCluster = 64;
    const DWORD b = m_fatType != 0 ? m_fatType : 16;
    DWORD w = ((total / 64) * b + 4095) / 4096;
    bool agreed = false;
    for (int i = 0; i < 30 && !agreed; ++i) {
      std::int64_t r = 64 - 2 * std::int64_t(w);
      while (r < 9) r += 64;
      const std::int64_t c = (std::int64_t(total) - 2 * w - r - 64) / 64 + 1;
      const DWORD w2 = static_cast<DWORD>(((c + 1) * b + 4095) / 4096);
      if (w2 == w) {
        if (r > 0xFF || c <= 0) break;
        m_reservedSectors = static_cast<BYTE>(r);
        m_fatSize = w;
        m_clusterCount = static_cast<DWORD>(c);
        agreed = true;
      } else {
        w = w2;
      }
    }
    if (!agreed) start = 0;
  } else {
    // Search rule: the first start whose FAT size makes the data area line up.
    const bool ruleA = !(m_cMode == 4 || m_cMode == 5 || m_cMode == 7) || (m_cMode == 4 && m_ruleAInMode4);
    const bool ruleC = m_cMode == 5 || m_cMode == 7;
    // The rules leave out the FAT's two reserved entries: a start whose FAT cannot map every cluster
    // of the volume it leaves is passed over.
    const std::int64_t rootSectors = fat32 ? 0 : 32;
    auto fatMapsClusters = [&](std::int64_t j, std::int64_t f) {
      const std::int64_t clusters = (std::int64_t(total) - j - m_reservedSectors - 2 * f - rootSectors) / spc;
      if (clusters <= 0) return false;
      const auto count = static_cast<std::uint64_t>(clusters);
      const FatType type = fat32 ? FatType::Fat32 : FatTypeFor(count) == FatType::Fat12 ? FatType::Fat12 : FatType::Fat16;
      return platform::fat::FatSectorsFor(type, count) <= static_cast<std::uint64_t>(f);
    };
    start = 0;
    for (DWORD j = 1; j <= 0xFFFF; ++j) {
      if (std::uint64_t(j) + 32 >= total) break;
      const std::int64_t f = std::int64_t(total - j - 32) / (e + 2) + 1;
      if (!ruleC && j % align != 0) continue;
      if ((std::int64_t(d) + 2 * f + j - 32) % 64 != 0) continue;
      const std::int64_t rest = std::int64_t(total) - 2 * f - j - 32;
      if (rest <= 0) continue;
      if (ruleA && (rest + e - 1) / e != f) continue;
      if (!fatMapsClusters(j, f)) continue;
      start = j;
      m_fatSize = static_cast<DWORD>(f);
      m_clusterCount = static_cast<DWORD>(rest / spc);
      break;
    }
    // Above 32 GB the starts a 16-bit field can hold give only a few FAT sizes, and most capacities
    // have none that lines the data area up. Rather than leave such a drive without a volume, the
    // first aligned start takes the smallest FAT at least as large as the search's that does.
    for (DWORD j = ruleC ? 1 : align; start == 0 && j <= 0xFFFF; j += ruleC ? 1 : align) {
      if (std::uint64_t(j) + 32 >= total) break;
      const std::int64_t f0 = std::int64_t(total - j - 32) / (e + 2) + 1;
      for (std::int64_t f = f0; f < f0 + 32; ++f) {
        if ((std::int64_t(d) + 2 * f + j - 32) % 64 != 0) continue;
        const std::int64_t rest = std::int64_t(total) - 2 * f - j - 32;
        if (rest <= 0 || !fatMapsClusters(j, f)) break;
        start = j;
        m_fatSize = static_cast<DWORD>(f);
        m_clusterCount = static_cast<DWORD>(rest / spc);
        break;
      }
    }
  }
  if (start == 0) return FALSE;
  m_partitionStart = static_cast<WORD>(start);

  // The type follows from the clusters the volume's own fields give; a layout that fits no type of
  // its family, or whose FAT cannot map them, is refused.
  const DWORD partition = total - start;
  const DWORD rootSectors = fat32 ? 0 : 32;
  const std::int64_t data = std::int64_t(partition) - m_reservedSectors - 2 * std::int64_t(m_fatSize) - rootSectors;
  if (data <= 0 || m_reservedSectors == 0) return FALSE;
  m_dataClusters = static_cast<DWORD>(data / m_sectorsPerCluster);
  if (fat32) {
    if (FatTypeFor(m_dataClusters) != FatType::Fat32) return FALSE;
  } else {
    m_fatType = SmallFatBits(m_dataClusters);
    if (m_fatType == 0) return FALSE;
  }
  if (platform::fat::FatSectorsFor(platform::fat::FatTypeOfBits(m_fatType), m_dataClusters) > m_fatSize) return FALSE;

  // Partition entry.
  const DWORD last = total - 1;
  const DWORD endCylinder = last / (DWORD(heads) * perTrack);
  mbr[446] = 0x00;
  PutChs(mbr + 447, start, heads, perTrack);
  BYTE type = 0x00;
  if (m_fatType == 12) type = 0x01;
  else if (m_fatType == 16) type = partition < 0x10000 ? 0x04 : 0x06;
  else if (m_fatType == 32) type = endCylinder <= 1024 ? 0x0B : 0x0C;
  mbr[450] = type;
  if (heads == 255 && perTrack == 63 && endCylinder > 1023) {
    mbr[451] = 0xEF, mbr[452] = 0xFF, mbr[453] = 0xFF;
  } else {
    PutChs(mbr + 451, last, heads, perTrack);
  }
  qv::PutLe32(mbr + 454, start);
  qv::PutLe32(mbr + 458, partition);
  std::memset(mbr + 462, 0, 48);
  mbr[510] = 0x55, mbr[511] = 0xAA;
  std::memcpy(m_mbr, mbr, 512);

  // Boot sector fields.
  std::memcpy(bootSector, bootImage, 512);
  platform::fat::BootSectorFields f;
  f.type = platform::fat::FatTypeOfBits(m_fatType);
  f.sectorsPerCluster = m_sectorsPerCluster;
  f.reservedSectors = m_reservedSectors;
  f.rootEntries = fat32 ? 0 : 512;
  f.totalSectors = partition;
  f.fatSectors = m_fatSize;
  f.sectorsPerTrack = perTrack;
  f.heads = heads;
  f.hiddenSectors = start;
  if (fat32) f.serial = 0x34333231;  // "1234"; the FAT16 template keeps its own
  platform::fat::PutBootSectorFields(bootSector, f);
  return TRUE;
}

BOOL CDiskDevice::FormatVolume(const char* drivePath, const char* label, BYTE family, DWORD firstLba, DWORD capacity,
                               const FLASH_NAME_RECORD& record) {
  if (capacity == 0) return FALSE;
  HANDLE drive = CreateFile(drivePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) return FALSE;
  if (m_phDevice) *m_phDevice = drive;
  auto fail = [&] {
    CloseHandle(drive);
    if (m_phDevice) *m_phDevice = INVALID_HANDLE_VALUE;
    return FALSE;
  };

  SetClusterSizes(capacity);
  BYTE mbr[512], image[512], boot[512];
  if (!BuildBootRecords(capacity, mbr, image, boot, family, label, record)) return fail();

  const bool fat32 = m_fatType == 32;
  BYTE* field = boot + (fat32 ? 71 : 43);
  const bool keepLabel = fat32 ? (m_cMode != 5 && m_cMode != 7) : m_cMode != 5;
  if (!fat32 && m_cMode == 7) {
    std::memset(field, 0, 11);
  } else {
    std::memset(field, ' ', 11);
    if (keepLabel && label)
      for (std::size_t i = 0; i < 11 && label[i]; ++i)
        if (LabelCharacter(label[i])) field[i] = static_cast<BYTE>(label[i]);
  }

  if (!WriteFatArea(drive, boot, firstLba)) return fail();
  CloseHandle(drive);
  if (m_phDevice) *m_phDevice = INVALID_HANDLE_VALUE;
  return TRUE;
}
