/*
 * Builds, in the caller's buffers, the sectors that start a FAT volume or a partitioned disk;
 * nothing here writes to a drive. The shape functions turn a volume's sector count into cluster
 * and FAT sizes, which the caller passes to the fillers in FatBootFields. The fillers check no
 * buffer length, so the caller must supply the full size each one writes.
 */
#include "qelpad/boot_sectors.h"

#include <cstring>

#include "base/byte_order.h"
#include "platform/fs/fat_boot_sector.h"
#include "platform/win/time_info.h"
#include "qelpad/boot_code.h"

namespace {

void Put32(BYTE* p, DWORD v) { qv::PutLe32(p, v); }

// The fields both layouts share: 63 sectors a track, 255 heads, no label in the boot sector.
platform::fat::BootSectorFields Fields(const FatBootFields& f, platform::fat::FatType type, DWORD reserved) {
  platform::fat::BootSectorFields b;
  b.type = type;
  b.sectorsPerCluster = f.sectorsPerCluster;
  b.reservedSectors = static_cast<std::uint16_t>(reserved);
  b.rootEntries = type == platform::fat::FatType::Fat32 ? 0 : 512;
  b.totalSectors = f.totalSectors;
  b.totalIn32BitField = true;
  b.fatSectors = f.fatSectors;
  b.sectorsPerTrack = 63;
  b.heads = 255;
  b.hiddenSectors = f.hiddenSectors;
  b.serial = f.serial;
  return b;
}

}  // namespace

// The bounds keep the cluster count within FAT16's 65524: 131072 sectors at 2 leave 131072 - 6 - 2
// * 256 - 32 = 130522 data sectors, or 65261 clusters.
BYTE Fat16SectorsPerCluster(DWORD sectors) {
  if (sectors <= 131072) return 2;
  if (sectors <= 262144) return 4;
  if (sectors <= 524288) return 8;
  if (sectors <= 1048576) return 16;
  if (sectors <= 2097152) return 32;
  return 64;
}

// A FAT sector holds 256 two-byte entries. Counting the whole volume, metadata included, leaves
// spare entries for the reserved 0 and 1.
DWORD Fat16FatSectors(DWORD sectors, BYTE sectorsPerCluster) { return (sectors / sectorsPerCluster + 255) / 256; }

// For 262144 sectors: 1024 FAT sectors of 128 four-byte entries, and (262144 - 2048 - 36) / 2 =
// 130030 clusters.
Fat32Shape Fat32ShapeFor(DWORD sectors) {
  Fat32Shape s;
  if (sectors <= 262144) {
    s.sectorsPerCluster = 2;
    s.fatSectors = sectors / 256;
  } else if (sectors <= 524288) {
    s.sectorsPerCluster = 4;
    s.fatSectors = sectors / 512;
  } else {
    s.sectorsPerCluster = 8;
    s.fatSectors = sectors / 1024;
  }
  const DWORD used = 2 * s.fatSectors + kFat32Reserved;
  // A volume no larger than its metadata gets 0 clusters; the unsigned subtraction would wrap.
  s.clusters = sectors > used ? (sectors - used) / s.sectorsPerCluster : 0;
  return s;
}

void FillMasterBootRecord(BYTE* sector, DWORD partitionSectors, bool fat16) {
  std::memset(sector, 0, kSectorBytes);
  std::memcpy(sector, g_masterBootCode.data(), g_masterBootCode.size());
  BYTE* e = sector + 446;
  e[0] = 0x80;
  // Head 1, sector 1, cylinder 0 is LBA 63 at 63 sectors a track, the same place as
  // kPartitionStart.
  e[1] = 1;
  e[2] = 1;
  e[3] = 0;
  e[4] = fat16 ? 0x0E : 0x0C;
  e[5] = 254;
  e[6] = 63;
  e[7] = static_cast<BYTE>(partitionSectors >> 14);
  Put32(e + 8, kPartitionStart);
  Put32(e + 12, partitionSectors);
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

void FillFat16BootSector(BYTE* s, const FatBootFields& f) {
  std::memset(s, 0, kSectorBytes);
  s[0] = 0xEB;
  // The jump lands at 2 + 0x3C = 62, where the loader goes; its 448 bytes end right before the
  // signature.
  s[1] = 0x3C;
  s[2] = 0x90;
  std::memcpy(s + 3, "MSWIN4.1", 8);
  const auto type = f.fatBits == 12 ? platform::fat::FatType::Fat12 : platform::fat::FatType::Fat16;
  platform::fat::PutBootSectorFields(s, Fields(f, type, kFat16Reserved));
  std::memcpy(s + 62, g_fat16BootCode.data(), g_fat16BootCode.size());
  s[510] = 0x55;
  s[511] = 0xAA;
}

void FillFat32ReservedArea(BYTE* area, const FatBootFields& f, DWORD clusters) {
  std::memset(area, 0, kFat32Reserved * kSectorBytes);
  BYTE* s = area;
  s[0] = 0xEB;
  s[1] = 0x58;
  s[2] = 0x90;
  std::memcpy(s + 3, "MSWIN4.1", 8);
  platform::fat::PutBootSectorFields(s, Fields(f, platform::fat::FatType::Fat32, kFat32Reserved));
  std::memcpy(s + 90, g_fat32BootCode.data(), g_fat32BootCode.size());
  s[510] = 0x55;
  s[511] = 0xAA;
  // The root directory takes cluster 2, so 3 is the next free one; clusters must be at least 1.
  platform::fat::PutFsInfoSector(area + kSectorBytes, clusters - 1, 3);
  std::memcpy(area + 2 * kSectorBytes, g_fat32BootCode2.data(), g_fat32BootCode2.size());
  // This comes last because it copies the finished sectors 0-2.
  std::memcpy(area + 6 * kSectorBytes, area, 3 * kSectorBytes);
}

// Writes only 3, 4 or 12 bytes; clearing the rest of the sector is up to the caller.
void FillFatStart(BYTE* fat, int fatBits) {
  static const BYTE fat12[] = {0xF8, 0xFF, 0xFF};
  static const BYTE fat16[] = {0xF8, 0xFF, 0xFF, 0xFF};
  static const BYTE fat32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  if (fatBits == 12) std::memcpy(fat, fat12, sizeof fat12);
  else if (fatBits == 16) std::memcpy(fat, fat16, sizeof fat16);
  else std::memcpy(fat, fat32, sizeof fat32);
}

void FillLabelEntry(BYTE* entry, const char* label, DWORD dosDateTime) {
  std::memset(entry, 0, 32);
  std::memset(entry, ' ', 11);
  for (int i = 0; i < 11 && label[i]; ++i) entry[i] = static_cast<BYTE>(label[i]);
  entry[11] = 0x08;
  Put32(entry + 22, dosDateTime);
}

// 13:45:30 packs to 15 | 45 << 5 | 13 << 11 = 0x6DAF. Seconds count in twos, and a year before
// 1980 is stored as 1980.
DWORD PackDosDateTime() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  const DWORD time = (t.wSecond / 2) | (t.wMinute << 5) | (t.wHour << 11);
  const DWORD year = t.wYear >= 1980 ? t.wYear - 1980u : 0u;
  const DWORD date = t.wDay | (t.wMonth << 5) | (year << 9);
  return time | date << 16;
}
