// The system-block format of the flash engine: one system block at the low end of the flash with
// the header, the maker's bad blocks and (flash types 8 and 64) the remap pairs.
#pragma once

#include "production/device/flash_engine.h"

class CSystemBlockFormat {
 public:
  CSystemBlockFormat(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // 0 when written, 1 otherwise.
  int FormatWithSystemBlock();
  bool SetupFlashForSystemBlock();
  int ClearOldTables(int mode);
  int BuildSystemBlock(WORD groups);
  void SetSpareFromInfo(BYTE position, const BYTE* record6);
  void ResetSpareCursor();
  void PushModeBits();
  void PopModeBits();

 private:
  bool PrepareSystemFormat(DWORD& n);
  bool ListMakerDefects(DWORD& n);
  bool FindRemapPairs(DWORD n);

  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
