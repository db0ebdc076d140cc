// The defect-scan patch B: hooked at entry 0 (program address 0x2B7B, code at 0xFE00), it turns a
// memory read at address A into the marks of blocks A to A + 31. For each block and for its pages
// 0, 1 and last, four bytes: the raw word at column 0 of sector 0 and the raw word of the last
// sector's first spare cells (the bad-block mark), as the raw path reports them. Reads at and
// above the register window (0x7000) stay memory reads.
#include <cstring>

#include "base/image_header.h"
#include "emulator/drive.h"

namespace emu {

bool Drive::ScanPatchReadLocked(std::uint16_t address, std::uint8_t* out) {
  static constexpr std::uint8_t kEntry[4] = {0x2B, 0x7B, 0xFE, 0x00};
  if (address >= 0x7000 || std::memcmp(&memory_[0x9000], kEntry, 4) != 0) return false;
  auto header = ParseImageHeader(&memory_[0xFE00], kImageHeaderSize);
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

}  // namespace emu
