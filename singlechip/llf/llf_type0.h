// The type-0 format engine: it scans every block, sizes the zones, redirects defective positions
// to spare blocks at the top of each zone, writes one map block per zone with the information
// sector, and sends the two parameter sectors.
#pragma once

#include <vector>

#include "singlechip/llf/llf_context.h"

// Working state of one type-0 format, owned by LlfFormatType0.
struct LLF_TYPE0_STATE {
  int zones = 0, districtBlocks = 0, zonesPerDistrict = 0, k = 0;
  DWORD reserve = 0;
  int capacity = 0, lastCapacity = 0;  // C, C'
  int f = 0, b = 0;                    // logical blocks per zone and of the last zone
  DWORD largestDistrictDefects = 0;
  std::vector<DWORD> defects;                  // defective blocks, ascending
  std::vector<BYTE> status;                    // MLC status of each defective block (0 otherwise)
  std::vector<int> zoneDefects, districtDefects;
  std::vector<DWORD> start, last, mapBlock;    // per zone: S, Q, the map block
  DWORD systemBlocks[3] = {};
  std::vector<std::vector<DWORD>> entries;     // per zone, per position: replacement x 65536 + code
};

int LlfFormatType0(LLF_CONTEXT* c);
bool LlfEraseType0(LLF_CONTEXT* c, int mode);
bool LlfBuildZoneMapsType0(LLF_CONTEXT* c, LLF_TYPE0_STATE* st);
bool LlfCheckBlockType0(LLF_CONTEXT* c, DWORD block);
// MLC: false with the block's status when a page fails (the block is erased in all banks then).
bool LlfCheckMlcBlockType0(LLF_CONTEXT* c, DWORD block, BYTE* status);
bool LlfWriteZoneInfoPage(int what, LLF_CONTEXT* c, LLF_TYPE0_STATE* st, int zone);
