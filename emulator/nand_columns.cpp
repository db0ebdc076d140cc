// The NAND's raw column path: data bytes and per-sector spare cells by column.
#include <algorithm>
#include <cstring>
#include <functional>

#include "emulator/nand.h"

namespace emu {

std::size_t Nand::RawOffset(std::uint32_t sector, std::uint32_t column) const {
  if (column < 512) return std::size_t(sector) * 512 + column;
  return part_.pageSize + 16 + std::size_t(sector) * 16 + (column - 512);
}

// A raw range lies in at most two pieces of the record: data bytes, then the sector's spare cells.
// Only those bytes are read or written, not the whole record: the defect scans read a few words
// of every page.
void Nand::ForEachRawPiece(std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                           const std::function<bool(std::size_t, std::size_t, std::uint32_t)>& piece) const {
  if (column < 512) {
    const std::uint32_t k = std::min(n, 512 - column);
    if (!piece(RawOffset(sector, column), k, 0)) return;
    column += k, n -= k;
    if (n == 0) return;
    piece(RawOffset(sector, column), n, k);
  } else {
    piece(RawOffset(sector, column), n, 0);
  }
}

Nand::Status Nand::ReadColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                              std::uint8_t* out) const {
  if (page >= totalPages() || sector >= sectorsPerPage() || column + n > kRawSectorSize) return Status::OutOfRange;
  auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
  if (IsFactoryBad(block)) {
    std::memset(out, 0xFF, n);
    return Status::Ok;
  }
  // The raw path reports cells inverted, which is how they are stored: an erased page reads zeros.
  if (!HoldsData(page)) {
    std::memset(out, 0x00, n);
    return Status::Ok;
  }
  bool ok = true;
  ForEachRawPiece(sector, column, n, [&](std::size_t offset, std::size_t length, std::uint32_t at) {
    return ok = ReadStored(page * recordSize() + offset, out + at, length);
  });
  return ok ? Status::Ok : Status::Failed;
}

Nand::Status Nand::ProgramColumn(std::uint64_t page, std::uint32_t sector, std::uint32_t column, std::uint32_t n,
                                 const std::uint8_t* data) {
  if (page >= totalPages() || sector >= sectorsPerPage() || column + n > kRawSectorSize) return Status::OutOfRange;
  auto block = static_cast<std::uint32_t>(page / pagesPerBlock());
  if (IsFailing(block) || IsFactoryBad(block)) return Status::Failed;
  std::uint8_t stored[kRawSectorSize];
  const bool held = HoldsData(page);
  MarkWritten(page, 1, true);
  bool ok = true;
  ForEachRawPiece(sector, column, n, [&](std::size_t offset, std::size_t length, std::uint32_t at) {
    const std::uint64_t where = page * recordSize() + offset;
    if (!held)
      std::memset(stored, 0, length);
    else if (!ReadStored(where, stored, length))
      return ok = false;
    // Programming clears bits of the cell, which sets them as stored (inverted).
    for (std::size_t i = 0; i < length; ++i) stored[i] = static_cast<std::uint8_t>(stored[i] | ~data[at + i]);
    return ok = file_.Write(where, stored, length);
  });
  return ok ? Status::Ok : Status::Failed;
}

}  // namespace emu
