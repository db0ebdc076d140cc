// The defect-scan patches, hooked at entry 0 (program address 0x2B7B, code at 0xFE00). Reads at
// and above the register window (0x7000) stay memory reads.
//
// Patch B turns a memory read at address A into the marks of blocks A to A + 31. For each block
// and for its pages 0, 1 and last, four bytes: the raw word at column 0 of sector 0 and the raw
// word of the last sector's first spare cells (the bad-block mark), as the raw path reports them.
//
// Patch A (large multi-level parts) turns a read at address A into the erase-pattern cells of
// blocks A onwards, page by page from page 0, until 512 bytes are filled: per page the 6 raw
// bytes at column 514 of sector 3, or in two-plane organisation the 12 raw bytes at column 506 of
// sector 7. The organisation is the one the loader wrote into the patch (byte 5: 3 or 7).
#include <cstring>

#include "base/image_header.h"
#include "emulator/drive.h"

namespace emu {

namespace {
constexpr std::uint16_t kPatchCode = 0xFE00;
constexpr std::size_t kPatchAHeaderAt = 70;  // the image header closes patch A's 86 bytes
}  // namespace

bool Drive::ScanPatchReadLocked(std::uint16_t address, std::uint8_t* out) {
  static constexpr std::uint8_t kEntry[4] = {0x2B, 0x7B, 0xFE, 0x00};
  if (address >= 0x7000 || std::memcmp(&memory_[0x9000], kEntry, 4) != 0) return false;
  if (auto a = ParseImageHeader(&memory_[kPatchCode + kPatchAHeaderAt], kImageHeaderSize);
      a && a->job == EmuImageJob::ScanPatchA)
    return ScanPatchAReadLocked(address, out);
  auto header = ParseImageHeader(&memory_[kPatchCode], kImageHeaderSize);
  if (!header || header->job != EmuImageJob::ScanPatchB) return false;
  std::memset(out, 0, 512);
  const std::uint32_t ppb = nand_.pagesPerBlock();
  const std::uint32_t last = nand_.sectorsPerPage() - 1;
  for (std::uint32_t l = 0; l < 32; ++l) {
    const std::uint32_t block = address + l;
    if (block >= nand_.blocks()) break;
    const std::uint32_t pages[3] = {0, 1, ppb - 1};
    for (std::uint32_t c = 0; c < 3; ++c) {
      std::uint8_t* at = out + (l * 3 + c) * 4;
      const std::uint64_t page = std::uint64_t(block) * ppb + pages[c];
      nand_.ReadColumn(page, 0, 0, 2, at);
      nand_.ReadColumn(page, last, 512, 2, at + 2);
    }
  }
  return true;
}

bool Drive::ScanPatchAReadLocked(std::uint16_t address, std::uint8_t* out) {
  const std::uint8_t organisation = memory_[kPatchCode + 5];
  if (organisation != 3 && organisation != 7) return false;  // not code this controller runs
  const bool twoPlane = organisation == 7;
  const std::uint32_t sector = twoPlane ? 7 : 3;
  const std::uint32_t column = twoPlane ? 506 : 514;
  const std::uint32_t width = twoPlane ? 12 : 6;
  if (sector >= nand_.sectorsPerPage()) return false;
  std::memset(out, 0, 512);
  const std::uint32_t ppb = nand_.pagesPerBlock();
  for (std::uint32_t at = 0, n = 0; at + width <= 512; at += width, ++n) {
    const std::uint64_t page = std::uint64_t(address) * ppb + n;
    if (page >= nand_.totalPages()) break;
    nand_.ReadColumn(page, sector, column, width, out + at);
  }
  return true;
}

}  // namespace emu
