// What a drive's flash and controller hold about the drive itself: the ISP block and its
// parameter sector, the flash parameter copy the low-level format left there, the production mark
// and the flash part name on the flash; and the register script before physical page reads.
#pragma once

#include <string>

#include "platform/win/win_types.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

// Patch entry 0x9010-0x9013 for physical page reads (the controller's code at 0x1CF0 goes on at
// 0x1CF7), optionally after clearing 0x9010; status of the first failing write, else 0.
int PreparePageRead(CVendorCmd& cmd, bool clear);
// What a reader sends before its physical page read; editions prepare the controller their own way.
using PagePrepare = void (*)(CVendorCmd& cmd);
// Edition 2.0's: the patch entry without clearing.
void PreparePageEntry(CVendorCmd& cmd);
// Edition 1.3's plain one: four 0xFF writes to 0x9010 and no entry.
void ClearPageEntry(CVendorCmd& cmd);

// Sector 2 of the ISP block into the buffer (512 bytes, zeroed first). 1 read; 0 when the port
// cannot be opened or a read failed (the buffer then holds no copy to compare).
int ReadIspBlock(PORT_TABLE& ports, int port, BYTE* buffer, PagePrepare prepare = PreparePageEntry);

struct ISP_VERIFY_SETTINGS {
  bool eraseGoodManually = false;  // radio 1263
  PagePrepare prepare = PreparePageEntry;  // before the copy's page read
  int cardSizeMode = 0;            // CARD_SIZE_MODE value
  bool mixedFlash = false;         // default.ini MIXEDFLASH
  const BYTE* flashPara = nullptr;  // the configuration's FLASH_PARA (512 bytes)
};
// Compares the ISP parameter copy with the expected block section by section; true when skipped
// or equal, false with code 71-82 for the first differing section or 90 when it cannot be read.
bool VerifyIspBlock(PORT_TABLE& ports, int port, const ISP_VERIFY_SETTINGS& settings);
// The section code of a byte position of the copy, 0 outside the compared sections.
int IspSectionCode(int position);

// The parameter sector: 1 and its block count in sectors when it carries "QLO"; 0 otherwise
// (code 70 or 88 when a read failed).
int ReadParamPage(PORT_TABLE& ports, int port, DWORD* flashAddress, PagePrepare prepare = PreparePageEntry);

// 1 when the drive carries the production mark. pagesPerBlockExponent is value 9 of the port's
// matched flash part list entry (platform 3185).
int CheckProductionMark(PORT_TABLE& ports, int port, BYTE* buffer, int pagesPerBlockExponent);

// The flash part name at byte 416 of the first sector of the block the flash record names; empty
// when the port does not open, the record names block 0 or the read fails.
std::string ReadStoredFlashPartName(PORT_TABLE& ports, int port);

// Info sector `index` (D4 with the index in bytes 2-5) into the buffer; 1 when the port is open.
int ReadInfoSectorAt(PORT_TABLE& ports, int port, DWORD index, BYTE* buffer);
