// The single-chip controller's zone query (D6): where the firmware finds a zone's tables. It looks
// for them as it does when it mounts the flash, by the spare bytes the host's format left on page 0
// of each block: 1A 00 marks a zone's table block, 4D 01 the first block of a defect-table run
// (the second map block of small blocks, or the per-chip table of the port's scan).
#include "emulator/single_chip.h"
#include "base/byte_order.h"

namespace emu {

namespace {

constexpr std::uint32_t kZoneBlocks = 1024;
constexpr std::uint16_t kNone = 0xFFFF;

}  // namespace

std::optional<std::array<std::uint8_t, Nand::kSpareRecordSize>> SingleChip::FirstPageSpare(std::uint32_t hostBlock) const {
  auto place = PagePlace(std::uint64_t(hostBlock) * PagesPerBlock());
  if (!place || nand_.IsFactoryBad(place->block)) return std::nullopt;
  std::array<std::uint8_t, Nand::kSpareRecordSize> spare{};
  if (nand_.ReadSpare(place->page, spare.data()) != Nand::Status::Ok) return std::nullopt;
  return spare;
}

qv::ScsiResult SingleChip::ZoneInfo(const qv::ScsiRequest& r) {
  if (r.direction != qv::ScsiDirection::In || r.data.size() < 5)
    return qv::ScsiResult::CheckCondition(0x05, 0x24, 0x00);
  const std::uint32_t zone = qv::Be32(r.cdb.data() + 2);
  const std::uint32_t log2 = BlocksPerChipLog2();
  const std::uint64_t start = std::uint64_t(zone) * kZoneBlocks;
  const std::uint64_t chipEnd = ((start >> log2) + 1) << log2;
  if (zone >= 0x10000 || !BlocksOf(static_cast<std::uint32_t>(start), -1))
    return qv::ScsiResult::CheckCondition(0x05, 0x21, 0x00);
  std::uint16_t defectRun = kNone, tableBlock = kNone;
  for (std::uint64_t b = start; b < chipEnd && (defectRun == kNone || tableBlock == kNone); ++b) {
    if (!BlocksOf(static_cast<std::uint32_t>(b), -1)) break;  // past the chip's last block
    auto spare = FirstPageSpare(static_cast<std::uint32_t>(b));
    if (!spare) continue;
    if (defectRun == kNone && (*spare)[0] == 0x4D && (*spare)[1] == 0x01) defectRun = static_cast<std::uint16_t>(b);
    if (tableBlock == kNone && b < start + kZoneBlocks && (*spare)[0] == 0x1A && (*spare)[1] == 0x00)
      tableBlock = static_cast<std::uint16_t>(b);
  }
  std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
  qv::PutBe16(r.data.data(), defectRun);
  qv::PutBe16(r.data.data() + 2, tableBlock);
  r.data[4] = static_cast<std::uint8_t>(PagesPerBlock());
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

}  // namespace emu
