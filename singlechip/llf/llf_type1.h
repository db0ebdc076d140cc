// The type-1 format engine: the host scans every block, keeps a defect table per chip, sizes the
// zones, writes each zone's table block (maps, bad-block list, information sector, the chip's
// defect table), tags the data blocks and loads the controller's code patch.
#pragma once

#include <cstdint>
#include <vector>

#include "singlechip/llf/llf_context.h"

// Written to the patch guard register before and after the controller code is loaded.
constexpr WORD kLlfPatchGuardRegister = 0x9050;
constexpr BYTE kLlfPatchGuardOpen = 0x5A;
constexpr BYTE kLlfPatchGuardClose = 0xA5;

// Working state of one type-1 format, owned by LlfRunFormat (one per context, never shared).
struct LLF_TYPE1_STATE {
  // Geometry.
  int s = 0;             // two-plane shift
  DWORD reserve = 0;     // R
  int zoneUnits = 0;     // U
  int zones = 0;         // Z
  int zonesPerPlane = 0; // G
  int planes = 1;
  int chipGroups = 1;
  int blocksPerChip = 0;
  int banks = 1;
  int pagesPerBlock = 0;
  int zoneBlocks = 0;
  int o = 0, n = 0, l = 0, e = 0;
  DWORD total = 0;  // T
  int mapLength = 0, lastMapLength = 0;  // N', L'
  // Per chip group: bank-block indices of bad bank blocks inside the chip, ascending.
  std::vector<std::vector<DWORD>> defects;
  std::vector<std::vector<DWORD>> bankDefects;      // [group][bank]
  std::vector<std::vector<DWORD>> districtDefects;  // [group][district]
  // Reserved blocks by zone (block numbers through all chips; ~0u = none).
  std::vector<DWORD> tableBlock, tablePair, extraBlock, extraPair, mapBlock, secondMapBlock;
  std::vector<DWORD> systemBlocks;
  std::vector<DWORD> reserved;  // every block reserved so far, erased again after a failure
  // Replacement search, per chip group, plane and bank: the next candidate block inside the chip.
  std::vector<long> candidate;
};

int LlfRunFormat(LLF_CONTEXT* c);
bool LlfEraseAll(LLF_CONTEXT* c, int mode, bool keep);

// Steps, exposed for the tests; each takes the running format's state.
bool LlfSetupType1Geometry(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
void LlfUpdateGeometry(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfScanDefects(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfTrimZonesBin2(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfCheckMlcBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, DWORD group, DWORD index);
bool LlfCheckBlockMarkers(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, DWORD group, DWORD index);

// Zone tables and maps.
bool LlfFindTableBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfFindMapBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfFindSystemBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfBuildZoneMaps(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfTakeReplacementBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st, int group, int bank, int plane, DWORD* index);
bool LlfWriteZoneDefectLists(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfClearZonePage5(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfWriteInfoBlock(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfWriteDefectTables(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
bool LlfTagZoneBlocks(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);
void LlfUndoFormat(LLF_CONTEXT* c, LLF_TYPE1_STATE* st);

// Shared helpers of the type-1 files.
namespace llf1 {
constexpr DWORD kNone = 0xFFFFFFFFu;
bool Listed(const LLF_TYPE1_STATE& st, int group, DWORD index);
int GroupOf(const LLF_TYPE1_STATE& st, DWORD block);
// Marker bytes of one page: 3 words at column 514 of sector 3 (6 at 506 of sector 7 with s = 1).
bool ReadRawWords(LLF_CONTEXT* c, DWORD block, int page, int sector, WORD column, WORD words, BYTE* out);
bool WriteRawWords(LLF_CONTEXT* c, DWORD block, int page, int sector, WORD column, WORD words, const BYTE* data);
void WriteMlcPattern(LLF_CONTEXT* c, const LLF_TYPE1_STATE& st, DWORD block, int bank);
}  // namespace llf1
