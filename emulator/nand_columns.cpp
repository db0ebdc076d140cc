// The NAND's raw column path: data bytes and per-sector spare cells by column.
#include <cstring>
#include <vector>

#include "emulator/nand.h"

namespace emu {

std::size_t Nand::RawOffset(std::uint32_t sector, std::uint32_t column) const {
  if (column < 512) return std::size_t(sector) * 512 + column;
  return part_.pageSize + 16 + std::size_t(sector) * 16 + (column - 512);
}

Nand::Status Nand::ReadColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                              std::uint8_t* out) const {
  if (page >= totalPages() || sector >= sectorsPerPage() || column + n > kRawSectorSize) return Status::OutOfRange;
  auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
  if (IsFactoryBad(block)) {
    std::memset(out, 0xFF, n);
    return Status::Ok;
  }
  std::vector<std::uint8_t> rec;
  if (!LoadRecord(page, rec)) return Status::Failed;
  for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~rec[RawOffset(sector, column + i)]);
  return Status::Ok;
}

Nand::Status Nand::ProgramColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                                 const std::uint8_t* data) {
  if (page >= totalPages() || sector >= sectorsPerPage() || column + n > kRawSectorSize) return Status::OutOfRange;
  auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
  if (IsFailing(block) || IsFactoryBad(block)) return Status::Failed;
  std::vector<std::uint8_t> rec;
  if (!LoadRecord(page, rec)) return Status::Failed;
  for (std::uint32_t i = 0; i < n; ++i) rec[RawOffset(sector, column + i)] &= data[i];
  return StoreRecord(page, rec) ? Status::Ok : Status::Failed;
}

}  // namespace emu
