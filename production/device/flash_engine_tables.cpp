// The multi-die format's die defect tables: zone capacity, the good-block finders and the
// sequential table reader.
#include <algorithm>
#include <cstring>

#include "production/device/flash_engine_defects.h"

namespace {
constexpr DWORD kTableValues = CFlashEngine::kDieTableSize / 2;
constexpr DWORD kTableWalkValues = 64 * 4 * 256;  // 64 pages of four sectors, or 32 of eight
}  // namespace

// The tables are addressed as bytes, so memcpy moves each word without any alignment demand and in
// the host's byte order. Neither argument is checked here: callers keep unit below kDieTables and
// index below kTableValues.
WORD CDieDefectTables::TableValue(const FlashEngineState& state, int unit, DWORD index) {
  WORD v;
  std::memcpy(&v, state.m_dieTables[unit] + std::size_t(index) * 2, 2);
  return v;
}

WORD CDieDefectTables::TableValue(int unit, DWORD index) const { return TableValue(m_state, unit, index); }

void CDieDefectTables::SetTableValue(int unit, DWORD index, WORD value) {
  std::memcpy(m_state.m_dieTables[unit] + std::size_t(index) * 2, &value, 2);
}

// Returns false so that a finder can record the failure and leave in one statement; unit 3 leaves
// result code 35.
bool CDieDefectTables::UnitFailed(int unit) {
  m_state.multiDie.m_resultCode = static_cast<BYTE>(32 + unit);
  return false;
}

// With 4096 blocks per chip, reserved word 80, two dies, two zones per die and plane mode 1, c is
// 1024 and the reserve is 20 << 1 = 40, so an ordinary zone gets 976 blocks and the last one 973.
// The geometry fields are written only once the last zone is known not to be negative.
bool CDieDefectTables::ComputeZoneCapacity() {
  if (m_state.config.m_diesPerChip == 0 || m_state.config.m_zonesPerDie == 0 || m_state.config.m_zoneCount == 0)
    return false;
  const int c = std::min<int>(m_state.config.m_blocksPerChip, 1024);
  int ordinary = c - 8 -
                 ((m_state.config.m_reservedWord / m_state.config.m_diesPerChip / m_state.config.m_zonesPerDie)
                  << m_state.multiDie.m_planeMode);
  int last = ordinary - 3;
  if (m_state.geometry.m_pagesPerBlock < 16) --ordinary, --last;
  if (m_state.geometry.m_pagesPerBlock < 8) --ordinary, --last;
  if (m_state.multiDie.m_extraReserve) {
    ordinary -= 1;
    last -= 2;
    if (m_state.geometry.m_pagesPerBlock < 8) --ordinary, --last;
  }
  if (last < 0) return false;
  m_state.geometry.m_logicalPerZone = static_cast<WORD>(ordinary);
  m_state.geometry.m_logicalLastZone = static_cast<WORD>(last);
  m_state.multiDie.m_totalLogical = DWORD(ordinary) * (m_state.config.m_zoneCount - 1) + DWORD(last);
  return true;
}

// Walks the ascending defect values from entry 1 and moves b in place, also on failure. Block b
// covers the P values from target on; a value inside that range makes it bad. With P = 2, b = 5
// and values 10, 11, 13, 20, blocks 5 and 6 are bad and b ends as 7. A value at or above target +
// P must follow to prove a block good, so running out of values is a failure.
bool CDieDefectTables::NextGoodBlockUp(WORD& b) {
  const int unit = b >> m_state.config.m_blockShift;
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  if (unit >= CFlashEngine::kDieTables) return UnitFailed(unit);
  const DWORD first = DWORD(unit) << m_state.config.m_blockShift;
  DWORD target = (b * P) & ((P << m_state.config.m_blockShift) - 1);
  const DWORD values = std::min(kTableWalkValues, kTableValues);
  for (DWORD i = 1; i < values; ++i) {
    const WORD v = TableValue(unit, i);
    if (v < target) continue;
    if (v >= target + P) return true;
    if (b >= first + m_state.config.m_blocksPerChip - 1) break;  // no block of the unit is left above
    target += P;
    ++b;
  }
  return UnitFailed(unit);
}

// The mirror walk, from the unit's last entry back to entry 1. A value below target proves b good,
// because all the remaining ones are lower still.
bool CDieDefectTables::NextGoodBlockDown(WORD& b) {
  const int unit = b >> m_state.config.m_blockShift;
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  if (unit >= CFlashEngine::kDieTables) return UnitFailed(unit);
  const DWORD within = b - (DWORD(unit) << m_state.config.m_blockShift);
  long target = long(within * P);
  const DWORD entries = std::min<DWORD>(m_state.multiDie.m_unitEntries[unit], kTableValues - 1);
  for (DWORD i = entries; i >= 1; --i) {
    const long v = TableValue(unit, i);
    if (v >= target + long(P)) continue;
    if (v < target) return true;
    if (target == 0) break;  // block 0 of the unit is bad: nothing below it
    target -= long(P);
    --b;
  }
  // Reached with no value below target: b is good if even the lowest defect lies above it. With P
  // = 2, b = 5 and the single value 10, b drops to 4 and 10 >= 8 + 2 accepts it.
  if (entries == 0 || long(TableValue(unit, 1)) >= target + long(P)) return true;
  return UnitFailed(unit);
}

// Asking for the same unit again continues at the next entry; a change of unit restarts at entry
// 1. Each successful read overwrites sub-buffer 2. Position 300 is word 44 of sector 1. Past the
// table's end the answer is 0xFFFF.
WORD CDieDefectTables::ReadDefectEntry(int unit) {
  if (unit < 0 || unit >= CFlashEngine::kDieTables) return 0xFFFF;
  m_state.multiDie.m_readerPos = unit == m_state.multiDie.m_readerUnit ? m_state.multiDie.m_readerPos + 1 : 1;
  m_state.multiDie.m_readerUnit = unit;
  if (m_state.multiDie.m_readerPos >= kTableValues) return 0xFFFF;
  // The sector that holds the position goes through sub-buffer 2, as the controller's reader does.
  const DWORD sector = m_state.multiDie.m_readerPos >> 8;
  std::memcpy(m_state.buffers.m_sub[2], m_state.m_dieTables[unit] + std::size_t(sector) * 512, 512);
  WORD v;
  std::memcpy(&v, m_state.buffers.m_sub[2] + (m_state.multiDie.m_readerPos & 0xFF) * 2, 2);
  return v;
}

// The engine's names for the die defect tables.
bool CFlashEngine::ComputeZoneCapacity() { return CDieDefectTables(m_state, *this).ComputeZoneCapacity(); }
bool CFlashEngine::NextGoodBlockUp(WORD& b) { return CDieDefectTables(m_state, *this).NextGoodBlockUp(b); }
bool CFlashEngine::NextGoodBlockDown(WORD& b) { return CDieDefectTables(m_state, *this).NextGoodBlockDown(b); }
bool CFlashEngine::FindTableBlocks() { return CDieDefectTables(m_state, *this).FindTableBlocks(); }
bool CFlashEngine::FindSpareBlocks() { return CDieDefectTables(m_state, *this).FindSpareBlocks(); }
bool CFlashEngine::FindReserveBlocks() { return CDieDefectTables(m_state, *this).FindReserveBlocks(); }
int CFlashEngine::ScanDefects() { return CDieDefectTables(m_state, *this).ScanDefects(); }
bool CFlashEngine::ScanBlockMarks(DWORD running) { return CDieDefectTables(m_state, *this).ScanBlockMarks(running); }
bool CFlashEngine::ScanBlockMarksAlt(DWORD running) {
  return CDieDefectTables(m_state, *this).ScanBlockMarksAlt(running);
}
int CFlashEngine::AllocateSpare(int unit, int die, int plane, DWORD& result) {
  return CDieDefectTables(m_state, *this).AllocateSpare(unit, die, plane, result);
}
// The reader's unit and position live in m_state, so the sequence survives although each call
// builds a new CDieDefectTables.
WORD CFlashEngine::ReadDefectEntry(int unit) { return CDieDefectTables(m_state, *this).ReadDefectEntry(unit); }
WORD CFlashEngine::TableValue(int unit, DWORD index) const {
  return CDieDefectTables::TableValue(m_state, unit, index);
}
void CFlashEngine::SetTableValue(int unit, DWORD index, WORD value) {
  CDieDefectTables(m_state, *this).SetTableValue(unit, index, value);
}
