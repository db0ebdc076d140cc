// A volume's layout by an edition's rules (format_rules.h): the formatter members, MBR and boot
// sector of one volume.
#include <cstring>

#include "base/byte_order.h"
#include "platform/fs/fat_boot_sector.h"
#include "production/format/format_rules.h"
#include "production/format/formatter.h"

namespace {

constexpr DWORD kSector = 512;
constexpr std::uint32_t kMaxPartitionStart = 65535;
using platform::fat::FatType;
using platform::fat::FatTypeFor;

const FORMAT_SIZE_CLASS_ROW& SizeClassOf(const FORMAT_SIZE_CLASS_ROW* rows, std::uint64_t mb) {
  while (rows->mbBelow != 0 && mb >= rows->mbBelow) ++rows;
  return *rows;
}

// The first row whose limit is at least the size; above the last limit the last row serves.
const CHS_TABLE_ENTRY& ChsOf(const CHS_TABLE_ENTRY* rows, std::uint64_t mb) {
  const CHS_TABLE_ENTRY* last = rows;
  for (; rows->wMbLimit != 0; ++rows) {
    if (mb <= rows->wMbLimit) return *rows;
    last = rows;
  }
  return *last;
}

void PutChs(BYTE* at, DWORD lba, DWORD heads, DWORD sectorsPerTrack) {
  const DWORD perCylinder = heads * sectorsPerTrack;
  const DWORD cylinder = lba / perCylinder;
  at[0] = static_cast<BYTE>((lba % perCylinder) / sectorsPerTrack);
  at[1] = static_cast<BYTE>((lba % sectorsPerTrack + 1) | ((cylinder >> 8) & 3) << 6);
  at[2] = static_cast<BYTE>(cylinder);
}

struct Search {
  std::uint32_t start = 0, fatSize = 0;
  std::uint64_t dataSectors = 0;
  bool found = false;
};

// Start 0 leaves no room for the MBR, and a start whose FAT cannot number every cluster and the two
// reserved entries, or whose cluster count is beyond the family's, would give a corrupt volume:
// the search passes over them.
Search FindPartitionStart(std::uint64_t n, std::uint32_t reserved, std::uint32_t spc, std::uint32_t entriesPerSector,
                          std::uint32_t rootExtra, std::uint32_t rootSectors, std::uint32_t step, bool alignTo64) {
  const std::uint64_t perFatSector = std::uint64_t{spc} * entriesPerSector;
  Search s;
  for (std::uint32_t i = step; i <= kMaxPartitionStart; i += step) {
    if (n < std::uint64_t{reserved} + i) break;
    const std::uint64_t f = (n - reserved - i) / (perFatSector + 2) + 1;
    if (alignTo64 && (i + reserved + rootExtra + 2 * f) % 64 != 0) continue;
    if (n < i + reserved + 2 * f) continue;
    const std::uint64_t m = n - i - reserved - 2 * f;
    if ((m + perFatSector - 1) / perFatSector != f) continue;
    if (m < rootSectors) continue;
    const std::uint64_t clusters = (m - rootSectors) / spc;
    const FatType family = rootSectors != 0 ? FatType::Fat16 : FatType::Fat32;
    if (platform::fat::FatSectorsFor(family, clusters) > f) continue;
    if ((FatTypeFor(clusters) == FatType::Fat32) != (family == FatType::Fat32)) continue;
    s.start = i, s.fatSize = static_cast<std::uint32_t>(f), s.dataSectors = m, s.found = true;
    return s;
  }
  return s;
}

}  // namespace

void PutLabelField(BYTE* field, LPCSTR label, const FORMAT_RULES& rules) {
  if (!rules.labelLettersAndDigits) return PutLabelField(field, label);
  std::memset(field, ' ', 11);
  for (int k = 0; label != nullptr && k < 11 && label[k] != '\0'; ++k) {
    const char c = label[k];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) field[k] = static_cast<BYTE>(c);
  }
}

int FormatterBuildBootSectors(DEVICE_TOOL& tool, DWORD sectorCount, int fatClass, LPCSTR label,
                              const FORMAT_RULES& rules) {
  const std::uint64_t n = sectorCount;
  const std::uint64_t mb = n / 2048;
  const FORMAT_SIZE_CLASS_ROW& sizeClass = SizeClassOf(rules.sizeClasses, mb);
  tool.m_bFat16ClusterSectors = sizeClass.fat16;
  tool.m_bFat32ClusterSectors = sizeClass.fat32;
  tool.m_bFat16Allowed = sizeClass.fat16 != kClassNotAllowed;
  tool.m_bFat32Allowed = sizeClass.fat32 != kClassNotAllowed;
  tool.m_wFat16BaseReserved = rules.fat16Reserved;
  tool.m_wFat32BaseReserved = rules.fat32Reserved;
  tool.m_bAlignPartition = 1;
  const CHS_TABLE_ENTRY& chs = ChsOf(rules.chsTable, mb);

  const bool fat32 = fatClass == kFormatFat32;
  const std::uint32_t spc = fat32 ? sizeClass.fat32 : sizeClass.fat16;
  // A size the family has no cluster size for (FAT16 below 16 MB, FAT32 below 512 MB) is refused.
  if (spc == kClassNotAllowed || spc == 0) return 0;
  const std::uint32_t reserved = fat32 ? rules.fat32Reserved : rules.fat16Reserved;
  const std::uint32_t rootExtra = fat32 ? spc : 32;
  const std::uint32_t step = sizeClass.fat32 == 0 ? 1 : sizeClass.fat32;
  const Search s =
      FindPartitionStart(n, reserved, spc, fat32 ? 128 : 256, rootExtra, fat32 ? 0 : 32, step, rules.alignDataTo64);
  if (!s.found) return 0;

  // The FAT type is the one every FAT reader derives from the volume's cluster count.
  const std::uint64_t clusters = (s.dataSectors - (fat32 ? 0 : 32)) / spc;
  const FatType byCount = FatTypeFor(clusters);
  if (!fat32 && byCount == FatType::Fat32) return 0;
  const int type = fat32 ? 32 : platform::fat::FatBits(byCount);
  const DWORD partitionSize = static_cast<DWORD>(n - s.start);

  tool.m_wPartitionStart = static_cast<WORD>(s.start);
  tool.m_bFatType = static_cast<BYTE>(type);
  tool.m_dwFatSize = s.fatSize;
  tool.m_bSectorsPerCluster = static_cast<BYTE>(spc);
  tool.m_bReservedSectors = static_cast<BYTE>(reserved);
  // FAT32: the format buffer's FSInfo counts every cluster but the root directory's as free.
  tool.m_dwHighestCluster = static_cast<DWORD>(clusters + 1);

  BYTE* mbr = tool.m_MbrImage;
  std::memcpy(mbr, MBR_TEMPLATE.data(), kSector);
  BYTE* entry = mbr + 446;
  std::memset(entry, 0, 64);
  PutChs(entry + 1, s.start, chs.bHeads, chs.bSectorsPerTrack);
  entry[4] = type == 12 ? 0x01 : type == 16 ? (partitionSize < 0x10000 ? 0x04 : 0x06) : 0x0B;
  PutChs(entry + 5, sectorCount - 1, chs.bHeads, chs.bSectorsPerTrack);
  qv::PutLe32(entry + 8, s.start);
  qv::PutLe32(entry + 12, partitionSize);
  mbr[510] = 0x55, mbr[511] = 0xAA;

  BYTE* boot = tool.m_BootImage;
  std::memcpy(boot, (fat32 ? FAT32_BOOT_TEMPLATE : FAT16_BOOT_TEMPLATE).data(), kSector);
  platform::fat::BootSectorFields f;
  f.type = platform::fat::FatTypeOfBits(type);
  f.sectorsPerCluster = static_cast<std::uint8_t>(spc);
  f.reservedSectors = static_cast<std::uint16_t>(reserved);
  f.rootEntries = fat32 ? 0 : 512;
  f.totalSectors = partitionSize;
  f.fatSectors = s.fatSize;
  f.sectorsPerTrack = chs.bSectorsPerTrack;
  f.heads = chs.bHeads;
  f.hiddenSectors = s.start;
  if (fat32) f.serial = 0x34333231;  // "1234"; the FAT16 template keeps its own
  platform::fat::PutBootSectorFields(boot, f);
  PutLabelField(boot + platform::fat::BootSectorLabelOffset(f.type), label, rules);
  return 1;
}
