// The raw sector store of D8 07/08: LUN 0 starts at the sector the USB parameter block's LUN
// table gives it (sector 0 on 0x31850801), and the hidden area is the run of sectors in front of it,
// kept in its own store.
// Without a valid block the whole hidden store is open and LUN 0 is out of reach, as on a
// controller that has not been configured yet.
#include <algorithm>
#include <cstring>

#include "emulator/drive.h"
#include "base/byte_order.h"

namespace emu {

bool Drive::Lun0StartLocked(std::uint64_t& start) {
  // LUN 0's start sector: bytes 1-4 of the first LUN entry (table at 64 on platform 3185, 60 on 3417).
  // Layout A (0x31850801) has no LUN table: LUN 0 starts at sector 0 and its hidden area follows the
  // visible sectors instead.
  const bool layoutA = config_.chipId == 0x31850801;
  std::size_t lun0Start = config_.platform() == 0x3417 ? 61 : config_.chipId == 0x31851109 ? 65 : 0;
  if (!lun0Start && !layoutA) return false;
  std::uint8_t b[512];
  ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
  if ((b[0] | b[1]) != 0xFF || (b[0] & b[1]) != 0) return false;
  start = layoutA ? 0 : qv::Be32(b + lun0Start);
  return true;
}

std::uint64_t Drive::HiddenAreaSectorsLocked() {
  std::uint64_t start = 0;
  if (!Lun0StartLocked(start)) return HiddenLimit();
  return std::min<std::uint64_t>(start, HiddenLimit());
}

qv::ScsiResult Drive::RawSectorsLocked(const qv::ScsiRequest& r, bool write) {
  if (r.cdb.size() < 9) return Sense(0x05, 0x24, 0x00);
  std::uint64_t lba = qv::Be32(&r.cdb[2]);
  const std::uint32_t count = qv::Be16(&r.cdb[7]);
  const std::size_t bytes = std::size_t(count) * 512;
  if (r.data.size() < bytes) return Sense(0x05, 0x24, 0x00);
  std::uint64_t lun0 = 0;
  const bool declared = Lun0StartLocked(lun0);
  const std::uint64_t hiddenEnd = HiddenAreaSectorsLocked();
  const std::uint64_t end = declared ? lun0 + ShownSectorsLocked() : hiddenEnd;
  if (lba + count > end) return Sense(0x05, 0x21, 0x00);
  std::uint8_t* data = r.data.data();
  std::uint32_t left = count;
  // The hidden run in front of LUN 0.
  if (lba < hiddenEnd) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, hiddenEnd - lba));
    const bool ok = write ? hidden_.Write(lba * 512, data, std::size_t(n) * 512)
                          : hidden_.Read(lba * 512, data, std::size_t(n) * 512);
    if (!ok) return Sense(0x03, write ? 0x0C : 0x11, 0x00);
    lba += n, left -= n, data += std::size_t(n) * 512;
  }
  if (left && lba < lun0) return Sense(0x05, 0x21, 0x00);  // between a clipped hidden store and LUN 0
  // LBA n of LUN 0 from here on, as READ(10) and WRITE(10) see it.
  if (left) {
    const std::uint64_t at = lba - lun0 + ShownFirstLocked();
    const bool ok = StoreIsPlainLocked(at, left)
                        ? (write ? media_.Write(at * 512, data, std::size_t(left) * 512)
                                 : media_.Read(at * 512, data, std::size_t(left) * 512))
                        : CounterfeitTransferLocked(at, left, data, write);
    if (!ok) return Sense(0x03, write ? 0x0C : 0x11, 0x00);
  }
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes));
}

}  // namespace emu
