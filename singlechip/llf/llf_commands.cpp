// The flash library's vendor command wrappers: each builds one vendor block and sends it through
// LlfPassThrough.
#include <algorithm>
#include <cstring>
#include <vector>

#include "singlechip/llf/llf_context.h"

namespace {

constexpr BOOL kIn = TRUE, kOut = FALSE;

// With swap on, n must be even, because the last byte comes from its pair partner. The buffers
// must not overlap, or bytes would be overwritten before they are read.
void CopySwapped(BYTE* to, const BYTE* from, std::size_t n, bool swap) {
  if (!swap) {
    std::memcpy(to, from, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i ^ 1];
}

// With 128 pages per block, block 10, page 5 is 1285. SectorAddress turns that into 5142 for 4
// sectors per page and sector 2.
DWORD PageAddress(const LLF_CONTEXT* c) { return DWORD(c->pagesPerBlock) * c->block + c->page; }

DWORD SectorAddress(const LLF_CONTEXT* c) { return PageAddress(c) * c->sectorsPerPage + c->sectorInPage; }

// A wordCount of 256 or more means whole sectors; below that it counts 16-bit words, so 8 gives 16
// bytes whatever sectorCount says.
DWORD TransferLength(const LLF_CONTEXT* c) {
  return c->wordCount >= 256 ? DWORD(c->sectorCount) * 512 : DWORD(c->wordCount) * 2;
}

}  // namespace

// Fetches a full sector whatever n is, with the address in the upper half of the command's address
// field. The output is filled even when the command fails, so check the result before using it.
bool LlfReadControllerMemory(LLF_CONTEXT* c, WORD address, BYTE* out, int n, bool swap) {
  BYTE sector[512] = {};
  bool ok = LlfPassThrough(c->hDevice, DWORD(address) << 16, 0, 0xC0, 512, sector, kIn, 0, 0, 0);
  // Only the bytes asked for: an odd count takes the first byte of its last pair.
  std::size_t count = static_cast<std::size_t>(std::clamp(n, 0, 512));
  if (!swap) {
    std::memcpy(out, sector, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = sector[i ^ 1];
  }
  return ok;
}

// Register and value share the address field: 0x7011 with value 2 is sent as 0x70110200, without a
// data phase.
bool LlfWriteRegister(LLF_CONTEXT* c, WORD reg, BYTE value) {
  return LlfPassThrough(c->hDevice, DWORD(reg) << 16 | DWORD(value) << 8, 0, 0xC1, 0, nullptr, kIn, 0, 0, 0);
}

bool LlfWritePages(LLF_CONTEXT* c, bool swap) {
  // The spare bytes go out ahead of the page data, and bit 0 of b6 below marks the write as having
  // them. Their own result is not part of the return value.
  if (c->spareWithTransfer) LlfWriteSpareBytes(c, 0);
  DWORD length = TransferLength(c);
  // Starts zeroed, so a null pData sends zeros.
  std::vector<BYTE> data(length);
  if (c->pData && length) CopySwapped(data.data(), c->pData, length, swap);
  // With spare bytes on, flags 3 and column 0x210 this is 0x01 | 0x02 | 0x04 | 0x20 = 0x27; the
  // column's low byte 0x10 travels separately.
  BYTE b6 = static_cast<BYTE>((c->spareWithTransfer ? 0x01 : 0) | (c->flags & 0x01) << 1 | (c->flags & 0x02) << 1 |
                              ((c->column >> 8) & 0x0F) << 4);
  return LlfPassThrough(c->hDevice, SectorAddress(c), c->sectorCount, 0xC3, length, data.data(), kOut,
                        static_cast<BYTE>(c->wordCount), b6, static_cast<BYTE>(c->column));
}

// Unlike the write, this transfers whole sectors and trims afterwards: one sector with wordCount 8
// moves 512 bytes but stores 16. The column's high byte is sent unshifted, and pData is
// overwritten even after a failed read.
bool LlfReadPages(LLF_CONTEXT* c, bool swap) {
  DWORD length = DWORD(c->sectorCount) * 512;
  std::vector<BYTE> data(std::max<DWORD>(length, 2));
  bool ok = LlfPassThrough(c->hDevice, SectorAddress(c), c->sectorCount, 0xC4, length, data.data(), kIn,
                           static_cast<BYTE>(c->wordCount), static_cast<BYTE>(c->column >> 8),
                           static_cast<BYTE>(c->column));
  DWORD keep = c->wordCount >= 256 ? length : std::min<DWORD>(DWORD(c->wordCount) * 2, length);
  if (c->pData && keep) CopySwapped(c->pData, data.data(), keep, swap);
  // Has to follow the page read, since the spare bytes come back after it. A failure here does not
  // change the result.
  if (c->spareWithTransfer) LlfReadSpareBytes(c);
  return ok;
}

// The three erase forms share one opcode. This one names the bank in the sixth command byte and
// leaves the count at 0.
bool LlfEraseBlock(LLF_CONTEXT* c, WORD block, BYTE bank) {
  return LlfPassThrough(c->hDevice, block, 0, 0xC5, 0, nullptr, kIn, 0, bank, 0);
}

bool LlfEraseBlockAllBanks(LLF_CONTEXT* c, WORD block) {
  return LlfPassThrough(c->hDevice, block, 1, 0xC5, 0, nullptr, kIn, 0, 0, 0);
}

// The mode goes in the count field, so mode 1 sends the same request as LlfEraseBlockAllBanks.
bool LlfEraseBlockMode(LLF_CONTEXT* c, WORD block, WORD mode) {
  return LlfPassThrough(c->hDevice, block, mode, 0xC5, 0, nullptr, kIn, 0, 0, 0);
}

bool LlfRestart(LLF_CONTEXT* c) { return LlfPassThrough(c->hDevice, 0, 0, 0xC7, 0, nullptr, kIn, 0, 0, 0); }

bool LlfReadIdRecords(LLF_CONTEXT* c, BYTE* out512) {
  return LlfPassThrough(c->hDevice, 0, 0, 0xC8, 512, out512, kIn, 0, 0, 0);
}

bool LlfReadCapacityWord(LLF_CONTEXT* c, DWORD* value) {
  BYTE sector[512] = {};
  bool ok = LlfPassThrough(c->hDevice, 0, 0, 0xCC, 512, sector, kIn, 0, 0, 0);
  // Big-endian: bytes 00 1E 00 00 give 0x001E0000. The value is stored even on failure, so test
  // the result first.
  if (value) *value = DWORD(sector[0]) << 24 | DWORD(sector[1]) << 16 | DWORD(sector[2]) << 8 | sector[3];
  return ok;
}

// Count 0 selects the spare bytes and count 1, in LlfReadBlockInfo, the block record. On failure
// the earlier contents of c->spare are kept.
bool LlfReadSpareBytes(LLF_CONTEXT* c) {
  BYTE sector[512] = {};
  bool ok = LlfPassThrough(c->hDevice, PageAddress(c), 0, 0xCE, 512, sector, kIn, 0, 0, 0);
  if (ok) std::memcpy(c->spare.bytes, sector, sizeof c->spare.bytes);
  return ok;
}

bool LlfReadBlockInfo(LLF_CONTEXT* c, BLOCK_INFO_RECORD* out) {
  BYTE sector[512] = {};
  bool ok = LlfPassThrough(c->hDevice, PageAddress(c), 1, 0xCE, 512, sector, kIn, 0, 0, 0);
  if (ok && out) std::memcpy(out->bytes, sector, sizeof out->bytes);
  return ok;
}

bool LlfWriteSpareBytes(LLF_CONTEXT* c, WORD count) {
  BYTE sector[512];
  // The command takes a full sector, so everything after the 14 spare bytes is filled with 0xFF,
  // the erased state of flash.
  std::memset(sector, 0xFF, sizeof sector);
  std::memcpy(sector, c->spare.bytes, sizeof c->spare.bytes);
  return LlfPassThrough(c->hDevice, PageAddress(c), count, 0xD1, 512, sector, kOut, 0, 0, 0);
}

bool LlfWriteBlockInfo(LLF_CONTEXT* c, const BLOCK_INFO_RECORD* record) {
  BYTE sector[512];
  std::memset(sector, 0xFF, sizeof sector);
  std::memcpy(sector, record->bytes, sizeof record->bytes);
  return LlfPassThrough(c->hDevice, PageAddress(c), 1, 0xD1, 512, sector, kOut, 0, 0, 0);
}

// A failed command also gives false, so it cannot be told from a flag that is clear.
bool LlfQueryFormatFlag(LLF_CONTEXT* c, DWORD selector, WORD argument) {
  BYTE sector[512] = {};
  return LlfPassThrough(c->hDevice, selector, argument, 0xD2, 512, sector, kIn, 0, 0, 0) && sector[0] != 0;
}

// Address 0 sends one meaningful byte, the bank count from the parameter page; other addresses
// send the USB parameter block.
bool LlfWriteParameterSector(LLF_CONTEXT* c, DWORD address) {
  BYTE sector[512] = {};
  if (address == 0)
    sector[0] = c->pParam[16];
  else
    std::memcpy(sector, c->secondPage.data(), sizeof sector);
  return LlfPassThrough(c->hDevice, address, 0, 0xD3, 512, sector, kOut, 0, 0, 0);
}

bool LlfCheckBlock(LLF_CONTEXT* c, WORD block) {
  BYTE sector[512] = {};
  // Plane mode 2 with sub-code 1 gives 0x0201. LlfReadFlashIdsV2 sets both, so it has to run
  // before this.
  WORD count = static_cast<WORD>(c->planeMode * 256 + c->d5SubCode);
  return LlfPassThrough(c->hDevice, block, count, 0xD5, 512, sector, kIn, 0, 0, 0) && sector[0] != 0;
}

// Null outputs are skipped; the others are written even on failure.
bool LlfReadZoneInfo(LLF_CONTEXT* c, BYTE zone, WORD* first, WORD* second, BYTE* pagesPerBlock) {
  BYTE sector[512] = {};
  bool ok = LlfPassThrough(c->hDevice, zone, 0, 0xD6, 512, sector, kIn, 0, 0, 0);
  if (first) *first = static_cast<WORD>(sector[0] << 8 | sector[1]);
  if (second) *second = static_cast<WORD>(sector[2] << 8 | sector[3]);
  if (pagesPerBlock) *pagesPerBlock = sector[4];
  return ok;
}

// The four bytes reach the command in the order given: {128, 2, 1, 1} becomes 0x80020101.
bool LlfSetupBanks(LLF_CONTEXT* c, const BYTE bytes[4]) {
  DWORD address = DWORD(bytes[0]) << 24 | DWORD(bytes[1]) << 16 | DWORD(bytes[2]) << 8 | bytes[3];
  return LlfPassThrough(c->hDevice, address, 0, 0xD7, 0, nullptr, kIn, 0, 0, 0);
}
