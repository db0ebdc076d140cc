// The multi-die format's defect scan (by the controller's scan patches or block by block) and the
// spare allocator over the die tables it leaves.
#include <algorithm>
#include <cstring>

#include "production/device/flash_engine_defects.h"

namespace {
constexpr DWORD kZoneBlocks = 1024;
constexpr DWORD kImageBytes = 4096;  // the scan's page image: sub-buffers 4 to 11
}  // namespace

// Copies the page image into the unit's table at the page the newest entry falls in. A sector
// holds 256 words, so entries >> 8 is a sector index and the shift by m_sectorShift turns it into
// a page index: with a shift of 2, entry 1023 gives page 0 and entry 1024 gives page 1.
void CDieDefectTables::StoreTablePage(int unit) {
  const DWORD entries = m_state.multiDie.m_unitEntries[unit];
  const DWORD page = (entries >> 8) >> m_state.config.m_sectorShift;
  const DWORD pageBytes = DWORD(m_state.config.m_sectorsPerPage) * 512;
  m_state.geometry.m_spare[5] = page == 0 ? 5 : 6;
  // A page larger than the image, or one that would run past the end of the die table, is not
  // copied; m_spare[5] has been set by then.
  if (pageBytes > kImageBytes || (page + 1) * pageBytes > CFlashEngine::kDieTableSize) return;
  std::memcpy(m_state.m_dieTables[unit] + page * pageBytes, m_state.buffers.m_sub[4], pageBytes);
}

// Books one bad plane-block in the plane, unit and die counts, then appends its number to the page
// image. Scans must call this in ascending order of running, because AllocateSpare walks the table
// backwards and relies on sorted entries.
void CDieDefectTables::RecordBad(int unit, int die, int plane, DWORD running) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  ++m_state.multiDie.m_planeBad[unit][plane & 3];
  ++m_state.multiDie.m_unitEntries[unit];
  ++m_state.trailer.m_dieBad[unit][std::clamp(die, 0, 3)];
  const DWORD pageValues = DWORD(1024) << m_state.multiDie.m_planeMode;
  // The count was raised first, so the first bad block lands in word 1 and word 0 of the table
  // stays free for the entry count.
  const DWORD position = m_state.multiDie.m_unitEntries[unit] & (pageValues - 1);
  // Table values are relative to the unit: with unit 1, a block shift of 10 and two planes,
  // running 2053 is stored as 2053 - 2048 = 5.
  const WORD value = static_cast<WORD>(running - (DWORD(unit) << m_state.config.m_blockShift) * P);
  std::memcpy(m_state.buffers.m_sub[4] + position * 2, &value, 2);
  // A full image goes out at once and is refilled with FF, so the next entry starts the following
  // page at position 0.
  if (position == pageValues - 1) {
    StoreTablePage(unit);
    CFlashEngine::FillWordsFF(m_state.buffers.m_sub[4], kImageBytes / 2);
  }
}

// Judges a block by the marks of its first, second and last page. All planes of a block share the
// answer, since running / P drops the plane.
bool CDieDefectTables::ScanBlockMarks(DWORD running) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const BYTE pages[3] = {
      0, 1, static_cast<BYTE>(m_state.geometry.m_pagesPerBlock ? m_state.geometry.m_pagesPerBlock - 1 : 0)};
  return m_engine.MarkWordsClear(static_cast<WORD>(running / P), pages, 3);
}

// Reads a few bytes from each page of one plane-block and expects the complement of the six test
// pattern bytes. In two-plane mode each pattern byte appears twice in a row, so 12 bytes are
// compared instead of 6. The first mismatch ends the loop.
bool CDieDefectTables::ScanBlockMarksAlt(DWORD running) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const bool two = m_engine.TwoPlane();
  // Only the bits cleared below are saved, so OR-ing them back at the end restores them without
  // touching the other flags.
  const BYTE savedFlags = m_state.config.m_flashFlags & 0x03;
  const BYTE savedMode = m_state.config.m_modeBits & CFlashEngine::kModeSpareRecord;
  m_state.config.m_flashFlags &= static_cast<BYTE>(~0x03);
  m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
  m_state.transfer.m_data = m_state.buffers.m_sub[2];
  m_state.config.m_wordCount = two ? 6 : 3;
  m_state.config.m_column = two ? 506 : 514;
  m_state.counts.m_sectorInPage = two ? 7 : 3;
  m_state.counts.m_sectorCount = 1;
  m_state.transfer.m_block = static_cast<WORD>(running / P);
  bool good = true;
  // Pages of a block alternate between the planes. With P = 2, running 5 means block 2, plane 1,
  // and pages 1, 3, 5 and so on are read. The mask needs P to be a power of two.
  DWORD page = running & (P - 1);
  for (DWORD i = 0; i < m_state.geometry.m_pagesPerBlock / P && good; ++i, page += P) {
    m_state.transfer.m_page = static_cast<BYTE>(page);
    // Clearing the buffer keeps the previous page's bytes from being taken for this page's.
    std::memset(m_state.buffers.m_sub[2], 0, 12);
    m_engine.ReadPages(false);
    for (int k = 0; k < 6 && good; ++k) {
      const BYTE want = static_cast<BYTE>(~m_state.multiDie.m_testPattern[k]);
      good = two ? m_state.buffers.m_sub[2][2 * k] == want && m_state.buffers.m_sub[2][2 * k + 1] == want
                 : m_state.buffers.m_sub[2][k] == want;
    }
  }
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_column = 0;
  m_state.config.m_flashFlags |= savedFlags;
  m_state.config.m_modeBits |= savedMode;
  return good;
}

// Fills one defect table per unit, from the old tables when they exist and otherwise by scanning
// with whichever patch was loaded, or block by block. Returns 1 on success, or 0 with m_resultCode
// set to 32 plus the unit that reached its reserve. Every exit after the patch is loaded goes
// through leave, which removes it again.
int CDieDefectTables::ScanDefects() {
  std::memset(m_state.trailer.m_dieBad, 0, sizeof m_state.trailer.m_dieBad);
  const bool scan = !m_state.trailer.m_haveOldTables;
  if (scan) m_engine.LoadScanPatch();
  const char patch = scan ? m_state.multiDie.m_scanPatch : 0;
  auto leave = [&](int result) {
    if (patch) m_engine.RemoveScanPatch();
    return result;
  };
  m_engine.ClearBlockInfo();
  m_state.geometry.m_spare[0] = 0x03;
  m_state.geometry.m_spare[1] = 0xFB;
  m_state.geometry.m_spare[3] = 0;
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const DWORD blocksPerDie = m_state.config.m_diesPerChip
                                 ? m_state.config.m_blocksPerChip / m_state.config.m_diesPerChip
                                 : m_state.config.m_blocksPerChip;
  const int units = std::min(m_state.config.m_chipCount >> m_state.multiDie.m_planeMode, CFlashEngine::kDieTables);
  DWORD running = 0;
  for (int u = 0; u < units; ++u) {
    CFlashEngine::FillWordsFF(m_state.buffers.m_sub[4], kImageBytes / 2);
    CFlashEngine::FillWordsZero(m_state.buffers.m_sub[4], 1);
    m_state.multiDie.m_unitEntries[u] = 0;
    std::fill(std::begin(m_state.multiDie.m_planeBad[u]), std::end(m_state.multiDie.m_planeBad[u]), WORD{0});
    if (!scan) {
      // Word 0 of an old table is its entry count and the entries start at word 1; only the
      // counters are rebuilt here, the table itself stays as it is.
      const WORD n = TableValue(u, 0);
      m_state.multiDie.m_unitEntries[u] = n;
      m_state.trailer.m_dieBad[u][0] = n;
      for (DWORD i = 1; i <= n && i < CFlashEngine::kDieTableSize / 2; ++i)
        ++m_state.multiDie.m_planeBad[u][TableValue(u, i) % P & 3];
    } else if (patch == 'A') {
      ScanUnitByPatchA(u, P, blocksPerDie, running);
    } else if (patch == 'B') {
      ScanUnitByPatchB(u, blocksPerDie, running);
    } else {
      ScanUnitBlockByBlock(u, P, blocksPerDie, running);
    }
    // Reaching the reserve ends the run for all units, before this unit's last page and entry
    // count are stored.
    if (UnitOverReserve(u, P)) {
      m_state.multiDie.m_resultCode = static_cast<BYTE>(32 + u);
      return leave(0);
    }
    if (scan) {
      const DWORD pageValues = DWORD(1024) << m_state.multiDie.m_planeMode;
      // If the last entry filled its page, RecordBad has already stored it and reset the image;
      // storing again would overwrite that page with FF. The count is written afterwards because
      // storing page 0 replaces word 0.
      if ((m_state.multiDie.m_unitEntries[u] & (pageValues - 1)) != pageValues - 1) StoreTablePage(u);
      SetTableValue(u, 0, m_state.multiDie.m_unitEntries[u]);
    }
  }
  return leave(1);
}

// Patch A leaves the pattern cells of four blocks (two in plane mode) per memory read.
void CDieDefectTables::ScanUnitByPatchA(int u, DWORD P, DWORD blocksPerDie, DWORD& running) {
  // Starts at -1 because block 0 already counts as a die boundary and raises it to 0.
  int die = -1;
  const DWORD G = 4 >> m_state.multiDie.m_planeMode;
  BYTE mem[512];
  for (DWORD b = 0; b < m_state.config.m_blocksPerChip; b += G) {
    if (blocksPerDie && b % blocksPerDie == 0) ++die;
    m_engine.ReadMemory(static_cast<WORD>(b + DWORD(u) * m_state.config.m_blocksPerChip), mem, 512, false);
    for (DWORD i = 0; i < G; ++i) {
      for (DWORD p = 0; p < P; ++p, ++running) {
        bool bad = false;
        // Each page has six cells. Outside plane mode, with 64 pages per block and P = 1, cell 3
        // of page 2 in block 1 is at (64 + 2) * 6 + 3 = 399.
        for (DWORD j = 0; j < m_state.geometry.m_pagesPerBlock / P && !bad; ++j) {
          for (DWORD k = 0; k < 6 && !bad; ++k) {
            const BYTE want = static_cast<BYTE>(~m_state.multiDie.m_testPattern[k]);
            // A memory read returns 512 bytes; positions beyond them are not judged.
            auto differs = [&](DWORD at) { return at < sizeof mem && mem[at] != want; };
            if (m_state.multiDie.m_planeMode)
              bad = differs(((i * m_state.geometry.m_pagesPerBlock + j * P + p) * 6 + k) * 2) ||
                    differs(((i * 16 + j * 4 + p) * 6 + k) * 2 + 1);
            else
              bad = differs((i * m_state.geometry.m_pagesPerBlock + j * P + p) * 6 + k);
          }
        }
        if (bad) RecordBad(u, die, int(p), running);
      }
    }
  }
}

// Patch B leaves three mark words of each of 32 blocks per memory read.
void CDieDefectTables::ScanUnitByPatchB(int u, DWORD blocksPerDie, DWORD& running) {
  int die = -1;
  BYTE mem[512];
  for (DWORD b = 0; b < m_state.config.m_blocksPerChip; b += 32) {
    m_engine.ReadMemory(static_cast<WORD>(b + DWORD(u) * m_state.config.m_blocksPerChip), mem, 512, false);
    for (DWORD l = 0; l < 32 && b + l < m_state.config.m_blocksPerChip; ++l, ++running) {
      if (blocksPerDie && (b + l) % blocksPerDie == 0) ++die;
      bool bad = false;
      for (DWORD c = 0; c < 3 && !bad; ++c) {
        // Each block takes 3 marks of 4 bytes, so 32 blocks fill 384 of the 512 bytes. A nonzero
        // byte marks the block bad; outside plane mode only bytes 0 and 2 of a mark count.
        const BYTE* q = mem + (l * 3 + c) * 4;
        bad = m_state.multiDie.m_planeMode ? (q[0] | q[1] | q[2] | q[3]) != 0 : (q[0] | q[2]) != 0;
      }
      // This patch gives one verdict per block, so running advances once per block and the entry
      // is booked under plane 0.
      if (bad) RecordBad(u, die, 0, running);
    }
  }
}

// Without a patch every plane-block is judged by its own page reads.
void CDieDefectTables::ScanUnitBlockByBlock(int u, DWORD P, DWORD blocksPerDie, DWORD& running) {
  int die = -1;
  for (DWORD b = 0; b < m_state.config.m_blocksPerChip; ++b) {
    if (blocksPerDie && b % blocksPerDie == 0) ++die;
    for (DWORD p = 0; p < P; ++p, ++running) {
      const bool good = m_state.config.m_multiLevel ? ScanBlockMarksAlt(running) : ScanBlockMarks(running);
      if (!good) RecordBad(u, die, int(p), running);
    }
  }
}

// The unit has as many bad blocks as its reserve (per plane, or per die on several dies) or more.
bool CDieDefectTables::UnitOverReserve(int u, DWORD P) const {
  const WORD reserve = m_state.config.m_reservedWord;
  bool over = false;
  // The limit doubles in plane mode. A reserve of 40 there allows fewer than 80 bad blocks per
  // plane on a single die; with two dies it is 40 / 2 = 20, doubled to 40 per die.
  if (m_state.config.m_diesPerChip <= 1) {
    for (DWORD p = 0; p < P && p < 4; ++p)
      over |= m_state.multiDie.m_planeBad[u][p] >= (DWORD(reserve) << m_state.multiDie.m_planeMode);
  } else {
    for (int d = 0; d < 4; ++d)
      over |= m_state.trailer.m_dieBad[u][d] >=
              (DWORD(reserve / m_state.config.m_diesPerChip) << m_state.multiDie.m_planeMode);
  }
  return over;
}

// Hands out the next free spare plane-block of a plane, working from the top of the die's highest
// zone downwards. The result is a plane-block number relative to the unit. Returns 0 after
// UnitFailed when the arguments are out of range or the die has no spare left.
int CDieDefectTables::AllocateSpare(int unit, int die, int plane, DWORD& result) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  if (unit < 0 || unit >= CFlashEngine::kDieTables || plane < 0 || plane >= 4 || m_state.config.m_zonesPerDie == 0) {
    UnitFailed(unit);
    return 0;
  }
  const int zpd = m_state.config.m_zonesPerDie;
  // A zone's last plane-block of a plane; a chip of fewer than 1024 blocks ends at its last block.
  auto topOf = [&](int zone, DWORD q) {
    const DWORD last = std::min<DWORD>(DWORD(zone) * kZoneBlocks + kZoneBlocks - 1,
                                       m_state.config.m_blocksPerChip ? m_state.config.m_blocksPerChip - 1u : 0u);
    return last * P + q;
  };
  // Cursors persist between calls so that no block is handed out twice; they are rebuilt only when
  // the unit changes, starting in the zone of the die passed then.
  if (unit != m_state.multiDie.m_allocUnit) {
    for (DWORD q = 0; q < P && q < 4; ++q) {
      m_state.multiDie.m_allocPos[q] = m_state.multiDie.m_unitEntries[unit];
      m_state.multiDie.m_allocZone[q] = zpd * die + zpd - 1;
      m_state.multiDie.m_allocCursor[q] = topOf(m_state.multiDie.m_allocZone[q], q);
    }
    m_state.multiDie.m_allocUnit = unit;
  }
  DWORD& cursor = m_state.multiDie.m_allocCursor[plane];
  DWORD& pos = m_state.multiDie.m_allocPos[plane];
  int& zone = m_state.multiDie.m_allocZone[plane];
  for (;;) {
    const DWORD zoneNumber = DWORD(zpd) * m_state.config.m_diesPerChip * unit + zone;
    const DWORD data = zoneNumber + 1 == m_state.config.m_zoneCount ? m_state.zoneTables.m_mappedLastZone
                                                                    : m_state.zoneTables.m_mappedPerZone;
    // Only blocks above the zone's mapped data are spares. With 1000 mapped blocks in zone 0, the
    // cursor runs from block 1023 down to block 1000.
    while (cursor / P >= DWORD(zone) * kZoneBlocks + data) {
      // Moves pos down to the nearest bad entry of this plane not above the cursor. With entries
      // 3, 9, 12, P = 2 and plane 1, cursor 11 stops at 9 and is free, cursor 9 matches and is
      // skipped, and cursor 7 moves on to 3.
      auto value = [&](DWORD i) { return DWORD(TableValue(unit, i)); };
      while (pos >= 1 && (value(pos) > cursor || (value(pos) & (P - 1)) != DWORD(plane))) --pos;
      // The spare and reserve lists hold block numbers counted across units, so the unit's base is
      // added and the plane dropped before comparing.
      const WORD candidate = static_cast<WORD>((DWORD(unit) << m_state.config.m_blockShift) + cursor / P);
      bool skip = zoneNumber < CFlashEngine::kZoneLists &&
                  (candidate == m_state.multiDie.m_spareListD[zoneNumber] ||
                   (m_state.config.m_multiLevel && candidate == m_state.tables.m_spareListC[zoneNumber]));
      if (zoneNumber + 1 == m_state.config.m_zoneCount)
        for (int r = 0; r < m_state.multiDie.m_extraReserve + 3; ++r)
          skip |= candidate == m_state.multiDie.m_reserveList[r];
      const bool free = !skip && (pos < 1 || value(pos) < cursor);
      const DWORD here = cursor;
      // Block 0 of the unit ends the loop here, since subtracting P would wrap the unsigned
      // cursor.
      if (cursor < P) break;
      // The cursor moves before the return, so the next call starts below the block just given
      // out.
      cursor -= P;
      if (free) {
        result = here;
        return 1;
      }
    }
    // The die owns zones zpd * die up to zpd * die + zpd - 1; the search must not run into the die
    // below.
    if (zone - 1 < zpd * die) {
      UnitFailed(unit);
      return 0;
    }
    --zone;
    // pos stays valid across the jump, because the cursor only ever moves down within a unit.
    cursor = topOf(zone, DWORD(plane));
  }
}
