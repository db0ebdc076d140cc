// The drive's USB parameter block: kept across the recovery with the new capacity written in.
#include <cstring>

#include "base/byte_order.h"
#include "base/chip_ids.h"
#include "diskmender/disk_mender_dlg.h"

namespace {

// Any chip outside the 3417 platform gets 16, so callers have to rule out unknown platforms
// themselves.
BYTE BlockIndex(DWORD chipId) { return PlatformOfChip(chipId) == kPlatform3417 ? 1 : 16; }

// The tag of bytes 0-1 by chip; false when the chip's blocks are not checked.
bool TagOf(DWORD chipId, BYTE tag[2]) {
  if (chipId == kChip3185_0801) {
    tag[0] = 0x03, tag[1] = 0xFC;
  } else if (chipId == kChip3185_1109) {
    tag[0] = 0x06, tag[1] = 0xF9;
  } else if (PlatformOfChip(chipId) == kPlatform3417) {
    tag[0] = 0x05, tag[1] = 0xFA;
  } else {
    return false;
  }
  return true;
}

bool TagMatches(DWORD chipId, const BYTE* block) {
  BYTE tag[2];
  // A 3185 chip with no known tag is accepted whatever its block holds, as 0x31859999 is; chips of
  // other platforms are refused.
  if (!TagOf(chipId, tag)) return PlatformOfChip(chipId) == kPlatform3185;
  return block[0] == tag[0] && block[1] == tag[1];
}


// Stores the capacity twice, high byte first; other 3185 chips have no capacity field here and
// their block is left alone.
void PutCapacity(DWORD chipId, BYTE* block, DWORD capacity) {
  if (chipId == kChip3185_1109) {
    qv::PutBe32(block + 60, capacity);
    qv::PutBe32(block + 69, capacity);
  } else if (PlatformOfChip(chipId) == kPlatform3417) {
    qv::PutBe32(block + 65, capacity);
    qv::PutBe32(block + 99, capacity);
  }
}

}  // namespace

void CDiskMenderDlg::TakeModeByte() {
  if (!m_pDevice) return;
  BYTE block[512] = {};
  m_pDevice->ReadInfoSector(BlockIndex(m_chipId), block);
  // On a mismatch the mode byte keeps its earlier value.
  if (TagMatches(m_chipId, block)) m_modeByte = block[59];
}

BOOL CDiskMenderDlg::PrepareUsbParameterBlock() {
  if (!m_pDevice) return FALSE;
  const DWORD platform = PlatformOfChip(m_chipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) return FALSE;
  // Edits are made on a local copy, so a failed read or wrong tag leaves m_usbParamBlock as it
  // was.
  USB_PARAM_BLOCK block;
  if (m_pDevice->ReadInfoSector(BlockIndex(m_chipId), block) != 0) return FALSE;
  if (!TagMatches(m_chipId, block)) return FALSE;
  // The zeroed bytes 64-68 and 73-76 lie around the capacity fields at 60-63 and 69-72 and do not
  // overlap them.
  if (m_chipId == kChip3185_1109) {
    block[59] = 1;
    block[64] = 0;
    qv::PutBe32(block + 65, 0);
    qv::PutBe32(block + 73, 0);
  } else if (platform == kPlatform3417) {
    // Here the zeros cover 60-64 and 69-72, leaving 65-68 for the first capacity field.
    block[59] = 1;
    qv::PutBe32(block + 60, 0);
    block[64] = 0;
    qv::PutBe32(block + 69, 0);
  }
  PutCapacity(m_chipId, block, m_capacity);
  block[120] = 9;
  std::memcpy(m_usbParamBlock, block, sizeof m_usbParamBlock);
  return TRUE;
}

// Changes only the block in memory, which must already be prepared; WriteUsbParameterBlock has to
// follow for the drive to get it.
void CDiskMenderDlg::UpdateUsbParameterBlockCapacity() { PutCapacity(m_chipId, m_usbParamBlock, m_capacity); }

BOOL CDiskMenderDlg::WriteUsbParameterBlock(const BYTE* prepared) {
  if (!m_pDevice) return FALSE;
  BYTE out[512];
  std::memcpy(out, prepared, sizeof out);
  const BYTE index = BlockIndex(m_chipId);
  // SendVendorCommand reports success as nonzero, while ReadInfoSector reports it as 0.
  if (!m_pDevice->SendVendorCommand(m_hVolume, 0xD3, index, 0, sizeof out, out, 0, 0, 0)) return FALSE;
  BYTE back[512];
  if (m_pDevice->ReadInfoSector(index, back) != 0) return FALSE;
  // Success means the drive returns the same 512 bytes, not merely that it accepted the command.
  return std::memcmp(back, prepared, sizeof back) == 0;
}
