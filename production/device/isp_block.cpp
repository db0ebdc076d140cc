/*
 * Locates sectors in a drive's flash with vendor commands and returns or judges what they hold.
 * ReadIspBlock, ReadParamPage and ReadStoredFlashPartName work in two hops: a first sector yields
 * a block position, which is scaled to the address of the second read. Each reader opens the port
 * through PORT_TABLE and leaves the handle open. Physical page reads need a register script first,
 * passed in as a PagePrepare or run directly.
 */
#include "production/device/isp_block.h"

#include <cmath>
#include <cstring>

#include "platform/win/threads.h"
#include "production/device/firmware_blocks.h"
#include "platform/dev/patch_window.h"
#include "production/device/port_error_codes.h"

namespace {

// The high byte comes first: 0x01 and 0x2C name block 300.
DWORD IspBlockOf(const BYTE* memory) { return static_cast<DWORD>(memory[134]) << 8 | memory[135]; }

// Binds a command object to the record's own handle and transport mode, so the record must outlive
// it and the port should be open before the first command.
struct PortCommand {
  PortCommand(PORT_RECORD& r) : record(r), cmd(&r.hDevice) { cmd.SetTransportMode(r.nTransportMode); }
  PORT_RECORD& record;
  CVendorCmd cmd;
};

// Positions exchanged on platform 3417 between the copy and the expected block.
int ExpectedPosition(int i, bool p3417) {
  // The exchange is symmetric (0 with 25, 1 with 26, 8 with 27), so the same mapping serves in
  // either direction.
  if (!p3417) return i;
  switch (i) {
    case 0: return 25;
    case 1: return 26;
    case 8: return 27;
    case 25: return 0;
    case 26: return 1;
    case 27: return 8;
    default: return i;
  }
}

}  // namespace

void ClearPageEntry(CVendorCmd& cmd) {
  for (int i = 0; i < 4; ++i) cmd.WriteRegister(0x9010, 0xFF);
}

// The entry holds two addresses, low byte in the higher register: 0xF7, 0x1C is 0x1CF7 and 0xF0,
// 0x1C is 0x1CF0. A failing write ends the script at once, without the wait.
int PreparePageRead(CVendorCmd& cmd, bool clear) {
  if (clear) ClearPageEntry(cmd);
  const struct {
    WORD reg;
    BYTE value;
  } entry[] = {{0x9013, 0xF7}, {0x9012, 0x1C}, {0x9011, 0xF0}, {0x9010, 0x1C}};
  for (const auto& w : entry) {
    const int status = cmd.WriteRegister(w.reg, w.value);
    if (status != CVendorCmd::kStatusOk) return status;
  }
  Sleep(100);
  return 0;
}

void PreparePageEntry(CVendorCmd& cmd) { PreparePageRead(cmd, false); }

// The buffer is used twice, first for controller memory and then for the flash sector, so after a
// 0 it may still hold the memory contents.
int ReadIspBlock(PORT_TABLE& ports, int port, BYTE* buffer, PagePrepare prepare) {
  std::memset(buffer, 0, 512);
  if (!ports.OpenPort(port)) return 0;
  PortCommand p(ports[port]);
  if (p.cmd.ReadMemory(0, buffer) != CVendorCmd::kStatusOk) return 0;
  // With block 300 and 256 sectors per block the address is 300 * 256 + 2 = 76802.
  const DWORD address = IspBlockOf(buffer) * BlockSizeSectors(p.record.FlashParamBlock, p.record.nWordMode) + 2;
  prepare(p.cmd);
  return p.cmd.ReadPhysical(address, buffer, 512) == CVendorCmd::kStatusOk ? 1 : 0;
}

// Ranges include both ends and leave gaps: 40 gives 72, while 130 lies between 127 and 144 and
// gives 0.
int IspSectionCode(int i) {
  static constexpr struct {
    int first, last, code;
  } kSections[] = {{0, 31, 71},    {32, 47, 72},   {48, 63, 73},   {64, 79, 74},   {80, 95, 75},   {96, 127, 76},
                   {144, 175, 77}, {176, 207, 78}, {208, 271, 79}, {272, 279, 80}, {288, 291, 81}, {304, 335, 82}};
  for (const auto& s : kSections)
    if (i >= s.first && i <= s.last) return s.code;
  return 0;
}

// The order of the early exits matters: the manual erase setting passes even a port with an
// earlier error, while the card size modes are looked at only after that error has returned false
// with its code kept.
bool VerifyIspBlock(PORT_TABLE& ports, int port, const ISP_VERIFY_SETTINGS& settings) {
  if (settings.eraseGoodManually) return true;
  PORT_RECORD& r = ports[port];
  if (r.nErrorCode != 0) return false;
  if (settings.cardSizeMode >= 1 && settings.cardSizeMode <= 3) return true;
  BYTE copy[512];
  if (!ReadIspBlock(ports, port, copy, settings.prepare)) {
    r.nErrorCode = ISP_VARIFY_ERROR;
    return false;
  }
  const BYTE* expected = settings.mixedFlash || !settings.flashPara ? r.FlashParamBlock : settings.flashPara;
  const bool p3417 = PlatformOfChip(r.dwChipId) == kPlatform3417;
  for (int i = 0; i < 512; ++i) {
    if (copy[i] == expected[ExpectedPosition(i, p3417)]) continue;
    // A difference outside the sections is ignored and the scan goes on, so the code belongs to
    // the lowest differing position inside a section.
    if (const int code = IspSectionCode(i)) {
      r.nErrorCode = code;
      return false;
    }
  }
  return true;
}

// Reads sector 0 of the same block whose sector 2 ReadIspBlock reads. The output address is
// written only on success, and a missing mark returns 0 without setting an error code.
int ReadParamPage(PORT_TABLE& ports, int port, DWORD* flashAddress, PagePrepare prepare) {
  if (!ports.OpenPort(port)) return 0;
  PortCommand p(ports[port]);
  BYTE sector[512];
  if (p.cmd.ReadMemory(0, sector) != CVendorCmd::kStatusOk) {
    p.record.nErrorCode = DUMPMEM_ERROR;
    return 0;
  }
  const DWORD blockSize = BlockSizeSectors(p.record.FlashParamBlock, p.record.nWordMode);
  prepare(p.cmd);
  if (p.cmd.ReadPhysical(IspBlockOf(sector) * blockSize, sector, 512) != CVendorCmd::kStatusOk) {
    p.record.nErrorCode = READ_ABS_ERROR;
    return 0;
  }
  const int at = PlatformOfChip(p.record.dwChipId) == kPlatform3417 ? 227 : 239;
  if (sector[at] != 'Q' || sector[at + 2] != 'L' || sector[at + 4] != 'O') return 0;
  *flashAddress = ReadU32BE(sector, 24) * blockSize;
  return 1;
}

int CheckProductionMark(PORT_TABLE& ports, int port, BYTE* buffer, int pagesPerBlockExponent) {
  std::memset(buffer, 0, 512);
  if (!ports.OpenPort(port)) return 0;
  PortCommand p(ports[port]);
  const unsigned platform = PlatformOfChip(p.record.dwChipId);
  if (platform == kPlatform3185) {
    p.cmd.ReadMemory(0, buffer);
    // An exponent outside 0 to 16 counts as 0, which keeps the shift defined. Block 300 with
    // exponent 7 gives 38400.
    const int shift = pagesPerBlockExponent < 0 || pagesPerBlockExponent > 16 ? 0 : pagesPerBlockExponent;
    p.cmd.ReadBlockInfo(IspBlockOf(buffer) << shift, buffer, 512);
    return buffer[0] == 0x03 && buffer[1] == 0xFD ? 1 : 0;
  }
  if (platform == kPlatform3417) {
    // The diversion registers are set to 0xFF before the routine is loaded, so that no older
    // diversion can lead into it half written.
    for (WORD reg = 0x904C; reg <= 0x904F; ++reg) p.cmd.WriteRegister(reg, 0xFF);
    static constexpr BYTE kRoutine[8] = {0xB0, 0xC1, 0x24, 0x21, 0xA6, 0x68, 0x5A, 0x06};
    p.cmd.LoadPatchCode(0xFFF0, kRoutine, sizeof kRoutine);
    // The controller's code at 0x4C7F is diverted to the routine, which goes on at 0x4C81.
    p.cmd.WriteRegister(0x904F, 0xF0);
    p.cmd.WriteRegister(0x904E, 0xFF);
    p.cmd.WriteRegister(0x904D, 0x7F);
    p.cmd.WriteRegister(0x904C, 0x4C);
    const int status = p.cmd.ReadLunStatus(buffer);
    // Runs before the status is looked at, so the diversion is also removed after a failed read.
    for (WORD reg = 0x904C; reg <= 0x904F; ++reg) p.cmd.WriteRegister(reg, 0xFF);
    if (status != CVendorCmd::kStatusOk) return 0;
    return buffer[0] == 1 ? 1 : 0;
  }
  return 0;
}

std::string ReadStoredFlashPartName(PORT_TABLE& ports, int port) {
  if (!ports.OpenPort(port)) return {};
  PortCommand p(ports[port]);
  BYTE sector[512] = {};
  PreparePageRead(p.cmd, false);
  p.cmd.ReadPhysical(0, sector, 512);
  const int at = PlatformOfChip(p.record.dwChipId) == kPlatform3417 ? 186 : 194;
  const double block = static_cast<double>(static_cast<DWORD>(sector[at]) << 8 | sector[at + 1]);
  // Block 2 with sector[8] = 6, sector[5] = 2, sector[3] = 1 and the other two 0 gives 2 * 64 * 4
  // * 1 * 2 * 1 = 1024.
  const double address = block * std::ldexp(1.0, sector[8]) * std::ldexp(1.0, sector[5]) * (sector[2] + 1.0) *
                         (sector[3] + 1.0) * std::ldexp(1.0, sector[4]);
  // The exponent bytes can push the product far beyond 64 bits; the remainder by 2 to the 64th
  // keeps the integer conversion defined, and the DWORD cast then keeps the low 32 bits.
  const DWORD flashAddress =
      static_cast<DWORD>(static_cast<unsigned long long>(std::fmod(address, 18446744073709551616.0)));
  if (flashAddress == 0) return {};
  PreparePageRead(p.cmd, false);
  if (p.cmd.ReadPhysical(flashAddress, sector, 512) != CVendorCmd::kStatusOk) return {};
  const char* text = reinterpret_cast<const char*>(sector + 416);
  // The name needs no closing zero: the length stops at the end of the sector, after 96 bytes.
  return std::string(text, strnlen(text, 512 - 416));
}

int ReadInfoSectorAt(PORT_TABLE& ports, int port, DWORD index, BYTE* buffer) {
  std::memset(buffer, 0, 512);
  if (!ports.OpenPort(port)) return 0;
  PortCommand p(ports[port]);
  p.cmd.SendVendorCommand(p.record.hDevice, 0xD4, index, 1, 512, buffer, 1, 0, 0);
  return 1;
}
