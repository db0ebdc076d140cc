// Controller set-up of the flash engine: the flash-interface registers from the parameter block and
// the controller patches of the defect scan and of the end of the multi-die run.
#pragma once

#include "production/device/flash_engine.h"

class CFlashSetup {
 public:
  CFlashSetup(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // The flash-interface registers from the parameter block; false when chip 0 does not answer with
  // the expected flash id.
  bool InitFlash();
  // The defect scan's controller patch (A for large multi-level parts, B for plain small-block
  // parts, else none) and its removal; the end-of-run patches.
  void LoadScanPatch();
  void RemoveScanPatch();
  void LoadRunPatches();
  // Control byte, block shift, block mask and page shift from the parameter block, kept and written.
  void WriteShapeRegisters();

 private:
  void LoadPatch(WORD firstRegister, const BYTE* code, int size);

  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
