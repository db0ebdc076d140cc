// The recovery tool's register scripts, recognised by what they leave in controller memory: the
// erase routine "clear bit flags 0x11 and 0x36, jump back into the firmware's erase path" at
// 0xFC00, entered through the patch entry at 0x9000; the restart routine "long jump to 0x0000" at
// 0xFFC0, entered through the entry at 0x9010 from the firmware's restart point; and the reset
// routine at 0xFF50 of the 3417 revision E, entered through the entry at 0x9000.
#include <cstring>
#include <optional>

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

struct MenderRestart {
  std::uint32_t chipId;
  std::uint16_t restartPoint;  // where the firmware's restart path passes
};

constexpr MenderRestart kMenderRestart[] = {
    {0x31850801, 0x44F9},
    {0x31851109, 0x8361},
    {0x34170100, 0x37BD},
};

// "Write 0xA0 to 0x0060, set bit 0 of 0xA008, write 0x02 to 0x402E, call 0x0EA6, jump to 0x055C":
// the 3417 revision E's reset path, reached from its reset point 0x3FBC.
constexpr std::uint32_t kResetChip = 0x34170200;
constexpr std::uint16_t kResetPoint = 0x3FBC;
constexpr std::uint8_t kResetRoutine[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                                            0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};

// The entry of four registers from `at` diverts `point` to `target`.
bool EntryDiverts(const std::array<std::uint8_t, 65536>& m, std::uint16_t at, std::uint16_t point,
                  std::uint16_t target) {
  return m[at] == (point >> 8) && m[at + 1] == (point & 0xFF) && m[at + 2] == (target >> 8) &&
         m[at + 3] == (target & 0xFF);
}

}  // namespace

std::optional<bool> Drive::MenderRestartEntered() const {
  for (const auto& e : kMenderRestart) {
    if (e.chipId != config_.chipId || !EntryDiverts(memory_, 0x9010, e.restartPoint, 0xFFC0)) continue;
    // The firmware's restart path now runs the routine: a long jump to 0x0000 restarts the
    // controller; anything else leaves it hanging.
    return memory_[0xFFC0] == 0x02 && memory_[0xFFC1] == 0x00 && memory_[0xFFC2] == 0x00;
  }
  return std::nullopt;
}

std::optional<bool> Drive::MenderResetEntered() const {
  if (config_.chipId != kResetChip || !EntryDiverts(memory_, 0x9000, kResetPoint, 0xFF50)) return std::nullopt;
  return std::memcmp(&memory_[0xFF50], kResetRoutine, sizeof kResetRoutine) == 0;
}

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
