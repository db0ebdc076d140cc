// The multi-die format's block finders: table, spare and reserve blocks of every zone.
#include "production/device/flash_engine_defects.h"

namespace {
constexpr BYTE kNoBlockFound = 19;
constexpr DWORD kZoneBlocks = 1024;
}  // namespace

// The list filled here is what RestoreOnFailure walks to erase the blocks a failed run has taken,
// so a block must be claimed before it is written. A full list gives false, which the finders
// report with the same code as a zone without a good block.
bool CDieDefectTables::Claim(WORD block) {
  if (m_state.tables.m_eraseCount >= CFlashEngine::kEraseListSize) return false;
  m_state.tables.m_eraseList[m_state.tables.m_eraseCount++] = block;
  if (m_state.config.m_multiLevel) {
    m_state.transfer.m_block = block;
    m_engine.EraseBlock();
  }
  return true;
}

// The first good block at or above `from` and below `end` (with fewer than 8 pages per block, the
// first of two adjacent good blocks); `after` is the block behind it (or behind its pair).
bool CDieDefectTables::FindTableBlock(DWORD from, DWORD end, WORD& table, WORD& after) {
  DWORD b = from;
  for (;;) {
    if (b >= end) return false;
    WORD good = static_cast<WORD>(b);
    // The search can step over bad blocks past `end`, so its result is tested again.
    if (!NextGoodBlockUp(good) || good >= end) return false;
    if (m_state.geometry.m_pagesPerBlock >= 8) {
      table = good;
      after = static_cast<WORD>(good + 1);
      return true;
    }
    WORD next = static_cast<WORD>(good + 1);
    if (!NextGoodBlockUp(next)) return false;
    if (next == good + 1) {
      table = good;
      after = static_cast<WORD>(good + 2);
      return true;
    }
    b = DWORD(next) + 1;
  }
}

bool CDieDefectTables::FindTableBlocks() {
  for (DWORD z = 0; z < m_state.config.m_zoneCount && z < CFlashEngine::kZoneLists; ++z) {
    // `end` is exclusive and leaves out the zone's last block as a first table block: in zone 0 it
    // is 1023, so the highest table is 1022.
    const DWORD end = z * kZoneBlocks + kZoneBlocks - 1;
    WORD table = 0, after = 0;
    bool ok = FindTableBlock(z * kZoneBlocks, end, table, after) && Claim(table) &&
              (m_state.geometry.m_pagesPerBlock >= 8 || Claim(static_cast<WORD>(table + 1)));
    if (ok) m_state.tables.m_tableListA[z] = table;
    // The second search starts at `after`, so it cannot return the first table's block or its
    // pair: table 0 gives after 1, the pair 0 and 1 gives after 2.
    if (ok && m_state.multiDie.m_extraReserve) {
      WORD second = 0, behind = 0;
      ok = FindTableBlock(after, end, second, behind) && Claim(second) &&
           (m_state.geometry.m_pagesPerBlock >= 8 || Claim(static_cast<WORD>(second + 1)));
      if (ok) m_state.tables.m_tableListB[z] = second;
    }
    if (!ok) {
      m_state.multiDie.m_resultCode = kNoBlockFound;
      return false;
    }
  }
  return true;
}

bool CDieDefectTables::FindSpareBlocks() {
  // A chip with fewer than 1024 blocks has a shorter zone: with 512 blocks the search starts at
  // 511, otherwise zone 1 starts at 2047.
  const DWORD span = m_state.config.m_blocksPerChip < kZoneBlocks ? m_state.config.m_blocksPerChip : kZoneBlocks;
  for (DWORD z = 0; z < m_state.config.m_zoneCount && z < CFlashEngine::kZoneLists; ++z) {
    WORD b = static_cast<WORD>(z * kZoneBlocks + span - 1);
    bool ok = NextGoodBlockDown(b);
    if (ok && m_state.geometry.m_pagesPerBlock < 16) {
      m_state.tables.m_spareListC[z] = b;
      // The second test keeps the decrement below from leaving the zone, or from wrapping to 65535
      // in zone 0.
      ok = Claim(b) && b > z * kZoneBlocks;
      if (ok) {
        --b;
        ok = NextGoodBlockDown(b);
      }
    }
    if (ok) {
      m_state.multiDie.m_spareListD[z] = b;
      ok = Claim(b);
    }
    if (!ok) {
      m_state.multiDie.m_resultCode = kNoBlockFound;
      return false;
    }
  }
  return true;
}

// Takes three blocks, or four with the extra reserve, downwards from the last zone's spare, so
// FindSpareBlocks must have run first.
bool CDieDefectTables::FindReserveBlocks() {
  const int count = m_state.multiDie.m_extraReserve + 3;
  if (m_state.config.m_zoneCount == 0) {
    m_state.multiDie.m_resultCode = kNoBlockFound;
    return false;
  }
  WORD b = m_state.multiDie.m_spareListD[m_state.config.m_zoneCount - 1];
  for (int i = 0; i < count; ++i) {
    // At block 0 the decrement would wrap the 16-bit number, so the search ends there.
    bool ok = b > 0;
    if (ok) {
      --b;
      ok = NextGoodBlockDown(b) && Claim(b);
    }
    if (!ok) {
      m_state.multiDie.m_resultCode = kNoBlockFound;
      return false;
    }
    m_state.multiDie.m_reserveList[i] = b;
  }
  return true;
}
