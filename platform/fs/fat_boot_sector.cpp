/*
 * Writes FAT boot sector and FSInfo fields at their fixed little-endian offsets into a sector the
 * caller supplies, leaving other bytes as they are.
 */
#include "platform/fs/fat_boot_sector.h"

#include <cstring>

#include "base/byte_order.h"

namespace platform::fat {

void PutBootSectorFields(std::uint8_t* s, const BootSectorFields& f) {
  const bool fat32 = f.type == FatType::Fat32;
  // Only one of the two size fields is filled and the other is 0: 65535 sectors still fit the
  // 16-bit field, 65536 go to the 32-bit one.
  const bool total16 = !fat32 && !f.totalIn32BitField && f.totalSectors < 65536;
  qv::PutLe16(s + 11, 512);
  s[13] = f.sectorsPerCluster;
  qv::PutLe16(s + 14, f.reservedSectors);
  s[16] = f.numFats;
  qv::PutLe16(s + 17, f.rootEntries);
  qv::PutLe16(s + 19, total16 ? static_cast<std::uint16_t>(f.totalSectors) : 0);
  s[21] = f.media;
  qv::PutLe16(s + 22, fat32 ? 0 : static_cast<std::uint16_t>(f.fatSectors));
  qv::PutLe16(s + 24, f.sectorsPerTrack);
  qv::PutLe16(s + 26, f.heads);
  qv::PutLe32(s + 28, f.hiddenSectors);
  qv::PutLe32(s + 32, total16 ? 0 : f.totalSectors);
  // The same closing block follows at 36 or, after the FAT32 fields, at 64, which puts the label
  // at 43 or 71.
  std::uint8_t* ext = s + 36;
  if (fat32) {
    qv::PutLe32(s + 36, f.fatSectors);
    qv::PutLe16(s + 40, 0);  // both FATs mirrored
    qv::PutLe16(s + 42, 0);  // version 0.0
    qv::PutLe32(s + 44, f.rootCluster);
    qv::PutLe16(s + 48, f.fsInfoSector);
    qv::PutLe16(s + 50, f.backupBootSector);
    std::memset(s + 52, 0, 12);
    ext = s + 64;
  }
  ext[0] = f.driveNumber;
  ext[1] = 0;
  ext[2] = 0x29;  // serial, label and type name follow
  if (f.serial) qv::PutLe32(ext + 3, *f.serial);
  if (f.label) std::memcpy(ext + 7, f.label, 11);
  const char* name = f.type == FatType::Fat12 ? "FAT12   " : f.type == FatType::Fat16 ? "FAT16   " : "FAT32   ";
  std::memcpy(ext + 18, name, 8);
}

void PutFsInfoSector(std::uint8_t* s, std::uint32_t freeClusters, std::uint32_t nextFreeCluster) {
  qv::PutLe32(s, 0x41615252u);
  qv::PutLe32(s + 484, 0x61417272u);
  qv::PutLe32(s + 488, freeClusters);
  qv::PutLe32(s + 492, nextFreeCluster);
  // Little-endian, this ends the sector with the bytes 55 AA.
  qv::PutLe32(s + 508, 0xAA550000u);
}

}  // namespace platform::fat
