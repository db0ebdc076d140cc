// The multi-die format run of the flash engine over the die defect tables.
#pragma once

#include "production/device/flash_engine.h"

class CMultiDieFormat {
 public:
  CMultiDieFormat(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // Result 0, or the code of the step that failed (claimed blocks are then erased again).
  BYTE Run();
  int EraseOldFormat(int mode, bool skipPattern);
  void ReadOldDieTables();
  int BuildMapping();
  int WriteZoneTablePage(DWORD zone, BYTE page, BYTE type, bool swap);
  int WriteDefectPages();
  int WriteEmptyTablePages();
  int WriteSystemPages();
  int WriteDieTables();
  void MarkDataBlocks();
  void ReadMapEntry(DWORD zone, DWORD logical, WORD* perPlane);
  int EraseBlocksOfList(const WORD* perPlane, bool perPlaneFlag);
  void RestoreOnFailure();
  // Copies a written page inside the flash by the controller's copy-back and compares; false
  // also when the controller does not report ready within CFlashEngine::kCopyBackTimeoutMs.
  bool VerifyCopyBack();
  // The 512-byte system page as the run writes it.
  void BuildSystemPage(BYTE* page);

 private:
  DWORD ZoneOf(int unit, int die, int zone) const;
  bool PollReady();

  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
