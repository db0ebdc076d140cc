// The multi-die format's die defect tables (one per chip unit; value 0 the entry count, then the bad
// plane-block indexes in ascending order, 0xFFFF behind them), the defect scan that fills them, the
// zone capacity, and the finders and allocators that pick blocks from them.
#pragma once

#include "production/device/flash_engine.h"

class CDieDefectTables {
 public:
  CDieDefectTables(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // Logical blocks per ordinary zone and of the last zone, and their total; false on a geometry
  // without dies or zones.
  bool ComputeZoneCapacity();
  // The first good block at or above / at or below b (updated in place); false with result code
  // 32 + unit when the unit's table or blocks run out.
  bool NextGoodBlockUp(WORD& b);
  bool NextGoodBlockDown(WORD& b);
  // The blocks of the format's tables, spares and reserve, claimed into the erase list (erased at
  // once on multi-level flash); false with result code 19 when a zone has none.
  bool FindTableBlocks();
  bool FindSpareBlocks();
  bool FindReserveBlocks();
  // The defect scan of every chip unit into its die table (1, or 0 with result code 32 + unit when
  // a unit has more bad blocks than its reserve), and the per-block judges it uses without a patch.
  int ScanDefects();
  bool ScanBlockMarks(DWORD running);
  bool ScanBlockMarksAlt(DWORD running);
  // The next free plane-block of the plane from the top of the die's zones down; 0 with result
  // code 32 + unit when the die has none left.
  int AllocateSpare(int unit, int die, int plane, DWORD& result);
  // The unit's next table value, from value 1 on for a new unit; 0xFFFF past the table's end.
  WORD ReadDefectEntry(int unit);
  WORD TableValue(int unit, DWORD index) const;
  static WORD TableValue(const FlashEngineState& state, int unit, DWORD index);
  void SetTableValue(int unit, DWORD index, WORD value);

 private:
  bool UnitFailed(int unit);  // result code 32 + unit; false
  void RecordBad(int unit, int die, int plane, DWORD running);
  void StoreTablePage(int unit);
  // The defect scan of one chip unit, by patch A, patch B or block by block.
  void ScanUnitByPatchA(int u, DWORD P, DWORD blocksPerDie, DWORD& running);
  void ScanUnitByPatchB(int u, DWORD blocksPerDie, DWORD& running);
  void ScanUnitBlockByBlock(int u, DWORD P, DWORD blocksPerDie, DWORD& running);
  bool UnitOverReserve(int u, DWORD P) const;
  bool Claim(WORD block);  // into the erase list; erased at once on multi-level flash
  bool FindTableBlock(DWORD from, DWORD end, WORD& table, WORD& after);

  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
