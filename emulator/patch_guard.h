// Guard register of the controller's patch window: the tool writes the unlock value before it
// loads patch bytes and the lock value after them; the controller accepts patch memory writes
// only while unlocked.
#pragma once

#include <cstdint>

namespace emu {

inline constexpr std::uint16_t kPatchGuardRegister = 0x9050;
inline constexpr std::uint8_t kPatchGuardUnlock = 0x5A;
inline constexpr std::uint8_t kPatchGuardLock = 0xA5;

}  // namespace emu
