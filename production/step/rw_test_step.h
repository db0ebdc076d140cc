// The read/write test of a drive's visible capacity and the file-copy test through its file system,
// each over a port context.
#pragma once

#include <string>

#include "platform/win/cstring.h"
#include "platform/win/win_types.h"
#include "production/config/production_config.h"
#include "production/step/step_context.h"

class CVendorCmd;

// Pattern mode of a PATTERN_MODE text: the five pattern texts of the current language give 0, 1, 2,
// 4 and 5; any other text the random pattern 0.
int PatternModeOfText(const CString& text, const ConfigEnvironment& env);

// Sectors of the percentage test: sectorCount x percent / 100 rounded down to a multiple of 8, the
// percent read as a whole decimal number and held to 0..100.
unsigned long long RwTestSectorCount(DWORD sectorCount, const char* percentText);

// How an edition runs the boundary test: the first and last 512 sectors written and compared, then
// the last 512 written once more.
struct BOUNDARY_TEST {
  int pattern = 0;      // of the first four passes
  int lastPattern = 0;  // of the closing write
  bool drawsProgress = false;     // 63, 66, 69, 72, 74 percent after the passes
  bool pausesAfterFailure = false;  // the pause follows a failed pass too
};

// Runs the boundary test on the port's open drive, stopping at the first failed pass: a failure of
// the four test passes goes through MapRwTestResult, one of the closing write sets code 25. A drive
// smaller than 512 sectors is tested over its whole capacity from both ends. True when all passed.
bool RunBoundaryTest(const STEP_CONTEXT& ctx, int port, CVendorCmd& cmd, const BOUNDARY_TEST& test);

// Edition 2.0's read/write test: nothing when "Erase Good Manually" is checked, the line is idle,
// PRE_SCAN_ONLY is set or the port failed before; else the percentage test of RW_TEST_PERCENT when
// RW_TEST_TYPE is the quick test's text, or the boundary test when the percentage gives no sector
// (none with QUICKMODE bit 2). Returns the port's error code.
int RunRwTest(const STEP_CONTEXT& ctx, int port);

// Test-file names and the sector ranges they hold.
inline constexpr long long kFreeSectorsKept = 1024;
std::string TestFileName(const std::string& root, int index);

// Fills the free space of the port's volume with test files of the random pattern, verifies and
// deletes them; the outcome is the port's error code, which it returns.
int CopyTestFiles(const STEP_CONTEXT& ctx, int port);

// Edition 2.0's file-copy test: CopyTestFiles when RW_TEST_TYPE is "File Copy", a run is going and
// neither "Erase Good Manually", PRE_SCAN_ONLY nor an earlier error stops it. Returns the port's
// error code.
int RunFileCopyTest(const STEP_CONTEXT& ctx, int port);
