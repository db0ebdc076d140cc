// Page transfers of the flash engine, the pattern and mark-word page operations on them, and its
// small state operations.
#include <cstring>

#include "production/device/flash_engine.h"

namespace {

// Copies n bytes pairwise, swapping each pair when asked (an odd last byte is copied as it is).
void CopyPairs(BYTE* to, const BYTE* from, DWORD n, bool swap) {
  DWORD i = 0;
  for (; i + 1 < n; i += 2) {
    // Both bytes are read before either is stored, because SwapBytePairs passes the same buffer
    // twice.
    const BYTE a = from[i], b = from[i + 1];  // `to` may be `from`
    to[i] = swap ? b : a;
    to[i + 1] = swap ? a : b;
  }
  if (i < n) to[i] = from[i];
}

}  // namespace

void CFlashEngine::FillWordsZero(BYTE* p, DWORD words) { std::memset(p, 0, std::size_t(words) * 2); }

void CFlashEngine::FillWordsFF(BYTE* p, DWORD words) { std::memset(p, 0xFF, std::size_t(words) * 2); }

void CFlashEngine::SwapBytePairs(BYTE* p, DWORD bytes) { CopyPairs(p, p, bytes, true); }

void CFlashEngine::ClearBlockInfo() { std::memset(m_state.geometry.m_spare, 0xFF, sizeof m_state.geometry.m_spare); }

// Keeps two switches in step: the flash flag sets bit 0x02 of the write option, the mode bit sets
// 0x01 and makes the page transfers handle the spare record too.
void CFlashEngine::SetSpareMode(bool on) {
  if (on) {
    m_state.config.m_flashFlags |= 0x01;
    m_state.config.m_modeBits |= kModeSpareRecord;
  } else {
    m_state.config.m_flashFlags &= static_cast<BYTE>(~0x01);
    m_state.config.m_modeBits &= static_cast<BYTE>(~kModeSpareRecord);
  }
}

// With the data pointer null, PageTransferShape refuses further transfers until a caller sets a
// new one.
void CFlashEngine::EndTransfer() {
  m_state.config.m_modeBits &= static_cast<BYTE>(~kModeTableTransfer);
  m_state.config.m_wordCount = kWholeSectors;
  m_state.transfer.m_data = nullptr;
}

void CFlashEngine::EndTransferEx(bool spare) {
  SetSpareMode(spare);
  EndTransfer();
}

// A word count below kWholeSectors means a short transfer of that many words; otherwise the sector
// count gives the size. The sector is absolute: with 4 sectors per page and 64 pages per block,
// block 2, page 3, sector 1 gives 4 * (3 + 128) + 1 = 525. The limits are tested here so that
// callers can copy into their fixed buffers.
bool CFlashEngine::PageTransferShape(DWORD& bytes, DWORD& sector) const {
  bytes = m_state.config.m_wordCount < kWholeSectors ? DWORD(m_state.config.m_wordCount) * 2
                                                     : DWORD(m_state.counts.m_sectorCount) * 512;
  if (m_state.counts.m_sectorCount > kMaxTransferSectors || bytes > kTransferBufferSize || !m_state.transfer.m_data)
    return false;
  sector = DWORD(m_state.config.m_sectorsPerPage) *
               (m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.geometry.m_pagesPerBlock) +
           m_state.counts.m_sectorInPage;
  return true;
}

// Block, page, sector, counts, column and data pointer must be set in the state beforehand. The
// result is 0 when PageTransferShape refuses them, and 1 once the command has been issued.
int CFlashEngine::WritePages(bool swap) {
  DWORD bytes = 0, sector = 0;
  if (!PageTransferShape(bytes, sector)) return 0;
  BYTE option = 0;
  if (m_state.config.m_modeBits & kModeSpareRecord) {
    option |= 0x01;
    WriteBlockInfo(0);
  }
  if (m_state.config.m_flashFlags & 0x01) option |= 0x02;
  if (m_state.config.m_flashFlags & 0x02) option |= 0x04;
  // Column bits 8 to 11 travel in the option's high nibble and the low byte goes separately:
  // column 514 (0x202) gives 0x20 here and 0x02 in the last argument.
  option |= static_cast<BYTE>(((m_state.config.m_column >> 8) & 0x0F) << 4);
  BYTE transfer[kTransferBufferSize];
  // The command carries whole sectors even for a short transfer, so a 6-byte write is followed by
  // zeros up to 512 instead of stack contents.
  std::memset(transfer, 0, sizeof transfer);
  CopyPairs(transfer, m_state.transfer.m_data, bytes, swap);
  SendCommand(m_state.transport.m_device, 0xC3, sector, m_state.counts.m_sectorCount,
              DWORD(m_state.counts.m_sectorCount) * 512, transfer, 0,
              static_cast<BYTE>(m_state.config.m_wordCount & 0xFF), option,
              static_cast<BYTE>(m_state.config.m_column & 0xFF));
  return 1;
}

int CFlashEngine::ReadPages(bool swap) {
  DWORD bytes = 0, sector = 0;
  if (!PageTransferShape(bytes, sector)) return 0;
  BYTE transfer[kTransferBufferSize];
  std::memset(transfer, 0, sizeof transfer);
  SendCommand(m_state.transport.m_device, 0xC4, sector, m_state.counts.m_sectorCount,
              DWORD(m_state.counts.m_sectorCount) * 512, transfer, 1,
              static_cast<BYTE>(m_state.config.m_wordCount & 0xFF), static_cast<BYTE>(m_state.config.m_column >> 8),
              static_cast<BYTE>(m_state.config.m_column & 0xFF));
  if (m_state.config.m_modeBits & kModeSpareRecord) ReadBlockInfo();
  // Copies just the requested bytes, so a one-word read changes two bytes at the caller's pointer
  // although a whole sector was transferred.
  CopyPairs(m_state.transfer.m_data, transfer, bytes, swap);
  return 1;
}

// The sector counts from the start of the block already set in the transfer state. With shift 2
// and mask 3, sector 30 becomes page 7, sector 2, and 1023 is the last one accepted.
bool CFlashEngine::SetTransferAt(DWORD sector, BYTE* data, WORD count) {
  // The page member is 8 bits: an address beyond it would land on another page.
  if ((sector >> m_state.config.m_sectorShift) > 0xFF) return false;
  m_state.transfer.m_page = static_cast<BYTE>(sector >> m_state.config.m_sectorShift);
  m_state.counts.m_sectorInPage = static_cast<BYTE>(sector & m_state.config.m_sectorMask);
  m_state.transfer.m_data = data;
  m_state.counts.m_sectorCount = count;
  return true;
}

int CFlashEngine::WritePagesAt(DWORD sector, BYTE* data, WORD count) {
  return SetTransferAt(sector, data, count) ? WritePages(false) : 0;
}

int CFlashEngine::ReadPagesAt(DWORD sector, BYTE* data, WORD count, bool swap) {
  return SetTransferAt(sector, data, count) ? ReadPages(swap) : 0;
}

void CFlashEngine::WritePatternPages(WORD block, BYTE firstPage, BYTE step) {
  const bool two = TwoPlane();
  BYTE pattern[12];
  // Two-plane flash gets each of the first three pattern bytes doubled (0 0 1 1 2 2), so both
  // bytes of a word are equal; otherwise the six bytes are used in order.
  for (int k = 0; k < 12; ++k)
    pattern[k] = two ? m_state.multiDie.m_testPattern[(k / 2) % 3] : m_state.multiDie.m_testPattern[k % 6];
  const BYTE flags = m_state.config.m_flashFlags;
  m_state.config.m_flashFlags &= static_cast<BYTE>(~0x03);
  m_state.transfer.m_block = block;
  m_state.transfer.m_data = pattern;
  m_state.config.m_wordCount = two ? 6 : 3;
  m_state.config.m_column = two ? 506 : 514;
  m_state.counts.m_sectorInPage = two ? 7 : 3;
  m_state.counts.m_sectorCount = 1;
  // The counter is wider than the 8-bit page member, so adding the step cannot wrap it, and a step
  // of 0 counts as 1 to keep the loop moving. First page 1 with step 2 writes pages 1, 3, 5 and so
  // on.
  for (DWORD page = firstPage; page < m_state.geometry.m_pagesPerBlock; page += step ? step : 1) {
    m_state.transfer.m_page = static_cast<BYTE>(page);
    WritePages(false);
  }
  m_state.config.m_wordCount = kWholeSectors;
  m_state.config.m_column = 0;
  m_state.transfer.m_data = nullptr;
  m_state.config.m_flashFlags = flags;
}

// Reads one word at the start of each listed page and one in its sector 3, or 7 with two planes,
// and stops at the first nonzero mark. Two-plane flash needs both bytes zero, otherwise the first
// byte decides. An empty page list gives true.
bool CFlashEngine::MarkWordsClear(WORD block, const BYTE* pages, int count) {
  const bool two = TwoPlane();
  m_state.config.m_modeBits |= kModeTableTransfer;
  m_state.transfer.m_data = m_state.counts.m_spareReadPtr;
  SetSpareMode(false);
  m_state.config.m_wordCount = 1;
  m_state.counts.m_sectorCount = 1;
  m_state.transfer.m_block = block;
  bool good = true;
  for (int i = 0; i < count && good; ++i) {
    m_state.transfer.m_page = pages[i];
    for (int at = 0; at < 2 && good; ++at) {
      m_state.counts.m_sectorInPage = at == 0 ? 0 : (two ? 7 : 3);
      m_state.config.m_column = at == 0 ? 0 : (two ? 442 : 482);
      std::memset(m_state.counts.m_spareRead, 0, sizeof m_state.counts.m_spareRead);
      ReadPages(false);
      good = two ? (m_state.counts.m_spareRead[0] | m_state.counts.m_spareRead[1]) == 0
                 : m_state.counts.m_spareRead[0] == 0;
    }
  }
  // Spare mode is left on, whatever it was before the call, so a caller that needs it off must
  // switch it off again.
  EndTransferEx(true);
  m_state.config.m_column = 0;
  return good;
}
