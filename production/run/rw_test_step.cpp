// The main dialog's read/write test pass, its result mapping and the defect scan of a block group,
// each on the dialog's pattern lock, stop flag and port tiles.
#include "production/device/rw_test_pass.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/step/rw_test_step.h"

namespace {

// A COLORREF keeps its bytes as 0x00BBGGRR, so 0x0000FF is full red, not blue.
constexpr COLORREF kRed = 0x0000FF;

}  // namespace

int CProductionToolDlg::RunRwTestPass(DWORD firstLba, DWORD lastLba, int passKind, int patternMode, CVendorCmd* cmd,
                                      int port, CFile* file) {
  RW_TEST_PASS_CONTEXT context;
  context.port = &m_ports[port];
  // The lock and the sector counter belong to the dialog, not the port, so passes on several ports
  // share them with each other and with ScanZoneDefects.
  context.pattern.patternLock = &m_patternLock;
  context.pattern.sectorCounter = &m_patternSectorCounter;
  context.pattern.testPattern = g_TestPattern.get();
  // Passed by address, so a stop requested while the pass runs can be seen through it; a copy
  // would stay at its starting value.
  context.stopRequest = &g_RunFlags.stopRequest;
  context.drawProgress = [this, port](int percent) { DrawPortProgress(port, percent, kRed); };
  return ::RunRwTestPass(firstLba, lastLba, passKind, patternMode, cmd, file, context);
}

int CProductionToolDlg::MapRwTestResult(int passResult, int& errorCode, int& secondaryCode) {
  // The leading :: matters: without it the name finds this member, which takes the same arguments,
  // and the call would recurse without end.
  return ::MapRwTestResult(passResult, errorCode, secondaryCode);
}

int CProductionToolDlg::ScanZoneDefects(int port, CFlashEngine& engine, int group, const BYTE* badBlockBitmap) {
  ZONE_SCAN_SETTINGS settings;
  settings.flashPara = m_config.FLASH_PARA;
  settings.coverage = LeadingDecimal(m_config.SCANT_DEFECT_COVERAGE.GetString());
  // A PATTERN_MODE text that matches none of the current language's pattern texts gives mode 0,
  // the random pattern.
  settings.patternMode = PatternModeOfText(m_config.PATTERN_MODE, MakeConfigEnvironment());
  TEST_PATTERN_CONTEXT pattern;
  pattern.patternLock = &m_patternLock;
  pattern.sectorCounter = &m_patternSectorCounter;
  pattern.testPattern = g_TestPattern.get();
  return ::ScanZoneDefects(m_ports, port, engine, group, badBlockBitmap, settings, pattern);
}
