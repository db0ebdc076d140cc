// Copy-back inside the flash: the flash interface takes a command pair in 0x704B/0x704C and starts
// on 0x700B := 1. 00/35 loads the page register with the page programmed last; 85/10 programs the
// page register into block 0x700E:0x700F, page 0x7010. Bits 0-1 of 0x700C report ready.
#include "emulator/drive.h"

namespace emu {

void Drive::CopyBackLocked() {
  const std::uint8_t first = memory_[0x704B], second = memory_[0x704C];
  const std::uint32_t sectors = nand_.sectorsPerPage();
  memory_[0x700C] = 0;
  if (first == 0x00 && second == 0x35) {
    pageRegister_.assign(std::size_t(sectors) * 512, 0xFF);
    if (nand_.Read(lastProgrammedPage_ * sectors, sectors, pageRegister_.data()) != Nand::Status::Ok) return;
  } else if (first == 0x85 && second == 0x10) {
    if (pageRegister_.size() != std::size_t(sectors) * 512) return;
    const std::uint64_t block = std::uint64_t(memory_[0x700E]) << 8 | memory_[0x700F];
    const std::uint64_t page = block * nand_.pagesPerBlock() + memory_[0x7010];
    if (nand_.Program(page * sectors, sectors, pageRegister_.data()) != Nand::Status::Ok) return;
  } else {
    return;
  }
  memory_[0x700C] = 0x03;
}

}  // namespace emu
