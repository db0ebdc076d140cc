// The zone format: every 1024 blocks a zone with its table block, bad blocks replaced from the
// zone's top (or borrowed from a neighbour of the same die), sequence marks on the data blocks.
#include "production/device/flash_engine_zones.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace {

constexpr DWORD kZoneBlocks = 1024;
constexpr int kZoneFormatMaxZones = 64;
constexpr WORD kZoneCountLimit = 1022;  // bad blocks a zone can carry

BYTE Low(DWORD v) { return static_cast<BYTE>(v & 0xFF); }

}  // namespace

// Builds a word with high byte 0xFF whose low byte is four 2-bit fields, one for each of bits 4 to
// 7 of m. A set bit gives its field 3; the clear bits get d, d + 1 and so on from the lowest field
// up, and d then grows by the number of clear bits. For m = 0x50 and d = 1 the fields are 3, 1, 3,
// 2 from the bottom, which is 0xFFB7, and d becomes 3.
WORD CZoneFormat::MarkCode(BYTE m, BYTE& d) {
  // All four bits set leave nothing to number, so the position stays where it is.
  if (m >= 0xF0) return 0xFFFF;
  static constexpr BYTE kAdvance[15] = {4, 3, 3, 2, 3, 2, 2, 1, 3, 2, 2, 1, 2, 1, 1};
  const DWORD x = d;
  DWORD v = 0;
  switch (m >> 4) {
    case 0:
      // All four bits are clear: the fields hold 0, 1, 2, 3 whatever d was, though d still
      // advances by 4.
      v = 0xFFE4;
      break;
    case 1:
      v = Low(4 * x) | 0xFF03 | Low((x + 1) << 4) | Low((x + 2) << 6);
      break;
    case 2:
      v = Low(x) | 0xFF0C | Low((x + 1) << 4) | Low((x + 2) << 6);
      break;
    case 3:
      v = Low(x << 4) | 0xFF0F | Low((x + 1) << 6);
      break;
    case 4:
      v = Low(x) | 0xFF30 | Low(4 * x + 4) | Low((x + 2) << 6);
      break;
    case 5:
      v = Low(4 * x) | 0xFF33 | Low((x + 1) << 6);
      break;
    case 6:
      v = Low(x) | 0xFF3C | Low((x + 1) << 6);
      break;
    case 7:
      v = Low(x << 6) | 0xFF3F;
      break;
    case 8:
      v = Low(x) | 0xFFC0 | Low(4 * x + 4) | Low((x + 2) << 4);
      break;
    case 9:
      v = Low(4 * x) | 0xFFC3 | Low((x + 1) << 4);
      break;
    case 10:
      v = Low(x) | 0xFFCC | Low((x + 1) << 4);
      break;
    case 11:
      v = Low(x << 4) | 0xFFCF;
      break;
    case 12:
      v = Low(x) | 0xFFF0 | Low(4 * x + 4);
      break;
    case 13:
      v = Low(4 * x) | 0xFFF3;
      break;
    default:
      v = Low(x) | 0xFFFC;
      break;
  }
  d = static_cast<BYTE>(d + kAdvance[m >> 4]);
  return static_cast<WORD>(v);
}

// Each slot value has one of bits 4 to 7 clear and a zero low nibble, so ANDing them gathers the
// failed slots of a block. Pages 0 and 4 share a slot, as do 1 and 5, and so on. A failure on page
// 1 gives 0xD0, and one on page 6 after it makes that 0x90; MarkCode then numbers fields 1 and 2.
BYTE CZoneFormat::ClearMarkBit(BYTE mark, BYTE page) {
  static constexpr BYTE kBySlot[4] = {0xE0, 0xD0, 0xB0, 0x70};
  const BYTE value = page > 7 ? 0xE0 : kBySlot[page % 4];
  return mark == 0xFF ? value : static_cast<BYTE>(mark & value);
}

// The exponent for the exact powers 1 to 32, and 6 for every other value: 4 gives 2, while 3, 64
// and 0 all give 6.
BYTE CZoneFormat::ZoneShiftCode(DWORD zpd) {
  for (BYTE s = 0; s < 6; ++s)
    if (zpd == (1u << s)) return s;
  return 6;
}

// The index counts words, not bytes, and is not checked against the buffer's size.
void CZoneFormat::PutWordBE(DWORD index, BYTE* buffer, WORD value) { qv::PutBe16(buffer + 2 * index, value); }

// Sub-buffer 0 must already hold the sector with the options, and ResetZoneTables leaves that
// sub-buffer alone.
void CZoneFormat::LoadOptionBytes() {
  std::memcpy(m_state.sysBlock.m_sysOptionBytes, m_state.buffers.m_sub[0] + 96, 32);
  m_state.config.m_option128 = m_state.buffers.m_sub[0][128];
  m_state.config.m_option129 = m_state.buffers.m_sub[0][129];
}

// The last zone's capacity does not depend on the argument; only the other zones gain two blocks
// when there are several.
void CZoneFormat::SetDefaultCapacity(int several) {
  if (m_engine.TwoPlane()) {
    m_state.geometry.m_logicalPerZone = several ? 975 : 973;
    m_state.geometry.m_logicalLastZone = 973;
  } else {
    m_state.geometry.m_logicalPerZone = several ? 995 : 993;
    m_state.geometry.m_logicalLastZone = 993;
  }
}

// The range is half open and is cut at kSubBuffers, but first must not be negative. The table-page
// mode bit is set for the time of the fill and is clear afterwards, even if the caller had it set.
void CZoneFormat::ResetSubBuffers(int first, int end, bool fillFF) {
  m_state.config.m_modeBits |= CFlashEngine::kModeTablePage;
  for (int i = first; i < end && i < CFlashEngine::kSubBuffers; ++i)
    std::memset(m_state.buffers.m_sub[i], fillFF ? 0xFF : 0, CFlashEngine::kSubBufferSize);
  m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeTablePage);
}

// Sub-buffers 0 and 2 are left out of the fill: LoadOptionBytes takes its bytes from the first,
// and CheckBlockPattern reads its pages into the second.
void CZoneFormat::ResetZoneTables() {
  ResetSubBuffers(1, 2, true);
  ResetSubBuffers(3, 10, true);
  std::memset(m_state.buffers.m_sub[10], 0xFF, 2 * CFlashEngine::kSubBufferSize);  // the bad-block list
  std::memset(m_state.tables.m_tableArea, 0xFF, sizeof m_state.tables.m_tableArea);
  // 0xFFFF stands for no block. FindFreeBlockDown compares its candidates with these entries, and
  // since a candidate is always below a WORD cursor it can never equal 0xFFFF.
  std::fill(std::begin(m_state.zoneTables.m_zoneTableBlock), std::end(m_state.zoneTables.m_zoneTableBlock),
            WORD{0xFFFF});
  std::fill(std::begin(m_state.zoneTables.m_zoneLastData), std::end(m_state.zoneTables.m_zoneLastData), WORD{0xFFFF});
  std::fill(std::begin(m_state.zoneTables.m_borrow), std::end(m_state.zoneTables.m_borrow), WORD{0xFFFF});
  std::fill(std::begin(m_state.zoneTables.m_zoneBadCount), std::end(m_state.zoneTables.m_zoneBadCount), BYTE{0xFF});
  m_state.config.m_listCount = 0;
}

// Map entries 0-511 live in the table area, 512-1023 in sub-buffers 4 to 7; two BE values each.
void CZoneFormat::SetMapEntry(DWORD entry, WORD block, WORD second) {
  entry &= 0x3FF;
  BYTE* at = entry < 512 ? m_state.tables.m_tableArea + entry * 4 : m_state.buffers.m_sub[4] + (entry - 512) * 4;
  qv::PutBe16(at, block);
  qv::PutBe16(at + 2, second);
}

// The mark byte is the one the last CheckBlockPattern left, so no other block may be checked
// between that check and this call. A position above 4 is not advanced.
void CZoneFormat::SetMapEntryCoded(DWORD entry, BYTE& position, WORD block) {
  const WORD code = position > 4 ? 0 : MarkCode(m_state.zoneMarks.m_markByte, position);
  m_state.zoneMarks.m_codedWord = code;
  SetMapEntry(entry, block, code);
}

// Sets the engine's current block and page and leaves them changed, so a caller in the middle of a
// transfer must set its own again. The code goes in high byte first: 0x1234 puts 0x12 in spare
// byte 0.
void CZoneFormat::WriteMark(WORD block, WORD code, BYTE page, BYTE type) {
  m_engine.ClearBlockInfo();
  m_state.geometry.m_spare[0] = static_cast<BYTE>(code >> 8);
  m_state.geometry.m_spare[1] = static_cast<BYTE>(code);
  m_state.geometry.m_spare[3] = 0xFF;
  m_state.geometry.m_spare[5] = type;
  m_state.transfer.m_block = block;
  m_state.transfer.m_page = page;
  m_engine.WriteBlockInfo(1);
}

void CZoneFormat::MarkBlock(WORD block, WORD code) { WriteMark(block, code, 0, 0); }

void CZoneFormat::MarkBlockFF(WORD block, WORD code) { WriteMark(block, code, 0, 0xFF); }

// Repeated marks on one block go to successive pages, 0, 1, 2 and so on, with the page number also
// stored as the type byte. A mark on another block starts at page 0 again, and so does a later
// return to the first block.
void CZoneFormat::MarkBlockSeq(WORD block, WORD code) {
  m_state.zoneMarks.m_lastMarkCount =
      block == m_state.zoneMarks.m_lastMarkedBlock ? static_cast<BYTE>(m_state.zoneMarks.m_lastMarkCount + 1) : 0;
  m_state.zoneMarks.m_lastMarkedBlock = block;
  WriteMark(block, code, m_state.zoneMarks.m_lastMarkCount, m_state.zoneMarks.m_lastMarkCount);
}

// Takes the page from the transfer state, so m_page must be set before the call. Two-plane flash
// gets the low code byte and the page number a second time.
void CZoneFormat::SetZoneMarker(WORD code) {
  m_engine.ClearBlockInfo();
  m_state.geometry.m_spare[0] = static_cast<BYTE>(code >> 8);
  m_state.geometry.m_spare[1] = static_cast<BYTE>(code);
  m_state.geometry.m_spare[3] = 0;
  m_state.geometry.m_spare[5] = m_state.transfer.m_page;
  if (m_engine.TwoPlane()) {
    m_state.geometry.m_spare[2] = static_cast<BYTE>(code);
    m_state.geometry.m_spare[6] = m_state.geometry.m_spare[12] = 0;
    m_state.geometry.m_spare[10] = m_state.transfer.m_page;
  }
  // Other flash types only have the spare bytes prepared here; the page write that follows carries
  // them.
  if (m_state.config.m_flashType == 96) m_engine.WriteBlockInfo(1);
}

// Type 96 writes the data without the spare record and adds the marker in a second step, with the
// mode bits put back in between. On other types the marker must be in the spare bytes before
// WritePages, which takes both together, and the spare-record bit stays set.
bool CZoneFormat::WritePageWithMarker(WORD code, bool swap) {
  if (m_state.config.m_flashType == 96) {
    const BYTE mode = m_state.config.m_modeBits;
    m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
    const int ok = m_engine.WritePages(swap);
    m_state.config.m_modeBits = mode;
    SetZoneMarker(code);
    return ok != 0;
  }
  SetZoneMarker(code);
  m_state.config.m_modeBits |= CFlashEngine::kModeSpareRecord;
  return m_engine.WritePages(swap) != 0;
}

// On multi-level flash this is more than a read: a block that fails the pattern is erased.
bool CZoneFormat::CheckBlockZone(WORD block) {
  if (m_state.config.m_multiLevel) return CheckBlockPattern(block);
  static constexpr BYTE kPages[2] = {0, 1};
  return m_engine.MarkWordsClear(block, kPages, 2);
}

// Reads a short stretch of up to eight pages and compares it with the expected bytes. Pages that
// differ are gathered in m_markByte, which stays valid after the return for SetMapEntryCoded. The
// sector position and count are left as set here.
bool CZoneFormat::CheckBlockPattern(WORD block) {
  const bool two = m_engine.TwoPlane();
  static constexpr BYTE kTwo[12] = {0xE3, 0xE3, 0x8E, 0x8E, 0x38, 0x38, 0xE3, 0xE3, 0x8E, 0x8E, 0x38, 0x38};
  static constexpr BYTE kOne[6] = {0xE3, 0x8E, 0x38, 0xE3, 0x8E, 0x38};
  m_state.zoneMarks.m_markByte = 0xFF;
  const BYTE flags = m_state.config.m_flashFlags;
  m_state.config.m_flashFlags &= static_cast<BYTE>(~0x03);
  m_state.config.m_modeBits &= static_cast<BYTE>(~CFlashEngine::kModeSpareRecord);
  m_state.transfer.m_block = block;
  m_state.transfer.m_data = m_state.buffers.m_sub[2];
  // The count is in words and must match the compare below: 6 words are 12 bytes, 3 words are 6.
  m_state.config.m_wordCount = two ? 6 : 3;
  m_state.config.m_column = two ? 506 : 514;
  m_state.counts.m_sectorInPage = two ? 7 : 3;
  m_state.counts.m_sectorCount = 1;
  for (BYTE page = 0; page < 8 && page < m_state.geometry.m_pagesPerBlock; ++page) {
    m_state.transfer.m_page = page;
    m_engine.ReadPages(false);
    if (std::memcmp(m_state.buffers.m_sub[2], two ? kTwo : kOne, two ? 12 : 6) != 0) {
      m_state.zoneMarks.m_markByte = ClearMarkBit(m_state.zoneMarks.m_markByte, page);
      m_engine.SetSpareMode(true);
    }
  }
  // Whole-sector transfers from column 0 are restored before the erase and for the callers that
  // follow.
  m_state.config.m_wordCount = CFlashEngine::kWholeSectors;
  m_state.config.m_column = 0;
  m_state.config.m_flashFlags = flags;
  m_state.config.m_modeBits |= CFlashEngine::kModeSpareRecord;
  if (m_state.zoneMarks.m_markByte != 0xFF) {
    m_state.transfer.m_block = block;
    m_engine.EraseBlock();
    return false;
  }
  return true;
}

// Zones count from 1, and 0 is treated as zone 1. The search starts just below the cursor and
// moves the cursor to the block found, so a repeated call goes on downwards; on failure the cursor
// is unchanged. It only passes over blocks that have a role, so whether the block is good is for
// the caller to check.
bool CZoneFormat::FindFreeBlockDown(WORD& cursor, WORD excluded, DWORD zone) {
  const DWORD q = zone ? zone - 1 : 0;
  const DWORD floor = zone ? (zone - 1) * kZoneBlocks : 0;
  // The zone's first block is never offered: in zone 2 the floor is 1024, so a cursor of 2048
  // tries 2047 first and 1025 last.
  for (DWORD b = cursor; b > floor + 1;) {
    --b;
    if (b == excluded || b == m_state.zoneTables.m_zoneLastData[q] || b == m_state.zoneTables.m_zoneTableBlock[q])
      continue;
    if (m_state.config.m_multiLevel &&
        (b == m_state.zoneTables.m_systemBlocks[0] || b == m_state.zoneTables.m_systemBlocks[1] ||
         b == m_state.zoneTables.m_systemBlocks[2]))
      continue;
    cursor = static_cast<WORD>(b);
    return true;
  }
  return false;
}

// The engine's names for the zone format.
int CFlashEngine::FormatZones() { return CZoneFormat(m_state, *this).FormatZones(); }
// Each call makes a short-lived CZoneFormat that holds just two references, so whatever must last
// from one call to the next has to be in m_state.
int CFlashEngine::BuildZones() { return CZoneFormat(m_state, *this).BuildZones(); }
bool CFlashEngine::BuildZoneTables() { return CZoneFormat(m_state, *this).BuildZoneTables(); }
bool CFlashEngine::EraseZoneTables(int mode) { return CZoneFormat(m_state, *this).EraseZoneTables(mode); }
bool CFlashEngine::WriteZoneInfoPage(DWORD zoneIndex, BYTE kind) {
  return CZoneFormat(m_state, *this).WriteZoneInfoPage(zoneIndex, kind);
}
bool CFlashEngine::CheckBlockZone(WORD block) { return CZoneFormat(m_state, *this).CheckBlockZone(block); }
bool CFlashEngine::CheckBlockPattern(WORD block) { return CZoneFormat(m_state, *this).CheckBlockPattern(block); }
void CFlashEngine::SetMapEntry(DWORD entry, WORD block, WORD second) {
  CZoneFormat(m_state, *this).SetMapEntry(entry, block, second);
}
void CFlashEngine::SetMapEntryCoded(DWORD entry, BYTE& position, WORD block) {
  CZoneFormat(m_state, *this).SetMapEntryCoded(entry, position, block);
}
DWORD CFlashEngine::ListPageIndex(DWORD index) { return CZoneFormat(m_state, *this).ListPageIndex(index); }
bool CFlashEngine::WriteListPage(WORD listBlock, DWORD page) {
  return CZoneFormat(m_state, *this).WriteListPage(listBlock, page);
}
bool CFlashEngine::ReadListPage(WORD listBlock, DWORD page) {
  return CZoneFormat(m_state, *this).ReadListPage(listBlock, page);
}
bool CFlashEngine::FindFreeBlockDown(WORD& cursor, WORD excluded, DWORD zone) {
  return CZoneFormat(m_state, *this).FindFreeBlockDown(cursor, excluded, zone);
}
void CFlashEngine::MarkBlock(WORD block, WORD code) { CZoneFormat(m_state, *this).MarkBlock(block, code); }
void CFlashEngine::MarkBlockFF(WORD block, WORD code) { CZoneFormat(m_state, *this).MarkBlockFF(block, code); }
void CFlashEngine::MarkBlockSeq(WORD block, WORD code) { CZoneFormat(m_state, *this).MarkBlockSeq(block, code); }
void CFlashEngine::SetZoneMarker(WORD code) { CZoneFormat(m_state, *this).SetZoneMarker(code); }
bool CFlashEngine::WritePageWithMarker(WORD code, bool swap) {
  return CZoneFormat(m_state, *this).WritePageWithMarker(code, swap);
}
void CFlashEngine::ResetSubBuffers(int first, int end, bool fillFF) {
  CZoneFormat(m_state, *this).ResetSubBuffers(first, end, fillFF);
}
void CFlashEngine::ResetZoneTables() { CZoneFormat(m_state, *this).ResetZoneTables(); }
void CFlashEngine::LoadOptionBytes() { CZoneFormat(m_state, *this).LoadOptionBytes(); }
void CFlashEngine::SetDefaultCapacity(int several) { CZoneFormat(m_state, *this).SetDefaultCapacity(several); }
BYTE CFlashEngine::ZoneShiftCode(DWORD zonesPerDie) { return CZoneFormat::ZoneShiftCode(zonesPerDie); }
void CFlashEngine::PutWordBE(DWORD index, BYTE* buffer, WORD value) { CZoneFormat::PutWordBE(index, buffer, value); }
WORD CFlashEngine::MarkCode(BYTE mark, BYTE& position) { return CZoneFormat::MarkCode(mark, position); }
BYTE CFlashEngine::ClearMarkBit(BYTE mark, BYTE page) { return CZoneFormat::ClearMarkBit(mark, page); }
