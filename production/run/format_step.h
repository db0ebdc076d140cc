// The format step's decisions: the LUN layout of two-LUN drives, the allocation unit and the FAT
// type of each volume (rule A by volume size, rule B by drive capacity).
#pragma once

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/production_config.h"

struct LUN_LAYOUT {
  DWORD hidden = 0;  // HIDDEN rounded down to a multiple of 8
  DWORD lun0Share = 0;
  DWORD cdromSize = 0;
  DWORD lun0Size = 0, lun0PrivateSize = 0, lun0PublicSize = 0;
  DWORD volumeStart = 0, lun0PrivateStart = 0;
  DWORD lun1Size = 0, lun1PrivateSize = 0, lun1PublicSize = 0;
  DWORD lun1Start = 0, lun1PrivateStart = 0;
  DWORD cdromStart = 0;
};

// From LBA 0: hidden area, LUN 0 public, LUN 0 private, LUN 1 public, LUN 1 private, CD-ROM area.
// Computed in 64 bits; shares above 100 count as 100, and areas that do not fit leave the LUNs empty.
LUN_LAYOUT ComputeLunLayout(DWORD sectorCount, const PRODUCTION_CONFIG& config);
DWORD HiddenSectors(const PRODUCTION_CONFIG& config);
bool IsTwoLunChip(DWORD chipId);
// LUN0_ALLOCATION_UNIT_SIZE in bytes; 0 lets the formatter choose by size.
DWORD AllocationUnitBytes(const PRODUCTION_CONFIG& config);
// FAT type for the formatter (1 FAT16, 2 FAT32). Format type texts other than "Auto", the Auto
// option text, "FAT16" and "FAT32" are taken as Auto.
int FatTypeByVolumeSize(const CString& formatType, DWORD volumeSectors);
int FatTypeByCapacity(const CString& formatType, int capacityMb);
