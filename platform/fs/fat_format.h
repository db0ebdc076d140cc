// A full FAT16 or FAT32 format of a drive, as the system's format service does it for removable
// media: a drive whose MBR names a first partition keeps it, any other drive becomes one volume from
// LBA 0. Every sector of the volume is read once first; a failed read fails the format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/fs/block_device.h"
#include "platform/fs/fat_layout.h"

namespace platform::fat {

struct FormatRequest {
  FatType type = FatType::Fat16;        // Fat16 or Fat32
  std::uint32_t bytesPerCluster = 0;    // 0: the system's default for the volume's size
  std::string label;                    // at most 11 bytes are used; empty: none
  std::uint32_t serial = 0;
};

// Sectors per cluster the system picks for a volume of totalSectors 512-byte sectors; 0 when the
// type cannot hold such a volume.
std::uint32_t DefaultSectorsPerCluster(FatType type, std::uint64_t totalSectors);

// progress(percent) is called as the work goes on; false from it stops the format (a failure).
// The layout written is returned in out.
bool FormatDrive(BlockDevice& disk, const FormatRequest& request, const std::function<bool(unsigned)>& progress,
                 Layout& out, DWORD& err);

}  // namespace platform::fat
