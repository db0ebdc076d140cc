// The multi-die format run: clears a previous format, scans the defects, picks the table, spare and
// reserve blocks, maps every zone and writes its tables, the defect tables and the system page.
#include "production/device/flash_engine_run.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "platform/win/threads.h"

namespace {

constexpr DWORD kZoneBlocks = 1024;
// Codes that Run hands back, with 0 for success. The block finders add 19, and the scan and the
// allocator 32 + unit.
constexpr BYTE kCodeLayout = 17;
constexpr BYTE kCodeWrongChips = 2;
constexpr BYTE kCodeFlashId = 3;
constexpr BYTE kCodeParams = 4;
constexpr BYTE kCodeClear = 6;
constexpr BYTE kCodeTableWrite = 7;
constexpr BYTE kCodeDieTableWrite = 10;
constexpr DWORD kMultiLevelSettleMs = 7000;

}  // namespace

// Zones are numbered through the units, then the dies, then the zones of a die. With 2 dies per
// chip and 2 zones per die, unit 1, die 1, zone 0 is (1 * 2 + 1) * 2 + 0 = 6.
DWORD CMultiDieFormat::ZoneOf(int unit, int die, int zone) const {
  return (DWORD(unit) * m_state.config.m_diesPerChip + DWORD(die)) * m_state.config.m_zonesPerDie + DWORD(zone);
}

// `perPlane` needs one entry per plane, at most four. On multi-level flash without the flag,
// EraseBlock takes just the first entry, so the flag must be set when the planes of an entry may
// lie in different blocks.
int CMultiDieFormat::EraseBlocksOfList(const WORD* perPlane, bool perPlaneFlag) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  if (!m_state.config.m_multiLevel || perPlaneFlag) {
    for (DWORD p = 0; p < P && p < 4; ++p) {
      m_state.transfer.m_block = perPlane[p];
      // ErasePlaneBlock gets its plane through the page member, so the page set by an earlier
      // transfer must be replaced.
      m_state.transfer.m_page = static_cast<BYTE>(p);
      m_engine.ErasePlaneBlock();
    }
  } else {
    m_state.transfer.m_block = perPlane[0];
    m_engine.EraseBlock();
  }
  return 1;
}

// The mode says where the bad plane-blocks to pass over come from: 0 reads the list from the old
// format's table block in flash, 1 takes the die tables in memory, 2 passes over none. The mode
// bits are put back at the end, but sectors per page keeps the value set here.
int CMultiDieFormat::EraseOldFormat(int mode, bool skipPattern) {
  // With flag 0x04 set and 0x20 clear, two chips work as one unit, so 4 chips give 2 units and
  // pages of 8 sectors instead of 4.
  const BYTE pm = (m_state.config.m_flashFlags & 0x24) == 0x04 ? 1 : 0;
  const int units = std::min(m_state.config.m_chipCount >> pm, CFlashEngine::kDieTables);
  if (units == 0 || m_state.config.m_diesPerChip == 0) return 0;
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const DWORD blocksAll = DWORD(m_state.config.m_chipCount) << (m_state.config.m_blockShift - pm);
  const DWORD zones = std::max<DWORD>(1, blocksAll >> 10);
  const DWORD zpd = std::max<DWORD>(1, zones / m_state.config.m_diesPerChip / DWORD(units));
  m_state.config.m_sectorsPerPage = pm ? 8 : 4;
  const BYTE savedMode = m_state.config.m_modeBits;
  m_state.config.m_modeBits = 0x1A;
  WORD tableBlocks[CFlashEngine::kDieTables];
  std::fill(std::begin(tableBlocks), std::end(tableBlocks), WORD{0xFFFF});
  const bool small = m_state.geometry.m_pagesPerBlock < 16;
  // Loads one sector of 256 list values. In blocks of 16 or more pages the list starts on page 7,
  // behind the zone's own table pages 0 to 6. With 4 sectors per page, list sector 5 is then page
  // 8, sector 1. The read swaps byte pairs because WriteDieTables writes them swapped.
  auto readListSector = [&](WORD table, DWORD sectorIndex) {
    m_state.transfer.m_block = table;
    m_state.transfer.m_page = static_cast<BYTE>((sectorIndex >> m_state.config.m_sectorShift) + (small ? 0 : 7));
    m_state.counts.m_sectorInPage = static_cast<BYTE>(sectorIndex % m_state.config.m_sectorsPerPage);
    m_state.counts.m_sectorCount = 1;
    m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
    m_state.transfer.m_data = m_state.buffers.m_sub[2];
    m_engine.ReadPages(true);
  };
  for (int u = 0; u < units; ++u) {
    const DWORD first = DWORD(u) << m_state.config.m_blockShift;
    WORD table = 0xFFFF;
    if (mode == 0) {
      // The argument is the number of the unit's first zone.
      m_engine.ReadDieInfo(static_cast<BYTE>(DWORD(u) * zpd * m_state.config.m_diesPerChip));
      table = small ? m_state.multiDie.m_dieTableBlock1 : m_state.multiDie.m_dieTableBlock2;
      readListSector(table, 0);
      tableBlocks[u] = table;
    }
    if (m_state.config.m_multiLevel) {
      for (DWORD b = 0; b < m_state.config.m_blocksPerChip; ++b) {
        // In mode 0 the list is still read from this block further down, so it has to outlive the
        // other blocks.
        if (mode == 0 && first + b == table) continue;
        m_state.transfer.m_block = static_cast<WORD>(first + b);
        m_engine.EraseBlock();
      }
    }
    // Value 0 is the entry count; the entries start at 1.
    DWORD pos = 1;
    auto listValue = [&]() -> WORD {
      if (mode == 1) return pos < CFlashEngine::kDieTableSize / 2 ? m_engine.TableValue(u, pos) : 0xFFFF;
      WORD v;
      std::memcpy(&v, m_state.buffers.m_sub[2] + (pos & 0xFF) * 2, 2);
      return v;
    };
    // k counts plane-blocks: with 4 planes, 13 is block 3, plane 1. The list is in ascending
    // order, so one position that moves on at each match is enough to recognise every listed
    // entry.
    for (DWORD k = 0; k < DWORD(m_state.config.m_blocksPerChip) * P; ++k) {
      if (mode != 2 && k == listValue()) {
        ++pos;
        // When the position reaches a multiple of 256, the next list sector replaces the one in
        // the buffer: position 256 loads sector 1.
        if (mode == 0 && (pos & 0xFF) == 0) readListSector(table, pos >> 8);
        continue;
      }
      const WORD block = static_cast<WORD>(first + k / P);
      if (mode == 0 && block == table) continue;
      if (!m_state.config.m_multiLevel) {
        m_state.transfer.m_block = block;
        m_state.transfer.m_page = static_cast<BYTE>(k % P);
        m_engine.ErasePlaneBlock();
      } else if (!skipPattern) {
        m_state.config.m_modeBits = 0x14;
        // Each plane-block fills its own share of the pages: with 2 planes, plane 1 gets pages 1,
        // 3, 5 and so on.
        m_engine.WritePatternPages(block, static_cast<BYTE>(k % P), static_cast<BYTE>(P));
        m_state.config.m_modeBits = 0x1A;
      }
    }
  }
  // The table blocks go last, once no unit's list is needed any more.
  if (mode == 0) {
    for (int u = 0; u < units; ++u) {
      m_state.transfer.m_block = tableBlocks[u];
      m_state.transfer.m_page = 0;
      if (!m_state.config.m_multiLevel) {
        m_engine.ErasePlaneBlock();
      } else {
        m_engine.EraseBlock();
        if (!skipPattern) m_engine.WritePatternPages(tableBlocks[u], 0, 1);
      }
    }
  }
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_column = 0;
  m_state.transfer.m_data = nullptr;
  m_state.config.m_modeBits = savedMode;
  m_state.multiDie.m_tableWritten = 0;
  return 1;
}

// Has to run before the old format is erased, because the tables are in blocks that EraseOldFormat
// wipes in mode 2.
void CMultiDieFormat::ReadOldDieTables() {
  m_state.config.m_zonesPerDie = static_cast<BYTE>(
      m_state.config.m_diesPerChip ? (m_state.config.m_blocksPerChip / m_state.config.m_diesPerChip) >> 10 : 0);
  m_state.config.m_modeBits = 0x1A;
  const DWORD pageBytes = DWORD(m_state.config.m_sectorsPerPage) * 512;
  const bool small = m_state.geometry.m_pagesPerBlock < 16;
  const int units = std::min(m_state.config.m_chipCount >> m_state.multiDie.m_planeMode, CFlashEngine::kDieTables);
  for (int u = 0; u < units && pageBytes <= CFlashEngine::kTransferBufferSize; ++u) {
    m_engine.ReadDieInfo(static_cast<BYTE>(DWORD(m_state.config.m_zonesPerDie) * m_state.config.m_diesPerChip * u));
    m_state.transfer.m_block = small ? m_state.multiDie.m_dieTableBlock1 : m_state.multiDie.m_dieTableBlock2;
    auto readPage = [&](DWORD flashPage, DWORD tablePage) {
      // Pages beyond the table in memory are dropped, so a large entry count read from flash
      // cannot write past its end.
      if ((tablePage + 1) * pageBytes > CFlashEngine::kDieTableSize) return;
      m_state.transfer.m_page = static_cast<BYTE>(flashPage);
      m_state.counts.m_sectorInPage = 0;
      m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
      m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
      m_state.transfer.m_data = m_state.m_dieTables[u] + tablePage * pageBytes;
      // If the transfer is refused, the page then reads as 0xFFFF, the value that stands behind
      // the last entry.
      std::memset(m_state.transfer.m_data, 0xFF, pageBytes);
      m_engine.ReadPages(true);
    };
    readPage(small ? 0 : 7, 0);
    // The count is in the first page, so that page must be read before the number of further pages
    // is known.
    const DWORD n = m_engine.TableValue(u, 0);
    for (DWORD k = 1; k <= n >> 10; ++k) readPage(k + 7, k);
  }
  m_state.transfer.m_data = nullptr;
}

// Writes the page in buffer 4 to the zone's table block, with the type in spare byte 5. The
// callers use types 0 and 1 for the map, 2 for the defect list, 3 for the zero page and 4 for the
// system page. `swap` is for pages of native words; pages already laid out as bytes go unswapped.
// The word count must already stand for whole sectors, since it is not set here.
int CMultiDieFormat::WriteZoneTablePage(DWORD zone, BYTE page, BYTE type, bool swap) {
  if (zone >= CFlashEngine::kZoneLists) {
    m_state.multiDie.m_resultCode = kCodeTableWrite;
    return 0;
  }
  m_state.config.m_modeBits = 0x1A;
  m_state.transfer.m_data = m_state.buffers.m_sub[4];
  m_engine.ClearBlockInfo();
  m_state.geometry.m_spare[0] = 0x1A;
  m_state.geometry.m_spare[1] = 0x00;
  m_state.geometry.m_spare[3] = 0x00;
  m_state.geometry.m_spare[5] = type;
  if (m_engine.TwoPlane()) m_state.geometry.m_spare[2] = m_state.geometry.m_spare[6] = m_state.geometry.m_spare[12] = 0;
  m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
  m_state.transfer.m_block = m_state.tables.m_tableListA[zone];
  m_state.transfer.m_page = page;
  m_state.counts.m_sectorInPage = 0;
  if (m_state.trailer.m_largeBlock) {
    const WORD count = m_state.counts.m_sectorCount;
    // This read comes between filling the spare record and writing it. With record mode on,
    // ReadPages would call ReadBlockInfo while the new record is waiting, so the mode is off for
    // the read and on again for the write.
    m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
    m_state.transfer.m_data = m_engine.PageScratch();
    m_state.counts.m_sectorCount = 1;
    m_engine.ReadPages(false);
    m_state.counts.m_sectorCount = count;
    m_state.transfer.m_data = m_state.buffers.m_sub[4];
    m_state.config.m_modeBits |= CFlashEngine::kModeSpareRecord;
  }
  if (!m_engine.WritePages(swap)) {
    m_state.multiDie.m_resultCode = kCodeTableWrite;
    return 0;
  }
  return 1;
}

// Gives every logical block one physical block per plane: the block of the same number when it is
// good, otherwise a spare from the same die. Needs the entry counts and bad-block counters of the
// defect scan. The map goes to pages 0 to 3 of each zone's table block.
int CMultiDieFormat::BuildMapping() {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const DWORD mapBytes = 2048;
  CFlashEngine::FillWordsFF(m_state.buffers.m_sub[4], mapBytes / 2);
  const int units = std::min(m_state.config.m_chipCount >> m_state.multiDie.m_planeMode, CFlashEngine::kDieTables);
  // The worst plane of all units sets one common capacity, so each ordinary zone has the same
  // number of mapped blocks.
  WORD maxBad = 0;
  for (int u = 0; u < units; ++u)
    for (int i = 0; i < 4; ++i)
      maxBad = std::max(maxBad, m_state.config.m_diesPerChip == 1 ? m_state.multiDie.m_planeBad[u][i]
                                                                  : m_state.trailer.m_dieBad[u][i]);
  const int zpd = m_state.config.m_zonesPerDie ? m_state.config.m_zonesPerDie : 1;
  const int c = std::min<int>(m_state.config.m_blocksPerChip, 1024);
  // Takes off the zone's table and spare block, its share of the worst bad count rounded up, and
  // the extra blocks of small-block flash. With 1024 blocks, 20 bad, 4 zones per die, 64 pages and
  // no extra reserve, that is 1024 - 2 - 5 = 1017. The last zone also gives up the three reserve
  // blocks and maps 1014.
  int ordinary = c - 2 - (maxBad + zpd - 1) / zpd - m_state.multiDie.m_extraReserve -
                 (m_state.geometry.m_pagesPerBlock < 8 ? m_state.multiDie.m_extraReserve + 1 : 0);
  int last = ordinary - 3;
  if (m_state.geometry.m_pagesPerBlock < 16) {
    --ordinary;
    last = ordinary - 3 - m_state.multiDie.m_extraReserve;
  }
  // A negative result would turn into a large 16-bit count, so it becomes 0.
  m_state.zoneTables.m_mappedPerZone = static_cast<WORD>(std::max(ordinary, 0));
  m_state.zoneTables.m_mappedLastZone = static_cast<WORD>(std::max(last, 0));
  for (int u = 0; u < units; ++u) {
    // Makes ReadDefectEntry start this unit's table again at its first entry.
    m_state.multiDie.m_readerUnit = -1;
    const DWORD n = m_state.multiDie.m_unitEntries[u];
    DWORD index = 1;
    // 0xFFFF stands for no further entry, so every later position counts as good.
    WORD next = n ? m_engine.ReadDefectEntry(u) : 0xFFFF;
    auto advance = [&] {
      ++index;
      next = index <= n ? m_engine.ReadDefectEntry(u) : 0xFFFF;
    };
    for (int d = 0; d < m_state.config.m_diesPerChip; ++d) {
      // AllocateSpare works down from the top of a die, so each die starts with a fresh allocator.
      m_engine.ResetAllocator();
      for (int z = 0; z < zpd; ++z) {
        const DWORD zone = ZoneOf(u, d, z);
        const DWORD count = zone + 1 == m_state.config.m_zoneCount ? m_state.zoneTables.m_mappedLastZone
                                                                   : m_state.zoneTables.m_mappedPerZone;
        const DWORD base = zone << 10;
        // The zone's map ends at `count`, so defects in the blocks behind it were not used up by
        // the previous zone. The loop below passes over them; otherwise the comparison with `next`
        // would stay stuck on an old entry.
        const DWORD zoneInUnit = DWORD(zpd) * d + z;
        while (next != 0xFFFF && next / P < zoneInUnit * kZoneBlocks) advance();
        for (DWORD l = 0; l < count; ++l) {
          for (DWORD p = 0; p < P && p < 4; ++p) {
            // Counted in plane-blocks of the unit, as the defect entries are: block 5 of the
            // unit's zone 1, plane 1 of 2, is (5 + 1024) * 2 + 1 = 2059.
            const DWORD position = (l + zoneInUnit * kZoneBlocks) * P + p;
            WORD value;
            if (position < next) {
              value = static_cast<WORD>(base + l);
            } else {
              DWORD spare = 0;
              if (!m_engine.AllocateSpare(u, d, int(p), spare)) return 0;
              // The allocator returns a plane-block of the unit, the map holds block numbers over
              // all units. With 2 planes and block shift 13, spare 4001 of unit 1 becomes 2000 +
              // 8192 = 10192.
              value = static_cast<WORD>(spare / P + (DWORD(u) << m_state.config.m_blockShift));
              advance();
            }
            // Each logical block takes four words whatever the plane count, so 256 entries fill
            // 2048 bytes; the words of planes that do not exist keep the 0xFFFF fill.
            std::memcpy(m_state.buffers.m_sub[4] + ((l & 0xFF) * 4 + p) * 2, &value, 2);
          }
          // A page is written after 256 entries or at the end of the zone: 1017 entries give three
          // full pages and one with 249.
          if ((l & 0xFF) == 0xFF || l + 1 == count) {
            const BYTE page = static_cast<BYTE>(l >> 8);
            if (!WriteZoneTablePage(zone, page, page == 0 ? 0 : 1, true)) return 0;
            CFlashEngine::FillWordsFF(m_state.buffers.m_sub[4], mapBytes / 2);
          }
        }
      }
    }
  }
  return 1;
}

// Turns each unit's list of bad plane-blocks into one list of bad blocks per zone, on page 4 of
// the table block: the count first, then block numbers within the zone. MarkDataBlocks reads these
// lists back to find the remapped blocks.
int CMultiDieFormat::WriteDefectPages() {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const int units = std::min(m_state.config.m_chipCount >> m_state.multiDie.m_planeMode, CFlashEngine::kDieTables);
  const DWORD pageValues = DWORD(m_state.config.m_sectorsPerPage) * 256;
  const DWORD zonesPerUnit = DWORD(m_state.config.m_zonesPerDie) * m_state.config.m_diesPerChip;
  for (int u = 0; u < units; ++u) {
    DWORD idx = 1;
    // Holds a block that was read but lies behind the current zone. It stays here through zones
    // without defects until its own zone comes up.
    DWORD carried = 0xFFFFFFFF;
    DWORD prev = 0xFFFFFFFF;
    const DWORD n = m_state.multiDie.m_unitEntries[u];
    for (DWORD zi = 0; zi < zonesPerUnit; ++zi) {
      const DWORD end = (zi + 1) * kZoneBlocks;
      CFlashEngine::FillWordsFF(m_state.buffers.m_sub[4], pageValues);
      DWORD count = 0;
      auto append = [&](DWORD block) {
        // One value less than the page holds, because value 0 is kept for the count.
        if (count + 1 < pageValues) {
          // Reduces the block to its number within the zone: 1029 becomes 5.
          const WORD v = static_cast<WORD>(block & 0x3FF);
          std::memcpy(m_state.buffers.m_sub[4] + (count + 1) * 2, &v, 2);
          ++count;
        }
        prev = block;
      };
      if (carried != 0xFFFFFFFF && carried < end) {
        append(carried);
        carried = 0xFFFFFFFF;
      }
      while (carried == 0xFFFFFFFF && idx <= n && idx < CFlashEngine::kDieTableSize / 2) {
        const DWORD block = m_engine.TableValue(u, idx) / P;
        ++idx;
        // Several bad planes of one block make a single entry: with 2 planes, plane-blocks 40 and
        // 41 are both block 20. The ascending order puts them next to each other, so comparing
        // with the previous block is enough.
        if (block == prev) continue;
        if (block >= end) {
          carried = block;
          break;
        }
        append(block);
      }
      const WORD c = static_cast<WORD>(count);
      std::memcpy(m_state.buffers.m_sub[4], &c, 2);
      if (!WriteZoneTablePage(DWORD(u) * zonesPerUnit + zi, 4, 2, true)) return 0;
    }
  }
  return 1;
}

// Page 5 of each zone's table block is written with zeros.
int CMultiDieFormat::WriteEmptyTablePages() {
  for (DWORD z = 0; z < m_state.config.m_zoneCount; ++z) {
    CFlashEngine::FillWordsZero(m_state.buffers.m_sub[4], DWORD(m_state.config.m_sectorsPerPage) * 256);
    if (!WriteZoneTablePage(z, 5, 3, false)) return 0;
  }
  return 1;
}

// `s` must have room for 512 bytes. Multi-byte values are stored high byte first, which is why the
// page is later written without swapping. Mapping counts, logical capacity and the reserve list
// must be settled before the call.
void CMultiDieFormat::BuildSystemPage(BYTE* s) {
  const BYTE* p = m_state.buffers.m_sub[0];
  std::memset(s, 0, 512);
  s[0] = m_state.geometry.m_pagesPerBlock;
  qv::PutBe16(s + 3, m_state.config.m_blocksPerChip);
  s[5] = m_state.config.m_chipCount;
  s[6] = m_state.config.m_flashType;
  s[7] = p[14];
  s[8] = m_state.config.m_diesPerChip;
  qv::PutBe16(s + 11, m_state.config.m_badCounter);
  s[13] = m_state.config.m_flashFlags & 0x20;
  s[14] = m_state.multiDie.m_planes;
  s[16] = m_state.config.m_sectorsPerPage;
  qv::PutBe16(s + 17, m_state.zoneTables.m_mappedPerZone);
  s[19] = m_state.config.m_zoneCount;
  s[20] = m_state.config.m_flashFlags & 0x24;
  qv::PutBe16(s + 21, m_state.zoneTables.m_mappedLastZone);
  s[23] = m_state.config.m_zonesPerDie;
  qv::PutBe16(s + 28, static_cast<WORD>(m_state.config.m_diesPerChip
                                            ? m_state.config.m_blocksPerChip / m_state.config.m_diesPerChip
                                            : 0));
  qv::PutBe16(s + 32, m_state.geometry.m_logicalPerZone);
  qv::PutBe16(s + 34, m_state.geometry.m_logicalLastZone);
  qv::PutBe32(s + 36, m_state.multiDie.m_totalLogical);
  s[48] = m_state.config.m_sectorShift;
  s[49] = m_state.config.m_sectorMask;
  s[50] = p[10];
  s[51] = p[8];
  s[54] = static_cast<BYTE>(p[6] - 1);
  s[55] = 0xFF;
  // The four capacity bytes are not in sequence: 0x01234567 puts 0x23 in 73, 0x45 in 74, 0x67 in
  // 78 and 0x01 in 79.
  const DWORD capacity = m_state.multiDie.m_totalLogical << (m_state.config.m_pageShift + m_state.config.m_sectorShift);
  s[73] = static_cast<BYTE>(capacity >> 16);
  s[74] = static_cast<BYTE>(capacity >> 8);
  s[78] = static_cast<BYTE>(capacity);
  s[79] = static_cast<BYTE>(capacity >> 24);
  for (int i = 0; i < 3; ++i) qv::PutBe16(s + 256 + 2 * i, m_state.multiDie.m_reserveList[i]);
  if (m_state.multiDie.m_extraReserve) qv::PutBe16(s + 262, m_state.multiDie.m_reserveList[3]);
  // Fills bytes 272 to 303, so 297, 298 and 300 have to be set after it or they would be
  // overwritten.
  std::memcpy(s + 272, p + 96, 32);
  s[297] = p[17];
  s[298] = p[18];
  s[300] = p[19];
  s[304] = p[128];
  s[305] = p[129];
  s[510] = 0x55;
  s[511] = 0xAA;
}

// Builds the system page in buffer 4, passes the block lists through the first reserve block, then
// writes the system page to every zone. The lists use buffers 5, 6, 7 and 9, so buffer 4 keeps the
// page throughout.
int CMultiDieFormat::WriteSystemPages() {
  CFlashEngine::FillWordsZero(m_state.buffers.m_sub[4], DWORD(m_state.config.m_sectorsPerPage) * 256);
  BuildSystemPage(m_state.buffers.m_sub[4]);
  m_state.config.m_modeBits = 0x12;
  m_state.transfer.m_block = m_state.multiDie.m_reserveList[0];
  m_state.transfer.m_page = 0;
  m_state.counts.m_sectorInPage = 0;
  m_state.counts.m_sectorCount = 1;
  // Each list goes through the reserve block: written as words, read back, erased.
  auto passList = [&](BYTE* buffer, const WORD* list, WORD readWords) {
    // Entries behind the last zone are written as 0. The values are stored high byte first, so the
    // transfer does not swap.
    for (DWORD z = 0; z < CFlashEngine::kZoneLists; ++z)
      qv::PutBe16(buffer + 2 * z, z < m_state.config.m_zoneCount ? list[z] : 0);
    if (m_state.trailer.m_largeBlock) {
      m_state.transfer.m_data = m_state.buffers.m_sub[9];
      m_engine.ReadPages(false);
    }
    m_state.transfer.m_data = buffer;
    m_state.config.m_wordCount = 32;
    const bool ok = m_engine.WritePages(false) != 0;
    m_state.config.m_wordCount = readWords;
    m_state.config.m_flashFlags &= static_cast<BYTE>(~0x01);
    m_state.transfer.m_data = m_state.buffers.m_sub[9];
    m_engine.ReadPages(false);
    // The block is erased after each list because the next one is written to the same page.
    m_engine.ErasePlaneBlock();
    m_state.config.m_flashFlags |= 0x01;
    return ok;
  };
  bool ok = passList(m_state.buffers.m_sub[5], m_state.tables.m_tableListA, CFlashEngine::kWholeSectors) &&
            passList(m_state.buffers.m_sub[6], m_state.multiDie.m_spareListD, CFlashEngine::kWholeSectors);
  if (ok && m_state.config.m_multiLevel) {
    ok = passList(m_state.buffers.m_sub[7], m_state.tables.m_spareListC, 80);
    // Moves the first list to the upper half of the buffer before the second one is built in the
    // lower half.
    std::memcpy(m_state.buffers.m_sub[7] + 256, m_state.buffers.m_sub[7], 256);
    ok = ok && passList(m_state.buffers.m_sub[7], m_state.tables.m_tableListB, 80);
  }
  // passList leaves its own read count behind. With 80 words still set, WriteZoneTablePage would
  // send 160 bytes of the page instead of all of it.
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_modeBits = 0x1A;
  if (!ok) {
    m_state.multiDie.m_resultCode = kCodeTableWrite;
    return 0;
  }
  for (DWORD z = 0; z < m_state.config.m_zoneCount; ++z)
    if (!WriteZoneTablePage(z, 6, 4, false)) return 0;
  return 1;
}

// Stores the unit's defect table once for each of its zones: in the zone's own spare block C when
// blocks have fewer than 16 pages, otherwise in the table block from page 7 on.
int CMultiDieFormat::WriteDieTables() {
  const int units = std::min(m_state.config.m_chipCount >> m_state.multiDie.m_planeMode, CFlashEngine::kDieTables);
  const DWORD pageBytes = DWORD(m_state.config.m_sectorsPerPage) * 512;
  const DWORD zonesPerUnit = DWORD(m_state.config.m_zonesPerDie) * m_state.config.m_diesPerChip;
  const bool small = m_state.geometry.m_pagesPerBlock < 16;
  for (int u = 0; u < units; ++u) {
    // The count value and n entries need (n + 256) >> 8 sectors, rounded up to pages. With 4
    // sectors per page, 300 entries take 2 sectors and 1 page, 1024 entries take 5 sectors and 2
    // pages.
    DWORD pages = (((DWORD(m_state.multiDie.m_unitEntries[u]) + 256) >> 8) + m_state.config.m_sectorMask) >>
                  m_state.config.m_sectorShift;
    pages = std::clamp<DWORD>(pages, 1, m_state.geometry.m_pagesPerBlock);
    // Seven pages of the table block are already in use, so a block of 16 pages has room for 9
    // here.
    if (!small)
      pages = std::min<DWORD>(pages, m_state.geometry.m_pagesPerBlock > 7 ? m_state.geometry.m_pagesPerBlock - 7u : 0u);
    // Keeps the copy below from reading past the end of the table in memory.
    pages = std::min<DWORD>(pages, CFlashEngine::kDieTableSize / pageBytes);
    for (DWORD zi = 0; zi < zonesPerUnit; ++zi) {
      const DWORD zone = DWORD(u) * zonesPerUnit + zi;
      if (zone >= CFlashEngine::kZoneLists) break;
      if (small && m_state.config.m_multiLevel) {
        // On small-block multi-level flash the spare block is erased right before its first page
        // is written.
        m_state.transfer.m_block = m_state.tables.m_spareListC[zone];
        m_engine.EraseBlock();
      }
      for (DWORD k = 0; k < pages; ++k) {
        std::memcpy(m_state.buffers.m_sub[4], m_state.m_dieTables[u] + k * pageBytes, pageBytes);
        m_engine.ClearBlockInfo();
        m_state.geometry.m_spare[3] = 0;
        m_state.geometry.m_spare[0] = small ? 0x03 : 0x1A;
        m_state.geometry.m_spare[1] = small ? 0xFB : 0x00;
        // The first page, which has the entry count, gets a type of its own.
        m_state.geometry.m_spare[5] = k == 0 ? 5 : 6;
        m_state.transfer.m_block = small ? m_state.tables.m_spareListC[zone] : m_state.tables.m_tableListA[zone];
        m_state.transfer.m_page = static_cast<BYTE>(small ? k : k + 7);
        m_state.counts.m_sectorInPage = 0;
        m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
        m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
        m_state.config.m_modeBits = 0x1A;
        if (m_state.trailer.m_largeBlock) {
          m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
          m_state.transfer.m_data = m_engine.PageScratch();
          m_state.counts.m_sectorCount = 1;
          m_engine.ReadPages(false);
          m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
          m_state.config.m_modeBits |= CFlashEngine::kModeSpareRecord;
        }
        m_state.transfer.m_data = m_state.buffers.m_sub[4];
        if (!m_engine.WritePages(true)) {
          m_state.multiDie.m_resultCode = kCodeDieTableWrite;
          return 0;
        }
      }
    }
  }
  return 1;
}

// Fills all four entries of `perPlane`, with 0xFFFF for planes that do not exist. Buffer 8 is used
// for the read, and block, page and data pointer stay changed on return, so callers must set their
// own transfer again.
void CMultiDieFormat::ReadMapEntry(DWORD zone, DWORD logical, WORD* perPlane) {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  const BYTE mode = m_state.config.m_modeBits;
  m_state.config.m_modeBits = 0x12;
  m_state.transfer.m_block = zone < CFlashEngine::kZoneLists ? m_state.tables.m_tableListA[zone] : 0;
  // An entry has 4 words and a sector 256, so a sector covers 64 logical blocks. Logical block 300
  // starts at word 1200: sector 4, which is page 1, sector 0, and word 176 within it.
  const DWORD s = (logical * 4) >> 8;
  m_state.transfer.m_page = static_cast<BYTE>(s >> 2);
  m_state.counts.m_sectorInPage = static_cast<BYTE>(s & 3);
  m_state.counts.m_sectorCount = 1;
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.transfer.m_data = m_state.buffers.m_sub[8];
  m_engine.ReadPages(true);
  for (DWORD p = 0; p < 4; ++p) {
    WORD v = 0xFFFF;
    if (p < P) std::memcpy(&v, m_state.buffers.m_sub[8] + (((logical * 4) & 0xFF) + p) * 2, 2);
    perPlane[p] = v;
  }
  m_state.config.m_modeBits = mode;
}

// Walks the mapped blocks of each zone in logical order and writes a running number into the spare
// record of page 0, until the zone's logical capacity is reached. It depends on the map and defect
// pages already being in flash.
void CMultiDieFormat::MarkDataBlocks() {
  const DWORD P = m_state.multiDie.m_planes ? m_state.multiDie.m_planes : 1;
  for (DWORD z = 0; z < m_state.config.m_zoneCount && z < CFlashEngine::kZoneLists; ++z) {
    m_state.config.m_modeBits = 0x1A;
    m_state.transfer.m_block = m_state.tables.m_tableListA[z];
    m_state.transfer.m_page = 4;
    m_state.counts.m_sectorInPage = 0;
    m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
    m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
    m_state.transfer.m_data = m_state.buffers.m_sub[4];
    m_engine.ReadPages(true);
    const bool lastZone = z + 1 == m_state.config.m_zoneCount;
    const DWORD budget = lastZone ? m_state.geometry.m_logicalLastZone : m_state.geometry.m_logicalPerZone;
    const DWORD count = lastZone ? m_state.zoneTables.m_mappedLastZone : m_state.zoneTables.m_mappedPerZone;
    const DWORD listMax = DWORD(m_state.config.m_sectorsPerPage) * 256 - 1;
    WORD listed;
    std::memcpy(&listed, m_state.buffers.m_sub[4], 2);
    // The count comes from flash, so it is limited to what the page can hold; with 8 sectors per
    // page that is 2047 entries, which with the count just fill the local array.
    const DWORD n = std::min<DWORD>(listed, listMax);
    // The zone's defect list is needed while the map pages are read: keep it apart.
    WORD list[4096 / 2];
    std::memcpy(list, m_state.buffers.m_sub[4], (n + 1) * 2);
    DWORD idx = 1;
    DWORD sequence = 0;
    const DWORD base = z << 10;
    for (DWORD l = 0; l < count; ++l) {
      WORD blocks[4];
      bool remapped = false;
      while (idx <= n && list[idx] < ((base + l) & 0x3FF)) ++idx;
      // A listed block had at least one bad plane, so its real blocks come from the map page. The
      // others map to their own number, which saves a read for each good block.
      if (idx <= n && list[idx] == ((base + l) & 0x3FF)) {
        ReadMapEntry(z, l, blocks);
        remapped = true;
        ++idx;
      } else {
        std::fill(std::begin(blocks), std::end(blocks), static_cast<WORD>(base + l));
      }
      const WORD b = blocks[0];
      // The format's own blocks lie inside the mapped range and must keep their contents, so they
      // are neither numbered nor erased.
      bool skip = b == m_state.tables.m_tableListA[z] || b == m_state.multiDie.m_spareListD[z] ||
                  b == m_state.multiDie.m_reserveList[0] || b == m_state.multiDie.m_reserveList[1] ||
                  b == m_state.multiDie.m_reserveList[2];
      if (m_state.geometry.m_pagesPerBlock < 16) skip |= b == m_state.tables.m_spareListC[z];
      if (m_state.multiDie.m_extraReserve)
        skip |= b == m_state.tables.m_tableListB[z] || b == m_state.multiDie.m_reserveList[3];
      if (m_state.geometry.m_pagesPerBlock < 8)
        skip |= b == m_state.tables.m_tableListA[z] + 1 ||
                (m_state.multiDie.m_extraReserve && b == m_state.tables.m_tableListB[z] + 1);
      if (skip) continue;
      m_engine.ClearBlockInfo();
      m_state.geometry.m_spare[0] = static_cast<BYTE>(sequence >> 8);
      m_state.geometry.m_spare[1] = static_cast<BYTE>(sequence);
      // Blocks beyond the budget get no number. Other flash can stop here, while multi-level flash
      // goes on to erase the rest.
      if (sequence < budget) {
        m_state.transfer.m_block = b;
        m_state.transfer.m_page = 0;
        m_engine.WriteBlockInfo(1);
        ++sequence;
      } else if (!m_state.config.m_multiLevel) {
        break;
      } else {
        // A remapped entry may name a different block for each plane, so it is erased plane by
        // plane.
        EraseBlocksOfList(blocks, remapped);
      }
    }
    (void)P;
  }
}

// Undoes the claims of a failed run by erasing each block on the erase list in every plane. On
// multi-level flash the pattern pages are written over them afterwards.
void CMultiDieFormat::RestoreOnFailure() {
  for (DWORD i = 0; i < m_state.tables.m_eraseCount && i < CFlashEngine::kEraseListSize; ++i) {
    const WORD block = m_state.tables.m_eraseList[i];
    const WORD all[4] = {block, block, block, block};
    EraseBlocksOfList(all, false);
    if (m_state.config.m_multiLevel) {
      m_state.config.m_modeBits = 0x12;
      m_engine.WritePatternPages(block, 0, 1);
      m_state.config.m_modeBits = 0x1A;
    }
  }
}

// Waits until both low bits of the status byte are set. The status is read before the time is
// tested, so even a late call gets one look at it.
bool CMultiDieFormat::PollReady() {
  const DWORD start = GetTickCount();
  for (;;) {
    BYTE v[2] = {};
    m_engine.ReadMemory(0x700C, v, 2, false);
    if ((v[0] & 0x03) == 0x03) return true;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    if (GetTickCount() - start >= CFlashEngine::kCopyBackTimeoutMs) return false;
    Sleep(10);
  }
}

// Writes a pattern to one free block, has it copied to a second through the registers, and
// compares the copy with the pattern. It needs the test-pattern buffer, the defect tables and the
// block lists, as these tell which blocks are free.
bool CMultiDieFormat::VerifyCopyBack() {
  m_state.config.m_modeBits = 0x12;
  BYTE source[CFlashEngine::kTransferBufferSize] = {};
  if (!m_engine.FillPattern(0, 4, source, 0)) return false;
  // The first two good blocks of a zone that none of the format's own blocks take.
  WORD found[2] = {};
  int have = 0;
  for (DWORD z = 0; z < m_state.config.m_zoneCount && z < CFlashEngine::kZoneLists && have < 2; ++z) {
    // Starting again in each zone makes sure that both blocks come from the same zone.
    have = 0;
    for (WORD b = static_cast<WORD>(z * kZoneBlocks); have < 2 && b < (z + 1) * kZoneBlocks; ++b) {
      if (!m_engine.NextGoodBlockUp(b) || b >= (z + 1) * kZoneBlocks) break;
      const bool taken = b == m_state.tables.m_tableListA[z] || b == m_state.tables.m_tableListB[z] ||
                         b == m_state.tables.m_spareListC[z] || b == m_state.multiDie.m_spareListD[z] ||
                         std::find(std::begin(m_state.multiDie.m_reserveList), std::end(m_state.multiDie.m_reserveList),
                                   b) != std::end(m_state.multiDie.m_reserveList);
      if (!taken) found[have++] = b;
    }
  }
  if (have < 2) return false;
  const WORD src = found[0], target = found[1];
  m_state.transfer.m_block = src;
  m_state.transfer.m_page = 0;
  m_state.counts.m_sectorInPage = 0;
  m_state.counts.m_sectorCount = m_state.config.m_sectorsPerPage;
  m_state.config.m_wordCount = 2048;
  m_state.transfer.m_data = source;
  if (!m_engine.WritePages(false)) {
    m_state.multiDie.m_resultCode = kCodeTableWrite;
    return false;
  }
  m_engine.WriteRegister(0x00, 0x704B);
  m_engine.WriteRegister(0x35, 0x704C);
  m_engine.WriteRegister(1, 0x700B);
  bool ok = PollReady();
  // The second stage, which names the target block, is started after the first has reported ready.
  if (ok) {
    // The block number goes out in two bytes: 0x1234 as 0x12 and 0x34.
    m_engine.WriteRegister(static_cast<BYTE>(target >> 8), 0x700E);
    m_engine.WriteRegister(static_cast<BYTE>(target), 0x700F);
    m_engine.WriteRegister(0, 0x7010);
    m_engine.WriteRegister(0, 0x700D);
    m_engine.WriteRegister(0x85, 0x704B);
    m_engine.WriteRegister(0x10, 0x704C);
    m_engine.WriteRegister(1, 0x700B);
    ok = PollReady();
  }
  m_state.transfer.m_block = src;
  m_state.transfer.m_page = 0;
  // Both blocks are erased whether the copy worked or not, so no pattern is left in a block that
  // the format counts as free.
  m_engine.ErasePlaneBlock();
  if (ok) {
    BYTE back[512];
    m_state.transfer.m_block = target;
    m_state.counts.m_sectorCount = 1;
    m_state.config.m_wordCount = 512;
    m_state.transfer.m_data = back;
    for (BYTE s = 0; s < 4 && ok; ++s) {
      m_state.transfer.m_page = 0;
      m_state.counts.m_sectorInPage = s;
      m_engine.ReadPages(false);
      ok = std::memcmp(back, source + s * 512, 512) == 0;
    }
  }
  m_state.transfer.m_block = target;
  m_state.transfer.m_page = 0;
  m_engine.ErasePlaneBlock();
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  // The pointer still refers to a local buffer, which is gone after the return.
  m_state.transfer.m_data = nullptr;
  return ok;
}

// Checks parameters and chips, clears an old format, works out the layout, then scans, picks
// blocks and writes the tables. Buffer 0 must hold the parameter page on entry. Errors before the
// scan return at once; later ones go through RestoreOnFailure.
BYTE CMultiDieFormat::Run() {
  BYTE* p = m_state.buffers.m_sub[0];
  if (p[508] != 0xA5 && p[510] != 0x5A) return kCodeParams;
  if (!m_engine.InitFlash()) return kCodeFlashId;
  if (p[509]) {
    m_state.config.m_flashFlags |= 0x04;
    m_engine.WriteRegister(m_state.config.m_flashFlags, 0x7006);
  }
  p[121] = p[17];
  p[122] = p[18];
  // Both bits are needed: 0x88 switches the extra reserve on, 0x80 alone does not.
  m_state.multiDie.m_extraReserve = (p[18] & 0x88) == 0x88 ? 1 : 0;
  if (m_state.config.m_chipCount != p[511]) return kCodeWrongChips;
  // Flag 0x20 alone is refused. Flag 0x04 alone pairs the chips, so their number must be even.
  // Both or neither means one chip per unit.
  switch (m_state.config.m_flashFlags & 0x24) {
    case 0x20:
      return kCodeLayout;
    case 0x04:
      if (m_state.config.m_chipCount & 1) return kCodeLayout;
      m_state.multiDie.m_planeMode = 1;
      break;
    default:
      m_state.multiDie.m_planeMode = 0;
  }
  m_state.trailer.m_largeBlock = (p[17] & 0x20) && m_state.config.m_blocksPerChip >= 4096 ? 1 : 0;
  m_state.config.m_reservedWord = static_cast<WORD>(p[12] << 8 | p[13]);
  m_state.config.m_sectorsPerPage = static_cast<BYTE>(4 << m_state.multiDie.m_planeMode);
  m_state.trailer.m_haveOldTables = 0;
  if (m_engine.CheckSystemArea(0, 0)) {
    int ok;
    if (m_state.config.m_multiLevel) {
      // The old defect tables are read first because mode 2 then erases the blocks that contain
      // them.
      ReadOldDieTables();
      m_state.trailer.m_haveOldTables = 1;
      ok = EraseOldFormat(2, true);
    } else if (p[17] & 0x20) {
      // Mode 0 takes the bad blocks from the old format's list in flash and leaves them alone, so
      // the tables are not read into memory here.
      ok = EraseOldFormat(0, false);
    } else {
      ReadOldDieTables();
      m_state.trailer.m_haveOldTables = 1;
      ok = EraseOldFormat(2, false);
    }
    if (!ok) return kCodeClear;
    m_engine.CheckSystemArea(1, 0);
  }
  const DWORD units = DWORD(m_state.config.m_chipCount) >> m_state.multiDie.m_planeMode;
  const DWORD blocksAll = DWORD(m_state.config.m_chipCount)
                          << (m_state.config.m_blockShift - m_state.multiDie.m_planeMode);
  // Two chips with block shift 13 and no pairing have 16384 blocks, which makes 16 zones; with 2
  // dies per chip that is 16 / 2 / 2 = 4 zones per die.
  const DWORD zones = std::max<DWORD>(1, blocksAll >> 10);
  // The zone lists hold 64 zones.
  if (zones > CFlashEngine::kZoneLists || m_state.config.m_diesPerChip == 0 || units == 0) return kCodeLayout;
  m_state.config.m_zoneCount = static_cast<BYTE>(zones);
  m_state.config.m_zonesPerDie = static_cast<BYTE>(zones / m_state.config.m_diesPerChip / units);
  // Dies with fewer than 1024 blocks come out at 0 zones and are refused, since later steps divide
  // the blocks by zones.
  if (m_state.config.m_zonesPerDie == 0 || !m_engine.ComputeZoneCapacity()) return kCodeLayout;
  m_state.config.m_sectorShift = static_cast<BYTE>(m_state.multiDie.m_planeMode + 2);
  m_state.config.m_sectorMask = static_cast<BYTE>(m_state.config.m_sectorsPerPage - 1);
  // The list must start empty, or a failure would erase blocks that this run did not claim.
  m_state.tables.m_eraseCount = 0;
  std::memset(m_state.tables.m_tableArea, 0xFF, sizeof m_state.tables.m_tableArea);
  m_state.config.m_modeBits = 0x1A;
  // The order is fixed. The finders need the scan's defect tables, the reserve search starts from
  // the spare list, and the page writers need the table blocks. The system page also contains the
  // capacities that BuildMapping sets. The first step that fails ends the chain, and its result
  // code is returned below.
  const bool built = m_engine.ScanDefects() && m_engine.FindTableBlocks() && m_engine.FindSpareBlocks() &&
                     m_engine.FindReserveBlocks() && BuildMapping() && WriteDefectPages() && WriteEmptyTablePages() &&
                     WriteSystemPages() && WriteDieTables();
  if (!built) {
    RestoreOnFailure();
    m_state.config.m_modeBits = 0x18;
    m_state.transfer.m_data = nullptr;
    return m_state.multiDie.m_resultCode;
  }
  // Comes after the chain because it reads the defect and map pages back from flash.
  MarkDataBlocks();
  // Leaves each zone's spare block erased, as MarkDataBlocks passes over it.
  for (DWORD z = 0; z < m_state.config.m_zoneCount; ++z) {
    const WORD d = m_state.multiDie.m_spareListD[z];
    const WORD all[4] = {d, d, d, d};
    EraseBlocksOfList(all, false);
  }
  m_state.multiDie.m_tableWritten = 1;
  m_state.config.m_modeBits = 0x18;
  m_state.transfer.m_data = nullptr;
  m_engine.LoadRunPatches();
  m_engine.SendC7();
  if (m_state.config.m_multiLevel) Sleep(kMultiLevelSettleMs);
  return 0;
}

// The engine's names for the multi-die format.
BYTE CFlashEngine::Run() { return CMultiDieFormat(m_state, *this).Run(); }
// Each forwarder makes a short-lived format object on the engine's state. What one step leaves for
// the next is in that state, so the steps can also be called one at a time, in the order Run uses.
int CFlashEngine::EraseOldFormat(int mode, bool skipPattern) {
  return CMultiDieFormat(m_state, *this).EraseOldFormat(mode, skipPattern);
}
void CFlashEngine::ReadOldDieTables() { CMultiDieFormat(m_state, *this).ReadOldDieTables(); }
int CFlashEngine::BuildMapping() { return CMultiDieFormat(m_state, *this).BuildMapping(); }
int CFlashEngine::WriteZoneTablePage(DWORD zone, BYTE page, BYTE type, bool swap) {
  return CMultiDieFormat(m_state, *this).WriteZoneTablePage(zone, page, type, swap);
}
int CFlashEngine::WriteDefectPages() { return CMultiDieFormat(m_state, *this).WriteDefectPages(); }
int CFlashEngine::WriteEmptyTablePages() { return CMultiDieFormat(m_state, *this).WriteEmptyTablePages(); }
int CFlashEngine::WriteSystemPages() { return CMultiDieFormat(m_state, *this).WriteSystemPages(); }
int CFlashEngine::WriteDieTables() { return CMultiDieFormat(m_state, *this).WriteDieTables(); }
void CFlashEngine::MarkDataBlocks() { CMultiDieFormat(m_state, *this).MarkDataBlocks(); }
void CFlashEngine::ReadMapEntry(DWORD zone, DWORD logical, WORD* perPlane) {
  CMultiDieFormat(m_state, *this).ReadMapEntry(zone, logical, perPlane);
}
int CFlashEngine::EraseBlocksOfList(const WORD* perPlane, bool perPlaneFlag) {
  return CMultiDieFormat(m_state, *this).EraseBlocksOfList(perPlane, perPlaneFlag);
}
void CFlashEngine::RestoreOnFailure() { CMultiDieFormat(m_state, *this).RestoreOnFailure(); }
bool CFlashEngine::VerifyCopyBack() { return CMultiDieFormat(m_state, *this).VerifyCopyBack(); }
void CFlashEngine::BuildSystemPage(BYTE* page) { CMultiDieFormat(m_state, *this).BuildSystemPage(page); }
