// Register scripts of the port check: the multi-LUN restart groups written to 0x9003..0x9000
// before D8 10, and the serial-number repair of chip 3185-0801 (two routines and the patch-table
// diversions to them). The production tool's check and the flash test tool's scan use the same bytes.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/chip_ids.h"

struct RestartGroup {
  DWORD chip;
  BYTE values[4];  // registers 0x9003, 0x9002, 0x9001, 0x9000
  int rebootHigh;
};
inline constexpr RestartGroup kRestartGroups[] = {
    {kChip3185_1109, {0xA4, 0x08, 0x85, 0x5A}, 0},
    {kChip3417_0100, {0x46, 0x05, 0xB3, 0x4D}, 1},
};

// Routine A at 0xFFC0: stores the two hex digits of the mode byte (bytes 4 and 8) at 0x011D.
inline constexpr BYTE kSerialRepairRoutineA[19] = {0x90, 0x01, 0x1D, 0x74, 0x00, 0xF0, 0xA3, 0x74, 0x00, 0xF0,
                                                   0xA3, 0xE4, 0xF0, 0x90, 0x70, 0xC0, 0x02, 0xA4, 0x6A};
inline constexpr int kSerialRepairHighDigit = 4;
inline constexpr int kSerialRepairLowDigit = 8;
// Routine B at 0xFFF0.
inline constexpr BYTE kSerialRepairRoutineB[6] = {0x12, 0xAC, 0x15, 0x02, 0x00, 0x00};

struct RegisterWrite {
  WORD reg;
  BYTE value;
};
inline constexpr RegisterWrite kSerialRepairDiversions[] = {
    {0x9004, 0xA4}, {0x9005, 0x67}, {0x9006, 0xFF}, {0x9007, 0xC0}, {0x9003, 0xF0}, {0x9002, 0xFF},
    {0x9001, 0xF9}, {0x9000, 0x44}, {0x900B, 0x67}, {0x900A, 0x7E}, {0x9009, 0x69}, {0x9008, 0x7C}};
