// Short transfers: a data-in command whose answer stops early, as a drive with a failing USB link
// can deliver with a good status.
#include <algorithm>

#include "emulator/drive.h"
#include "base/byte_order.h"

namespace emu {

// Copies the buffer's bytes from the cut point on, so that CutShortTransfer can put them back. The
// first fault that matches and cuts inside the buffer wins; the others are passed over.
std::optional<Drive::KeptTail> Drive::KeepShortTransferTailLocked(const qv::ScsiRequest& r) {
  if (r.direction != qv::ScsiDirection::In || r.data.empty()) return std::nullopt;
  for (const auto& f : faults_.shortTransfers) {
    if (f.opcode != r.cdb[0] || (f.sub >= 0 && (r.cdb.size() < 2 || r.cdb[1] != f.sub))) continue;
    std::size_t from = f.bytes;
    // For a READ(10) the cut is counted from the named sector: a read from sector 100 with lba 102
    // and bytes 100 stops at 2 * 512 + 100 = 1124.
    if (f.opcode == 0x28 && f.lba >= 0) {
      if (r.cdb.size() < 9) continue;
      std::uint64_t first = qv::Be32(&r.cdb[2]);
      std::uint64_t count = qv::Be16(&r.cdb[7]);
      auto lba = static_cast<std::uint64_t>(f.lba);
      if (lba < first || lba >= first + count) continue;
      from += static_cast<std::size_t>(lba - first) * 512;
    }
    if (from >= r.data.size()) continue;
    return KeptTail{from, std::vector<std::uint8_t>(r.data.begin() + static_cast<std::ptrdiff_t>(from), r.data.end())};
  }
  return std::nullopt;
}

// Past the cut the host finds what its buffer held before, under a status that stays good. Failed
// commands are left alone.
void Drive::CutShortTransfer(const qv::ScsiRequest& r, const KeptTail& kept, qv::ScsiResult& result) {
  if (!result.transportOk || result.status != 0) return;
  std::copy(kept.bytes.begin(), kept.bytes.end(), r.data.begin() + static_cast<std::ptrdiff_t>(kept.from));
  result.transferred = static_cast<std::uint32_t>(std::min<std::size_t>(result.transferred, kept.from));
}

}  // namespace emu
