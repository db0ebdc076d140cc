// The read/write test pass over a range of LBAs (on the drive or in a test file), the mapping of its
// result to a port's codes, and the physical defect scan of one block group.
#pragma once

#include <atomic>
#include <functional>

#include "platform/win/mfc_files.h"
#include "platform/win/win_types.h"
#include "production/device/flash_engine.h"
#include "production/device/port_record.h"
#include "production/device/sector_access.h"
#include "production/device/vendor_cmd.h"

// Pass kinds.
inline constexpr int kPassReadCompare = 0;     // stops at the first difference, draws 68-74
inline constexpr int kPassWrite = 1;           // draws 61-67
inline constexpr int kPassCompareAll = 2;      // on the drive: goes on after differences and read failures;
                                               // with a file and no command object: writes the file
inline constexpr int kPassFileReadCompare = 3;

// Pass results.
inline constexpr int kPassOk = 0;
inline constexpr int kPassWriteFailed = 1;
inline constexpr int kPassDataDiffered = 2;
inline constexpr int kPassFileFailed = 3;
inline constexpr int kPassStopped = 4;
inline constexpr int kPassClearFailed = 5;  // the clearing write after a read-compare chunk failed
inline constexpr int kPassReadFailed = -1;  // also: no buffer memory

// Sectors of one transfer and of one test file.
inline constexpr DWORD kPassChunkSectors = 128;
inline constexpr DWORD kTestFileSectors = 0x400000;

// What a pass takes from its port and from the main dialog.
struct RW_TEST_PASS_CONTEXT {
  const PORT_RECORD* port = nullptr;         // flash geometry of the checkerboard patterns
  TEST_PATTERN_CONTEXT pattern;
  const std::atomic<int>* stopRequest = nullptr;
  std::function<void(int percent)> drawProgress;  // red, on the port's tile
  // Edition 1.3: a read-compare chunk is overwritten with zeros once compared, unequal or not.
  bool clearAfterCompare = false;
  // Edition 1.3's pattern source with its own fill types, given the test-pattern table; null:
  // FillTestPattern's patterns.
  void (*fillSectors)(DWORD start, DWORD count, BYTE* buffer, int type, const BYTE* table) = nullptr;
};

// Walks firstLba..lastLba (inclusive) in chunks of up to 128 sectors. The stop flag is read before
// every chunk. The command object serves kinds 0, 1 and 2 on the drive; the file kinds 2 and 3 put
// sector s at byte (s mod 0x400000) x 512 of the file.
int RunRwTestPass(DWORD firstLba, DWORD lastLba, int passKind, int patternMode, CVendorCmd* cmd, CFile* file,
                  RW_TEST_PASS_CONTEXT& context);

// Port codes of a pass result: 1, -1, 2, 3 give 25 with secondary 1, 2, 3, 4; 4 gives 29 and keeps the
// secondary code; 5 sets only the secondary code 5; anything else changes nothing. Returns the result.
int MapRwTestResult(int passResult, int& errorCode, int& secondaryCode);

// The defect scan's settings from the configuration.
struct ZONE_SCAN_SETTINGS {
  const BYTE* flashPara = nullptr;  // FLASH_PARA: [2] log2 sectors per page, [3] log2 blocks per group,
                                    // [4] log2 pages per block
  int coverage = 100;               // SCANT_DEFECT_COVERAGE, percent of each block's pages
  int patternMode = 0;
};

// Writes the pattern into every testable good block of the group through physical commands, reads
// it back and marks a failing block. 1 when the port has an error code at the end, 0 otherwise,
// -1 when the port cannot be opened or memory runs out. A failed read sets code 88 and ends the scan
// with 1.
int ScanZoneDefects(PORT_TABLE& ports, int port, CFlashEngine& engine, int group, const BYTE* badBlockBitmap,
                    const ZONE_SCAN_SETTINGS& settings, TEST_PATTERN_CONTEXT& pattern);
