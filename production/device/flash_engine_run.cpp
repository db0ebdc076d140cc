// The multi-die format run: clears a previous format, scans the defects, picks the table, spare and
// reserve blocks, maps every zone and writes its tables, the defect tables and the system page.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "platform/win/threads.h"
#include "production/device/flash_engine.h"

namespace {

constexpr DWORD kZoneBlocks = 1024;
constexpr BYTE kCodeLayout = 17;
constexpr BYTE kCodeWrongChips = 2;
constexpr BYTE kCodeFlashId = 3;
constexpr BYTE kCodeParams = 4;
constexpr BYTE kCodeClear = 6;
constexpr BYTE kCodeTableWrite = 7;
constexpr BYTE kCodeDieTableWrite = 10;
constexpr DWORD kMultiLevelSettleMs = 7000;

}  // namespace

DWORD CFlashEngine::ZoneOf(int unit, int die, int zone) const {
  return (DWORD(unit) * m_diesPerChip + DWORD(die)) * m_zonesPerDie + DWORD(zone);
}

void CFlashEngine::WritePatternPages(WORD block, BYTE firstPage, BYTE step) {
  const bool two = TwoPlane();
  BYTE pattern[12];
  for (int k = 0; k < 12; ++k) pattern[k] = two ? m_testPattern[(k / 2) % 3] : m_testPattern[k % 6];
  const BYTE flags = m_flashFlags;
  m_flashFlags &= static_cast<BYTE>(~0x03);
  m_block = block;
  m_data = pattern;
  m_wordCount = two ? 6 : 3;
  m_column = two ? 506 : 514;
  m_sectorInPage = two ? 7 : 3;
  m_sectorCount = 1;
  for (DWORD page = firstPage; page < m_pagesPerBlock; page += step ? step : 1) {
    m_page = static_cast<BYTE>(page);
    WritePages(false);
  }
  m_wordCount = kWholeSectors;
  m_column = 0;
  m_data = nullptr;
  m_flashFlags = flags;
}

int CFlashEngine::EraseBlocksOfList(const WORD* perPlane, bool perPlaneFlag) {
  const DWORD P = m_planes ? m_planes : 1;
  if (!m_multiLevel || perPlaneFlag) {
    for (DWORD p = 0; p < P && p < 4; ++p) {
      m_block = perPlane[p];
      m_page = static_cast<BYTE>(p);
      ErasePlaneBlock();
    }
  } else {
    m_block = perPlane[0];
    EraseBlock();
  }
  return 1;
}

int CFlashEngine::EraseOldFormat(int mode, bool skipPattern) {
  const BYTE pm = (m_flashFlags & 0x24) == 0x04 ? 1 : 0;
  const int units = std::min(m_chipCount >> pm, kDieTables);
  if (units == 0 || m_diesPerChip == 0) return 0;
  const DWORD P = m_planes ? m_planes : 1;
  const DWORD blocksAll = DWORD(m_chipCount) << (m_blockShift - pm);
  const DWORD zones = std::max<DWORD>(1, blocksAll >> 10);
  const DWORD zpd = std::max<DWORD>(1, zones / m_diesPerChip / DWORD(units));
  m_sectorsPerPage = pm ? 8 : 4;
  const BYTE savedMode = m_modeBits;
  m_modeBits = 0x1A;
  WORD tableBlocks[kDieTables];
  std::fill(std::begin(tableBlocks), std::end(tableBlocks), WORD{0xFFFF});
  const bool small = m_pagesPerBlock < 16;
  auto readListSector = [&](WORD table, DWORD sectorIndex) {
    m_block = table;
    m_page = static_cast<BYTE>((sectorIndex >> m_sectorShift) + (small ? 0 : 7));
    m_sectorInPage = static_cast<BYTE>(sectorIndex % m_sectorsPerPage);
    m_sectorCount = 1;
    m_wordCount = kWholeSectors;
    m_data = m_sub[2];
    ReadPages(true);
  };
  for (int u = 0; u < units; ++u) {
    const DWORD first = DWORD(u) << m_blockShift;
    WORD table = 0xFFFF;
    if (mode == 0) {
      ReadDieInfo(static_cast<BYTE>(DWORD(u) * zpd * m_diesPerChip));
      table = small ? m_dieTableBlock1 : m_dieTableBlock2;
      readListSector(table, 0);
      tableBlocks[u] = table;
    }
    if (m_multiLevel) {
      for (DWORD b = 0; b < m_blocksPerChip; ++b) {
        if (mode == 0 && first + b == table) continue;
        m_block = static_cast<WORD>(first + b);
        EraseBlock();
      }
    }
    DWORD pos = 1;
    auto listValue = [&]() -> WORD {
      if (mode == 1) return pos < kDieTableSize / 2 ? TableValue(u, pos) : 0xFFFF;
      WORD v;
      std::memcpy(&v, m_sub[2] + (pos & 0xFF) * 2, 2);
      return v;
    };
    for (DWORD k = 0; k < DWORD(m_blocksPerChip) * P; ++k) {
      if (mode != 2 && k == listValue()) {
        ++pos;
        if (mode == 0 && (pos & 0xFF) == 0) readListSector(table, pos >> 8);
        continue;
      }
      const WORD block = static_cast<WORD>(first + k / P);
      if (mode == 0 && block == table) continue;
      if (!m_multiLevel) {
        m_block = block;
        m_page = static_cast<BYTE>(k % P);
        ErasePlaneBlock();
      } else if (!skipPattern) {
        m_modeBits = 0x14;
        WritePatternPages(block, static_cast<BYTE>(k % P), static_cast<BYTE>(P));
        m_modeBits = 0x1A;
      }
    }
  }
  if (mode == 0) {
    for (int u = 0; u < units; ++u) {
      m_block = tableBlocks[u];
      m_page = 0;
      if (!m_multiLevel) {
        ErasePlaneBlock();
      } else {
        EraseBlock();
        if (!skipPattern) WritePatternPages(tableBlocks[u], 0, 1);
      }
    }
  }
  m_wordCount = kWholeSectors;
  m_column = 0;
  m_data = nullptr;
  m_modeBits = savedMode;
  m_tableWritten = 0;
  return 1;
}

void CFlashEngine::ReadOldDieTables() {
  m_zonesPerDie = static_cast<BYTE>(m_diesPerChip ? (m_blocksPerChip / m_diesPerChip) >> 10 : 0);
  m_modeBits = 0x1A;
  const DWORD pageBytes = DWORD(m_sectorsPerPage) * 512;
  const bool small = m_pagesPerBlock < 16;
  const int units = std::min(m_chipCount >> m_planeMode, kDieTables);
  for (int u = 0; u < units && pageBytes <= kTransferBufferSize; ++u) {
    ReadDieInfo(static_cast<BYTE>(DWORD(m_zonesPerDie) * m_diesPerChip * u));
    m_block = small ? m_dieTableBlock1 : m_dieTableBlock2;
    auto readPage = [&](DWORD flashPage, DWORD tablePage) {
      if ((tablePage + 1) * pageBytes > kDieTableSize) return;
      m_page = static_cast<BYTE>(flashPage);
      m_sectorInPage = 0;
      m_sectorCount = m_sectorsPerPage;
      m_wordCount = kWholeSectors;
      m_data = m_dieTables[u] + tablePage * pageBytes;
      std::memset(m_data, 0xFF, pageBytes);
      ReadPages(true);
    };
    readPage(small ? 0 : 7, 0);
    const DWORD n = TableValue(u, 0);
    for (DWORD k = 1; k <= n >> 10; ++k) readPage(k + 7, k);
  }
  m_data = nullptr;
}

int CFlashEngine::WriteZoneTablePage(DWORD zone, BYTE page, BYTE type, bool swap) {
  if (zone >= kZoneLists) {
    m_resultCode = kCodeTableWrite;
    return 0;
  }
  m_modeBits = 0x1A;
  m_data = m_sub[4];
  ClearBlockInfo();
  m_spare[0] = 0x1A;
  m_spare[1] = 0x00;
  m_spare[3] = 0x00;
  m_spare[5] = type;
  if (TwoPlane()) m_spare[2] = m_spare[6] = m_spare[12] = 0;
  m_sectorCount = m_sectorsPerPage;
  m_block = m_tableListA[zone];
  m_page = page;
  m_sectorInPage = 0;
  if (m_largeBlock) {
    const WORD count = m_sectorCount;
    m_modeBits &= static_cast<BYTE>(~kModeSpareRecord);
    m_data = PageScratch();
    m_sectorCount = 1;
    ReadPages(false);
    m_sectorCount = count;
    m_data = m_sub[4];
    m_modeBits |= kModeSpareRecord;
  }
  if (!WritePages(swap)) {
    m_resultCode = kCodeTableWrite;
    return 0;
  }
  return 1;
}

int CFlashEngine::BuildMapping() {
  const DWORD P = m_planes ? m_planes : 1;
  const DWORD mapBytes = 2048;
  FillWordsFF(m_sub[4], mapBytes / 2);
  const int units = std::min(m_chipCount >> m_planeMode, kDieTables);
  WORD maxBad = 0;
  for (int u = 0; u < units; ++u)
    for (int i = 0; i < 4; ++i) maxBad = std::max(maxBad, m_diesPerChip == 1 ? m_planeBad[u][i] : m_dieBad[u][i]);
  const int zpd = m_zonesPerDie ? m_zonesPerDie : 1;
  const int c = std::min<int>(m_blocksPerChip, 1024);
  int ordinary = c - 2 - (maxBad + zpd - 1) / zpd - m_extraReserve - (m_pagesPerBlock < 8 ? m_extraReserve + 1 : 0);
  int last = ordinary - 3;
  if (m_pagesPerBlock < 16) {
    --ordinary;
    last = ordinary - 3 - m_extraReserve;
  }
  m_mappedPerZone = static_cast<WORD>(std::max(ordinary, 0));
  m_mappedLastZone = static_cast<WORD>(std::max(last, 0));
  for (int u = 0; u < units; ++u) {
    m_readerUnit = -1;
    const DWORD n = m_unitEntries[u];
    DWORD index = 1;
    WORD next = n ? ReadDefectEntry(u) : 0xFFFF;
    auto advance = [&] {
      ++index;
      next = index <= n ? ReadDefectEntry(u) : 0xFFFF;
    };
    for (int d = 0; d < m_diesPerChip; ++d) {
      ResetAllocator();
      for (int z = 0; z < zpd; ++z) {
        const DWORD zone = ZoneOf(u, d, z);
        const DWORD count = zone + 1 == m_zoneCount ? m_mappedLastZone : m_mappedPerZone;
        const DWORD base = zone << 10;
        const DWORD zoneInUnit = DWORD(zpd) * d + z;
        while (next != 0xFFFF && next / P < zoneInUnit * kZoneBlocks) advance();
        for (DWORD l = 0; l < count; ++l) {
          for (DWORD p = 0; p < P && p < 4; ++p) {
            const DWORD position = (l + zoneInUnit * kZoneBlocks) * P + p;
            WORD value;
            if (position < next) {
              value = static_cast<WORD>(base + l);
            } else {
              DWORD spare = 0;
              if (!AllocateSpare(u, d, int(p), spare)) return 0;
              value = static_cast<WORD>(spare / P + (DWORD(u) << m_blockShift));
              advance();
            }
            std::memcpy(m_sub[4] + ((l & 0xFF) * 4 + p) * 2, &value, 2);
          }
          if ((l & 0xFF) == 0xFF || l + 1 == count) {
            const BYTE page = static_cast<BYTE>(l >> 8);
            if (!WriteZoneTablePage(zone, page, page == 0 ? 0 : 1, true)) return 0;
            FillWordsFF(m_sub[4], mapBytes / 2);
          }
        }
      }
    }
  }
  return 1;
}

int CFlashEngine::WriteDefectPages() {
  const DWORD P = m_planes ? m_planes : 1;
  const int units = std::min(m_chipCount >> m_planeMode, kDieTables);
  const DWORD pageValues = DWORD(m_sectorsPerPage) * 256;
  const DWORD zonesPerUnit = DWORD(m_zonesPerDie) * m_diesPerChip;
  for (int u = 0; u < units; ++u) {
    DWORD idx = 1;
    DWORD carried = 0xFFFFFFFF;
    DWORD prev = 0xFFFFFFFF;
    const DWORD n = m_unitEntries[u];
    for (DWORD zi = 0; zi < zonesPerUnit; ++zi) {
      const DWORD end = (zi + 1) * kZoneBlocks;
      FillWordsFF(m_sub[4], pageValues);
      DWORD count = 0;
      auto append = [&](DWORD block) {
        if (count + 1 < pageValues) {
          const WORD v = static_cast<WORD>(block & 0x3FF);
          std::memcpy(m_sub[4] + (count + 1) * 2, &v, 2);
          ++count;
        }
        prev = block;
      };
      if (carried != 0xFFFFFFFF && carried < end) {
        append(carried);
        carried = 0xFFFFFFFF;
      }
      while (carried == 0xFFFFFFFF && idx <= n && idx < kDieTableSize / 2) {
        const DWORD block = TableValue(u, idx) / P;
        ++idx;
        if (block == prev) continue;
        if (block >= end) {
          carried = block;
          break;
        }
        append(block);
      }
      const WORD c = static_cast<WORD>(count);
      std::memcpy(m_sub[4], &c, 2);
      if (!WriteZoneTablePage(DWORD(u) * zonesPerUnit + zi, 4, 2, true)) return 0;
    }
  }
  return 1;
}

int CFlashEngine::WriteEmptyTablePages() {
  for (DWORD z = 0; z < m_zoneCount; ++z) {
    FillWordsZero(m_sub[4], DWORD(m_sectorsPerPage) * 256);
    if (!WriteZoneTablePage(z, 5, 3, false)) return 0;
  }
  return 1;
}

void CFlashEngine::BuildSystemPage(BYTE* s) {
  const BYTE* p = m_sub[0];
  std::memset(s, 0, 512);
  s[0] = m_pagesPerBlock;
  qv::PutBe16(s + 3, m_blocksPerChip);
  s[5] = m_chipCount;
  s[6] = m_flashType;
  s[7] = p[14];
  s[8] = m_diesPerChip;
  qv::PutBe16(s + 11, m_badCounter);
  s[13] = m_flashFlags & 0x20;
  s[14] = m_planes;
  s[16] = m_sectorsPerPage;
  qv::PutBe16(s + 17, m_mappedPerZone);
  s[19] = m_zoneCount;
  s[20] = m_flashFlags & 0x24;
  qv::PutBe16(s + 21, m_mappedLastZone);
  s[23] = m_zonesPerDie;
  qv::PutBe16(s + 28, static_cast<WORD>(m_diesPerChip ? m_blocksPerChip / m_diesPerChip : 0));
  qv::PutBe16(s + 32, m_logicalPerZone);
  qv::PutBe16(s + 34, m_logicalLastZone);
  qv::PutBe32(s + 36, m_totalLogical);
  s[48] = m_sectorShift;
  s[49] = m_sectorMask;
  s[50] = p[10];
  s[51] = p[8];
  s[54] = static_cast<BYTE>(p[6] - 1);
  s[55] = 0xFF;
  const DWORD capacity = m_totalLogical << (m_pageShift + m_sectorShift);
  s[73] = static_cast<BYTE>(capacity >> 16);
  s[74] = static_cast<BYTE>(capacity >> 8);
  s[78] = static_cast<BYTE>(capacity);
  s[79] = static_cast<BYTE>(capacity >> 24);
  for (int i = 0; i < 3; ++i) qv::PutBe16(s + 256 + 2 * i, m_reserveList[i]);
  if (m_extraReserve) qv::PutBe16(s + 262, m_reserveList[3]);
  std::memcpy(s + 272, p + 96, 32);
  s[297] = p[17];
  s[298] = p[18];
  s[300] = p[19];
  s[304] = p[128];
  s[305] = p[129];
  s[510] = 0x55;
  s[511] = 0xAA;
}

int CFlashEngine::WriteSystemPages() {
  FillWordsZero(m_sub[4], DWORD(m_sectorsPerPage) * 256);
  BuildSystemPage(m_sub[4]);
  m_modeBits = 0x12;
  m_block = m_reserveList[0];
  m_page = 0;
  m_sectorInPage = 0;
  m_sectorCount = 1;
  // Each list goes through the reserve block: written as words, read back, erased.
  auto passList = [&](BYTE* buffer, const WORD* list, WORD readWords) {
    for (DWORD z = 0; z < kZoneLists; ++z) qv::PutBe16(buffer + 2 * z, z < m_zoneCount ? list[z] : 0);
    if (m_largeBlock) {
      m_data = m_sub[9];
      ReadPages(false);
    }
    m_data = buffer;
    m_wordCount = 32;
    const bool ok = WritePages(false) != 0;
    m_wordCount = readWords;
    m_flashFlags &= static_cast<BYTE>(~0x01);
    m_data = m_sub[9];
    ReadPages(false);
    ErasePlaneBlock();
    m_flashFlags |= 0x01;
    return ok;
  };
  bool ok = passList(m_sub[5], m_tableListA, kWholeSectors) && passList(m_sub[6], m_spareListD, kWholeSectors);
  if (ok && m_multiLevel) {
    ok = passList(m_sub[7], m_spareListC, 80);
    std::memcpy(m_sub[7] + 256, m_sub[7], 256);
    ok = ok && passList(m_sub[7], m_tableListB, 80);
  }
  m_wordCount = kWholeSectors;
  m_modeBits = 0x1A;
  if (!ok) {
    m_resultCode = kCodeTableWrite;
    return 0;
  }
  for (DWORD z = 0; z < m_zoneCount; ++z)
    if (!WriteZoneTablePage(z, 6, 4, false)) return 0;
  return 1;
}

int CFlashEngine::WriteDieTables() {
  const int units = std::min(m_chipCount >> m_planeMode, kDieTables);
  const DWORD pageBytes = DWORD(m_sectorsPerPage) * 512;
  const DWORD zonesPerUnit = DWORD(m_zonesPerDie) * m_diesPerChip;
  const bool small = m_pagesPerBlock < 16;
  for (int u = 0; u < units; ++u) {
    DWORD pages = (((DWORD(m_unitEntries[u]) + 256) >> 8) + m_sectorMask) >> m_sectorShift;
    pages = std::clamp<DWORD>(pages, 1, m_pagesPerBlock);
    if (!small) pages = std::min<DWORD>(pages, m_pagesPerBlock > 7 ? m_pagesPerBlock - 7u : 0u);
    pages = std::min<DWORD>(pages, kDieTableSize / pageBytes);
    for (DWORD zi = 0; zi < zonesPerUnit; ++zi) {
      const DWORD zone = DWORD(u) * zonesPerUnit + zi;
      if (zone >= kZoneLists) break;
      if (small && m_multiLevel) {
        m_block = m_spareListC[zone];
        EraseBlock();
      }
      for (DWORD k = 0; k < pages; ++k) {
        std::memcpy(m_sub[4], m_dieTables[u] + k * pageBytes, pageBytes);
        ClearBlockInfo();
        m_spare[3] = 0;
        m_spare[0] = small ? 0x03 : 0x1A;
        m_spare[1] = small ? 0xFB : 0x00;
        m_spare[5] = k == 0 ? 5 : 6;
        m_block = small ? m_spareListC[zone] : m_tableListA[zone];
        m_page = static_cast<BYTE>(small ? k : k + 7);
        m_sectorInPage = 0;
        m_sectorCount = m_sectorsPerPage;
        m_wordCount = kWholeSectors;
        m_modeBits = 0x1A;
        if (m_largeBlock) {
          m_modeBits &= static_cast<BYTE>(~kModeSpareRecord);
          m_data = PageScratch();
          m_sectorCount = 1;
          ReadPages(false);
          m_sectorCount = m_sectorsPerPage;
          m_modeBits |= kModeSpareRecord;
        }
        m_data = m_sub[4];
        if (!WritePages(true)) {
          m_resultCode = kCodeDieTableWrite;
          return 0;
        }
      }
    }
  }
  return 1;
}

void CFlashEngine::ReadMapEntry(DWORD zone, DWORD logical, WORD* perPlane) {
  const DWORD P = m_planes ? m_planes : 1;
  const BYTE mode = m_modeBits;
  m_modeBits = 0x12;
  m_block = zone < kZoneLists ? m_tableListA[zone] : 0;
  const DWORD s = (logical * 4) >> 8;
  m_page = static_cast<BYTE>(s >> 2);
  m_sectorInPage = static_cast<BYTE>(s & 3);
  m_sectorCount = 1;
  m_wordCount = kWholeSectors;
  m_data = m_sub[8];
  ReadPages(true);
  for (DWORD p = 0; p < 4; ++p) {
    WORD v = 0xFFFF;
    if (p < P) std::memcpy(&v, m_sub[8] + (((logical * 4) & 0xFF) + p) * 2, 2);
    perPlane[p] = v;
  }
  m_modeBits = mode;
}

void CFlashEngine::MarkDataBlocks() {
  const DWORD P = m_planes ? m_planes : 1;
  for (DWORD z = 0; z < m_zoneCount && z < kZoneLists; ++z) {
    m_modeBits = 0x1A;
    m_block = m_tableListA[z];
    m_page = 4;
    m_sectorInPage = 0;
    m_sectorCount = m_sectorsPerPage;
    m_wordCount = kWholeSectors;
    m_data = m_sub[4];
    ReadPages(true);
    const bool lastZone = z + 1 == m_zoneCount;
    const DWORD budget = lastZone ? m_logicalLastZone : m_logicalPerZone;
    const DWORD count = lastZone ? m_mappedLastZone : m_mappedPerZone;
    const DWORD listMax = DWORD(m_sectorsPerPage) * 256 - 1;
    WORD listed;
    std::memcpy(&listed, m_sub[4], 2);
    const DWORD n = std::min<DWORD>(listed, listMax);
    // The zone's defect list is needed while the map pages are read: keep it apart.
    WORD list[4096 / 2];
    std::memcpy(list, m_sub[4], (n + 1) * 2);
    DWORD idx = 1;
    DWORD sequence = 0;
    const DWORD base = z << 10;
    for (DWORD l = 0; l < count; ++l) {
      WORD blocks[4];
      bool remapped = false;
      while (idx <= n && list[idx] < ((base + l) & 0x3FF)) ++idx;
      if (idx <= n && list[idx] == ((base + l) & 0x3FF)) {
        ReadMapEntry(z, l, blocks);
        remapped = true;
        ++idx;
      } else {
        std::fill(std::begin(blocks), std::end(blocks), static_cast<WORD>(base + l));
      }
      const WORD b = blocks[0];
      bool skip = b == m_tableListA[z] || b == m_spareListD[z] || b == m_reserveList[0] || b == m_reserveList[1] ||
                  b == m_reserveList[2];
      if (m_pagesPerBlock < 16) skip |= b == m_spareListC[z];
      if (m_extraReserve) skip |= b == m_tableListB[z] || b == m_reserveList[3];
      if (m_pagesPerBlock < 8) skip |= b == m_tableListA[z] + 1 || (m_extraReserve && b == m_tableListB[z] + 1);
      if (skip) continue;
      ClearBlockInfo();
      m_spare[0] = static_cast<BYTE>(sequence >> 8);
      m_spare[1] = static_cast<BYTE>(sequence);
      if (sequence < budget) {
        m_block = b;
        m_page = 0;
        WriteBlockInfo(1);
        ++sequence;
      } else if (!m_multiLevel) {
        break;
      } else {
        EraseBlocksOfList(blocks, remapped);
      }
    }
    (void)P;
  }
}

void CFlashEngine::RestoreOnFailure() {
  for (DWORD i = 0; i < m_eraseCount && i < kEraseListSize; ++i) {
    const WORD block = m_eraseList[i];
    const WORD all[4] = {block, block, block, block};
    EraseBlocksOfList(all, false);
    if (m_multiLevel) {
      m_modeBits = 0x12;
      WritePatternPages(block, 0, 1);
      m_modeBits = 0x1A;
    }
  }
}

bool CFlashEngine::PollReady() {
  const DWORD start = GetTickCount();
  for (;;) {
    BYTE v[2] = {};
    ReadMemory(0x700C, v, 2, false);
    if ((v[0] & 0x03) == 0x03) return true;
    if (GetTickCount() - start >= kCopyBackTimeoutMs) return false;
    Sleep(10);
  }
}

bool CFlashEngine::VerifyCopyBack() {
  m_modeBits = 0x12;
  BYTE source[kTransferBufferSize] = {};
  if (!FillPattern(0, 4, source, 0)) return false;
  // The first two good blocks of a zone that none of the format's own blocks take.
  WORD found[2] = {};
  int have = 0;
  for (DWORD z = 0; z < m_zoneCount && z < kZoneLists && have < 2; ++z) {
    have = 0;
    for (WORD b = static_cast<WORD>(z * kZoneBlocks); have < 2 && b < (z + 1) * kZoneBlocks; ++b) {
      if (!NextGoodBlockUp(b) || b >= (z + 1) * kZoneBlocks) break;
      const bool taken = b == m_tableListA[z] || b == m_tableListB[z] || b == m_spareListC[z] ||
                         b == m_spareListD[z] || std::find(std::begin(m_reserveList), std::end(m_reserveList), b) !=
                                                     std::end(m_reserveList);
      if (!taken) found[have++] = b;
    }
  }
  if (have < 2) return false;
  const WORD src = found[0], target = found[1];
  m_block = src;
  m_page = 0;
  m_sectorInPage = 0;
  m_sectorCount = m_sectorsPerPage;
  m_wordCount = 2048;
  m_data = source;
  if (!WritePages(false)) {
    m_resultCode = kCodeTableWrite;
    return false;
  }
  WriteRegister(0x00, 0x704B);
  WriteRegister(0x35, 0x704C);
  WriteRegister(1, 0x700B);
  bool ok = PollReady();
  if (ok) {
    WriteRegister(static_cast<BYTE>(target >> 8), 0x700E);
    WriteRegister(static_cast<BYTE>(target), 0x700F);
    WriteRegister(0, 0x7010);
    WriteRegister(0, 0x700D);
    WriteRegister(0x85, 0x704B);
    WriteRegister(0x10, 0x704C);
    WriteRegister(1, 0x700B);
    ok = PollReady();
  }
  m_block = src;
  m_page = 0;
  ErasePlaneBlock();
  if (ok) {
    BYTE back[512];
    m_block = target;
    m_sectorCount = 1;
    m_wordCount = 512;
    m_data = back;
    for (BYTE s = 0; s < 4 && ok; ++s) {
      m_page = 0;
      m_sectorInPage = s;
      ReadPages(false);
      ok = std::memcmp(back, source + s * 512, 512) == 0;
    }
  }
  m_block = target;
  m_page = 0;
  ErasePlaneBlock();
  m_wordCount = kWholeSectors;
  m_data = nullptr;
  return ok;
}

BYTE CFlashEngine::Run() {
  BYTE* p = m_sub[0];
  if (p[508] != 0xA5 && p[510] != 0x5A) return kCodeParams;
  if (!InitFlash()) return kCodeFlashId;
  if (p[509]) {
    m_flashFlags |= 0x04;
    WriteRegister(m_flashFlags, 0x7006);
  }
  p[121] = p[17];
  p[122] = p[18];
  m_extraReserve = (p[18] & 0x88) == 0x88 ? 1 : 0;
  if (m_chipCount != p[511]) return kCodeWrongChips;
  switch (m_flashFlags & 0x24) {
    case 0x20:
      return kCodeLayout;
    case 0x04:
      if (m_chipCount & 1) return kCodeLayout;
      m_planeMode = 1;
      break;
    default:
      m_planeMode = 0;
  }
  m_largeBlock = (p[17] & 0x20) && m_blocksPerChip >= 4096 ? 1 : 0;
  m_reservedWord = static_cast<WORD>(p[12] << 8 | p[13]);
  m_sectorsPerPage = static_cast<BYTE>(4 << m_planeMode);
  m_haveOldTables = 0;
  if (CheckSystemArea(0, 0)) {
    int ok;
    if (m_multiLevel) {
      ReadOldDieTables();
      m_haveOldTables = 1;
      ok = EraseOldFormat(2, true);
    } else if (p[17] & 0x20) {
      ok = EraseOldFormat(0, false);
    } else {
      ReadOldDieTables();
      m_haveOldTables = 1;
      ok = EraseOldFormat(2, false);
    }
    if (!ok) return kCodeClear;
    CheckSystemArea(1, 0);
  }
  const DWORD units = DWORD(m_chipCount) >> m_planeMode;
  const DWORD blocksAll = DWORD(m_chipCount) << (m_blockShift - m_planeMode);
  const DWORD zones = std::max<DWORD>(1, blocksAll >> 10);
  // The zone lists hold 64 zones.
  if (zones > kZoneLists || m_diesPerChip == 0 || units == 0) return kCodeLayout;
  m_zoneCount = static_cast<BYTE>(zones);
  m_zonesPerDie = static_cast<BYTE>(zones / m_diesPerChip / units);
  if (m_zonesPerDie == 0 || !ComputeZoneCapacity()) return kCodeLayout;
  m_sectorShift = static_cast<BYTE>(m_planeMode + 2);
  m_sectorMask = static_cast<BYTE>(m_sectorsPerPage - 1);
  m_eraseCount = 0;
  std::memset(m_tableArea, 0xFF, sizeof m_tableArea);
  m_modeBits = 0x1A;
  const bool built = ScanDefects() && FindTableBlocks() && FindSpareBlocks() && FindReserveBlocks() &&
                     BuildMapping() && WriteDefectPages() && WriteEmptyTablePages() && WriteSystemPages() &&
                     WriteDieTables();
  if (!built) {
    RestoreOnFailure();
    m_modeBits = 0x18;
    m_data = nullptr;
    return m_resultCode;
  }
  MarkDataBlocks();
  for (DWORD z = 0; z < m_zoneCount; ++z) {
    const WORD d = m_spareListD[z];
    const WORD all[4] = {d, d, d, d};
    EraseBlocksOfList(all, false);
  }
  m_tableWritten = 1;
  m_modeBits = 0x18;
  m_data = nullptr;
  LoadRunPatches();
  SendC7();
  if (m_multiLevel) Sleep(kMultiLevelSettleMs);
  return 0;
}
