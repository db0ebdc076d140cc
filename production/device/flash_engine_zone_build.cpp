// The zone format's run: the bad-block scan, zone sizes, per-zone replacement and the table block
// pages, then the two info sectors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "production/device/flash_engine_zones.h"

namespace {

constexpr DWORD kZoneBlocks = 1024;
constexpr WORD kMostBadPerZone = 1022;
// The count and 255 values make 256 words, exactly 512 bytes.
constexpr DWORD kZoneListSector = 255;  // values after the count in page 2's one sector
constexpr int kCodeBuildFailed = 7;

}  // namespace

// All kinds write to page 4 of the zone's table block, so m_zoneTableBlock must be final before
// the first call. Kind 4 fills sector 0 from the configuration and the sizes; it also leaves
// kModeTablePage set and m_wordCount at whole sectors.
bool CZoneFormat::WriteZoneInfoPage(DWORD zone, BYTE kind) {
  if (zone >= 64) return false;
  m_state.transfer.m_block = m_state.zoneTables.m_zoneTableBlock[zone];
  m_state.transfer.m_page = 4;
  m_state.counts.m_sectorCount = 1;
  if (kind == 4) {
    ResetSubBuffers(0, 1, false);
    BYTE* s = m_state.buffers.m_sub[0];
    const DWORD zpd = m_state.config.m_zonesPerDie ? m_state.config.m_zonesPerDie : 1;
    const BYTE log = ZoneShiftCode(zpd) > 5 ? 6 : ZoneShiftCode(zpd);
    s[0] = static_cast<BYTE>(1u << m_state.config.m_pageShift);
    // PrepareZoneBuild has replaced m_blocksPerChip by the blocks of one die, so the product is
    // the chip's size again: 2048 * 2 = 4096 is stored as 0x00, 0x10, 0x00.
    const DWORD blocks = DWORD(m_state.config.m_blocksPerChip) * m_state.config.m_diesPerChip;  // blocks per die by now
    s[2] = static_cast<BYTE>(blocks >> 16);
    s[3] = static_cast<BYTE>(blocks >> 8);
    s[4] = static_cast<BYTE>(blocks);
    s[5] = m_state.config.m_chipCount;
    s[6] = m_state.config.m_flashType;
    s[7] = m_state.config.m_controlByte;
    s[8] = m_state.config.m_diesPerChip;
    qv::PutBe16(s + 11, m_state.zoneTables.m_groupBad[zone / zpd]);
    s[13] = m_state.config.m_flashFlags & 0x20;
    s[16] = m_state.config.m_sectorsPerPage;
    qv::PutBe16(s + 17, static_cast<WORD>(m_state.zoneTables.m_mappedPerZone - 2));
    s[19] = m_state.config.m_zoneCount;
    s[20] = m_state.config.m_flashFlags;
    qv::PutBe16(s + 21, static_cast<WORD>(m_state.zoneTables.m_mappedLastZone - 2));
    s[23] = m_state.config.m_zonesPerDie;
    s[24] = log;
    s[25] = static_cast<BYTE>(zpd - 1);
    qv::PutBe16(s + 28, m_state.config.m_blocksPerChip);
    s[30] = static_cast<BYTE>(log + 10);
    qv::PutBe16(s + 32, m_state.geometry.m_logicalPerZone);
    qv::PutBe16(s + 34, m_state.geometry.m_logicalLastZone);
    // The last zone is smaller, so it is added separately: four zones of 1000 with a last one of
    // 997 give 3 * 1000 + 997 = 3997.
    const DWORD total = m_state.config.m_zoneCount <= 1
                            ? m_state.geometry.m_logicalPerZone
                            : DWORD(m_state.geometry.m_logicalPerZone) * (m_state.config.m_zoneCount - 1u) +
                                  m_state.geometry.m_logicalLastZone;
    qv::PutBe32(s + 36, total);
    s[48] = m_engine.TwoPlane() ? 3 : 2;
    s[49] = m_engine.TwoPlane() ? 7 : 3;
    s[50] = m_state.config.m_pageShift;
    s[51] = m_state.config.m_blockShift;
    s[54] = m_state.config.m_blockMaskByte;
    s[55] = 0xFF;
    // The bits are spread over separate bytes: for total 3997 on single-level, single-plane flash
    // v is 127904 = 0x1F3A0, so byte 73 gets 0x1F and byte 74 gets 0x3A.
    DWORD v = total * 32 * (m_state.config.m_multiLevel ? 4 : 1);
    if (m_engine.TwoPlane()) v *= 2;
    s[73] = static_cast<BYTE>(v >> 12);
    s[74] = static_cast<BYTE>(v >> 4);
    s[78] = static_cast<BYTE>((v & 0xF) << 4);
    s[256] = 3;
    qv::PutBe16(s + 259, m_state.zoneTables.m_systemBlocks[0]);
    qv::PutBe16(s + 263, m_state.zoneTables.m_systemBlocks[1]);
    qv::PutBe16(s + 267, m_state.zoneTables.m_systemBlocks[2]);
    std::memcpy(s + 272, m_state.sysBlock.m_sysOptionBytes, 32);
    s[304] = m_state.config.m_option128;
    s[305] = m_state.config.m_option129;
    s[510] = 0x55;
    s[511] = 0xAA;
    m_state.config.m_modeBits |= CFlashEngine::kModeTablePage;
    m_state.counts.m_sectorInPage = 0;
    m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
    m_state.transfer.m_data = s;
    return WritePageWithMarker(static_cast<WORD>(0x1A00 + zone), false);
  }
  // 0xF4 and 0xF5: the first 32 table blocks or last data blocks, as words into sectors 1 and 2.
  WORD values[32];
  // These words go out in the host's byte order, unlike the big-endian numbers of sector 0. The
  // copy takes 64 bytes, which is why zones from 32 on do not appear in it.
  std::memcpy(values, kind == 0xF4 ? m_state.zoneTables.m_zoneTableBlock : m_state.zoneTables.m_zoneLastData,
              sizeof values);
  const BYTE mode = m_state.config.m_modeBits;
  // The spare record is switched off for this one write; the saved mode byte comes back below
  // whether or not the write worked.
  m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
  m_state.counts.m_sectorInPage = kind == 0xF4 ? 1 : 2;
  m_state.config.m_wordCount = 32;
  m_state.transfer.m_data = reinterpret_cast<BYTE*>(values);
  const int ok = m_engine.WritePages(true);
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_modeBits = mode;
  return ok != 0;
}

// Mode 2 erases every block without looking at a list. The other modes walk each die and leave the
// listed positions out: mode 1 takes the list from memory, mode 0 reads it from page 5 of the
// table block of the die's first zone, where WriteGroupListPages put it.
bool CZoneFormat::EraseZoneTables(int mode) {
  BYTE tables[64];
  m_engine.ReadMemory(0x01E0, tables, 64, true);
  for (int i = 0; i < 32; ++i) std::memcpy(&m_state.zoneTables.m_zoneTableBlock[i], tables + 2 * i, 2);
  const DWORD dies = DWORD(m_engine.TwoPlane() ? m_state.config.m_chipCount / 2 : m_state.config.m_chipCount) *
                     std::max<BYTE>(m_state.config.m_diesPerChip, 1);
  const DWORD perDie = m_state.config.m_diesPerChip ? m_state.config.m_blocksPerChip / m_state.config.m_diesPerChip
                                                    : m_state.config.m_blocksPerChip;
  const DWORD zpd = std::max<DWORD>(1, perDie >> 10);
  m_state.config.m_sectorsPerPage = m_engine.TwoPlane() ? 8 : 4;
  // Multi-level blocks are handled as four slots, each with its own place in the list; other flash
  // has one position per block.
  const DWORD step = m_state.config.m_multiLevel ? 4 : 1;
  auto eraseTable = [&](WORD table) {
    m_state.transfer.m_block = table;
    m_state.transfer.m_page = 0;
    if (!m_state.config.m_multiLevel) {
      m_engine.ErasePlaneBlock();
    } else {
      m_engine.EraseBlock();
      m_engine.WritePatternPages(table, 0, 1);
    }
  };
  if (mode == 2) {
    for (DWORD b = 0; b < dies * perDie; ++b) eraseTable(static_cast<WORD>(b));
    return true;
  }
  for (DWORD v = 0; v < dies; ++v) {
    const DWORD zone = v * zpd;
    const WORD table = zone < 64 ? m_state.zoneTables.m_zoneTableBlock[zone] : 0xFFFF;
    const DWORD first = v * perDie;
    // Word 0 of the list is its count, so the values start at 1. The impossible sector number in
    // loaded forces a read on the first call.
    DWORD pos = 1;
    DWORD loaded = 0xFFFFFFFF;
    auto listValue = [&]() -> WORD {
      if (mode == 1) {
        WORD x;
        std::memcpy(&x, m_state.buffers.m_sub[10] + (std::min<DWORD>(pos, 511)) * 2, 2);
        return x;
      }
      // A sector is read only when pos crosses into it. Position 300 lies in sector 1 at word 44,
      // which is page 5, sector 1.
      const DWORD sector = pos >> 8;
      if (sector != loaded) {
        m_state.transfer.m_block = table;
        m_state.transfer.m_page = static_cast<BYTE>(5 + sector / m_state.config.m_sectorsPerPage);
        m_state.counts.m_sectorInPage = static_cast<BYTE>(sector % m_state.config.m_sectorsPerPage);
        m_state.counts.m_sectorCount = 1;
        m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
        m_state.transfer.m_data = m_state.buffers.m_sub[2];
        m_engine.ReadPages(true);
        loaded = sector;
      }
      WORD x;
      std::memcpy(&x, m_state.buffers.m_sub[2] + (pos & 0xFF) * 2, 2);
      return x;
    };
    const DWORD positions = perDie * step;
    for (DWORD k = 0; k < positions; ++k) {
      const WORD block = static_cast<WORD>(first + k / step);
      // A multi-level block is erased as a whole at its first slot, before any pattern is written;
      // doing it at a later slot would wipe the slots already done.
      if (m_state.config.m_multiLevel && k % step == 0 && (mode == 1 || block != table)) {
        m_state.transfer.m_block = block;
        m_engine.EraseBlock();
      }
      // The list is compared in step with k, so it has to ascend: a value that k has already
      // passed would never match, and pos would stay on it. The mask works as a remainder because
      // positions is a power of two, for example 2048 * 4 = 8192.
      if (k == (listValue() & (positions - 1))) {
        ++pos;
        continue;
      }
      // In mode 0 the table block still supplies the list while the walk runs, so it is left out
      // here and erased after the loop.
      if (mode == 0 && block == table) continue;
      if (!m_state.config.m_multiLevel) {
        m_state.transfer.m_block = block;
        m_state.transfer.m_page = 0;
        m_engine.ErasePlaneBlock();
      } else {
        m_state.config.m_modeBits = 0x14;
        m_engine.WritePatternPages(block, static_cast<BYTE>(k % step), 4);
      }
    }
    if (mode == 0 && table != 0xFFFF) eraseTable(table);
  }
  return true;
}

// The working data of one BuildZoneTables run, shared by its steps.
struct CZoneFormat::ZoneBuild {
  // ScanZoneBadBlocks replaces reserved by the worst die's bad-block count, while saved keeps the
  // configured figure; SizeZones compares the two.
  DWORD zones = 0;
  DWORD perDie = 0;  // blocks per die
  DWORD zpd = 0;     // zones per die
  BYTE shift = 0;    // ZoneShiftCode of zpd
  DWORD saved = 0;   // the reserved-block word as the run found it
  DWORD reserved = 0;
  DWORD mapped = 0xFFFFFFFF;
  WORD* list = nullptr;  // the list area: the chunk of the bad-block list in memory
  BYTE* marks = nullptr;
  bool mlc = false;
  WORD lastBlockMask = 0;
  WORD listBlock = 0;
  // Multi-level flash pages its list: every full 512 entries go to a page of the list block (the
  // flash's last block). Our copies of the whole list and its marks serve the role moves, the
  // borrow pass and the check of every page read back.
  std::vector<WORD> allList;
  std::vector<BYTE> allMarks;
  std::vector<WORD> tailChunk;  // the partly filled last chunk, kept in memory
  DWORD listTotal = 0;
  DWORD fullChunks = 0;
  DWORD chunkInMemory = 0;
  std::vector<WORD> groupList;  // the die group's list for page 5 of its table blocks
  DWORD li = 0;                 // the next list entry
  DWORD quota = 0;              // replacements a zone of the group may take from its own top

  // Start of the zone's die plus the zone's place inside it. With 2048 blocks per die, two zones
  // per die and shift 1, zone 3 starts at 1 * 2048 + 1 * 1024 = 3072.
  DWORD BaseOf(DWORD q0) const { return (q0 >> shift) * perDie + (q0 & (zpd - 1)) * kZoneBlocks; }
};

// One zone of the run: its numbering, its bad blocks and the state of their replacement.
struct CZoneFormat::ZonePass {
  // NumberZoneBlocks fills the bad-block vectors in ascending order and ReplaceZoneBadBlocks
  // consumes them; bad and marks run in parallel and must grow together. q is q0 + 1, so q == 1
  // means the first zone.
  DWORD q0 = 0;
  DWORD q = 0;
  DWORD base = 0;
  DWORD groupFirst = 0;
  bool lastZone = false;
  DWORD logical = 0;
  std::vector<WORD> bad;
  std::vector<WORD> listValues;
  std::vector<BYTE> marks;
  DWORD sequence = 0;
  bool firstBad = false;
  // True until the zone's first block has gone through NumberBlock, which then clears it.
  bool firstHandled = true;
  DWORD lastDataPos = 0;
  DWORD ownLimit = 0;
  bool exhausted = false;
  bool borrowing = false;
  // cursor is where the downward search for free blocks stands; current is the replacement given
  // out last.
  WORD cursor = 0;
  WORD current = 0;
  // Multi-level flash: a replacement block takes the bad slots of several bad blocks; d counts
  // the slots of the current one already taken.
  BYTE d = 0;
};

// The sizes depend on the worst die, so the whole flash is scanned before any zone is numbered.
// After that each zone is numbered, given its replacements and written before the next one starts.
// A failing step ends the run at once and leaves what has already been written in the flash.
bool CZoneFormat::BuildZoneTables() {
  ZoneBuild b;
  if (!PrepareZoneBuild(b) || !ScanZoneBadBlocks(b)) return false;
  SizeZones(b);
  // Pass 2: numbering, replacements and the table blocks, zone by zone.
  for (DWORD q0 = 0; q0 < b.zones; ++q0) {
    ZonePass z;
    if (!NumberZoneBlocks(b, z, q0)) return false;
    // The roles of all zones are set before the first replacement, because the replacement search
    // starts from the m_zoneNextFree values this leaves behind, and a zone may borrow from a later
    // one.
    if (q0 == 0) PlaceZoneRoles(b);
    // The die's bad blocks shared evenly among its zones and rounded up: 5 bad blocks in two zones
    // give a quota of 3.
    if (q0 % b.zpd == 0) b.quota = (m_state.zoneTables.m_groupBad[q0 / b.zpd] + b.zpd - 1) / b.zpd;
    if (!ReplaceZoneBadBlocks(b, z) || !WriteZoneTablePages(b, z)) return false;
    if ((q0 % b.zpd == b.zpd - 1 || z.lastZone) && !WriteGroupListPages(b, q0)) return false;
  }
  std::memset(m_state.buffers.m_sub[10], 0, 2 * CFlashEngine::kSubBufferSize);
  return true;
}

// Must run on the chip-wide block count, which it then overwrites with blocks per die. For 4096
// blocks, two chips, two dies per chip and no plane pairing it finds 8 zones, 2048 blocks per die
// and 2 zones per die. Paired planes halve the zones and double the reserve, since one block
// number then stands for two blocks.
bool CZoneFormat::PrepareZoneBuild(ZoneBuild& b) {
  m_state.zoneMarks.m_codedWord = 0xFFFF;
  if (!m_state.config.m_multiLevel) m_state.zoneMarks.m_markByte = 0;
  ResetZoneTables();
  m_state.config.m_badCounter = 0;
  b.zones = (DWORD(m_state.config.m_blocksPerChip) * m_state.config.m_chipCount) >> 10;
  b.reserved = m_state.config.m_reservedWord;
  if (m_engine.TwoPlane()) {
    b.zones /= 2;
    b.reserved *= 2;
  }
  // The per-zone arrays are indexed up to 63, and the die count is a divisor just below.
  if (b.zones == 0 || b.zones > 64 || m_state.config.m_diesPerChip == 0) return false;
  b.saved = b.reserved;
  b.perDie = m_state.config.m_blocksPerChip / m_state.config.m_diesPerChip;
  b.zpd = std::max<DWORD>(1, b.perDie >> 10);
  b.shift = ZoneShiftCode(b.zpd);
  m_state.config.m_blocksPerChip = static_cast<WORD>(b.perDie);
  m_state.config.m_zoneCount = static_cast<BYTE>(b.zones);
  m_state.config.m_zonesPerDie = static_cast<BYTE>(b.zpd);
  b.list = reinterpret_cast<WORD*>(m_state.buffers.m_sub[10]);
  b.marks = m_state.buffers.m_sub[1];
  b.mlc = m_state.config.m_multiLevel != 0;
  b.lastBlockMask = static_cast<WORD>(b.perDie * 4 * m_state.config.m_diesPerChip - 1);
  b.listBlock = static_cast<WORD>(
      (m_engine.TwoPlane() ? b.perDie * m_state.config.m_chipCount / 2 : b.perDie * m_state.config.m_chipCount) - 1);
  m_state.config.m_listCount = 0;
  return true;
}

// Pass 1: the bad blocks, and the most of them on a die.
bool CZoneFormat::ScanZoneBadBlocks(ZoneBuild& b) {
  DWORD maxBad = 0, zoneBad = 0, die = 0;
  const DWORD total = b.zones * kZoneBlocks;
  for (DWORD blk = 0; blk < total; ++blk) {
    if (!CheckBlockZone(static_cast<WORD>(blk))) {
      ++m_state.config.m_badCounter;
      ++zoneBad;
      if (m_state.config.m_listCount >= CFlashEngine::kZoneListMax)
        return false;  // only multi-level flash pages its list
      b.list[m_state.config.m_listCount] = static_cast<WORD>(blk);
      b.marks[m_state.config.m_listCount] = m_state.zoneMarks.m_markByte;
      ++m_state.config.m_listCount;
      b.allList.push_back(static_cast<WORD>(blk));
      b.allMarks.push_back(m_state.zoneMarks.m_markByte);
      if (b.mlc && m_state.config.m_listCount == CFlashEngine::kZoneListMax) {
        // allList already holds the new entry, so its size gives the page: 1024 entries end chunk
        // 1. Emptying the area afterwards keeps multi-level flash clear of the size check above.
        if (!WriteListPage(b.listBlock, static_cast<DWORD>(b.allList.size() / CFlashEngine::kZoneListMax - 1)))
          return false;
        m_state.config.m_listCount = 0;
      }
    }
    if ((blk + 1) % kZoneBlocks == 0) {
      if (zoneBad > kMostBadPerZone) return false;
      m_state.zoneTables.m_zoneBadCount[blk >> 10] = static_cast<BYTE>(std::min<DWORD>(zoneBad, 0xFF));
      zoneBad = 0;
    }
    if ((blk + 1) % b.perDie == 0 || blk + 1 == total) {
      maxBad = std::max<DWORD>(maxBad, m_state.config.m_badCounter);
      b.reserved = maxBad;
      // All zones get the same mapped size, so the worst die so far decides: with 2048 blocks per
      // die, 48 bad and two zones per die it is (2048 - 48) >> 1 = 1000.
      b.mapped = std::min(b.mapped, (b.perDie - std::min(b.reserved, b.perDie)) >> b.shift);
      if (die < 64) m_state.zoneTables.m_groupBad[die++] = m_state.config.m_badCounter;
      m_state.config.m_badCounter = 0;
    }
  }
  // The partly filled last chunk stays in memory; pass 2 takes it back from here.
  b.tailChunk.assign(b.list, b.list + m_state.config.m_listCount);
  b.listTotal = static_cast<DWORD>(b.allList.size());
  b.fullChunks = b.mlc ? b.listTotal / CFlashEngine::kZoneListMax : 0;
  b.chunkInMemory = b.fullChunks;
  return true;
}

// The zones' mapped and logical sizes.
void CZoneFormat::SizeZones(ZoneBuild& b) {
  if (b.zones == 1) {
    b.mapped -= 3;
    m_state.zoneTables.m_mappedPerZone = m_state.zoneTables.m_mappedLastZone = static_cast<WORD>(b.mapped);
    if (b.saved < b.reserved)
      m_state.geometry.m_logicalPerZone = m_state.geometry.m_logicalLastZone = static_cast<WORD>(b.mapped - 8);
    else
      SetDefaultCapacity(0);
  } else {
    m_state.zoneTables.m_mappedPerZone = static_cast<WORD>(b.mapped);
    m_state.zoneTables.m_mappedLastZone = static_cast<WORD>(b.mapped - 3);
    if (b.saved < b.reserved) {
      m_state.geometry.m_logicalPerZone = static_cast<WORD>(b.mapped - 8);
      m_state.geometry.m_logicalLastZone = static_cast<WORD>(b.mapped - 11);
    } else {
      SetDefaultCapacity(1);
    }
  }
}

// Brings the chunk of the list that holds entry li into the list area.
bool CZoneFormat::LoadListChunk(ZoneBuild& b) {
  // ListPageIndex clears this flag on every call, so it has to be set again each time to get a
  // chunk number and not an entry index.
  m_state.zoneMarks.m_listPageFlag = 1;
  const DWORD chunk = ListPageIndex(b.li);
  if (chunk == b.chunkInMemory) return true;
  b.chunkInMemory = chunk;
  // The last, partly filled chunk was never written to the list block. With 1100 entries chunks 0
  // and 1 are pages, and the remaining 76 entries come from tailChunk.
  if (chunk == b.fullChunks) {
    std::copy(b.tailChunk.begin(), b.tailChunk.end(), b.list);
    return true;
  }
  // A page that does not read back as written would misplace every block after it.
  return ReadListPage(b.listBlock, chunk) &&
         std::equal(b.list, b.list + CFlashEngine::kZoneListMax,
                    b.allList.begin() + std::ptrdiff_t(chunk * CFlashEngine::kZoneListMax));
}

// A good block, and a bad multi-level block whose first slot still works, is numbered.
void CZoneFormat::NumberBlock(const ZoneBuild& b, ZonePass& z, DWORD m, bool usableBad) {
  if (z.firstHandled) {
    z.firstHandled = false;
    if (z.firstBad)
      MarkBlockFF(static_cast<WORD>(m), static_cast<WORD>(z.sequence - 1));
    else if (usableBad)
      MarkBlockFF(static_cast<WORD>(m), 0);
    return;
  }
  ++z.sequence;
  if (z.sequence <= z.logical) {
    MarkBlockFF(static_cast<WORD>(m), static_cast<WORD>(z.sequence - 1));
  } else if (b.mlc) {
    m_state.transfer.m_block = static_cast<WORD>(m);
    m_engine.EraseBlock();
  }
}

// The zone's blocks in order: good ones numbered, bad ones collected for the replacements, the
// table pages and the group's list.
bool CZoneFormat::NumberZoneBlocks(ZoneBuild& b, ZonePass& z, DWORD q0) {
  z.q0 = q0;
  z.q = q0 + 1;
  z.base = b.BaseOf(q0);
  z.groupFirst = (q0 >> b.shift) * b.perDie;
  z.lastZone = q0 + 1 == b.zones;
  z.logical = z.lastZone ? m_state.geometry.m_logicalLastZone : m_state.geometry.m_logicalPerZone;
  for (DWORD m = z.base; m < z.base + kZoneBlocks; ++m) {
    if (b.mlc && b.li < b.listTotal && b.li % CFlashEngine::kZoneListMax == 0 && !LoadListChunk(b)) return false;
    if (b.li < b.listTotal && b.list[b.li % CFlashEngine::kZoneListMax] == m) {
      const BYTE mark = b.allMarks[b.li];
      // Zone 0 is left out because its table block moves up to the next good block, which
      // therefore must stay unnumbered; ReplaceFirstBlock sets firstBad for it later.
      if (m == z.base && q0 != 0) z.firstBad = true;
      if (b.mlc) {
        // One value per slot the block lost, in slot units of the group.
        for (DWORD slot = 0; slot < 4; ++slot)
          if (!(mark & (0x10 << slot)))
            b.groupList.push_back(static_cast<WORD>(((m - z.groupFirst) * 4 + slot) & b.lastBlockMask));
      } else {
        b.groupList.push_back(static_cast<WORD>(m - z.groupFirst));
      }
      z.bad.push_back(static_cast<WORD>(m));
      z.marks.push_back(mark);
      // The block's place in the zone sits in the low ten bits, with the mark in the high byte:
      // block 2053 with mark 0x50 becomes 0x5005.
      z.listValues.push_back(static_cast<WORD>((m & 0x3FF) | (mark << 8)));
      ++b.li;
      if (b.mlc && (mark & 0x10))
        NumberBlock(b, z, m, true);  // its map entry comes with the replacements
      else
        ++z.sequence;
      continue;
    }
    NumberBlock(b, z, m, false);
    SetMapEntry(m & 0x3FF, 0, 0);
  }
  return true;
}

// The roles of every zone: table block, last data block; bad ones move below the zone top.
void CZoneFormat::PlaceZoneRoles(const ZoneBuild& b) {
  const DWORD allBlocks = (b.zones >> b.shift) * b.perDie;
  m_state.zoneTables.m_systemBlocks[0] = static_cast<WORD>(allBlocks - 3);
  m_state.zoneTables.m_systemBlocks[1] = static_cast<WORD>(allBlocks - 2);
  m_state.zoneTables.m_systemBlocks[2] = static_cast<WORD>(allBlocks - 1);
  for (DWORD z = 0; z < b.zones; ++z) {
    const DWORD zb = b.BaseOf(z);
    m_state.zoneTables.m_zoneTableBlock[z] = static_cast<WORD>(zb);
    m_state.zoneTables.m_zoneLastData[z] = static_cast<WORD>(
        zb + (z + 1 == b.zones ? m_state.zoneTables.m_mappedLastZone : m_state.zoneTables.m_mappedPerZone) - 1);
    m_state.zoneTables.m_borrow[z] = m_state.zoneTables.m_zoneLastData[z];
  }
  for (DWORD z = 0; z < b.zones; ++z) {
    if (m_state.zoneTables.m_zoneBadCount[z] == 0 || m_state.zoneTables.m_zoneBadCount[z] == 0xFF) continue;
    const DWORD top = (z >> b.shift) * b.perDie + ((z & (b.zpd - 1)) + 1) * kZoneBlocks;
    DWORD cursor = top - (z + 1 == b.zones ? 4 : 1);
    // A moved role can land on another bad block, so the list is searched again from its start
    // until a pass moves nothing. The guard bounds the number of passes.
    for (DWORD guard = 0; guard < 4 * kZoneBlocks; ++guard) {
      bool moved = false;
      for (DWORD i = 0; i < b.listTotal && !moved; ++i) {
        const WORD e = b.allList[i];
        WORD* role = nullptr;
        if (e == m_state.zoneTables.m_zoneLastData[z]) role = &m_state.zoneTables.m_zoneLastData[z];
        for (int k = 0; k < 3 && !role && z + 1 == b.zones; ++k)
          if (e == m_state.zoneTables.m_systemBlocks[k]) role = &m_state.zoneTables.m_systemBlocks[k];
        if (role) {
          *role = static_cast<WORD>(cursor--);
          moved = true;
        } else if (e == m_state.zoneTables.m_zoneTableBlock[z]) {
          if (z == 0)
            ++m_state.zoneTables.m_zoneTableBlock[z];
          else
            m_state.zoneTables.m_zoneTableBlock[z] = static_cast<WORD>(cursor--);
          moved = true;
        }
      }
      if (!moved) break;
    }
    // The lowest block handed out, or one above the first candidate if none was. If only the last
    // data block of zone 0 was bad, it now sits at 1023 and this is 1023.
    m_state.zoneTables.m_zoneNextFree[z] = static_cast<WORD>(cursor + 1);
  }
}

bool CZoneFormat::IsSystemBlock(WORD block) const {
  return block == m_state.zoneTables.m_systemBlocks[0] || block == m_state.zoneTables.m_systemBlocks[1] ||
         block == m_state.zoneTables.m_systemBlocks[2];
}

// Looks through all zones, not just the current one, because a borrowed replacement can lie in
// another zone.
bool CZoneFormat::IsZoneRole(const ZoneBuild& b, WORD block) const {
  for (DWORD z = 0; z < b.zones; ++z)
    if (block == m_state.zoneTables.m_zoneTableBlock[z] || block == m_state.zoneTables.m_zoneLastData[z]) return true;
  return false;
}

// Replacements of the zone's bad blocks.
bool CZoneFormat::ReplaceZoneBadBlocks(ZoneBuild& b, ZonePass& z) {
  z.lastDataPos = z.base + (z.lastZone ? m_state.zoneTables.m_mappedLastZone : m_state.zoneTables.m_mappedPerZone) - 1;
  z.ownLimit = b.quota ? b.quota - 1 : 0;
  // Bad blocks in the zone's top cannot serve as replacements, so each lowers the number the zone
  // may supply itself. With quota 3, ownLimit starts at 2: indexes 0 to 2 are the zone's own, and
  // index 3 borrows.
  if (b.quota < z.bad.size()) {
    for (WORD e : z.bad) {
      if (e < z.lastDataPos || e > z.base + kZoneBlocks - 1) continue;
      if (z.ownLimit == 0)
        z.exhausted = true;
      else
        --z.ownLimit;
    }
  }
  z.cursor = m_state.zoneTables.m_zoneNextFree[z.q0];
  z.current = z.cursor;
  bool runFromStart = true;
  for (DWORD k = 0; k < z.bad.size(); ++k) {
    const WORD e = z.bad[k];
    runFromStart = runFromStart && e == z.base + k;
    if (!(e <= z.lastDataPos || e >= m_state.zoneTables.m_systemBlocks[0])) continue;
    BYTE advance = 0;
    if (b.mlc) {
      m_state.zoneMarks.m_markByte = z.marks[k];
      MarkCode(m_state.zoneMarks.m_markByte, advance);
      if (IsSystemBlock(z.current) || z.d > 4 || z.d + advance > 4) z.d = 0;
    }
    if (k == 0 && e == z.base) {
      ReplaceFirstBlock(b, z, e);
      continue;
    }
    // An exhausted zone has limit 0, which index 0 would still pass; counting it as 1 makes the
    // first bad block borrow as well.
    const DWORD kk = (k == 0 && z.exhausted && b.quota != 0) ? 1 : k;
    const bool borrowNow = z.borrowing || kk > z.ownLimit;
    WORD replacement = z.current;
    if (borrowNow && !BorrowReplacement(b, z, replacement)) return false;
    if (b.mlc ? z.d == 0 : !borrowNow) {
      FindFreeBlockDown(z.cursor, e, z.q);
      replacement = z.cursor;
    }
    if (b.mlc && IsZoneRole(b, replacement)) {
      FindFreeBlockDown(z.cursor, e, z.q);
      replacement = z.cursor;
      z.d = 0;
    }
    while (std::find(z.bad.begin(), z.bad.end(), replacement) != z.bad.end()) --replacement;
    if (b.mlc)
      SetMapEntryCoded(e & 0x3FF, z.d, replacement);
    else
      SetMapEntry(e & 0x3FF, replacement, 0xFFFF);
    z.current = replacement;
    const DWORD p = e - z.base;
    if (p > z.logical) continue;
    // The replacement takes the number NumberZoneBlocks left out, normally p - 1. If zone 0 starts
    // with a run of bad blocks, its table block moves behind the run and the numbers shift by one:
    // with blocks 0 and 1 bad, block 2 holds the tables, the replacement of block 0 carries 0 and
    // that of block 1 carries 1.
    const WORD code = static_cast<WORD>(z.q == 1 && z.firstBad && runFromStart ? p : p - 1);
    if (!b.mlc) {
      MarkBlock(replacement, code);
      continue;
    }
    for (BYTE slot = 0; slot < advance; ++slot) MarkBlockSeq(replacement, code);
  }
  return true;
}

// The zone's first block is bad: its table block is marked and entry 0 maps to a free block.
void CZoneFormat::ReplaceFirstBlock(const ZoneBuild& b, ZonePass& z, WORD e) {
  MarkBlock(m_state.zoneTables.m_zoneTableBlock[z.q0], static_cast<WORD>(0x1A00 + z.q - 1));
  WORD replacement = z.cursor;
  // On single-level flash, number 0 is still free only in the first zone, whose next good block
  // became the table block. In later zones a good block or a later replacement carries it, so no
  // mark is written there.
  if (z.q == 1) {
    FindFreeBlockDown(z.cursor, e, 1);
    replacement = z.cursor;
    if (z.d == 0) {
      if (b.mlc)
        MarkBlockSeq(replacement, 0);
      else
        MarkBlock(replacement, 0);
    }
  }
  if (b.mlc)
    SetMapEntryCoded(0, z.d, replacement);
  else
    SetMapEntry(0, replacement, 0xFFFF);
  z.current = replacement;
  z.firstBad = true;
}

// A replacement lent by the first zone of the die group still under its quota; false when none is.
bool CZoneFormat::BorrowReplacement(ZoneBuild& b, ZonePass& z, WORD& replacement) {
  DWORD lender = 0xFFFFFFFF;
  for (DWORD y = (z.q0 / b.zpd) * b.zpd; y < (z.q0 / b.zpd + 1) * b.zpd && y < b.zones; ++y) {
    if (m_state.zoneTables.m_zoneBadCount[y] < b.quota) {
      lender = y;
      break;
    }
  }
  if (lender == 0xFFFFFFFF) return false;  // no zone of the die can lend
  ++m_state.zoneTables.m_zoneBadCount[lender];
  replacement = static_cast<WORD>(m_state.zoneTables.m_borrow[lender] + 1);
  if (!b.mlc || z.d == 0)
    for (DWORD i = 0; i < b.listTotal; ++i)
      if (b.allList[i] == replacement) ++replacement;
  m_state.zoneTables.m_borrow[lender] = replacement;
  z.borrowing = true;
  return true;
}

// The table block's pages: map, empty page, the zone's list, the mark page and the info page.
bool CZoneFormat::WriteZoneTablePages(const ZoneBuild& b, const ZonePass& z) {
  const WORD marker = static_cast<WORD>(0x1A00 + z.q0);
  m_state.config.m_modeBits = 0x1A;
  m_state.transfer.m_block = m_state.zoneTables.m_zoneTableBlock[z.q0];
  if (b.mlc) m_engine.EraseBlock();
  m_state.counts.m_sectorInPage = 0;
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.counts.m_sectorCount = 4;
  m_state.transfer.m_page = 0;
  m_state.transfer.m_data = m_state.tables.m_tableArea;
  bool ok = WritePageWithMarker(marker, false);
  // The map area is shared by all zones, so it is emptied as soon as page 0 is written; otherwise
  // this zone's entries would show up in the next zone's map.
  std::memset(m_state.tables.m_tableArea, 0, sizeof m_state.tables.m_tableArea);
  m_state.transfer.m_page = 1;
  m_state.transfer.m_data = m_state.buffers.m_sub[4];
  ok = ok && WritePageWithMarker(marker, false);
  ResetSubBuffers(4, 8, true);
  if (z.listValues.size() > kZoneListSector) return false;
  BYTE sector[512] = {};
  PutWordBE(0, sector, static_cast<WORD>(z.listValues.size()));
  for (DWORD i = 0; i < z.listValues.size(); ++i) PutWordBE(i + 1, sector, z.listValues[i]);
  m_state.transfer.m_page = 2;
  m_state.counts.m_sectorCount = 1;
  m_state.transfer.m_data = sector;
  ok = ok && WritePageWithMarker(marker, false);
  // m_data still points at this buffer, so clearing it makes page 3 all zeros.
  std::memset(sector, 0, sizeof sector);
  m_state.transfer.m_page = 3;
  // Page 3 goes out one sector at a time, and only the last sector carries the marker; the others
  // are written with the spare record switched off.
  for (BYTE i = 0; i < m_state.config.m_sectorsPerPage && ok; ++i) {
    m_state.counts.m_sectorInPage = i;
    if (i + 1 == m_state.config.m_sectorsPerPage) {
      ok = WritePageWithMarker(marker, false);
    } else {
      m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
      ok = m_engine.WritePages(false) != 0;
      m_state.config.m_modeBits |= CFlashEngine::kModeSpareRecord;
    }
  }
  m_state.counts.m_sectorInPage = 0;
  return ok && WriteZoneInfoPage(z.q0, 4);
}

// After the die group's last zone: the info pages of its zones and the group's list as page 5 of
// every table block of the group, from the last zone down.
bool CZoneFormat::WriteGroupListPages(ZoneBuild& b, DWORD q0) {
  const DWORD groupStart = (q0 / b.zpd) * b.zpd;
  for (DWORD z = groupStart; z <= q0; ++z)
    if (!WriteZoneInfoPage(z, 0xF4) || !WriteZoneInfoPage(z, 0xF5)) return false;
  BYTE page5[CFlashEngine::kTransferBufferSize] = {};
  const DWORD count = static_cast<DWORD>(b.groupList.size());
  // The count takes a word too: 255 entries fill one sector and 256 need a second. Checking this
  // before the copy also keeps the list within the page's sectors, at most 1023 entries with four
  // of them.
  if ((count >> 8) + 1 > m_state.config.m_sectorsPerPage) return false;  // more than the page holds
  PutWordBE(0, page5, static_cast<WORD>(count));
  for (DWORD i = 0; i < count; ++i) PutWordBE(i + 1, page5, b.groupList[i]);
  // The test compares before it decrements, so the unsigned index can reach group start 0 and
  // stop. For q0 = 3 and start 2 it visits 3, then 2.
  for (DWORD z = q0 + 1; z-- > groupStart;) {
    m_state.transfer.m_block = m_state.zoneTables.m_zoneTableBlock[z];
    m_state.transfer.m_page = 5;
    m_state.counts.m_sectorInPage = 0;
    m_state.counts.m_sectorCount = static_cast<WORD>((count >> 8) + 1);
    m_state.transfer.m_data = page5;
    if (!WritePageWithMarker(static_cast<WORD>(0x1A00 + z), false)) return false;
  }
  b.groupList.clear();
  return true;
}

// The flag selects the result for one call only: index 1100 gives chunk 2 when it is set and the
// chunk's first entry, 1024, when it is not.
DWORD CZoneFormat::ListPageIndex(DWORD index) {
  const DWORD r = m_state.zoneMarks.m_listPageFlag ? index >> 9 : index & 0xFE00;
  m_state.zoneMarks.m_listPageFlag = 0;
  return r;
}

bool CZoneFormat::WriteListPage(WORD listBlock, DWORD page) { return ListPageTransfer(listBlock, page, true); }

bool CZoneFormat::ReadListPage(WORD listBlock, DWORD page) { return ListPageTransfer(listBlock, page, false); }

// One page holds one chunk: two sectors, 512 words. Both directions use the list area in
// sub-buffer 10, so a read overwrites the chunk held there. More full chunks than the block has
// pages makes the transfer fail.
bool CZoneFormat::ListPageTransfer(WORD listBlock, DWORD page, bool write) {
  if (page >= m_state.geometry.m_pagesPerBlock) return false;
  const BYTE mode = m_state.config.m_modeBits;
  m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
  m_state.transfer.m_block = listBlock;
  m_state.transfer.m_page = static_cast<BYTE>(page);
  m_state.counts.m_sectorInPage = 0;
  m_state.counts.m_sectorCount = 2;
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.transfer.m_data = m_state.buffers.m_sub[10];
  const int ok = write ? m_engine.WritePages(true) : m_engine.ReadPages(true);
  m_state.config.m_modeBits = mode;
  return ok != 0;
}

int CZoneFormat::BuildZones() {
  if (BuildZoneTables()) return 0;
  if (m_state.config.m_multiLevel) {
    // Keep the list (count first, big-endian) and clear the zones against it.
    const WORD* list = reinterpret_cast<const WORD*>(m_state.buffers.m_sub[10]);
    BYTE saved[1024] = {};
    PutWordBE(0, saved, m_state.config.m_listCount);
    for (DWORD i = 0; i < m_state.config.m_listCount && i + 1 < 512; ++i) PutWordBE(i + 1, saved, list[i]);
    std::memcpy(m_state.buffers.m_sub[0], saved, sizeof saved);
    EraseZoneTables(1);
  }
  return kCodeBuildFailed;
}

// Takes its request from sub-buffer 0 and copies the bytes it needs later into locals first,
// because the steps below reuse that buffer. Returns 0 on success, 3 if the flash does not
// initialise, 2 if the chip count differs from the expected one, and 7 if the build fails.
int CZoneFormat::FormatZones() {
  const BYTE* p = m_state.buffers.m_sub[0];
  const BYTE request = p[509];
  const BYTE expected = p[511];
  m_state.config.m_reservedWord = static_cast<WORD>(p[12] << 8 | p[13]);
  LoadOptionBytes();
  m_state.geometry.m_planesByte = p[16];
  if (!m_engine.InitFlash()) return 3;
  if (request) {
    m_state.config.m_flashFlags |= 0x04;
    m_engine.WriteRegister(m_state.config.m_flashFlags, 0x7006);
  }
  m_state.config.m_reservedWord = static_cast<WORD>(m_state.config.m_reservedWord * m_state.config.m_chipCount);
  if (expected != m_state.config.m_chipCount) return 2;
  m_state.config.m_sectorsPerPage = 4;
  if (request && m_engine.TwoPlane()) {
    // The shift, the mask and the sector count describe the same eight sectors (1 << 3 and 8 - 1),
    // and the registers get the same values, so they have to change together.
    m_state.config.m_sectorShift = 3;
    m_engine.WriteRegister(3, 0x7011);
    m_state.config.m_sectorMask = 7;
    m_engine.WriteRegister(7, 0x7012);
    m_state.config.m_sectorsPerPage = 8;
  }
  if (m_engine.CheckSystemArea(0, 0)) {
    if (!EraseZoneTables(0)) return 6;
    m_engine.CheckSystemArea(1, 0);
  }
  const int r = BuildZones();
  // A failed build leaves here, so the two info sectors are written only for a finished set of
  // zones.
  if (r != 0) return r;
  m_engine.SendC7();
  BYTE info[512] = {};
  info[0] = m_state.geometry.m_planesByte;
  m_engine.WriteInfoSector(0, info);
  m_engine.SendC7();
  std::memcpy(info, m_state.sysBlock.m_secondBlock, sizeof info);
  m_engine.WriteInfoSector(1, info);
  return 0;
}
