/*
 * Patches the two hexadecimal digits of a byte into a local copy of a constant routine and sends
 * it to the chip one register write at a time, with a second routine and a diversion table after
 * it.
 */
#include "production/device/serial_repair.h"

#include <cstring>

#include "platform/dev/patch_window.h"
#include "production/device/port_check_tables.h"

namespace {

// Takes 0 to 15: 0x7B arrives as 7 and 11 and gives '7' and 'B'.
char HexDigit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

}  // namespace

void WriteSerialRepair(CVendorCmd& cmd, BYTE modeByte) {
  BYTE routine[sizeof kSerialRepairRoutineA];
  std::memcpy(routine, kSerialRepairRoutineA, sizeof routine);
  routine[kSerialRepairHighDigit] = static_cast<BYTE>(HexDigit(modeByte >> 4));
  routine[kSerialRepairLowDigit] = static_cast<BYTE>(HexDigit(modeByte & 0x0F));
  cmd.WriteRegister(kPatchWindowRegister, kPatchWindowUnlock);
  // Routine B starts 0x30 above this base, so a routine A longer than 48 bytes would run into it.
  for (int i = 0; i < static_cast<int>(sizeof routine); ++i) cmd.WriteRegister(static_cast<WORD>(0xFFC0 + i), routine[i]);
  for (int i = 0; i < static_cast<int>(sizeof kSerialRepairRoutineB); ++i)
    cmd.WriteRegister(static_cast<WORD>(0xFFF0 + i), kSerialRepairRoutineB[i]);
  cmd.WriteRegister(kPatchWindowRegister, kPatchWindowLock);
  for (const auto& d : kSerialRepairDiversions) cmd.WriteRegister(d.reg, d.value);
}
