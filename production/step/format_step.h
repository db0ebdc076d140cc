// The format step of a port's run and its decisions: the LUN layout of two-LUN drives, the
// allocation unit and the FAT type of each volume (rule A by volume size, rule B by drive capacity).
#pragma once

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/production_config.h"
#include "production/device/topology.h"
#include "production/step/step_context.h"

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

inline constexpr int kStatusFormatting = 21;  // "format disk..."
inline constexpr int kStatusFormatDone = 22;  // "format disk done"

// Lays out the drive's LUNs in its port record and formats each volume with the worker's tool: 1
// when "Erase Good Manually" is checked, else the port's format result (0 done, 2 failed, -1
// pre-scan only, -2 an earlier error).
int FormatPortDisk(const STEP_CONTEXT& ctx, int port, DEVICE_TOOL& tool);
