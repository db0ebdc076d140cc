// The text of the "Info" window for a port of edition 1.3: controller, flash part and ids, the
// production stamp in the first FDM block, the drive's parameter block, interleave, bus width,
// current, formatted size and result stamp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/win/time_info.h"
#include "production/device/chip_ids.h"
#include "production/device/isp_block.h"
#include "production/edition13/run/device_info13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/run/port_info_text.h"
#include "production/run/record_geometry.h"
#include "production/run/scan_display_device.h"

namespace e13 {
namespace {

constexpr DWORD kInfoLockWaitMs = 3000;

// A text field: up to its first zero, at most `limit` bytes, never past the 512 bytes read.
std::string Field(const BYTE* sector, int at, int limit = 512) {
  // The default limit shrinks near the end of the sector: a field at 480 gets min(512, 32), so 32
  // bytes at most.
  const char* text = reinterpret_cast<const char*>(sector + at);
  return std::string(text, strnlen(text, static_cast<std::size_t>(std::min(limit, 512 - at))));
}

bool All(const BYTE* p, int count, BYTE value) {
  return std::all_of(p, p + count, [value](BYTE b) { return b == value; });
}

// Bit 4 of register 0x9065 (byte 101 of the memory at 0x9000): the QV4739 variant of platform 0x3417.
bool ReadRegisterBit4(CVendorCmd& cmd) {
  BYTE memory[512] = {};
  if (cmd.ReadMemory(0x9000, memory) != CVendorCmd::kStatusOk) return false;
  // A failed read also answers false, and the caller then names the chip by its id alone.
  return (memory[101] & 0x10) != 0;
}

// The flash address of the first FDM block from the flash parameter page; 0 for another platform.
DWORD FirstFdmAddress(const BYTE* page, DWORD chipId) {
  const unsigned platform = PlatformOfChip(chipId);
  if (platform != kPlatform3185 && platform != kPlatform3417) return 0;
  const int at = platform == kPlatform3417 ? 186 : 194;
  // The block number is stored high byte first: bytes 01 02 give 0x0102, block 258. Block 0 yields
  // address 0, which the caller treats like a foreign platform.
  const DWORD block = static_cast<DWORD>(page[at]) << 8 | page[at + 1];
  return GeometryFactor(page, 8, 5, 2, 3, 4) * block;
}

}  // namespace

void DeviceInfoText13(const DEVICE_INFO_CONTEXT13& ctx, int port, CString& text) {
  PORT_TABLE& ports = *ctx.ports;
  PORT_RECORD& r = ports[port];
  if (!ports.OpenPort(port)) return;
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  DWORD chipId = 0;
  // A failed read keeps the id already in the record, and the platform choices below all follow
  // from that one.
  if (cmd.ReadChipId(&chipId) == CVendorCmd::kStatusOk) r.dwChipId = chipId;
  chipId = r.dwChipId;
  auto line = [&text](const char* format, auto... values) { text.AppendFormat(format, values...); };

  const bool qv4769 = std::strncmp(ctx.config->CONTROLLER_TYPE.str().c_str(), "QV4769", 6) == 0;
  if (chipId == kChip3185_0801) {
    // Format replaces the old text, while the line helper used further down appends; the
    // controller line must therefore come first.
    text.Format("Controller Version: %s\r\n", qv4769 ? "QV4769" : "QV4764AA");
  } else if (chipId == kChip3185_1109) {
    text.Format("Controller Version: %s\r\n", qv4769 ? "QV4769" : "QV4764AB");
  } else if (PlatformOfChip(chipId) == kPlatform3417) {
    text = "Controller Version: ";
    // The register bit is asked first and outranks the chip id; only without it do the two ids
    // decide the name.
    text += ReadRegisterBit4(cmd) ? "QV4739\r\n" : chipId == kChip3417_0100 ? "QV4752AA\r\n" : "QV4752BA\r\n";
  }

  const int list = r.nDetailFileIndex;
  const int entry = r.nMatchedEntryIndex;
  // Both indexes come from an earlier match and are checked against the tables now loaded, since
  // the port may have no match or the lists may have become shorter.
  if (list >= 0 && list < static_cast<int>(ctx.flashDetails.size()) && entry >= 0 && entry < kFlashListEntries) {
    const FLASH_LIST_DETAIL& detail = ctx.flashDetails[static_cast<std::size_t>(list)];
    line("Flash Part No.: %s\r\n", detail.partNames[entry]);
    line("Total Flash Size: %d MB\r\n", GetPortCapacityMb(r, *ctx.config));
    text += detail.values[entry][7] == 2 ? "2K Page, " : "4K Page, ";
    text += detail.values[entry][9] == 6 ? "SLC\r\n" : "MLC\r\n";
  } else {
    text += "Flash Part No.: No matched Flash Part No.\r\n";
  }
  for (int i = 1; i <= 8; ++i) {
    // Ids lie back to back, five bytes each: id 1 starts at byte 0, id 8 at byte 35.
    const BYTE* id = r.FlashIds + (i - 1) * 5;
    line("Flash ID %d: 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X\r\n", i, id[0], id[1], id[2], id[3], id[4]);
  }

  cmd.WriteRegister(0x9018, 0xFF);
  PreparePageRead(cmd, true);
  BYTE page[512] = {};
  // The status is not looked at: a page still all zeros gives block 0, hence address 0, and the
  // text ends after the flash ids.
  cmd.ReadPhysical(0, page, 512);
  const DWORD address = FirstFdmAddress(page, chipId);
  if (address == 0) return;
  PreparePageRead(cmd, true);
  BYTE fdm[512] = {};
  if (cmd.ReadPhysical(address, fdm, 512) != CVendorCmd::kStatusOk) return;
  line("Part name: %s\r\n", Field(fdm, 416).c_str());
  line("CodeBank: %s\r\n", Field(fdm, 480).c_str());
  line("CodeSwap: %02X %02X\r\n", fdm[510], fdm[511]);
  // Stored low byte first: bytes 78 56 34 12 give 0x12345678, taken as seconds for the date. A
  // stamp of all ones is skipped as not written.
  const DWORD stamp = static_cast<DWORD>(fdm[400]) | static_cast<DWORD>(fdm[401]) << 8 |
                      static_cast<DWORD>(fdm[402]) << 16 | static_cast<DWORD>(fdm[403]) << 24;
  if (stamp != 0xFFFFFFFF)
    line("Production date and time: %s\r\n", platform::MachineCTime(static_cast<std::time_t>(stamp)).c_str());
  // A name that starts with zero or is 0xFF throughout counts as unset and gets no line.
  if (fdm[368] != 0 && !All(fdm + 368, 16, 0xFF)) line("Config Name: %s\r\n", Field(fdm, 368).c_str());
  if (fdm[448] != 0 && !All(fdm + 448, 32, 0xFF)) line("MRX Version: %s\r\n", Field(fdm, 448).c_str());

  BYTE memory[512] = {};
  int interleave = 0;
  bool wordMode = false;
  // If this read fails the defaults stand, and the lines below show "Disable" and "Byte Mode".
  if (cmd.ReadMemory(0x7000, memory) == CVendorCmd::kStatusOk) {
    interleave = memory[20];
    wordMode = (memory[31] & 0x20) != 0;
  }
  BYTE block[512] = {};
  const BYTE infoSector = PlatformOfChip(chipId) == kPlatform3417 ? 1 : 16;
  if (cmd.ReadInfoSector(infoSector, block) != CVendorCmd::kStatusOk) return;
  // Both ids are stored low byte first, so the higher offset is printed first.
  line("VID: %02X %02X\r\n", block[3], block[2]);
  line("PID: %02X %02X\r\n", block[5], block[4]);
  line("Vendor Name: %s\r\n", Field(block, 6, 8).c_str());
  // The parameter block's layout depends on the chip; product stays -1 for an unknown one, and its
  // three lines are left out rather than read from wrong offsets.
  int product = -1, revision = 0, serial = 0;
  if (chipId == kChip3185_0801) product = 77, revision = 14, serial = 18;
  if (chipId == kChip3185_1109) product = 14, revision = 30, serial = 34;
  if (PlatformOfChip(chipId) == kPlatform3417) product = 43, revision = 14, serial = 18;
  if (product >= 0) {
    line("Product Name: %s\r\n", Field(block, product, 16).c_str());
    // The revision is four bare characters with no terminating zero, so it is printed by
    // character.
    line("Revision: %c%c%c%c\r\n", block[revision], block[revision + 1], block[revision + 2], block[revision + 3]);
    line("Serial Number: %s\r\n", Field(block, serial).c_str());
  }
  text += "External Interleave: ";
  text += interleave == 1 ? "2 Way\r\n" : interleave == 2 ? "4 Way\r\n" : "Disable\r\n";
  text += wordMode ? "Channel: Word Mode\r\n" : "Channel: Byte Mode\r\n";
  // The byte counts in steps of 2 mA: 100 is shown as 200 mA.
  line("Max Current: %d mA\r\n", block[122] * 2);
  int mb = 0;
  GetFormattedSizeMb(ports, port, mb);
  // From 1024 MB on the size is shown in GB: 1536 becomes 1.500 GB.
  if (mb < 1024)
    line("Real Density: (%d MB)\r\n", mb);
  else
    line("Real Density: (%.3f GB)\r\n", mb / 1024.0);
  line("Error Code: %d %d\r\n", block[300], block[301]);
}

void CProductionToolDlg::BuildDeviceInfoText(int port, CString& text) {
  if (port < 1 || port > kToolPortCount) return;
  // A run or a scan holding the lock past the wait leaves the text as it was.
  CSingleLock lock(&m_runLock);
  // Once taken, the lock is held until the function returns, so no run uses the port while its
  // flash is read.
  if (!LockRunLockWithin(lock, kInfoLockWaitMs)) return;
  PORT_RECORD& r = m_ports[port];
  // Looking at a drive is no production step: the port keeps the codes of its last run.
  const int code = r.nErrorCode, secondary = r.nSecondaryCode;
  // The result is not needed here: DeviceInfoText13 opens the port itself and stops if it cannot.
  // The codes must be saved before this call and put back after it.
  OpenAndCheckPort(port);
  r.nErrorCode = code;
  r.nSecondaryCode = secondary;
  DeviceInfoText13({&m_ports, &m_config, LoadedFlashDetails(m_flashTables)}, port, text);
}

}  // namespace e13
