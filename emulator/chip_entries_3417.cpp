#include "emulator/chip_entries_3417.h"

#include <cstring>

namespace emu {
namespace {

// CLR A; MOV C, bit 0x11; MOV ACC.0, C; LJMP 0x3E9A: the second revision's copy of the routine.
constexpr std::uint8_t kMarkRoutineB[8] = {0xE4, 0xA2, 0x11, 0x92, 0xE0, 0x02, 0x3E, 0x9A};

bool Entry(const ControllerMemory& m, std::uint16_t high, const std::uint8_t (&v)[4]) {
  for (int i = 0; i < 4; ++i)
    if (m[static_cast<std::size_t>(high - i)] != v[i]) return false;
  return true;
}

}  // namespace

bool MarkPatchInSecondSlot(std::uint32_t chipId, const ControllerMemory& memory) {
  return chipId == 0x34170200 && Entry(memory, 0x902B, {0xF0, 0xFF, 0x98, 0x3E}) &&
         std::memcmp(&memory[0xFFF0], kMarkRoutineB, sizeof kMarkRoutineB) == 0;
}

bool LedEntryArmed(std::uint32_t chipId, const ControllerMemory& memory) {
  // Every revision of the platform takes the first revision's entry.
  if (Entry(memory, 0x9013, {0x0B, 0x0C, 0xFC, 0x0B})) return true;
  return chipId == 0x34170200 && Entry(memory, 0x9013, {0xFA, 0x0B, 0xEB, 0x0B});
}

}  // namespace emu
