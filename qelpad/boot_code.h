// The boot code tables written to the drive: the master boot program (432 bytes), the FAT16 loader
// (448 bytes at offset 62 of the boot sector) and the FAT32 loader (420 bytes at offset 90, and the
// 512-byte reserved sector 2). Assembled from qelpad/boot/ at build time.
#pragma once

#include <array>

#include "platform/win/win_types.h"

extern const std::array<BYTE, 432> g_masterBootCode;
extern const std::array<BYTE, 448> g_fat16BootCode;
extern const std::array<BYTE, 420> g_fat32BootCode;
extern const std::array<BYTE, 512> g_fat32BootCode2;
// False when the build had no assembler: the tables are then zero and the disks do not boot.
extern const bool g_bootCodeAssembled;
