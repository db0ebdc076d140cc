// The low-level format step's code-swap block: the 2048 bytes that lead the FDM write buffer, taken
// from the code bank's code-swap image and stamped with the production fields.
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"

#pragma pack(push, 1)
struct CODESWAP_BLOCK {
  BYTE imageHead[368];
  char configName[32];       // the active configuration, zero-filled, not terminated at 32
  BYTE stampTime[4];         // seconds since 1970 (UTC), little-endian
  BYTE zero404[12];
  char flashPartName[32];    // zero-filled
  char toolVersion[32];      // zero-filled
  char codeBankVersion[18];  // zero-terminated, zero-filled
  BYTE imageMiddle[8];
  BYTE checksum[2];          // comes with the image; high byte first
  BYTE imageTail[1540];
};
#pragma pack(pop)
static_assert(sizeof(CODESWAP_BLOCK) == 2048);
static_assert(offsetof(CODESWAP_BLOCK, configName) == 368 && offsetof(CODESWAP_BLOCK, stampTime) == 400);
static_assert(offsetof(CODESWAP_BLOCK, flashPartName) == 416 && offsetof(CODESWAP_BLOCK, toolVersion) == 448);
static_assert(offsetof(CODESWAP_BLOCK, codeBankVersion) == 480 && offsetof(CODESWAP_BLOCK, checksum) == 506);

// The production fields (bytes 368 to 497) cleared and stamped.
void StampCodeSwapBlock(CODESWAP_BLOCK& block, const std::string& configName, DWORD time,
                        const std::string& flashPartName, const std::string& toolVersion,
                        const std::string& codeBankVersion);
