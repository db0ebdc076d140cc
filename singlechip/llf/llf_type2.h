// The type-2 format engine: the host finds the bad blocks (vendor D5) and writes one system block,
// SYSTEM_BLOCK_V1, with the geometry, the defect list, the spare blocks and each zone's free-block
// count; the controller's firmware builds its maps from it.
#pragma once

#include <vector>

#include "singlechip/llf/llf_context.h"

// SYSTEM_BLOCK_V1: four 512-byte sectors at the start of the work buffer.
constexpr DWORD kSystemBlockBytes = 2048;
constexpr int kSystemBlockMaxDefects = 511;  // sectors 1 and 2
constexpr int kSystemBlockMaxPairs = 127;    // sector 3

// Working state of one type-2 format (the scan's results), owned by LlfWriteSystemArea.
struct LLF_TYPE2_STATE {
  std::vector<WORD> defects;                 // ascending
  std::vector<WORD> zoneIndex;               // defect count at each zone start, then the total
  std::vector<int> zoneDefects;              // per zone, less the blocks given a replacement pair
  std::vector<std::pair<WORD, WORD>> pairs;  // bad block, its replacement
  BYTE chipEnables = 0;
  BOOL interleave = FALSE;
  BYTE param[512] = {};  // the parameter page, kept: the system block is built over it
};

int LlfWriteSystemArea(LLF_CONTEXT* c);
bool LlfBuildSystemBlock(LLF_CONTEXT* c, LLF_TYPE2_STATE* st, int zones);
void LlfLoadBlockInfo(LLF_CONTEXT* c, const BLOCK_INFO_RECORD* record, int pageIndex);
bool LlfEraseByDefectList(LLF_CONTEXT* c, int mode);
// Replacement pairs of units of four blocks (flash kinds 8 and 64), zone by zone.
void LlfBuildReplacementPairs(LLF_TYPE2_STATE* st, int zones);
