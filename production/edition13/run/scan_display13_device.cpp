/*
 * Composes the text of a port's tile and reads or restarts a drive through patches loaded into its
 * controller. The mark read and the restart share one pattern: fill the entry registers with 0xFF,
 * load a routine, then write the four registers that divert a ROM address to it. The mark read
 * clears its entries again, while the restart ends in a reboot.
 */
#include <cstdio>
#include <cstring>

#include "platform/win/threads.h"
#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/run/scan_display13.h"
#include "production/run/scan_display_device.h"
#include "production/run/scan_identify.h"

namespace e13 {
namespace {

// The text ends at the first zero byte or at the end of the 512-byte block, so an unterminated
// field is still bounded.
std::string FieldText(const BYTE* block, int offset) {
  const char* p = reinterpret_cast<const char*>(block + offset);
  return std::string(p, strnlen(p, 512 - static_cast<std::size_t>(offset)));
}

// Both ends are included: 0x9028 to 0x902B makes four writes. last must stay below 0xFFFF, or the
// WORD counter wraps and the loop never ends.
void ClearWindow(CVendorCmd& cmd, WORD first, WORD last) {
  for (WORD reg = first; reg <= last; ++reg) cmd.WriteRegister(reg, 0xFF);
}

// Diverts a ROM address to the routine at 0xFFF0: the four entry registers, highest first.
void WriteEntry(CVendorCmd& cmd, WORD high, const BYTE (&values)[4]) {
  // With high 0x9003 and the values 50 FF BC 3F, registers 0x9000 and 0x9001 receive 3F BC, the
  // ROM address, and 0x9002 and 0x9003 receive FF 50, the routine's address.
  for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(high - i), values[i]);
}

}  // namespace

std::string ParamBlockText(DWORD chipId, const BYTE* block, bool sized, int formattedMb) {
  std::string text;
  char line[600];
  if (block[300] != 0) {
    std::snprintf(line, sizeof line, "Error: %d %d\r\n", block[300], block[301]);
    text += line;
  }
  const bool platform3417 = PlatformOfChip(chipId) == kPlatform3417;
  const bool named = chipId == kChip3185_0801 || chipId == kChip3185_1109 || platform3417;
  if (chipId == kChip3185_0801 || platform3417) text += "SN: " + FieldText(block, 18) + "\r\n";
  if (chipId == kChip3185_1109) text += "SN: " + FieldText(block, 34) + "\r\n";
  if (sized) text += FormatScanSize(formattedMb);
  if (named) text += FieldText(block, 6) + "\r\n" + FieldText(block, 14) + "\r\n";
  return text;
}

std::string UnmarkedDriveText(int capacityMb) {
  char line[64];
  std::snprintf(line, sizeof line, "--------------------\r\n%d MB\r\n", capacityMb);
  return std::string(line) + "QELVORA\r\nUSB_DRIVE\r\n";
}

bool ReadLunStatusPatched(PORT_TABLE& ports, int port, BYTE* buffer, const FlashListTables& tables, int listIndex) {
  // Cleared before the port is opened, so a failed open leaves zeros in the caller's buffer.
  std::memset(buffer, 0, 512);
  if (!ports.OpenPort(port)) return false;
  PORT_RECORD& r = ports[port];
  const unsigned platform = PlatformOfChip(r.dwChipId);
  if (platform != kPlatform3417) {
    return platform == kPlatform3185 && ::ReadLunStatusPatched(ports, port, buffer, tables, listIndex) == 1;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  if (r.dwChipId == kChip3417_0100) {
    static constexpr BYTE kRoutine[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};
    ClearWindow(cmd, 0x9000, 0x904F);
    cmd.LoadPatchCode(0xFFF0, kRoutine, sizeof kRoutine);
    WriteEntry(cmd, 0x904F, {0xF0, 0xFF, 0x7F, 0x4C});
  } else if (r.dwChipId == kChip3417_0200) {
    static constexpr BYTE kRoutine[8] = {0xE4, 0xA2, 0x11, 0x92, 0xE0, 0x02, 0x3E, 0x9A};
    ClearWindow(cmd, 0x9028, 0x902B);
    cmd.LoadPatchCode(0xFFF0, kRoutine, sizeof kRoutine);
    WriteEntry(cmd, 0x902B, {0xF0, 0xFF, 0x98, 0x3E});
  }
  // The result is kept until the entries are cleared, so the clean-up also runs after a failed
  // read.
  const bool read = cmd.ReadLunStatus(buffer) == CVendorCmd::kStatusOk;
  ClearWindow(cmd, 0x904C, 0x904F);
  // The slot this read loaded must not divert the controller's code after it.
  if (r.dwChipId == kChip3417_0200) ClearWindow(cmd, 0x9028, 0x902B);
  return read && buffer[0] == 1;
}

int WriteRegisterTable(CVendorCmd& cmd) {
  static constexpr BYTE kRoutine[25] = {0x90, 0x00, 0x60, 0x74, 0xA0, 0xF0, 0x90, 0xA0, 0x08, 0xE0, 0x44, 0x01, 0xF0,
                                        0x90, 0x40, 0x2E, 0x74, 0x02, 0xF0, 0x12, 0x0E, 0xA6, 0x02, 0x05, 0x5C};
  ClearWindow(cmd, 0x9000, 0x904F);
  // The routine must be in place before the entry that leads to it is written.
  cmd.LoadPatchCode(0xFF50, kRoutine, sizeof kRoutine);
  WriteEntry(cmd, 0x9003, {0x50, 0xFF, 0xBC, 0x3F});
  cmd.RebootController(1);
  Sleep(2000);
  return 1;
}

}  // namespace e13
