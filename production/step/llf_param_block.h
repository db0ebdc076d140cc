// LLF_PARAM_BLOCK: the 512-byte block the low-level format hands to the downloaded erase and LLF
// code with vendor command C2 before every run of that code; its build for one port, the card-size
// grading after the first LLF pass and its transfer form.
#pragma once

#include <functional>
#include <string>

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/flash_list.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"

inline constexpr std::size_t kLlfParamBlockSize = 512;
inline constexpr int kFatAreaUncovered = -1;

// Sectors from a volume's start to the end of its root directory (FAT16, type 1) or of its first
// cluster (FAT32, type 2); -1 when no size class covers the size.
using FAT_AREA_FN = std::function<int(DWORD sectorCount, int fatType)>;

// What the build takes beside the port record and the active configuration.
struct LLF_BLOCK_SOURCES {
  const FLASH_LIST_DETAIL* detail = nullptr;  // list file of the port's matched part
  bool mixedFlash = false;                    // default.ini MIXEDFLASH
  bool scanDefault = false;                   // default.ini ScanDefault
  bool manualRsa = false;                     // RSA_LIST is "Manual Set" (or its translation)
  int fatType = 1;                            // GetPortFatType of the port
  FAT_AREA_FN fatArea;
  std::function<void(const char*)> message;   // message box with OK
};

// Builds the port's block (steps up to the fixed figures). Returns 0, or the port's failure code:
// 2 (configured part differs from the matched one), 47 (interleave below the configured one) or
// 98 (4 KB page MLC flash in dual-channel mode). Writes NUMBER_OF_FLASH, the global WL setting and
// resets the saved interleave choice, under the lock that the port workers share.
// progress(n) is called with 18 once the block is filled and NUMBER_OF_FLASH set.
int BuildLlfParamBlock(const PORT_RECORD& port, PRODUCTION_CONFIG& cfg, CString& savedInterleave,
                       const LLF_BLOCK_SOURCES& sources, BYTE* block, const std::function<void(int)>& progress = {});

// The configuration's FLASH_PARA block, written and read by the port workers under the same lock
// as the other shared fields of the build.
void StoreConfigFlashPara(PRODUCTION_CONFIG& cfg, const BYTE* block);
void CopyConfigFlashPara(const PRODUCTION_CONFIG& cfg, BYTE* out);

// With MIXEDFLASH: the stored flash parameter page read back from the drive overrides the
// interleave and command-set bytes when its bytes 5 and 8 are both set.
void ApplyStoredParameterPage(BYTE* block, const BYTE* page);

// Card-size grading of bytes 6 and 7 from controller memory 0x1311 (null: the read failed, no
// change). mode is CARD_SIZE_MODE 1, 2 or 3; other modes change nothing.
struct LLF_GRADING_INPUT {
  int mode = 0;
  const int32_t* definedSizes = nullptr;  // 8 sizes in MB, 0 unused
  int minimumSize = 0;                    // MINIMUM_GRADING_SIZE
  bool manualRsa = false;
  int rsaValue = 0;                       // the configured reserved spare area (per mille)
  int fatType = 1;
  FAT_AREA_FN fatArea;
};
void GradeCardSize(BYTE* block, const BYTE* memory1311, const LLF_GRADING_INPUT& in);

// The transfer form for chip 3417-0100: bytes 0/25, 1/26 and 8/27 exchanged (its own inverse).
void SwapLlfTransferBytes(BYTE* block);
void SwapBytes(BYTE& a, BYTE& b);

// The parameter-block layout computations' FAT area: the formatter's FormatterSetFat32Geometry on
// a DEVICE_TOOL built for the computation.
int LlfFatArea(DWORD sectorCount, int fatType);
