/*
 * Builds the flash engine and implements its command layer. Operations take their target from the
 * shared state, where callers set block, page and geometry beforehand, and pack it into a ten-byte
 * command that SendCommand passes to the transport chosen at creation. Replies land in a
 * sub-buffer, a local buffer or the caller's memory, and some are decoded back into the state,
 * where they steer later addresses. Several operations return 1 whatever the command's outcome.
 */
#include "production/device/flash_engine.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"
#include "platform/dev/pass_through_requests.h"

namespace {

constexpr ULONG kEngineTimeout = 2;
constexpr UCHAR kEngineSense = 24;

constexpr BYTE kTestPatternBytes[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};
constexpr WORD kFreeBlockCapSource = 1000;

}  // namespace

std::unique_ptr<CFlashEngine> CFlashEngine::Create(HANDLE device, const BYTE* paramBlock, const BYTE* secondBlock,
                                                   const void* /*unused*/, int transport) {
  // The constructor is private, which rules out make_unique; the nothrow form turns lack of memory
  // into nullptr. From here the unique_ptr frees a half-built engine on an early return.
  std::unique_ptr<CFlashEngine> e(new (std::nothrow) CFlashEngine());
  if (!e) return nullptr;
  e->m_state.buffers.m_work = new (std::nothrow) BYTE[kWorkBufferSize];
  if (!e->m_state.buffers.m_work) return nullptr;
  // Only the first 32768 of the 360000 bytes are cleared; the rest must be written before it is
  // read.
  std::memset(e->m_state.buffers.m_work, 0, kWorkBufferZeroed);
  std::memset(e->m_state.m_dieTables, 0, sizeof e->m_state.m_dieTables);
  // The sub-buffers are windows into the work buffer, 512 bytes apart: number 4 starts at byte
  // 2048. Longer data runs on into the windows after it.
  for (int i = 0; i < kSubBuffers; ++i) e->m_state.buffers.m_sub[i] = e->m_state.buffers.m_work + i * kSubBufferSize;
  e->m_state.transport.m_send = transport ? &DeviceIoControl : &CbwSendDirect;
  e->m_state.transport.m_device = device;
  // Points into this same engine, so a bytewise copy of the state would still refer to the
  // original.
  e->m_state.counts.m_spareReadPtr = e->m_state.counts.m_spareRead;
  e->m_state.sysBlock.m_chipSelectCopy = 1;
  e->m_state.sysBlock.m_modeSaveDepth = 0;
  // Shares sub-buffer 0 with the parameter block copied below: a change through either name shows
  // in both.
  e->m_state.sysBlock.m_systemBlockImage = e->m_state.buffers.m_sub[0];
  e->m_state.sysBlock.m_pairCount = 0;
  if (paramBlock) std::memcpy(e->m_state.buffers.m_sub[0], paramBlock, 512);
  if (secondBlock) std::memcpy(e->m_state.sysBlock.m_secondBlock, secondBlock, 512);
  std::memcpy(e->m_state.multiDie.m_testPattern, kTestPatternBytes, sizeof kTestPatternBytes);
  e->m_state.sysBlock.m_freeBlockCapSource = kFreeBlockCapSource;
  return e;
}

// The sub-buffers are part of this one allocation and must not be freed separately.
CFlashEngine::~CFlashEngine() { delete[] m_state.buffers.m_work; }

// Command layout: opcode, byte1, address in bytes 2 to 5, byte6, count in bytes 7 and 8, byte9,
// with multi-byte fields high byte first. The data moves directly to or from buffer, which must
// hold length bytes.
int CFlashEngine::SendCommand(HANDLE handle, BYTE opcode, DWORD address, WORD count, DWORD length, BYTE* buffer,
                              BYTE dataIn, BYTE byte1, BYTE byte6, BYTE byte9) {
  PASS_THROUGH_DIRECT_BLOCK block = DirectPassThrough(1, 10, kEngineSense, dataIn, length, kEngineTimeout, buffer);
  BYTE* cdb = block.spt.Cdb;
  cdb[0] = opcode;
  cdb[1] = byte1;
  qv::PutBe32(cdb + 2, address);
  cdb[6] = byte6;
  qv::PutBe16(cdb + 7, count);
  cdb[9] = byte9;
  DWORD returned = 0;
  BOOL ok = m_state.transport.m_send(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block, sizeof block,
                                     &returned, nullptr);
  // The call can succeed while the device reports an error in its SCSI status, so both are tested.
  return ok && block.spt.ScsiStatus == 0 ? 1 : 0;
}

int CFlashEngine::WriteRegister(BYTE value, WORD reg) {
  // Register in command bytes 2-3, value in byte 4: the address field carries both.
  DWORD address = (DWORD(reg) << 16) | (DWORD(value) << 8);
  return SendCommand(m_state.transport.m_device, 0xC1, address, 0, 0, nullptr, 1, 0, 0, 0);
}

void CFlashEngine::WriteRegisters(WORD first, std::initializer_list<BYTE> values) {
  for (BYTE v : values) WriteRegister(v, first++);
}

int CFlashEngine::ReadBlockInfo() {
  // Sub-buffer 1 is scratch space here and in ReadDieInfo; whatever a caller kept there is
  // overwritten.
  BYTE* buffer = m_state.buffers.m_sub[1];
  SendCommand(m_state.transport.m_device, 0xCE,
              m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.geometry.m_pagesPerBlock, 0, 512,
              buffer, 1, 0, 0, 0);
  std::memcpy(m_state.geometry.m_spare, buffer, kSpareRecordSize);
  return 1;
}

int CFlashEngine::ReadSectorRun(DWORD sector, WORD count, BYTE* buffer) {
  return SendCommand(m_state.transport.m_device, 0xC4, sector, count, DWORD(count) * 512, buffer, 1, 0, 0, 0);
}

int CFlashEngine::WriteSectorRun(DWORD sector, WORD count, BYTE* buffer) {
  return SendCommand(m_state.transport.m_device, 0xC3, sector, count, DWORD(count) * 512, buffer, 0, 0, 6, 0);
}

// Besides the two table blocks this replaces the pages per block, so the addresses that
// ReadBlockInfo and WriteBlockInfo compute afterwards change with it.
int CFlashEngine::ReadDieInfo(BYTE die) {
  BYTE* buffer = m_state.buffers.m_sub[1];
  int ok = SendCommand(m_state.transport.m_device, 0xD6, die, 0, 512, buffer, 1, 0, 0, 0);
  m_state.multiDie.m_dieTableBlock1 = static_cast<WORD>(buffer[0] << 8 | buffer[1]);
  m_state.multiDie.m_dieTableBlock2 = static_cast<WORD>(buffer[2] << 8 | buffer[3]);
  m_state.geometry.m_pagesPerBlock = buffer[4];
  return ok;
}

int CFlashEngine::WriteInfoSector(BYTE index, BYTE* buffer) {
  return SendCommand(m_state.transport.m_device, 0xD3, index, 0, 512, buffer, 0, 0, 0, 0);
}

int CFlashEngine::SendC7() { return SendCommand(m_state.transport.m_device, 0xC7, 0, 0, 0, nullptr, 1, 0, 0, 0); }

int CFlashEngine::ReadMemory(WORD address, BYTE* out, int n, bool swap) {
  // One read returns 512 bytes; more cannot be had from it.
  if (n < 0 || n > 512) return 0;
  BYTE buffer[512] = {};
  int ok = SendCommand(m_state.transport.m_device, 0xC0, DWORD(address) << 16, 0, 512, buffer, 1, 0, 0, 0);
  // Works in byte pairs and also takes an odd n: with n = 3 and swap, out receives bytes 1, 0 and
  // 3. As n is at most 512, i + 1 never passes the last byte of the buffer.
  for (int i = 0; i < n; i += 2) {
    out[i] = swap ? buffer[i + 1] : buffer[i];
    if (i + 1 < n) out[i + 1] = swap ? buffer[i] : buffer[i + 1];
  }
  return ok;
}

int CFlashEngine::ReadCcValue(DWORD* value) {
  BYTE buffer[512] = {};
  int ok = SendCommand(m_state.transport.m_device, 0xCC, 0, 0, 512, buffer, 1, 0, 0, 0);
  *value = qv::Be32(buffer);
  return ok;
}

int CFlashEngine::EraseBlocks(WORD count) {
  SendCommand(m_state.transport.m_device, 0xC5, m_state.transfer.m_block, count, 0, nullptr, 1, 0, 0, 0);
  return 1;
}

int CFlashEngine::ErasePlaneBlock() {
  // The page number goes into command byte 6 here, and the count stays 0, unlike in EraseBlocks.
  SendCommand(m_state.transport.m_device, 0xC5, m_state.transfer.m_block, 0, 0, nullptr, 1, 0, m_state.transfer.m_page,
              0);
  return 1;
}

int CFlashEngine::EraseBlock() { return EraseBlocks(1); }

bool CFlashEngine::ReadBlockStatus() {
  BYTE buffer[512] = {};
  // The count field carries two values: layout type 1 and maker check 2 give 258, sent as bytes 01
  // 02.
  WORD count = static_cast<WORD>(m_state.sysBlock.m_layoutType * 256 + m_state.sysBlock.m_makerCheck);
  return SendCommand(m_state.transport.m_device, 0xD5, m_state.transfer.m_block, count, 512, buffer, 1, 0, 0, 0) &&
         buffer[0] != 0;
}

int CFlashEngine::WriteSpareInfo(const BYTE* record6) {
  BYTE buffer[512];
  std::memset(buffer, 0, sizeof buffer);
  // Swaps the first two and the last two bytes of the record. The mapping is its own inverse, so
  // ReadSpareInfo restores the record with the same table.
  static constexpr int kWire[6] = {1, 0, 2, 3, 5, 4};
  for (int i = 0; i < 6; ++i) buffer[i] = record6[kWire[i]];
  SendCommand(m_state.transport.m_device, 0xD1,
              m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.sysBlock.m_sysPagesPerBlock, 1, 512,
              buffer, 0, 0, 0, 0);
  return 1;
}

int CFlashEngine::ReadSpareInfo(BYTE* record6) {
  BYTE buffer[512] = {};
  SendCommand(m_state.transport.m_device, 0xCE,
              m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.sysBlock.m_sysPagesPerBlock, 1, 512,
              buffer, 1, 0, 0, 0);
  static constexpr int kWire[6] = {1, 0, 2, 3, 5, 4};
  for (int i = 0; i < 6; ++i) record6[kWire[i]] = buffer[i];
  return 1;
}

int CFlashEngine::WriteBlockInfo(WORD count) {
  BYTE buffer[512];
  std::memset(buffer, 0, sizeof buffer);
  std::memcpy(buffer, m_state.geometry.m_spare, kSpareRecordSize);
  SendCommand(m_state.transport.m_device, 0xD1,
              m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.geometry.m_pagesPerBlock, count, 512,
              buffer, 0, 0, 0, 0);
  return 1;
}

int CFlashEngine::ReadBlockInfoRaw(BYTE* buffer) {
  // The reply is 512 bytes long, so buffer must hold that many even if a caller looks at just the
  // first few.
  SendCommand(m_state.transport.m_device, 0xCE,
              m_state.transfer.m_page + DWORD(m_state.transfer.m_block) * m_state.geometry.m_pagesPerBlock, 0, 512,
              buffer, 1, 0, 0, 0);
  return 1;
}

// Asks the controller first. If that gives no positive answer, controller memory at 0x00ED names a
// block, and the spare bytes of its page 0 must start with 1A 00. This second path leaves the
// current block and page changed.
bool CFlashEngine::CheckSystemArea(BYTE mode, WORD count) {
  BYTE buffer[512] = {};
  if (SendCommand(m_state.transport.m_device, 0xD2, mode, count, 512, buffer, 1, 0, 0, 0) && buffer[0] != 0)
    return true;
  BYTE word[2] = {};
  ReadMemory(0x00ED, word, 2, false);
  m_state.transfer.m_block = static_cast<WORD>(word[0] << 8 | word[1]);
  m_state.transfer.m_page = 0;
  BYTE spare[512] = {};
  ReadBlockInfoRaw(spare);
  return spare[0] == 0x1A && spare[1] == 0;
}

int CFlashEngine::WriteEmptyInfo() {
  static constexpr BYTE kEmpty[6] = {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
  // The current page stays at this value after the call; the block is the one the caller set.
  m_state.transfer.m_page = m_state.config.m_sectorMask;
  WriteSpareInfo(kEmpty);
  return 1;
}
