// Edition 2.0's read/write test step and the boundary test both editions run.
#include "production/step/rw_test_step.h"

#include <algorithm>
#include <iterator>

#include "platform/win/debug_output.h"
#include "platform/win/threads.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "base/chip_ids.h"
#include "production/device/vendor_cmd.h"

namespace {

// Bit 2 of the quick mode. In RunRwTest it drops the boundary test as well as the lock.
constexpr BYTE kQuickModeNoLock = 4;
constexpr DWORD kBoundarySectors = 512;

// Holds the R/W-test lock for the rest of the step when it was taken.
class RwTestLockHolder {
 public:
  // A null lock makes both constructor and destructor do nothing. The wait has no time limit.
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
  // A copy would release the semaphore a second time.
  RwTestLockHolder(const RwTestLockHolder&) = delete;
  RwTestLockHolder& operator=(const RwTestLockHolder&) = delete;

 private:
  CSemaphore* lock_;
};

void Pause(const STEP_CONTEXT& ctx, DWORD ms) {
  if (ctx.pause)
    ctx.pause(ms);
  else
    Sleep(ms);
}

// Writes sectors 0 to last and compares them. A first compare that fails leaves no code on the
// port; only a failed write or the second compare does.
void PercentageTest(const STEP_CONTEXT& ctx, int port, PORT_RECORD& r, CVendorCmd& cmd, DWORD last) {
  auto pass = [&](int kind) { return ctx.rwTestPass(0, last, kind, ctx.patternMode, &cmd, port, nullptr); };
  auto failed = [&](int result) {
    if (result == kPassOk) return false;
    MapRwTestResult(result, r.nErrorCode, r.nSecondaryCode);
    return true;
  };
  if (failed(pass(kPassWrite))) return;
  if (pass(kPassCompareAll) == kPassOk) return;
  // A failed quiet compare gets one more write and a compare that counts.
  if (failed(pass(kPassWrite))) return;
  failed(pass(kPassReadCompare));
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
  // The percent is clamped first, so the product cannot be negative, and 64 bits keep it from
  // overflowing. 1000 sectors at 33 percent give 330, rounded down to 328; 15 sectors at 50
  // percent give 7 and then 0, which makes RunRwTest turn to the boundary test.
  const long long percent = std::clamp<long long>(LeadingDecimal(percentText ? percentText : ""), 0, 100);
  return static_cast<unsigned long long>(sectorCount) * percent / 100 / 8 * 8;
}

bool RunBoundaryTest(const STEP_CONTEXT& ctx, int port, CVendorCmd& cmd, const BOUNDARY_TEST& test) {
  PORT_RECORD& r = (*ctx.ports)[port];
  // The drive must have at least one sector, or last would wrap; RunRwTest turns 0 away
  // beforehand. With 10000 sectors the ranges are 0 to 511 and 9488 to 9999; with 300 both are 0
  // to 299.
  const DWORD span = std::min(kBoundarySectors, r.dwSectorCount);
  const DWORD last = r.dwSectorCount - 1;
  const DWORD tailFirst = last - (span - 1);
  struct BoundaryPass {
    DWORD first, last;
    int kind, progress;
    DWORD pauseMs;
  };
  // Both ends are written before either is read back. The closing write follows the compares
  // because it may put a different pattern on the tail.
  const BoundaryPass passes[] = {
      {0, span - 1, kPassWrite, 63, 100},           {tailFirst, last, kPassWrite, 66, 100},
      {0, span - 1, kPassReadCompare, 69, 100},     {tailFirst, last, kPassReadCompare, 72, 100},
      {tailFirst, last, kPassWrite, 74, 50},
  };
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    const BoundaryPass& p = passes[i];
    const bool closing = i + 1 == std::size(passes);
    const int result = ctx.rwTestPass(p.first, p.last, p.kind, closing ? test.lastPattern : test.pattern, &cmd,
                                      port, nullptr);
    if (result != kPassOk) {
      if (test.pausesAfterFailure) Pause(ctx, p.pauseMs);
      // A failed closing write gets a fixed code and leaves the secondary code as it was.
      if (!closing)
        MapRwTestResult(result, r.nErrorCode, r.nSecondaryCode);
      else
        r.nErrorCode = READ_WRITE_TEST_ERROR;
      return false;
    }
    if (test.drawsProgress && ctx.drawProgress) ctx.drawProgress(port, p.progress);
    Pause(ctx, p.pauseMs);
  }
  return true;
}

int RunRwTest(const STEP_CONTEXT& ctx, int port) {
  const PRODUCTION_CONFIG& c = *ctx.config;
  PORT_RECORD& r = (*ctx.ports)[port];
  if (ctx.eraseGoodManually) return r.nErrorCode;
  if (ctx.idle || c.preScanOnlyValue != 0) return r.nErrorCode;
  if (r.nErrorCode != 0) return r.nErrorCode;
  if (!ctx.ports->OpenPort(port)) {
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    return r.nErrorCode;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);

  const bool quickModeNoLock = (ctx.quickMode & kQuickModeNoLock) != 0;
  const bool lockFree = PlatformOfChip(r.dwChipId) == kPlatform3417 || quickModeNoLock;
  // The holder lives to the end of the function, so each return below releases the lock.
  RwTestLockHolder lock(lockFree ? nullptr : ctx.rwTestLock);

  if (ctx.logStepStart) ctx.logStepStart("PORT %i R/W TEST STRAT", port);
  if (r.dwSectorCount == 0) {
    r.nErrorCode = READ_WRITE_TEST_ERROR;
    return r.nErrorCode;
  }
  const unsigned long long n = RwTestSectorCount(r.dwSectorCount, c.RW_TEST_PERCENT.GetString());
  // With quick-mode bit 2 a zero count means no test at all, and the port keeps code 0. The
  // boundary test's return value can be dropped, as it stores its failure in the port record.
  if (n == 0) {
    BOUNDARY_TEST test;
    test.pattern = test.lastPattern = ctx.patternMode;
    test.drawsProgress = true;
    if (!quickModeNoLock) RunBoundaryTest(ctx, port, cmd, test);
  } else if (c.RW_TEST_TYPE.GetString() == OptionText(ctx, IDS_OPT_QUICK_TEST)) {
    // n is not 0 here and is at most the 32-bit sector count, so the cast loses nothing.
    PercentageTest(ctx, port, r, cmd, static_cast<DWORD>(n - 1));
  }
  return r.nErrorCode;
}
