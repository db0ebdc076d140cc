// Where a FAT volume lies on a drive and how it is laid out, from the MBR and the boot sector.
#pragma once

#include <array>
#include <cstdint>

#include "base/byte_order.h"
#include "platform/fs/block_device.h"
#include "platform/fs/fat_types.h"

#ifndef ERROR_UNRECOGNIZED_VOLUME
#define ERROR_UNRECOGNIZED_VOLUME 1005L
#endif

namespace platform::fat {

struct Layout {
  FatType type = FatType::Fat16;
  std::uint64_t volumeStart = 0;  // LBA of the boot sector on the drive
  std::uint32_t totalSectors = 0;
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t bytesPerCluster = 0;
  std::uint32_t reservedSectors = 0;
  std::uint32_t numFats = 0;
  std::uint32_t fatSectors = 0;     // per copy
  std::uint32_t rootEntries = 0;    // FAT12/16 fixed root
  std::uint32_t rootDirStart = 0;   // volume-relative, FAT12/16
  std::uint32_t rootDirSectors = 0;
  std::uint32_t firstDataSector = 0;  // volume-relative
  std::uint32_t clusterCount = 0;     // data clusters 2 .. clusterCount + 1
  std::uint32_t rootCluster = 0;      // FAT32
  std::uint32_t fsInfoSector = 0;     // FAT32, volume-relative; 0 when absent
  int activeFat = -1;                 // FAT32 with mirroring off: the one FAT in use
  std::uint32_t serial = 0;
  std::array<std::uint8_t, 11> bootLabel{};
  std::uint8_t media = 0xF8;

  std::uint32_t MaxCluster() const { return clusterCount + 1; }
  std::uint64_t ClusterLba(std::uint32_t cluster) const {
    return volumeStart + firstDataSector + std::uint64_t{cluster - 2} * sectorsPerCluster;
  }
};

// True when the sector holds a plausible FAT boot sector (jump, sizes).
bool LooksLikeBootSector(const std::uint8_t* sector);

// Decodes and checks a boot sector of a volume of availableSectors sectors starting at start.
// ERROR_UNRECOGNIZED_VOLUME when it is no FAT boot sector, ERROR_DISK_CORRUPT when its numbers
// cannot describe a volume on this drive.
bool ParseBootSector(const std::uint8_t* sector, std::uint64_t start, std::uint64_t availableSectors, Layout& out,
                     DWORD& err);

// Finds the volume: a boot sector at LBA 0 (no partition table) or the first partition of the MBR.
bool LocateVolume(BlockDevice& dev, Layout& out, DWORD& err);

using qv::Le16;
using qv::Le32;
using qv::PutLe16;
using qv::PutLe32;

}  // namespace platform::fat
