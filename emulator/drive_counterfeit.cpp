// Counterfeit drives: where a sector of the LBA store really lies when the drive reports more
// than it holds. A fake capacity (`realSectors`) wraps past its end or loses what goes there; a
// fake flash (`realFlashBlocks`) holds fewer blocks than its part claims, while the controller lays
// the store over the part's data blocks after the system blocks and the missing address lines fold
// every block past the real ones back onto the first: onto earlier sectors, or onto the system
// blocks, which the firmware does not let the store overwrite (that data is lost).
#include <cstring>

#include "emulator/drive.h"

namespace emu {

namespace {
constexpr std::uint64_t kSystemBlocks = 4;  // flash record, ISP and two FDM blocks lead the layout
}  // namespace

bool Drive::StoreIsPlainLocked(std::uint64_t lba, std::uint32_t count) const {
  if (faults_.realSectors != 0 && lba + count > faults_.realSectors) return false;
  if (faults_.realFlashBlocks == 0 || !layout_.valid || layout_.blockSectors == 0) return true;
  const std::uint64_t mult = layout_.blockSectors / nand_.sectorsPerBlock();
  const std::uint64_t realBlocks = faults_.realFlashBlocks / (mult ? mult : 1);
  return realBlocks <= kSystemBlocks ? false : lba + count <= (realBlocks - kSystemBlocks) * layout_.blockSectors;
}

std::optional<std::uint64_t> Drive::StoreSectorLocked(std::uint64_t s) const {
  if (faults_.realSectors != 0 && s >= faults_.realSectors) {
    if (!faults_.fakeWraps) return std::nullopt;
    s %= faults_.realSectors;
  }
  if (faults_.realFlashBlocks == 0 || !layout_.valid || layout_.blockSectors == 0) return s;
  const std::uint64_t per = layout_.blockSectors;
  const std::uint64_t mult = per / nand_.sectorsPerBlock();
  const std::uint64_t realBlocks = faults_.realFlashBlocks / (mult ? mult : 1);
  if (realBlocks == 0) return std::nullopt;
  const std::uint64_t block = (kSystemBlocks + s / per) % realBlocks;
  if (block < kSystemBlocks) return std::nullopt;
  return (block - kSystemBlocks) * per + s % per;
}

bool Drive::CounterfeitTransferLocked(std::uint64_t lba, std::uint32_t count, std::uint8_t* data, bool write) {
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* p = data + std::size_t(i) * 512;
    const auto at = StoreSectorLocked(lba + i);
    if (!at) {
      if (!write) std::memset(p, 0, 512);
      continue;
    }
    if (!(write ? media_.Write(*at * 512, p, 512) : media_.Read(*at * 512, p, 512))) return false;
  }
  return true;
}

}  // namespace emu
