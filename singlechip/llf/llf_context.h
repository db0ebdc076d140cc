// The flash library's per-port state and the vendor commands it drives the flash with. One
// context serves one port for one low-level-format step, on one thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/win/win_types.h"

// The drive's 512-byte USB parameter block (info sector 1): its USB identity, serial and size.
using USB_PARAM_BLOCK = std::array<BYTE, 512>;

// 512 bytes built from the matched flash-list entry; unset bytes are 0xFF.
struct LLF_PARAMETER_PAGE {
  BYTE bytes[512];
};

// Spare-area bytes that ride with a page write (D1) or come back after a page read (CE).
struct PAGE_SPARE_BYTES {
  BYTE bytes[14];
};

// A block's identity as the type-2 engine writes it (bytes 0/1 and 4/5 swapped on the wire).
struct BLOCK_INFO_RECORD {
  BYTE bytes[6];
};

constexpr DWORD kLlfWorkBufferSize = 360000;
constexpr DWORD kLlfDefectTableSize = 0x20200;  // per chip: 257 sectors of 16-bit entries
constexpr DWORD kLlfBlockFlagMapSize = 0x40000;
constexpr int kLlfMaxZones = 128;
constexpr int kLlfMaxGradingSizes = 16;

struct LLF_CONTEXT {
  HANDLE hDevice = nullptr;
  BYTE* pWork = nullptr;    // owned, kLlfWorkBufferSize bytes
  BYTE* pParam = nullptr;   // = pWork; the parameter page, later the system block
  BYTE* pScratch[12] = {};  // sectors of the work buffer
  BYTE rebuildTolerance = 0;
  WORD reservedBlocksAllChips = 0;
  BYTE chips = 0;
  BYTE version[2] = {};
  BYTE flags = 0;        // register 0x7006
  BYTE pageShift = 0;    // register 0x7011
  BYTE sectorMask = 0;   // register 0x7012
  BOOL spareWithTransfer = FALSE;
  BYTE spareStackDepth = 0;
  BOOL spareStack[12] = {};
  WORD wordCount = 256;
  WORD column = 0;
  BYTE reg7015 = 0, reg7003 = 0, reg7004 = 0, reg7013 = 0, reg7014 = 0;
  BYTE sectorsPerPage = 4;
  BOOL mlc = FALSE;
  BYTE planes = 0;
  BYTE zones = 0, zonesPerChip = 0;
  WORD zoneBlocks = 0;
  WORD blocksPerChip = 0;
  BYTE page = 0;
  WORD block = 0;
  BYTE* pData = nullptr;
  WORD sectorCount = 0;
  BYTE sectorInPage = 0;
  BYTE markerRead[6] = {};
  WORD zoneMapBlock[kLlfMaxZones] = {};
  WORD zoneLogicalBlocks[kLlfMaxZones] = {};
  WORD zoneFirstFree[kLlfMaxZones] = {};
  WORD zoneStart[kLlfMaxZones] = {};
  BYTE paramCommon[32] = {};  // parameter bytes 96..127
  PAGE_SPARE_BYTES spare = {};
  BYTE pagesPerBlock = 0;
  BYTE planeMode = 0;
  BYTE d5SubCode = 0;
  BYTE reservePerZone = 8;
  WORD defectCount = 0;
  BYTE* pDefectList = nullptr;
  BYTE* pZoneIndex = nullptr;
  WORD freeBlockCap = 1000;
  BYTE type2Geometry[13] = {};  // registers 0x1AA-0x1B6
  BLOCK_INFO_RECORD blockInfo = {};
  USB_PARAM_BLOCK secondPage = {};
  BYTE resultCode = 0;
  BYTE mlcPattern[6] = {};
  BYTE banks = 0, banksMinusOne = 0;
  BYTE* pDefectTables = nullptr;  // owned, 4 x kLlfDefectTableSize bytes
  BOOL mode384M = FALSE, wideTable = FALSE, maxSize = FALSE, defectMap = FALSE;
  BYTE* pBlockFlags = nullptr;  // owned, kLlfBlockFlagMapSize bytes
  BOOL bin2 = FALSE;
  DWORD reportedDefects = 0;
  int gradingCount = 0;
  int gradingSizes[kLlfMaxGradingSizes] = {};
  BOOL autoGrading = FALSE;
  BOOL testDiffered = FALSE, testFailed = FALSE;
  // First sector of the command that ended the last pattern test (refused or differing): a scan
  // resumes after a refusing bad block from there.
  DWORD testStopSector = 0;
  // Geometry of the type-2 engine (its own addressing unit).
  WORD pagesPerAddressingBlock = 0;
};

LLF_CONTEXT* LlfInitContext(HANDLE device, LLF_CONTEXT* context, const LLF_PARAMETER_PAGE* param,
                            const USB_PARAM_BLOCK* secondPage);
void LlfFreeContext(LLF_CONTEXT* context);

// The library's only device access: one direct pass-through request with a 10-byte vendor block.
// True when the request succeeded and the SCSI status is 0.
bool LlfPassThrough(HANDLE device, DWORD address, WORD count, BYTE opcode, DWORD length, BYTE* buffer, BOOL dataIn,
                    BYTE cdb1, BYTE cdb6, BYTE cdb9);

// Command wrappers.
bool LlfReadControllerMemory(LLF_CONTEXT* c, WORD address, BYTE* out, int n, bool swap);
bool LlfWriteRegister(LLF_CONTEXT* c, WORD reg, BYTE value);
bool LlfWritePages(LLF_CONTEXT* c, bool swap);
bool LlfReadPages(LLF_CONTEXT* c, bool swap);
bool LlfEraseBlock(LLF_CONTEXT* c, WORD block, BYTE bank);
bool LlfEraseBlockAllBanks(LLF_CONTEXT* c, WORD block);
bool LlfEraseBlockMode(LLF_CONTEXT* c, WORD block, WORD mode);
bool LlfRestart(LLF_CONTEXT* c);
bool LlfReadIdRecords(LLF_CONTEXT* c, BYTE* out512);
bool LlfReadCapacityWord(LLF_CONTEXT* c, DWORD* value);
bool LlfReadSpareBytes(LLF_CONTEXT* c);
bool LlfReadBlockInfo(LLF_CONTEXT* c, BLOCK_INFO_RECORD* out);
bool LlfWriteSpareBytes(LLF_CONTEXT* c, WORD count);
bool LlfWriteBlockInfo(LLF_CONTEXT* c, const BLOCK_INFO_RECORD* record);
bool LlfQueryFormatFlag(LLF_CONTEXT* c, DWORD selector, WORD argument);
bool LlfWriteParameterSector(LLF_CONTEXT* c, DWORD address);
bool LlfCheckBlock(LLF_CONTEXT* c, WORD block);
bool LlfReadZoneInfo(LLF_CONTEXT* c, BYTE zone, WORD* first, WORD* second, BYTE* pagesPerBlock);
bool LlfSetupBanks(LLF_CONTEXT* c, const BYTE bytes[4]);

// Flash identification: configures the flash interface from the parameter page and counts the
// chips answering the ID read.
bool LlfReadFlashIds(LLF_CONTEXT* c);
bool LlfReadFlashIdsV2(LLF_CONTEXT* c);
