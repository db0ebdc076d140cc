// CProductionToolDlg::RunRwTest: the read/write test of a drive's visible capacity.
#include "production/run/rw_test_step.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/win/debug_output.h"
#include "platform/win/threads.h"
#include "production/config/tool_settings.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"

namespace {

constexpr COLORREF kRed = 0x0000FF;
constexpr BYTE kQuickModeNoLock = 4;
constexpr DWORD kQuickTestSectors = 512;
constexpr DWORD kLogLockWaitMs = 6000;

// Holds the R/W-test lock for the rest of the step when it was taken.
class RwTestLockHolder {
 public:
  explicit RwTestLockHolder(CSemaphore* lock) : lock_(lock) {
    if (!lock_) return;
    lock_->Lock(INFINITE);
    OutputDebugString("Lock RW Test lock");
  }
  ~RwTestLockHolder() {
    if (!lock_) return;
    lock_->Unlock();
    OutputDebugString("UnLock RW Test lock");
  }
  RwTestLockHolder(const RwTestLockHolder&) = delete;
  RwTestLockHolder& operator=(const RwTestLockHolder&) = delete;

 private:
  CSemaphore* lock_;
};

void QuickTest(const RW_TEST_STEP& s, PORT_RECORD& r, CVendorCmd& cmd) {
  // A drive smaller than 512 sectors gets its whole capacity tested from both ends.
  const DWORD span = std::min(kQuickTestSectors, r.dwSectorCount);
  const DWORD last = r.dwSectorCount - 1;
  const DWORD tailFirst = last - (span - 1);
  struct QuickPass {
    DWORD first, last;
    int kind, progress;
    DWORD pauseMs;
  };
  const QuickPass passes[] = {
      {0, span - 1, kPassWrite, 63, 100},           {tailFirst, last, kPassWrite, 66, 100},
      {0, span - 1, kPassReadCompare, 69, 100},     {tailFirst, last, kPassReadCompare, 72, 100},
      {tailFirst, last, kPassWrite, 74, 50},
  };
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    const QuickPass& p = passes[i];
    const int result = s.pass(p.first, p.last, p.kind, s.patternMode, &cmd);
    if (result != kPassOk) {
      if (i + 1 < std::size(passes))
        MapRwTestResult(result, r.nErrorCode, r.nSecondaryCode);
      else
        r.nErrorCode = READ_WRITE_TEST_ERROR;
      return;
    }
    if (s.drawProgress) s.drawProgress(p.progress);
    if (s.pause) s.pause(p.pauseMs);
  }
}

void PercentageTest(const RW_TEST_STEP& s, PORT_RECORD& r, CVendorCmd& cmd, DWORD last) {
  auto failed = [&](int result) {
    if (result == kPassOk) return false;
    MapRwTestResult(result, r.nErrorCode, r.nSecondaryCode);
    return true;
  };
  if (failed(s.pass(0, last, kPassWrite, s.patternMode, &cmd))) return;
  if (s.pass(0, last, kPassCompareAll, s.patternMode, &cmd) == kPassOk) return;
  // A failed quiet compare gets one more write and a compare that counts.
  if (failed(s.pass(0, last, kPassWrite, s.patternMode, &cmd))) return;
  failed(s.pass(0, last, kPassReadCompare, s.patternMode, &cmd));
}

}  // namespace

int PatternModeOfText(const CString& text, const ConfigEnvironment& env) {
  const std::pair<UINT, int> modes[] = {{IDS_OPT_PATTERN_RANDOM, 0}, {IDS_OPT_PATTERN_FFFF, 1},
                                        {IDS_OPT_PATTERN_0000, 2},   {IDS_OPT_PATTERN_00FF, 4},
                                        {IDS_OPT_PATTERN_FF00, 5}};
  for (auto [id, mode] : modes)
    if (env.OptionText(id) == text.GetString()) return mode;
  return 0;
}

unsigned long long RwTestSectorCount(DWORD sectorCount, const char* percentText) {
  const long long percent = std::clamp<long long>(LeadingDecimal(percentText ? percentText : ""), 0, 100);
  return static_cast<unsigned long long>(sectorCount) * percent / 100 / 8 * 8;
}

int RunRwTestStep(const RW_TEST_STEP& s) {
  PORT_RECORD& r = (*s.ports)[s.port];
  if (s.eraseGoodManually) return r.nErrorCode;
  if (s.runFinished || s.preScanOnly != 0) return r.nErrorCode;
  if (r.nErrorCode != 0) return r.nErrorCode;
  if (!s.ports->OpenPort(s.port)) {
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    return r.nErrorCode;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);

  const bool quickModeNoLock = (s.quickMode & kQuickModeNoLock) != 0;
  const bool lockFree = PlatformOfChip(r.dwChipId) == kPlatform3417 || quickModeNoLock;
  RwTestLockHolder lock(lockFree ? nullptr : s.rwTestLock);

  if (s.outputLog) {
    std::optional<CSingleLock> logLock;
    if (s.logLock) {
      logLock.emplace(s.logLock, FALSE);
      logLock->Lock(kLogLockWaitMs);
    }
    char line[64];
    std::snprintf(line, sizeof line, "PORT %i R/W TEST STRAT", s.port);
    if (s.productionLog) s.productionLog(line);
    if (logLock && logLock->IsLocked()) logLock->Unlock();
  }
  if (r.dwSectorCount == 0) {
    r.nErrorCode = READ_WRITE_TEST_ERROR;
    return r.nErrorCode;
  }
  const unsigned long long n = RwTestSectorCount(r.dwSectorCount, s.rwTestPercent.c_str());
  if (n == 0) {
    if (!quickModeNoLock) QuickTest(s, r, cmd);
  } else if (s.rwTestType == s.quickTestText) {
    PercentageTest(s, r, cmd, static_cast<DWORD>(n - 1));
  }
  return r.nErrorCode;
}

DRIVE_TEST_STEP_BASE DriveTestStepBase(CProductionToolDlg& dialog, int port) {
  DRIVE_TEST_STEP_BASE b;
  b.ports = &dialog.m_ports;
  b.port = port;
  b.eraseGoodManually = dialog.IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  b.runFinished = g_RunFlags.runFinished != 0;
  b.preScanOnly = dialog.m_config.preScanOnlyValue;
  b.rwTestType = dialog.m_config.RW_TEST_TYPE.GetString();
  return b;
}

int CProductionToolDlg::RunRwTestPass(DWORD firstLba, DWORD lastLba, int passKind, int patternMode, CVendorCmd* cmd,
                                      int port, CFile* file) {
  RW_TEST_PASS_CONTEXT context;
  context.port = &m_ports[port];
  context.pattern.patternLock = &m_patternLock;
  context.pattern.sectorCounter = &m_patternSectorCounter;
  context.pattern.testPattern = g_TestPattern.get();
  context.stopRequest = &g_RunFlags.stopRequest;
  context.drawProgress = [this, port](int percent) { DrawPortProgress(port, percent, kRed); };
  return ::RunRwTestPass(firstLba, lastLba, passKind, patternMode, cmd, file, context);
}

int CProductionToolDlg::MapRwTestResult(int passResult, int& errorCode, int& secondaryCode) {
  return ::MapRwTestResult(passResult, errorCode, secondaryCode);
}

int CProductionToolDlg::ScanZoneDefects(int port, CFlashEngine& engine, int group, const BYTE* badBlockBitmap) {
  ZONE_SCAN_SETTINGS settings;
  settings.flashPara = m_config.FLASH_PARA;
  settings.coverage = LeadingDecimal(m_config.SCANT_DEFECT_COVERAGE.GetString());
  settings.patternMode = PatternModeOfText(m_config.PATTERN_MODE, MakeConfigEnvironment());
  TEST_PATTERN_CONTEXT pattern;
  pattern.patternLock = &m_patternLock;
  pattern.sectorCounter = &m_patternSectorCounter;
  pattern.testPattern = g_TestPattern.get();
  return ::ScanZoneDefects(m_ports, port, engine, group, badBlockBitmap, settings, pattern);
}

int CProductionToolDlg::RunRwTest(int port) {
  const ConfigEnvironment env = MakeConfigEnvironment();
  RW_TEST_STEP s;
  static_cast<DRIVE_TEST_STEP_BASE&>(s) = DriveTestStepBase(*this, port);
  s.rwTestPercent = m_config.RW_TEST_PERCENT.GetString();
  s.quickTestText = env.OptionText(IDS_OPT_QUICK_TEST);
  s.patternMode = PatternModeOfText(m_config.PATTERN_MODE, env);
  s.quickMode = g_ToolSettings.QUICKMODE;
  s.outputLog = g_ToolSettings.OUTPUTLOG != 0;
  s.rwTestLock = &m_rwTestLock;
  s.logLock = &LogLineLock();
  s.productionLog = [this](const char* line) { OpenPortLog(line); };
  s.pass = [this, port](DWORD first, DWORD last, int kind, int pattern, CVendorCmd* cmd) {
    return RunRwTestPass(first, last, kind, pattern, cmd, port, nullptr);
  };
  s.drawProgress = [this, port](int percent) { DrawPortProgress(port, percent, kRed); };
  s.pause = [](DWORD ms) { Sleep(ms); };
  return RunRwTestStep(s);
}
