/*
 * Checks a drive by reading back its parameter page and by writing and comparing pattern data.
 * WithPass13 copies the step context and installs this edition's pass in it, which fills buffers
 * through FillPatternSectors; the raw sector test and the file-copy test both hand such a context
 * on. RunRwTest picks either the boundary test or a write pass followed by a compare pass,
 * depending on the configured type and percentage. Failures are left in the port record.
 */
#include "production/edition13/finish/rw_test13.h"

#include <algorithm>
#include <cstring>

#include "platform/win/threads.h"
#include "production/device/chip_ids.h"
#include "production/device/isp_block.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "production/step/rw_test_step.h"

namespace e13 {
namespace {

// 10 MB of 512-byte sectors.
constexpr DWORD kDefaultQuickSectors = 20480;
// FillPatternSectors's types: the pattern table's row (LBA mod 4096) of every sector; zeros.
constexpr int kFillTable = 0, kFillZeros = 2;

// A single-lock of this thread's own over the shared R/W-test lock, taken only for platform 3185.
class RwTestLock {
 public:
  // FALSE builds the lock without taking it. The destructor releases it if it was taken, so every
  // return path of RunRwTest gives it back.
  RwTestLock(CSemaphore* lock, bool take) : lock_(lock, FALSE) {
    if (take && lock != nullptr) lock_.Lock(INFINITE);
  }

 private:
  CSingleLock lock_;
};

// The context with edition 1.3's pass: the pattern table's rows or a fill type, no progress drawn,
// and on the drive every compared chunk cleared.
STEP_CONTEXT WithPass13(const STEP_CONTEXT& ctx, RW_TEST_PASS_CONTEXT& pass, bool clearAfterCompare) {
  STEP_CONTEXT with = ctx;
  pass.pattern.testPattern = ctx.testPattern;
  pass.fillSectors = FillPatternSectors;
  pass.stopRequest = ctx.stopRequest;
  pass.clearAfterCompare = clearAfterCompare;
  // The lambda keeps references to pass and ctx, so both must outlive the returned context. The
  // port is set at each call, as the pass takes its record from there.
  with.rwTestPass = [&pass, &ctx](DWORD first, DWORD last, int kind, int fill, CVendorCmd* cmd, int port,
                                  CFile* file) {
    pass.port = &(*ctx.ports)[port];
    return RunRwTestPass(first, last, kind, fill, cmd, file, pass);
  };
  return with;
}

}  // namespace

void FillPatternSectors(DWORD start, DWORD count, BYTE* buffer, int type, const BYTE* table) {
  // Only the low 16 bits count: 65536 fills nothing.
  const DWORD sectors = count & 0xFFFF;
  if (type == 1 || type == 2) {
    std::memset(buffer, type == 1 ? 0xFF : 0x00, std::size_t(sectors) * kSectorSize);
  } else if (type == 0 && table != nullptr) {
    // The row depends on the sector's address and not on its place in the buffer, so write and
    // compare may use different chunk sizes. A start of 4095 takes the last row and then row 0.
    for (DWORD i = 0; i < sectors; ++i)
      std::memcpy(buffer + std::size_t(i) * kSectorSize,
                  table + std::size_t((start + i) % kTestPatternSectors) * kSectorSize, kSectorSize);
  }
}

BYTE VerifyIspBlock(STEP_CONTEXT& ctx, int port, const BYTE* expectedPage) {
  ISP_VERIFY_SETTINGS settings;
  settings.eraseGoodManually = ctx.eraseSelected;
  settings.prepare = ClearPageEntry;
  settings.flashPara = expectedPage;
  return ::VerifyIspBlock(*ctx.ports, port, settings) ? 1 : 0;
}

int RunRwTest(STEP_CONTEXT& ctx, int port) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  if (ctx.eraseSelected) return 1;
  if (c.preScanOnlyValue != 0 || ctx.idle) return -1;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (rec.nErrorCode != 0) return -2;
  if (!ctx.ports->OpenPort(port)) {
    rec.nErrorCode = OPEN_USB_HANDLE_ERROR;
    return -1;
  }
  CVendorCmd cmd(&rec.hDevice);
  cmd.SetTransportMode(rec.nTransportMode);
  // Signed 64-bit, so a drive with 0 sectors gives -1, which is caught below, instead of wrapping
  // around.
  const long long last = static_cast<long long>(rec.dwSectorCount) - 1;
  // Platform 3417 ports test side by side; 3185 ports one at a time.
  RwTestLock lock(ctx.rwTestLock, PlatformOfChip(rec.dwChipId) != kPlatform3417);
  if (last < 0) {
    rec.nErrorCode = READ_WRITE_TEST_ERROR;
    return -1;
  }
  long long percent = LeadingDecimal(c.RW_TEST_PERCENT.GetString());
  // Out of range means 0, not the nearest limit: 150 is treated like 0.
  if (percent > 100 || percent < 0) percent = 0;
  // Rounded down to a multiple of 8: 1 percent of 1000500 sectors is 10005, which gives 10000.
  DWORD n = static_cast<DWORD>((last + 1) * percent / 100) / 8 * 8;
  if (ctx.enRwDefault && n == 0) n = kDefaultQuickSectors;

  RW_TEST_PASS_CONTEXT pass;
  const STEP_CONTEXT with = WithPass13(ctx, pass, true);
  auto run = [&](DWORD first, DWORD lastLba, int kind, int fill) {
    return with.rwTestPass(first, lastLba, kind, fill, &cmd, port, nullptr);
  };
  // "File Copy" gets the boundary test here, while the copying itself belongs to RunFileCopyTest.
  // An n of 0 comes here too, because n - 1 below would wrap around.
  if (c.RW_TEST_TYPE == "File Copy" || n == 0) {
    BOUNDARY_TEST test;
    test.pattern = kFillTable;
    test.lastPattern = kFillZeros;
    test.pausesAfterFailure = true;
    return RunBoundaryTest(with, port, cmd, test) ? 0 : -1;
  }
  if (c.RW_TEST_TYPE == "Quick Test" || c.RW_TEST_TYPE == "Quick Test Cleared") {
    // The whole range is written before any of it is compared, so damage done to an earlier sector
    // by a later write can still show up. The last address is inclusive.
    int result = run(0, n - 1, kPassWrite, kFillTable);
    if (result == kPassOk) result = run(0, n - 1, kPassReadCompare, kFillTable);
    if (result != kPassOk) {
      MapRwTestResult(result, rec.nErrorCode, rec.nSecondaryCode);
      return -1;
    }
  }
  return 0;
}

int RunFileCopyTest(STEP_CONTEXT& ctx, int port) {
  const ::PRODUCTION_CONFIG& c = *ctx.config;
  if (ctx.eraseSelected) return 1;
  if (c.preScanOnlyValue != 0 || ctx.idle || !(c.RW_TEST_TYPE == "File Copy")) return -1;
  PORT_RECORD& rec = (*ctx.ports)[port];
  if (rec.nErrorCode != 0) return -2;
  RW_TEST_PASS_CONTEXT pass;
  // Without clearing, unlike RunRwTest: the pass leaves the compared chunks as they are.
  return CopyTestFiles(WithPass13(ctx, pass, false), port) == 0 ? 0 : -1;
}

}  // namespace e13
