// The data blocks edition 1.3's low-level format builds: the flash parameter page, the
// customization it carries, the production stamp and checksum of the code-swap image, the checks
// of the combined FDM image and its second form, and the default USB parameter block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "production/config/code_bank.h"
#include "production/config/flash_list.h"
#include "platform/win/win_types.h"

namespace e13 {

// Byte 0 the switch, 1-2 the read-count limit, 3-4 the write-count limit, 5-8 the extension code.
using CUSTOMIZATION_BLOCK = std::array<BYTE, 9>;

// The eight page bytes of an enabled block; a block switched off leaves the page alone.
void ApplyCustomization(const CUSTOMIZATION_BLOCK& block, BYTE* page);

struct FLASH_PAGE_SETTINGS {
  DWORD chipId = 0;
  int secondChannel = 0;  // the port's second-channel flag
  int flashCount = 0;
  BYTE useExtKey = 0;      // [AES] UseExtKey
  BYTE enPreRw = 0;        // [OTHERS] EN_PRE_RW
  BYTE enPreRwTest = 0;    // TAGNAME_EN_PRE_RW_TEST
  std::string rsaList;     // TAGNAME_RSA_LIST
  int spareTenths = 0;     // TAGNAME_SPARE_AREA times 10
  bool interleave = false; // the interleave adjustment runs
  std::string interleavePara, interleaveOn;
  CUSTOMIZATION_BLOCK customization{};
};

// FLASH_PARAM_PAGE of a matched list entry.
void BuildFlashParamPage(const FLASH_LIST_DETAIL& detail, int entry, const FLASH_PAGE_SETTINGS& settings,
                         BYTE (&page)[512]);

// The code-swap checksum is the code bank's.
using prodcfg::CodeSwapCrc;

struct CODESWAP_STAMP {
  std::string configName;
  uint32_t llfTime = 0;  // seconds since 1970 UTC
  std::string flashPartNumber;
  std::string toolVersion;
  std::string codeBankVersion;
};
// The production stamp into a 2048-byte code-swap image (bytes 368 to 497); the rest stays.
void StampCodeSwap(BYTE* image, const CODESWAP_STAMP& stamp);
// The check after the commit: the CRC the data carries at 506-507 against the data with the
// stamp fields and the CRC taken as 0xFF.
bool CodeSwapReadBackMatches(const BYTE* data, std::size_t n);

// Kind byte 28668 of the combined image against page byte 4: 7 needs kind 2, 6 kind 1; 0xFF and
// other page values pass.
bool FdmKindFits(BYTE kind, BYTE pageByte4);
inline constexpr std::size_t kFdmKindOffset = 28668;

// The second combined image (28672 bytes) of a kChip3417_0100 drive with block ratio 4.
inline constexpr std::size_t kSecondFdmImageSize = 28672;
void BuildSecondFdmImage(const BYTE* combined, BYTE pageByte19, BYTE* second);

struct DEFAULT_PARAM_SETTINGS {
  BYTE usbAddress = 0;
  bool removable = true;     // TAGNAME_DISK_TYPE is "Removable"
  DWORD capacity = 0;        // sectors
  DWORD timeout = 0;         // [OTHERS] TIMEOUT
  int maxCurrent = 0;        // TAGNAME_MAX_CURRENT
  BYTE led[7] = {};          // the seven LED setting bytes; the first six go into the block
};
// The default USB_PARAM_BLOCK of a kChip3185_0801 drive after its low-level format.
void BuildDefaultParamBlock(const DEFAULT_PARAM_SETTINGS& settings, BYTE (&block)[512]);

}  // namespace e13
