// The layout computation shared by the formatter and the geometry query.
#pragma once

#include <cstdint>

#include "production/device/topology.h"

struct FAT_LAYOUT_REQUEST {
  std::uint64_t sectorCount = 0;
  int family = 16;                 // 16: FAT12 or FAT16 by the cluster count; 32: FAT32
  std::uint32_t sectorsPerCluster = 0;
  std::uint32_t alignUnit = 0;     // sectors
  std::uint32_t baseReserved = 0;
  bool reservedToMultipleOf8 = true;  // the system area padded to a multiple of 8 sectors
  bool alignPartition = true;
};

struct FAT_LAYOUT {
  int fatType = 0;                 // 12, 16 or 32; 0 when no valid volume exists
  std::uint32_t reserved = 0;
  std::uint32_t fatSize = 0;
  std::uint32_t partitionStart = 0;
  std::uint32_t systemArea = 0;    // reserved + 2 FATs (+ 32 root-directory sectors for FAT12/16)
  std::uint32_t clusters = 0;
  std::uint32_t partitionSize = 0;
};

// The FAT type follows the final cluster count: FAT12 below 4085, FAT16 below 65525, else FAT32. A
// FAT12/16 layout with too many clusters for its type keeps the type's largest count (the rest of the
// volume stays unused); FAT32 with fewer than 65525 clusters, or no cluster at all, has no layout.
FAT_LAYOUT ComputeFatLayout(const FAT_LAYOUT_REQUEST& request);

// Size-class sectors per cluster of FAT16 and FAT32 for the volume (255: not allowed), with the
// allocation unit in bytes replacing both when it is one of 512..65536.
struct SIZE_CLASS {
  BYTE fat16;
  BYTE fat32;
};
SIZE_CLASS FatSizeClass(DWORD sectorCount, DWORD allocationUnit);
inline constexpr BYTE kClassNotAllowed = 255;

// Copies the label into an 11-byte field after filling it with blanks; longer labels are cut.
void PutLabelField(BYTE* field, LPCSTR label);
