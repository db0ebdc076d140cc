// How far the hidden sectors of D8 07/08 reach: the run of sectors in front of LUN 0 that the USB
// parameter block's LUN table declares. Without a valid block the whole store is open, as on a
// controller that has not been configured yet.
#include <algorithm>

#include "emulator/drive.h"
#include "base/byte_order.h"

namespace emu {

std::uint64_t Drive::HiddenAreaSectorsLocked() {
  // LUN 0's start sector: bytes 1-4 of the first LUN entry (table at 64 on platform 3185, 60 on 3417).
  std::size_t lun0Start = config_.platform() == 0x3417 ? 61 : config_.chipId == 0x31851109 ? 65 : 0;
  if (!lun0Start) return HiddenLimit();
  std::uint8_t b[512];
  ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
  if ((b[0] | b[1]) != 0xFF || (b[0] & b[1]) != 0) return HiddenLimit();
  return std::min<std::uint64_t>(qv::Be32(b + lun0Start), HiddenLimit());
}

}  // namespace emu
