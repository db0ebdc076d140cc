// The recovery tool's register scripts, recognised by what they leave in controller memory: the
// erase routine "clear bit flags 0x11 and 0x36, jump back into the firmware's erase path" at
// 0xFC00, entered through the patch entry at 0x9000.
#include <cstring>

#include "emulator/drive.h"

namespace emu {

namespace {

struct MenderErase {
  std::uint32_t chipId;
  std::uint16_t patched;  // the firmware address the entry diverts
  std::uint16_t resume;   // where the firmware's erase path goes on
};

// Addresses in each controller revision's mask firmware.
constexpr MenderErase kMenderErase[] = {
    {0x31850801, 0x4624, 0x4662},
    {0x31851109, 0x8470, 0x84B2},
    {0x34170100, 0x389E, 0x38A5},
    {0x34170200, 0x3DA2, 0x3DA9},
};

}  // namespace

bool Drive::MenderErasePatchArmed() const {
  for (const auto& e : kMenderErase) {
    if (e.chipId != config_.chipId) continue;
    const std::uint8_t routine[7] = {0xC2, 0x11, 0xC2, 0x36, 0x02, static_cast<std::uint8_t>(e.resume >> 8),
                                     static_cast<std::uint8_t>(e.resume)};
    return std::memcmp(&memory_[0xFC00], routine, sizeof routine) == 0 && memory_[0x9003] == 0x00 &&
           memory_[0x9002] == 0xFC && memory_[0x9001] == (e.patched & 0xFF) && memory_[0x9000] == (e.patched >> 8);
  }
  return false;
}

}  // namespace emu
