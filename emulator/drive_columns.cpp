// Word transfers of the raw flash commands: a C3 or C4 whose command byte 1 holds a word count
// (1 to 255) moves that many 16-bit words from a column of one sector instead of whole sectors.
#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "emulator/drive.h"

namespace emu {

qv::ScsiResult Drive::ColumnTransfer(const qv::ScsiRequest& r, bool write) {
  const std::uint32_t address = qv::Be32(&r.cdb[2]);
  const std::uint32_t bytes = std::uint32_t(r.cdb[1]) * 2;
  // Reads carry the column's high bits in byte 6; writes in bits 4-7 of the option byte 6.
  const std::uint32_t high = write ? (r.cdb[6] >> 4) & 0x0F : r.cdb[6];
  const std::uint32_t column = high << 8 | r.cdb[9];
  const std::uint64_t page = address / nand_.sectorsPerPage();
  const std::uint32_t sector = address % nand_.sectorsPerPage();
  if (r.data.size() < bytes) return Sense(0x05, 0x24, 0x00);
  Nand::Status st;
  if (write) {
    st = nand_.ProgramColumn(page, sector, column, bytes, r.data.data());
    if (st == Nand::Status::Ok && stagedSpare_ &&
        (stagedSpareSector_ == address || stagedSpareSector_ == page))
      st = nand_.ProgramSpare(page, stagedSpare_->data());
    stagedSpare_.reset();
  } else {
    std::fill(r.data.begin(), r.data.end(), std::uint8_t{0});
    st = nand_.ReadColumn(page, sector, column, bytes, r.data.data());
  }
  if (st == Nand::Status::OutOfRange) return Sense(0x05, 0x21, 0x00);
  if (st != Nand::Status::Ok) return Sense(0x03, write ? 0x0C : 0x11, 0x00);
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(r.data.size()));
}

}  // namespace emu
