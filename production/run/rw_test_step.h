// The read/write test step and the file-copy test step of a port's production run, with what they
// take from the main dialog gathered in one place so that they can run without it.
#pragma once

#include <functional>
#include <string>

#include "platform/win/mfc_files.h"
#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"
#include "production/config/production_config.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

// Pattern mode of a PATTERN_MODE text: the five pattern texts of the current language give 0, 1, 2,
// 4 and 5; any other text the random pattern 0.
int PatternModeOfText(const CString& text, const ConfigEnvironment& env);

// Sectors of the percentage test: sectorCount x percent / 100 rounded down to a multiple of 8, the
// percent read as a whole decimal number and held to 0..100.
unsigned long long RwTestSectorCount(DWORD sectorCount, const char* percentText);

class CProductionToolDlg;

// What both test steps look at before they start.
struct DRIVE_TEST_STEP_BASE {
  PORT_TABLE* ports = nullptr;
  int port = 0;
  bool eraseGoodManually = false;  // radio 1263
  bool runFinished = true;
  int preScanOnly = 0;
  std::string rwTestType;
};
// The main dialog's values for a port.
DRIVE_TEST_STEP_BASE DriveTestStepBase(CProductionToolDlg& dialog, int port);

struct RW_TEST_STEP : DRIVE_TEST_STEP_BASE {
  std::string rwTestPercent;
  std::string quickTestText;  // string 2135 in the current language
  int patternMode = 0;
  BYTE quickMode = 0;         // default.ini QUICKMODE; bit 2: no lock, no quick test
  bool outputLog = false;
  CSemaphore* rwTestLock = nullptr;
  CSyncObject* logLock = nullptr;  // each run takes its own CSingleLock over it
  // The test pass on the port's drive (first, last, kind, pattern mode, command object).
  std::function<int(DWORD, DWORD, int, int, CVendorCmd*)> pass;
  std::function<void(int percent)> drawProgress;  // red
  std::function<void(DWORD ms)> pause;
  std::function<void(const char* line)> productionLog;
};

// Runs the step; the outcome is the port's error code, which it returns.
int RunRwTestStep(const RW_TEST_STEP& step);

struct FILE_COPY_STEP : DRIVE_TEST_STEP_BASE {
  // The test pass on a file (first, last, kind 2 or 3, the open file).
  std::function<int(DWORD, DWORD, int, CFile*)> pass;
};

// Test-file names and the sector ranges they hold.
inline constexpr long long kFreeSectorsKept = 1024;
std::string TestFileName(const std::string& root, int index);

// Fills the drive's free space with test files, verifies and deletes them; the outcome is the
// port's error code, which it returns.
int RunFileCopyStep(const FILE_COPY_STEP& step);
