/*
 * Carries out the short steps around a drive's production, each on one PORT_RECORD and mostly
 * through a vendor command object made for it. OpenAndCheckPort comes first and leaves the handle
 * open for later steps, which ReleasePort finally closes. Failures are left in the record's
 * nErrorCode, and OpenAndCheckPort and WriteBasicParameterBlock do nothing to a port that already
 * has one. The card size and the route text are shared by the whole lot rather than kept per port.
 */
#include "production/device/port_open.h"

#include <algorithm>
#include <cstring>

#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"

namespace {

void Show(const STATUS_TEXT_SINK& sink, int8_t code) {
  if (sink) sink(code);
}

// The command object works on the address of the record's handle, so the record must stay in place
// while the command is used.
CVendorCmd CommandFor(PORT_RECORD& r) {
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  return cmd;
}

// Neither pads nor ends the text: a 3-character name in an 8-byte field leaves the other 5 bytes
// as the template had them.
void CopyText(BYTE* to, const std::string& text, std::size_t n) {
  std::memcpy(to, text.data(), std::min(n, text.size()));
}

}  // namespace

// The first factor is widened so that the whole product is 64-bit: 4096 blocks * 128 pages * 4096
// bytes is 2147483648, one more than an int holds, and gives 2048 MB. A part of a megabyte is
// dropped.
int PortCapacityMb(const PORT_RECORD& r, int mode384MValue) {
  if (mode384MValue != 0) return 384;
  const long long bytes =
      static_cast<long long>(r.nBlocksPerChip) * r.nPagesPerBlock * r.nBytesPerPage * r.nFlashCount;
  return static_cast<int>(bytes / 0x100000);
}

// Number and text change under one lock, so Get cannot return the text of one port with the number
// of another.
void LOT_CARD_SIZE::Set(int mb) {
  std::lock_guard lock(mutex_);
  mb_ = mb;
  text_ = std::to_string(mb);
}

int LOT_CARD_SIZE::Get(std::string* text) const {
  std::lock_guard lock(mutex_);
  if (text) *text = text_;
  return mb_;
}

int OpenAndCheckPort(PORT_TABLE& ports, int port, const PORT_CHECK_SETTINGS& settings) {
  PORT_RECORD& r = ports[port];
  if (r.nErrorCode != 0) return 1;
  // A mismatch does not end the check. The function can still return 0 with this code set, so
  // callers have to look at nErrorCode as well.
  if (settings.flashByteWord != 2 && settings.flashByteWord != r.nWordMode) r.nErrorCode = FLASH_BYTE_WORD_MISMATCH;
  if (!ports.OpenPort(port)) {
    Show(settings.showStatus, 2);
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    r.nPortState = -1;
    return -1;
  }
  const int capacity = PortCapacityMb(r, settings.mode384M);
  if (settings.checkFlashSize != 0 && capacity != settings.totalFlashSizeMb) {
    r.nErrorCode = TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG;
    r.nPortState = 3;
    return 3;
  }
  if (settings.autoHandler && settings.cardSize) settings.cardSize->Set(capacity);
  r.nPortState = 0;
  return 0;
}

// Opens the port even if it was closed before, because the register writes need a handle.
void ReleasePort(PORT_TABLE& ports, int port, const STATUS_TEXT_SINK& showStatus) {
  if (!ports.OpenPort(port)) {
    Show(showStatus, 2);
    ports[port].nErrorCode = OPEN_USB_HANDLE_ERROR;
    return;
  }
  PORT_RECORD& r = ports[port];
  if (PlatformOfChip(r.dwChipId) != kPlatform3417) {
    CVendorCmd cmd = CommandFor(r);
    cmd.WriteRegister(0x01C1, 0xFF);
    cmd.WriteRegister(0x01C2, 0xFF);
  }
  ports.ClosePort(port);
}

void SetPortLed(PORT_TABLE& ports, int port, int value, LedPatchEntry entry) {
  if (!ports.OpenPort(port)) return;
  PORT_RECORD& r = ports[port];
  CVendorCmd cmd = CommandFor(r);
  const BYTE level = static_cast<BYTE>(value);
  if (PlatformOfChip(r.dwChipId) == kPlatform3417) {
    // Patch entry, registers 0x9013 down to 0x9010: on kChip3417_0100 the controller's code at 0x0BFC
    // goes on at 0x0C0B, on kChip3417_0200 its code at 0x0BEB goes on at 0x0BFA.
    static constexpr BYTE k0100[] = {0x0B, 0x0C, 0xFC, 0x0B};
    static constexpr BYTE k0200[] = {0xFA, 0x0B, 0xEB, 0x0B};
    const BYTE* patch = k0100;
    // A chip id in neither table leaves the pointer null; the patch and the 0x400C write are then
    // skipped, but the LED registers below are still written.
    if (entry == LedPatchEntry::ByChipId)
      patch = r.dwChipId == kChip3417_0100 ? k0100 : r.dwChipId == kChip3417_0200 ? k0200 : nullptr;
    if (patch != nullptr) {
      for (int i = 0; i < 4; ++i) cmd.WriteRegister(static_cast<WORD>(0x9013 - i), patch[i]);
      cmd.WriteRegister(0x400C, 1);
    }
    if (value != 0) {
      cmd.WriteRegister(0x400B, 1);
      cmd.WriteRegister(0x400D, level);
    } else {
      cmd.WriteRegister(0x400B, 0);
    }
    return;
  }
  if (value != 0)
    cmd.WriteRegisterEx(0x00AB, level);
  else
    cmd.WriteRegisterEx(0x600B, 0);
}

// Built at the first call and kept for the whole program, so text gathers over runs until a caller
// clears it.
std::string& StationRouteRecord() {
  static std::string record;
  return record;
}

bool AppendRouteEntry(const char* text) {
  if (text) StationRouteRecord() += text;
  return true;
}

void RestartUnit(PORT_TABLE& ports, int port) {
  PORT_RECORD& r = ports[port];
  if (r.hDevice == INVALID_HANDLE_VALUE) return;
  CVendorCmd cmd = CommandFor(r);
  cmd.StartStopUnit(0);
  cmd.StartStopUnit(1);
}

// Each outcome runs down to the common end, so the record's nParamBlockResult always equals the
// return value. The tests go from no run, through earlier error, to failed open, and the first
// that applies decides.
int WriteBasicParameterBlock(PORT_TABLE& ports, int port, const BASIC_PARAM_SETTINGS& s) {
  PORT_RECORD& r = ports[port];
  int result;
  if (!s.runInProgress || s.preScanOnly != 0) {
    result = -1;
  } else if (r.nErrorCode != 0) {
    result = -2;
  } else {
    BYTE block[512] = {};
    // The template has to go in first, since the fields below overwrite parts of it. Without one,
    // bytes not set here are 0.
    if (s.usbParamTemplate) std::memcpy(block, s.usbParamTemplate, sizeof block);
    if (!ports.OpenPort(port)) {
      r.nErrorCode = OPEN_USB_HANDLE_ERROR;
      result = -3;
    } else {
      Show(s.showStatus, 25);
      // The last LBA counts from 0, so 0x003FFFFF means 0x00400000 sectors. Bytes 60 to 63 take
      // this high byte first (00 40 00 00), whereas the ids below go low byte first.
      r.dwSectorCount = r.dwLastLba + 1;
      block[2] = static_cast<BYTE>(s.vid), block[3] = static_cast<BYTE>(s.vid >> 8);
      block[4] = static_cast<BYTE>(s.pid), block[5] = static_cast<BYTE>(s.pid >> 8);
      CopyText(block + 6, s.vendorName, 8);
      CopyText(block + 14, s.productRevision, 4);
      std::memcpy(block + 18, r.szSerialNumber, 24);
      block[60] = static_cast<BYTE>(r.dwSectorCount >> 24);
      block[61] = static_cast<BYTE>(r.dwSectorCount >> 16);
      block[62] = static_cast<BYTE>(r.dwSectorCount >> 8);
      block[63] = static_cast<BYTE>(r.dwSectorCount);
      CopyText(block + 77, s.productName, 16);
      block[120] = 9;
      block[122] = s.currentUnits;
      std::memcpy(block + 123, s.ledParameters, sizeof s.ledParameters);
      block[144] = 0xFF;
      CVendorCmd cmd = CommandFor(r);
      if (cmd.WriteInfoSector(16, block) == CVendorCmd::kStatusOk) {
        result = 0;
        Show(s.showStatus, 26);
      } else {
        r.nErrorCode = WRITE_U_BLOCK_ERROR;
        result = 1;
        Show(s.showStatus, 27);
      }
    }
  }
  r.nParamBlockResult = result;
  return result;
}
