// The formatter's read-only tables and sector templates.
#pragma once

#include <array>

#include "platform/win/win_types.h"

#pragma pack(push, 1)
struct CLUSTER_TABLE_ENTRY {
  WORD wMbLimit;  // first entry whose limit is at least the volume's MB applies
  BYTE bSectorsPerCluster;
  BYTE bPad;
  DWORD dwAlignUnit;  // sectors
};
struct CHS_TABLE_ENTRY {
  WORD wMbLimit;
  BYTE bHeads;
  BYTE bSectorsPerTrack;
};
#pragma pack(pop)
static_assert(sizeof(CLUSTER_TABLE_ENTRY) == 8);
static_assert(sizeof(CHS_TABLE_ENTRY) == 4);

// Each ends with an all-zero entry, counted in the sizes.
extern const CLUSTER_TABLE_ENTRY FAT16_CLUSTER_TABLE[6];
extern const CLUSTER_TABLE_ENTRY FAT32_CLUSTER_TABLE[9];
extern const CHS_TABLE_ENTRY CHS_TABLE[11];

using SECTOR_TEMPLATE = std::array<BYTE, 512>;
extern const SECTOR_TEMPLATE MBR_TEMPLATE;
extern const SECTOR_TEMPLATE FAT16_BOOT_TEMPLATE;
// Its code (from offset 90) resets the boot drive and prints "Remove disks or other media." (or
// "Disk error" when the reset fails) and "Press any key to restart", then restarts on a key.
extern const SECTOR_TEMPLATE FAT32_BOOT_TEMPLATE;

// Index of the first entry whose limit is at least mb, -1 when none is (the zero entry ends the search).
int FindClusterTableEntry(const CLUSTER_TABLE_ENTRY* table, int count, DWORD mb);
int FindSizeClassIndex(const CHS_TABLE_ENTRY* table, int count, DWORD mb);
