// USB_PARAM_BLOCK: the 512-byte info sector from which the controller takes its USB identity, its
// logical-unit layout and its LED, current and time-out settings. Three layouts, by chip id.
#pragma once

#include <string>

#include "platform/win/win_types.h"

enum class UsbParamLayout { None, A, B, C };

// Where the editions build the block differently; the defaults are edition 2.0's.
struct USB_PARAM_RULES {
  bool everyPlatform3417IsC = false;  // layout C for any chip of platform 3417, not only 3417-0100
  int privateWpBit = 4;               // bit of the private-area write protect in a layout C LUN's flags
  bool cdromFirstInC = false;         // layout C puts the CD-ROM entry first and its autorun byte only then
  bool markFailedPort = false;        // a port with a code: tag 00 00 (A, B); one LUN and no CD-ROM (C)
};
inline constexpr USB_PARAM_RULES kUsbParamRules20{};
inline constexpr USB_PARAM_RULES kUsbParamRules13{true, 3, true, true};

// A for 3185-0801, B for 3185-1109, C for 3417-0100; None for any other chip.
UsbParamLayout UsbParamLayoutOf(DWORD chipId, const USB_PARAM_RULES& rules = kUsbParamRules20);
// Info sector of the block: 16 for A and B, 1 for C.
BYTE UsbParamInfoSector(UsbParamLayout layout);

inline constexpr int kUsbParamBlockSize = 512;
inline constexpr int kUsbSerialLength = 24;

// One LUN table entry's inputs, all in sectors.
struct USB_PARAM_LUNS {
  DWORD hiddenSectors = 0;
  DWORD lun0Size = 0, lun0PrivateSize = 0;
  DWORD lun1Size = 0, lun1PrivateSize = 0;
  DWORD cdromSize = 0;
  bool cdrom = false;  // TAGNAME_CDROM is "1"
  BYTE lun0Flags = 0, lun1Flags = 0;
};

// What the block is composed of; texts are taken up to their field widths.
struct USB_PARAM_FIELDS {
  WORD vid = 0, pid = 0;
  std::string vendor, product;
  char revision[4] = {};   // the configured text's first four bytes; zero bytes are stored as "0"
  bool haveSerial = false; // false: the serial field stays zero bytes
  std::string serial;      // right-aligned to 24 characters
  bool serialUnpadded = false;  // the serial's first 24 characters as they stand, not right-aligned
  BYTE diskType = 0;       // layout A: 0x00 removable, 0x80 fixed
  DWORD capacity = 0;      // the value of the capacity field
  USB_PARAM_LUNS luns;     // layouts B and C
  WORD autorunCount = 0;   // written only with a CD-ROM
  BYTE timeout = 0;
  BYTE hardwareWp = 0;     // layout C
  BYTE maxCurrentUnits = 0;  // units of 2 mA
  BYTE led[6] = {};
  std::string lun0Password, lun0Hint, lun1Password, lun1Hint;  // used when the LUN has a private size
  bool portFailed = false;   // the port already has a code (read only under markFailedPort)
};

// Flags byte of a data LUN: write protect in bit 7, fixed disk in bit 5, in layout C also private
// area write protect in the rules' bit.
BYTE UsbParamLunFlags(UsbParamLayout layout, int writeProtect, bool fixedDisk, int privateWriteProtect,
                      const USB_PARAM_RULES& rules = kUsbParamRules20);

// The serial text as it stands in the block: the last 24 characters of 24 zeros followed by it.
std::string RightAlignSerial(const std::string& serial);

// Composes the whole block (every byte no field names is 0). False, block untouched, for None.
bool BuildUsbParamBlock(UsbParamLayout layout, const USB_PARAM_FIELDS& fields, BYTE* block,
                        const USB_PARAM_RULES& rules = kUsbParamRules20);
