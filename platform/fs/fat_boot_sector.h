// The boot sector's BIOS parameter block and extended fields (FAT12/16 and FAT32 layouts) and the
// FSInfo sector. Each formatter keeps its own jump, OEM name, boot code and size rules, and has these
// fields written over them here.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/fs/fat_types.h"

namespace platform::fat {

struct BootSectorFields {
  FatType type = FatType::Fat16;  // Fat32: the FAT32 layout; otherwise FAT12/16 with the type's name
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;
  std::uint8_t numFats = 2;
  std::uint16_t rootEntries = 0;  // 0 for FAT32
  std::uint32_t totalSectors = 0;
  // A FAT12/16 volume below 65536 sectors gives its size in the 16-bit field unless this is set.
  bool totalIn32BitField = false;
  std::uint8_t media = 0xF8;
  std::uint32_t fatSectors = 0;  // per copy
  std::uint16_t sectorsPerTrack = 0;
  std::uint16_t heads = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t rootCluster = 2;        // FAT32
  std::uint16_t fsInfoSector = 1;       // FAT32
  std::uint16_t backupBootSector = 6;   // FAT32
  std::uint8_t driveNumber = 0x80;
  std::optional<std::uint32_t> serial;  // absent: the sector's own bytes stay
  const std::uint8_t* label = nullptr;  // 11 bytes; null: the sector's own bytes stay
};

// Offset of the 11-byte volume label in a boot sector of the type.
constexpr int BootSectorLabelOffset(FatType type) { return type == FatType::Fat32 ? 71 : 43; }

// Writes bytes 11 to 61 (FAT12/16) or 11 to 89 (FAT32); the serial and the label only when given.
void PutBootSectorFields(std::uint8_t* sector, const BootSectorFields& fields);

// The FSInfo signatures, free cluster count and next free cluster; the rest of the sector is left.
void PutFsInfoSector(std::uint8_t* sector, std::uint32_t freeClusters, std::uint32_t nextFreeCluster);

}  // namespace platform::fat
