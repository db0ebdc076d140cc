// The zone format of the flash engine: zone tables at each zone's start, replacements from the
// zone's top, sequence marks on the data blocks, info sectors 0 and 1.
#pragma once

#include "production/device/flash_engine.h"

class CZoneFormat {
 public:
  CZoneFormat(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // 0, or 2, 3, 6, 7 as the run failed.
  int FormatZones();
  int BuildZones();
  bool BuildZoneTables();
  bool EraseZoneTables(int mode);
  bool WriteZoneInfoPage(DWORD zoneIndex, BYTE kind);
  bool CheckBlockZone(WORD block);
  bool CheckBlockPattern(WORD block);
  void SetMapEntry(DWORD entry, WORD block, WORD second);
  // The second value comes from MarkCode at the running position, which it advances (a position
  // above 4 gives 0).
  void SetMapEntryCoded(DWORD entry, BYTE& position, WORD block);
  // Multi-level flash keeps its bad-block list in 512-entry pages of a list block (two sectors,
  // big-endian); the page of a list index, or its chunk's first index when the flag is clear.
  DWORD ListPageIndex(DWORD index);
  bool WriteListPage(WORD listBlock, DWORD page);
  bool ReadListPage(WORD listBlock, DWORD page);
  bool FindFreeBlockDown(WORD& cursor, WORD excluded, DWORD zone);
  void MarkBlock(WORD block, WORD code);
  void MarkBlockFF(WORD block, WORD code);
  void MarkBlockSeq(WORD block, WORD code);
  void SetZoneMarker(WORD code);
  bool WritePageWithMarker(WORD code, bool swap);
  void ResetSubBuffers(int first, int end, bool fillFF);
  void ResetZoneTables();
  void LoadOptionBytes();
  void SetDefaultCapacity(int several);
  static BYTE ZoneShiftCode(DWORD zonesPerDie);
  static void PutWordBE(DWORD index, BYTE* buffer, WORD value);
  // The coded second map value of a multi-level block with mark byte m at running position d
  // (d grows by the advance), and the mark byte after page i failed the pattern check.
  static WORD MarkCode(BYTE mark, BYTE& position);
  static BYTE ClearMarkBit(BYTE mark, BYTE page);

 private:
  struct ZoneBuild;
  struct ZonePass;
  // The steps of BuildZoneTables.
  bool PrepareZoneBuild(ZoneBuild& b);
  bool ScanZoneBadBlocks(ZoneBuild& b);
  void SizeZones(ZoneBuild& b);
  bool LoadListChunk(ZoneBuild& b);
  void NumberBlock(const ZoneBuild& b, ZonePass& z, DWORD m, bool usableBad);
  bool NumberZoneBlocks(ZoneBuild& b, ZonePass& z, DWORD q0);
  void PlaceZoneRoles(const ZoneBuild& b);
  bool IsSystemBlock(WORD block) const;
  bool IsZoneRole(const ZoneBuild& b, WORD block) const;
  bool ReplaceZoneBadBlocks(ZoneBuild& b, ZonePass& z);
  void ReplaceFirstBlock(const ZoneBuild& b, ZonePass& z, WORD e);
  bool BorrowReplacement(ZoneBuild& b, ZonePass& z, WORD& replacement);
  bool WriteZoneTablePages(const ZoneBuild& b, const ZonePass& z);
  bool WriteGroupListPages(ZoneBuild& b, DWORD q0);

  void WriteMark(WORD block, WORD code, BYTE page, BYTE type);
  bool ListPageTransfer(WORD listBlock, DWORD page, bool write);  // two sectors, byte pairs swapped

  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
