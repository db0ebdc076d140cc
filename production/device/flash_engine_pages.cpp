// Page transfers of the flash engine and its small state operations.
#include <cstring>

#include "production/device/flash_engine.h"

namespace {

// Copies n bytes pairwise, swapping each pair when asked (an odd last byte is copied as it is).
void CopyPairs(BYTE* to, const BYTE* from, DWORD n, bool swap) {
  DWORD i = 0;
  for (; i + 1 < n; i += 2) {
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

void CFlashEngine::ClearBlockInfo() { std::memset(m_spare, 0xFF, sizeof m_spare); }

void CFlashEngine::SetSpareMode(bool on) {
  if (on) {
    m_flashFlags |= 0x01;
    m_modeBits |= kModeSpareRecord;
  } else {
    m_flashFlags &= static_cast<BYTE>(~0x01);
    m_modeBits &= static_cast<BYTE>(~kModeSpareRecord);
  }
}

void CFlashEngine::EndTransfer() {
  m_modeBits &= static_cast<BYTE>(~kModeTableTransfer);
  m_wordCount = kWholeSectors;
  m_data = nullptr;
}

void CFlashEngine::EndTransferEx(bool spare) {
  SetSpareMode(spare);
  EndTransfer();
}

int CFlashEngine::WritePages(bool swap) {
  const DWORD bytes = m_wordCount < kWholeSectors ? DWORD(m_wordCount) * 2 : DWORD(m_sectorCount) * 512;
  if (m_sectorCount > kMaxTransferSectors || bytes > kTransferBufferSize || !m_data) return 0;
  const DWORD sector = DWORD(m_sectorsPerPage) * (m_page + DWORD(m_block) * m_pagesPerBlock) + m_sectorInPage;
  BYTE option = 0;
  if (m_modeBits & kModeSpareRecord) {
    option |= 0x01;
    WriteBlockInfo(0);
  }
  if (m_flashFlags & 0x01) option |= 0x02;
  if (m_flashFlags & 0x02) option |= 0x04;
  option |= static_cast<BYTE>(((m_column >> 8) & 0x0F) << 4);
  BYTE transfer[kTransferBufferSize];
  std::memset(transfer, 0, sizeof transfer);
  CopyPairs(transfer, m_data, bytes, swap);
  SendCommand(m_device, 0xC3, sector, m_sectorCount, DWORD(m_sectorCount) * 512, transfer, 0,
              static_cast<BYTE>(m_wordCount & 0xFF), option, static_cast<BYTE>(m_column & 0xFF));
  return 1;
}

int CFlashEngine::ReadPages(bool swap) {
  const DWORD bytes = m_wordCount < kWholeSectors ? DWORD(m_wordCount) * 2 : DWORD(m_sectorCount) * 512;
  if (m_sectorCount > kMaxTransferSectors || bytes > kTransferBufferSize || !m_data) return 0;
  const DWORD sector = DWORD(m_sectorsPerPage) * (m_page + DWORD(m_block) * m_pagesPerBlock) + m_sectorInPage;
  BYTE transfer[kTransferBufferSize];
  std::memset(transfer, 0, sizeof transfer);
  SendCommand(m_device, 0xC4, sector, m_sectorCount, DWORD(m_sectorCount) * 512, transfer, 1,
              static_cast<BYTE>(m_wordCount & 0xFF), static_cast<BYTE>(m_column >> 8),
              static_cast<BYTE>(m_column & 0xFF));
  if (m_modeBits & kModeSpareRecord) ReadBlockInfo();
  CopyPairs(m_data, transfer, bytes, swap);
  return 1;
}

bool CFlashEngine::SetTransferAt(DWORD sector, BYTE* data, WORD count) {
  // The page member is 8 bits: an address beyond it would land on another page.
  if ((sector >> m_sectorShift) > 0xFF) return false;
  m_page = static_cast<BYTE>(sector >> m_sectorShift);
  m_sectorInPage = static_cast<BYTE>(sector & m_sectorMask);
  m_data = data;
  m_sectorCount = count;
  return true;
}

int CFlashEngine::WritePagesAt(DWORD sector, BYTE* data, WORD count) {
  return SetTransferAt(sector, data, count) ? WritePages(false) : 0;
}

int CFlashEngine::ReadPagesAt(DWORD sector, BYTE* data, WORD count, bool swap) {
  return SetTransferAt(sector, data, count) ? ReadPages(swap) : 0;
}
