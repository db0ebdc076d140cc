// The patch entries the second revision of the 3417 controller (chip 0x34170200) accepts besides
// the first revision's: its own ROM addresses, so its routines enter through other slots.
#pragma once

#include <array>
#include <cstdint>

namespace emu {

using ControllerMemory = std::array<std::uint8_t, 65536>;

// The LUN-status routine (the production mark into status byte 0) entered through slot
// 0x9028-0x902B: ROM 0x3E98 to RAM 0xFFF0.
bool MarkPatchInSecondSlot(std::uint32_t chipId, const ControllerMemory& memory);
// The LED entry in 0x9010-0x9013 of the chip: LED writes to 0x400D count only through it.
bool LedEntryArmed(std::uint32_t chipId, const ControllerMemory& memory);

}  // namespace emu
