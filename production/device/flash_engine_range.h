// The flash engine's range test: fills or compares sectors first..last in runs of up to 128.
#pragma once

#include "production/device/flash_engine.h"

class CSectorRangeTest {
 public:
  CSectorRangeTest(FlashEngineState& state, CFlashEngine& engine) : m_state(state), m_engine(engine) {}

  // The outcome is in the state's command-failed and data-differed flags. 0 when its buffers could
  // not be had.
  int TestSectorRange(DWORD first, DWORD last, bool write, int kind);
  // Pattern kinds: 0 the tool's test-pattern buffer, 1 all 0xFF, 2 and 3 pseudo-random. False for
  // kind 0 without a test-pattern buffer and for unknown kinds.
  static bool FillPattern(const BYTE* patternBuffer, DWORD startSector, DWORD count, BYTE* buffer, int kind);

 private:
  FlashEngineState& m_state;
  CFlashEngine& m_engine;
};
