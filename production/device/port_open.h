// The small per-port steps at the beginning and the end of a drive's production: open and check,
// release, LED, the station route entry, the unit restart and the plain parameter-block write.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/win/win_types.h"
#include "production/device/port_record.h"

// ShowStatusText of the main dialog; empty: nothing shown.
using STATUS_TEXT_SINK = std::function<void(int8_t code)>;

// 384 in 384M mode, else blocks per chip x pages per block x bytes per page x flash count in MB.
int PortCapacityMb(const PORT_RECORD& record, int mode384MValue);

// The lot summary's card size, written by every worker that checks a port (the last one wins).
struct LOT_CARD_SIZE {
  void Set(int mb);
  int Get(std::string* text = nullptr) const;

 private:
  mutable std::mutex mutex_;
  int mb_ = 0;
  std::string text_;
};

struct PORT_CHECK_SETTINGS {
  int flashByteWord = 2;     // FLASH_BYTE_WORD: 0 byte mode, 1 word mode, 2 either
  int checkFlashSize = 0;    // CHECK_FLASH_SIZE
  int totalFlashSizeMb = 0;  // TOTAL_FLASH_SIZE
  int mode384M = 0;          // 384M_MODE
  bool autoHandler = false;  // default.ini AutoHandlerEnable
  LOT_CARD_SIZE* cardSize = nullptr;
  STATUS_TEXT_SINK showStatus;
};

// 1 earlier error, 0 checked, 3 size mismatch (code 24), -1 not opened (code 1); code 47 for a
// byte/word mismatch unless a later failure of the check replaces it. The handle stays open.
int OpenAndCheckPort(PORT_TABLE& ports, int port, const PORT_CHECK_SETTINGS& settings);

// Registers 0x01C1 and 0x01C2 to 0xFF (not on platform 3417), then the handle is closed; code 1
// when the port does not open.
void ReleasePort(PORT_TABLE& ports, int port, const STATUS_TEXT_SINK& showStatus = {});

// The patch entry a platform 3417 drive gets before its LED is set: edition 2.0 gives every such chip
// kChip3417_0100's; edition 1.3 picks it by chip id and gives a chip it does not list none.
enum class LedPatchEntry { SamePerPlatform, ByChipId };

// The drive's LED at a level (0 off); nothing when the port does not open.
void SetPortLed(PORT_TABLE& ports, int port, int value, LedPatchEntry entry = LedPatchEntry::SamePerPlatform);

// STATION_ROUTE_RECORD: the text handed to the station library after a run.
std::string& StationRouteRecord();
bool AppendRouteEntry(const char* text);

// STOP then START of the unit when the port's handle is open; it does not open the port.
void RestartUnit(PORT_TABLE& ports, int port);

struct BASIC_PARAM_SETTINGS {
  bool runInProgress = false;
  int preScanOnly = 0;
  const BYTE* usbParamTemplate = nullptr;  // the default 512-byte USB_PARAM_BLOCK
  WORD vid = 0, pid = 0;
  std::string vendorName, productName, productRevision;
  BYTE currentUnits = 0;
  BYTE ledParameters[7] = {};
  STATUS_TEXT_SINK showStatus;
};
// The platform 3185 USB parameter block from the configuration written as info sector 16; the
// result (0 written, 1 failed, -1 not in a run or pre-scan only, -2 earlier error, -3 not
// opened) is stored in the record and returned. The port stays open.
int WriteBasicParameterBlock(PORT_TABLE& ports, int port, const BASIC_PARAM_SETTINGS& settings);
