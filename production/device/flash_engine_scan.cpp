// The multi-die format's defect scan (by the controller's scan patches or block by block) and the
// spare allocator over the die tables it leaves.
#include <algorithm>
#include <cstring>

#include "production/device/flash_engine.h"

namespace {
constexpr DWORD kZoneBlocks = 1024;
constexpr DWORD kImageBytes = 4096;  // the scan's page image: sub-buffers 4 to 11
}  // namespace

void CFlashEngine::StoreTablePage(int unit) {
  const DWORD entries = m_unitEntries[unit];
  const DWORD page = (entries >> 8) >> m_sectorShift;
  const DWORD pageBytes = DWORD(m_sectorsPerPage) * 512;
  m_spare[5] = page == 0 ? 5 : 6;
  if (pageBytes > kImageBytes || (page + 1) * pageBytes > kDieTableSize) return;
  std::memcpy(m_dieTables[unit] + page * pageBytes, m_sub[4], pageBytes);
}

void CFlashEngine::RecordBad(int unit, int die, int plane, DWORD running) {
  const DWORD P = m_planes ? m_planes : 1;
  ++m_planeBad[unit][plane & 3];
  ++m_unitEntries[unit];
  ++m_dieBad[unit][std::clamp(die, 0, 3)];
  const DWORD pageValues = DWORD(1024) << m_planeMode;
  const DWORD position = m_unitEntries[unit] & (pageValues - 1);
  const WORD value = static_cast<WORD>(running - (DWORD(unit) << m_blockShift) * P);
  std::memcpy(m_sub[4] + position * 2, &value, 2);
  if (position == pageValues - 1) {
    StoreTablePage(unit);
    FillWordsFF(m_sub[4], kImageBytes / 2);
  }
}

bool CFlashEngine::MarkWordsClear(WORD block, const BYTE* pages, int count) {
  const bool two = TwoPlane();
  m_modeBits |= kModeTableTransfer;
  m_data = m_spareReadPtr;
  SetSpareMode(false);
  m_wordCount = 1;
  m_sectorCount = 1;
  m_block = block;
  bool good = true;
  for (int i = 0; i < count && good; ++i) {
    m_page = pages[i];
    for (int at = 0; at < 2 && good; ++at) {
      m_sectorInPage = at == 0 ? 0 : (two ? 7 : 3);
      m_column = at == 0 ? 0 : (two ? 442 : 482);
      std::memset(m_spareRead, 0, sizeof m_spareRead);
      ReadPages(false);
      good = two ? (m_spareRead[0] | m_spareRead[1]) == 0 : m_spareRead[0] == 0;
    }
  }
  EndTransferEx(true);
  m_column = 0;
  return good;
}

bool CFlashEngine::ScanBlockMarks(DWORD running) {
  const DWORD P = m_planes ? m_planes : 1;
  const BYTE pages[3] = {0, 1, static_cast<BYTE>(m_pagesPerBlock ? m_pagesPerBlock - 1 : 0)};
  return MarkWordsClear(static_cast<WORD>(running / P), pages, 3);
}

bool CFlashEngine::ScanBlockMarksAlt(DWORD running) {
  const DWORD P = m_planes ? m_planes : 1;
  const bool two = TwoPlane();
  const BYTE savedFlags = m_flashFlags & 0x03;
  const BYTE savedMode = m_modeBits & kModeSpareRecord;
  m_flashFlags &= static_cast<BYTE>(~0x03);
  m_modeBits &= static_cast<BYTE>(~kModeSpareRecord);
  m_data = m_sub[2];
  m_wordCount = two ? 6 : 3;
  m_column = two ? 506 : 514;
  m_sectorInPage = two ? 7 : 3;
  m_sectorCount = 1;
  m_block = static_cast<WORD>(running / P);
  bool good = true;
  DWORD page = running & (P - 1);
  for (DWORD i = 0; i < m_pagesPerBlock / P && good; ++i, page += P) {
    m_page = static_cast<BYTE>(page);
    std::memset(m_sub[2], 0, 12);
    ReadPages(false);
    for (int k = 0; k < 6 && good; ++k) {
      const BYTE want = static_cast<BYTE>(~m_testPattern[k]);
      good = two ? m_sub[2][2 * k] == want && m_sub[2][2 * k + 1] == want : m_sub[2][k] == want;
    }
  }
  m_wordCount = kWholeSectors;
  m_column = 0;
  m_flashFlags |= savedFlags;
  m_modeBits |= savedMode;
  return good;
}

int CFlashEngine::ScanDefects() {
  std::memset(m_dieBad, 0, sizeof m_dieBad);
  const bool scan = !m_haveOldTables;
  if (scan) LoadScanPatch();
  const char patch = scan ? m_scanPatch : 0;
  auto leave = [&](int result) {
    if (patch) RemoveScanPatch();
    return result;
  };
  ClearBlockInfo();
  m_spare[0] = 0x03;
  m_spare[1] = 0xFB;
  m_spare[3] = 0;
  const DWORD P = m_planes ? m_planes : 1;
  const DWORD blocksPerDie = m_diesPerChip ? m_blocksPerChip / m_diesPerChip : m_blocksPerChip;
  const int units = std::min(m_chipCount >> m_planeMode, kDieTables);
  DWORD running = 0;
  for (int u = 0; u < units; ++u) {
    int die = -1;
    const DWORD first = DWORD(u) << m_blockShift;
    FillWordsFF(m_sub[4], kImageBytes / 2);
    FillWordsZero(m_sub[4], 1);
    m_unitEntries[u] = 0;
    std::fill(std::begin(m_planeBad[u]), std::end(m_planeBad[u]), WORD{0});
    if (!scan) {
      const WORD n = TableValue(u, 0);
      m_unitEntries[u] = n;
      m_dieBad[u][0] = n;
      for (DWORD i = 1; i <= n && i < kDieTableSize / 2; ++i) ++m_planeBad[u][TableValue(u, i) % P & 3];
    } else if (patch == 'A') {
      const DWORD G = 4 >> m_planeMode;
      BYTE mem[512];
      for (DWORD b = 0; b < m_blocksPerChip; b += G) {
        if (blocksPerDie && b % blocksPerDie == 0) ++die;
        ReadMemory(static_cast<WORD>(b + DWORD(u) * m_blocksPerChip), mem, 512, false);
        for (DWORD i = 0; i < G; ++i) {
          for (DWORD p = 0; p < P; ++p, ++running) {
            bool bad = false;
            for (DWORD j = 0; j < m_pagesPerBlock / P && !bad; ++j) {
              for (DWORD k = 0; k < 6 && !bad; ++k) {
                const BYTE want = static_cast<BYTE>(~m_testPattern[k]);
                // A memory read returns 512 bytes; positions beyond them are not judged.
                auto differs = [&](DWORD at) { return at < sizeof mem && mem[at] != want; };
                if (m_planeMode)
                  bad = differs(((i * m_pagesPerBlock + j * P + p) * 6 + k) * 2) ||
                        differs(((i * 16 + j * 4 + p) * 6 + k) * 2 + 1);
                else
                  bad = differs((i * m_pagesPerBlock + j * P + p) * 6 + k);
              }
            }
            if (bad) RecordBad(u, die, int(p), running);
          }
        }
      }
    } else if (patch == 'B') {
      BYTE mem[512];
      for (DWORD b = 0; b < m_blocksPerChip; b += 32) {
        ReadMemory(static_cast<WORD>(b + DWORD(u) * m_blocksPerChip), mem, 512, false);
        for (DWORD l = 0; l < 32 && b + l < m_blocksPerChip; ++l, ++running) {
          if (blocksPerDie && (b + l) % blocksPerDie == 0) ++die;
          bool bad = false;
          for (DWORD c = 0; c < 3 && !bad; ++c) {
            const BYTE* q = mem + (l * 3 + c) * 4;
            bad = m_planeMode ? (q[0] | q[1] | q[2] | q[3]) != 0 : (q[0] | q[2]) != 0;
          }
          if (bad) RecordBad(u, die, 0, running);
        }
      }
    } else {
      for (DWORD b = 0; b < m_blocksPerChip; ++b) {
        if (blocksPerDie && b % blocksPerDie == 0) ++die;
        for (DWORD p = 0; p < P; ++p, ++running) {
          const bool good = m_multiLevel ? ScanBlockMarksAlt(running) : ScanBlockMarks(running);
          if (!good) RecordBad(u, die, int(p), running);
        }
      }
    }
    (void)first;
    // Reserve check.
    const WORD reserve = m_reservedWord;
    bool over = false;
    if (m_diesPerChip <= 1) {
      for (DWORD p = 0; p < P && p < 4; ++p) over |= m_planeBad[u][p] >= (DWORD(reserve) << m_planeMode);
    } else {
      for (int d = 0; d < 4; ++d) over |= m_dieBad[u][d] >= (DWORD(reserve / m_diesPerChip) << m_planeMode);
    }
    if (over) {
      m_resultCode = static_cast<BYTE>(32 + u);
      return leave(0);
    }
    if (scan) {
      const DWORD pageValues = DWORD(1024) << m_planeMode;
      if ((m_unitEntries[u] & (pageValues - 1)) != pageValues - 1) StoreTablePage(u);
      SetTableValue(u, 0, m_unitEntries[u]);
    }
  }
  return leave(1);
}

int CFlashEngine::AllocateSpare(int unit, int die, int plane, DWORD& result) {
  const DWORD P = m_planes ? m_planes : 1;
  if (unit < 0 || unit >= kDieTables || plane < 0 || plane >= 4 || m_zonesPerDie == 0) {
    UnitFailed(unit);
    return 0;
  }
  const int zpd = m_zonesPerDie;
  // A zone's last plane-block of a plane; a chip of fewer than 1024 blocks ends at its last block.
  auto topOf = [&](int zone, DWORD q) {
    const DWORD last = std::min<DWORD>(DWORD(zone) * kZoneBlocks + kZoneBlocks - 1,
                                       m_blocksPerChip ? m_blocksPerChip - 1u : 0u);
    return last * P + q;
  };
  if (unit != m_allocUnit) {
    for (DWORD q = 0; q < P && q < 4; ++q) {
      m_allocPos[q] = m_unitEntries[unit];
      m_allocZone[q] = zpd * die + zpd - 1;
      m_allocCursor[q] = topOf(m_allocZone[q], q);
    }
    m_allocUnit = unit;
  }
  DWORD& cursor = m_allocCursor[plane];
  DWORD& pos = m_allocPos[plane];
  int& zone = m_allocZone[plane];
  for (;;) {
    const DWORD zoneNumber = DWORD(zpd) * m_diesPerChip * unit + zone;
    const DWORD data = zoneNumber + 1 == m_zoneCount ? m_mappedLastZone : m_mappedPerZone;
    while (cursor / P >= DWORD(zone) * kZoneBlocks + data) {
      auto value = [&](DWORD i) { return DWORD(TableValue(unit, i)); };
      while (pos >= 1 && (value(pos) > cursor || (value(pos) & (P - 1)) != DWORD(plane))) --pos;
      const WORD candidate = static_cast<WORD>((DWORD(unit) << m_blockShift) + cursor / P);
      bool skip = zoneNumber < kZoneLists && (candidate == m_spareListD[zoneNumber] ||
                                              (m_multiLevel && candidate == m_spareListC[zoneNumber]));
      if (zoneNumber + 1 == m_zoneCount)
        for (int r = 0; r < m_extraReserve + 3; ++r) skip |= candidate == m_reserveList[r];
      const bool free = !skip && (pos < 1 || value(pos) < cursor);
      const DWORD here = cursor;
      if (cursor < P) break;
      cursor -= P;
      if (free) {
        result = here;
        return 1;
      }
    }
    if (zone - 1 < zpd * die) {
      UnitFailed(unit);
      return 0;
    }
    --zone;
    cursor = topOf(zone, DWORD(plane));
  }
}
