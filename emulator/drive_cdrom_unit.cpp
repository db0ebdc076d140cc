// The CD-ROM unit as a file: the sectors that the USB parameter block's CD-ROM entry names.
#include <algorithm>
#include <fstream>
#include <vector>

#include "emulator/drive.h"
#include "base/byte_order.h"

namespace emu {

bool Drive::ExportCdromLun(const std::string& path, std::string& error) {
  std::lock_guard lock(mutex_);
  // The LUN table sits at 64 in the 0x31851109 block and at 60 in the 0x34170100 block.
  std::size_t table = config_.chipId == 0x31851109 ? 64 : config_.chipId == 0x34170100 ? 60 : 0;
  if (!table) {
    error = "the chip has no LUN table";
    return false;
  }
  std::uint8_t b[512];
  ReadInfo(config_.platform() == 0x3417 ? 1 : 16, b);
  const std::uint8_t* entry = nullptr;
  for (int i = 0; i < std::min<int>(b[59], 3) && !entry; ++i)
    if (b[table + 13 * i] == 0x85) entry = b + table + 13 * i;
  if (!entry) {
    error = "the parameter block declares no CD-ROM unit";
    return false;
  }
  std::uint64_t start = qv::Be32(entry + 1), size = qv::Be32(entry + 5);
  if (start + size > AccessibleSectors()) {
    error = "the CD-ROM unit lies beyond the drive's sectors";
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint8_t> sector(512);
  for (std::uint64_t s = 0; s < size && out; ++s) {
    if (!media_.Read((start + s) * 512, sector.data(), 512)) {
      error = "cannot read sector " + std::to_string(start + s);
      return false;
    }
    out.write(reinterpret_cast<const char*>(sector.data()), 512);
  }
  if (!out) error = "cannot write " + path;
  return static_cast<bool>(out);
}

}  // namespace emu
