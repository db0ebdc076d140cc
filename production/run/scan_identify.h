// The scan's identification of one changed port that has a drive, without the window: codes reset,
// port opened, chip id and ready-lamp kind read, flash identified and matched against the detail
// lists, and the port's tile text built. The window applies the outcome.
#pragma once

#include <functional>
#include <string>

#include "platform/win/win_types.h"
#include "production/config/flash_tables.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

struct SCAN_IDENTIFY_CONTEXT {
  PORT_TABLE* ports = nullptr;
  PRODUCTION_CONFIG* config = nullptr;  // the active configuration: its FLASH_PART_NUMBER may change
  FlashListTables* flashTables = nullptr;
  bool mixedFlash = false;   // default.ini MIXEDFLASH
  bool scanDefault = false;  // default.ini ScanDefault
  bool supportList = false;  // default.ini SUPPORTLISTEN
  // Text of a string-table id, the language offset added by the window.
  std::function<std::string(UINT baseId)> loadString;
  // Fills the port's mixed-flash parameter block (mixed-flash mode only).
  std::function<void(int port)> fillMixedFlashBlock;
};

struct SCAN_PORT_OUTCOME {
  bool showText = false;  // the information field shows text over the tile picture
  std::string text;
  int lamp = -1;            // lamp index to set; -1 leaves the lamp
  bool markAbsent = false;  // the port map entry is marked not present
  bool identified = false;  // the window checks that the port opens again
};

// A formatted size as the tile shows it: "%i MB" below 1024 MB, else "%.3f GB", and a line break.
std::string FormatScanSize(int mb);
// The tile lines of a drive's USB parameter block (none without one) around its formatted size.
std::string UsbParamBlockText(DWORD chipId, const BYTE* block, int formattedMb, bool sizeKnown);

// The port's error and secondary codes are cleared first; a port that does not open is only marked
// absent. An identification error closes the port and shows nothing.
SCAN_PORT_OUTCOME IdentifyScannedPort(const SCAN_IDENTIFY_CONTEXT& ctx, int port);
