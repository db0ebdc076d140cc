// Edition 1.3's read/write test and parameter-page verification on emulated drives: which passes
// run over which LBAs with the pattern table, what they leave on the drive, and the codes of
// failures, stops and skips.
#include "production/edition13/finish/rw_test13.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <vector>

#include "production/device/port_error_codes.h"
#include "testing/production/device/emulated_port.h"

namespace {

using emu::test::Cdb;
using Transfers = std::vector<std::pair<std::uint32_t, int>>;

class RwTest13Test : public qvtest::EmulatedPort {
 protected:
  // Resets config, ctx and the stop flag, so a case has to make its own changes after this call.
  // The lock is left as it is, which lets OnlyPlatform3185TakesTheLock see whether a run gave it
  // back.
  void MakeDrive(std::uint32_t chip, bool format = false) {
    Make(chip, format);
    record().dwSectorCount = static_cast<DWORD>(drive().capacitySectors());
    config = ::PRODUCTION_CONFIG{};
    config.RW_TEST_TYPE = "Quick Test", config.RW_TEST_PERCENT = "0";
    ctx = STEP_CONTEXT{};
    ctx.config = &config;
    ctx.ports = ports.get();
    ctx.rwTestLock = &rwLock;
    ctx.stopRequest = &stop;
    ctx.testPattern = pattern.data();
    stop = 0;
    drive().ClearTrace();
  }
  DWORD Last() { return static_cast<DWORD>(drive().capacitySectors() - 1); }
  // WRITE(10) or READ(10) commands as (LBA, count), merged where they continue each other.
  Transfers Runs(std::uint8_t op) { return RunsOf(drive().trace(), op); }
  // The same from a trace taken once: a pass's trace carries every sector it wrote or read.
  static Transfers RunsOf(const std::vector<emu::TraceEntry>& trace, std::uint8_t op) {
    // Commands for LBA 0 and 8 with 8 sectors each become one entry (0, 16). A second pass starts
    // again at its first LBA, does not continue the run, and so shows as an entry of its own.
    Transfers out;
    for (auto& e : trace) {
      if (e.cdb.empty() || e.cdb[0] != op) continue;
      // The CDB holds the LBA in bytes 2 to 5 and the sector count in bytes 7 and 8, both high
      // byte first.
      const std::uint32_t lba = std::uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      const int n = e.cdb[7] << 8 | e.cdb[8];
      if (!out.empty() && out.back().first + out.back().second == lba) {
        out.back().second += n;
      } else {
        out.emplace_back(lba, n);
      }
    }
    return out;
  }
  std::vector<std::uint8_t> Sector(std::uint32_t lba) { return harness->In(Cdb(0x28, 0, lba, 0, 1), 512).data; }
  // The table repeats every 4096 sectors: LBA 4097 maps to row 1, which begins at byte 512.
  std::vector<std::uint8_t> Row(std::uint32_t lba) {
    const auto at = pattern.begin() + std::ptrdiff_t(lba % 4096) * 512;
    return {at, at + 512};
  }

  static std::vector<BYTE> MakePattern();

 public:
  // The case tables' lambdas get the fixture as RwTest13Test&, and a test class derived from it
  // may not reach protected members through that type. These public forwarders give them access.
  void FaultAt(std::uint8_t op, std::uint32_t skip) { Fault(op, skip); }
  emu::Drive& Drive() { return drive(); }
  PORT_RECORD& Record() { return record(); }

  // ctx.testPattern points into this vector, so it must not be resized while a context uses it.
  std::vector<BYTE> pattern = MakePattern();
  ::PRODUCTION_CONFIG config;
  STEP_CONTEXT ctx;
  CSemaphore rwLock{1, 1};
  std::atomic<int> stop{0};
};

std::vector<BYTE> RwTest13Test::MakePattern() {
  // 4096 rows of 512 bytes. The fixed seed yields the same bytes in every run, so a failing
  // compare can be repeated.
  std::vector<BYTE> p(4096 * 512);
  std::mt19937 g(5);
  for (auto& b : p) b = static_cast<BYTE>(g());
  return p;
}

TEST_F(RwTest13Test, BoundaryTestWritesBothEndsAndLeavesZeros) {
  // A percentage outside the range and the File Copy type, even with a valid 50, all end up in the
  // same boundary test as the defaults.
  for (const char* why : {"defaults", "percent above 100", "negative percent", "File Copy"}) {
    SCOPED_TRACE(why);
    MakeDrive(0x31851109);
    if (std::string(why) == "percent above 100") config.RW_TEST_PERCENT = "150";
    if (std::string(why) == "negative percent") config.RW_TEST_PERCENT = "-3";
    if (std::string(why) == "File Copy") config.RW_TEST_TYPE = "File Copy", config.RW_TEST_PERCENT = "50";
    ASSERT_EQ(e13::RunRwTest(ctx, 1), 0);
    EXPECT_EQ(record().nErrorCode, 0);
    // The end area is the last 512 sectors, so its first LBA is the last one minus 511.
    const DWORD tail = Last() - 511;
    // Writes: both ends with the table, the clearing of each after its compare, zeros at the end.
    EXPECT_EQ(Runs(0x2A), (Transfers{{0, 512}, {tail, 512}, {0, 512}, {tail, 512}, {tail, 512}}));
    EXPECT_EQ(Runs(0x28), (Transfers{{0, 512}, {tail, 512}}));
    // The first and last sector of each area stand for the whole of it.
    for (std::uint32_t lba : {0u, 511u, static_cast<std::uint32_t>(tail), static_cast<std::uint32_t>(Last())})
      EXPECT_EQ(Sector(lba), std::vector<std::uint8_t>(512, 0)) << lba;
  }
}

TEST_F(RwTest13Test, QuickTestOverTheTableRows) {
  const struct {
    const char* type;
    const char* percent;
    bool enRwDefault;
  } cases[] = {{"Quick Test", "0", true}, {"Quick Test Cleared", "0", true}, {"Quick Test", "1", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.type << " " << k.percent);
    MakeDrive(0x34170100);
    config.RW_TEST_TYPE = k.type, config.RW_TEST_PERCENT = k.percent;
    ctx.enRwDefault = k.enRwDefault;
    // The default run covers 20480 sectors, five times the table, so it wraps. Otherwise it is 1
    // percent rounded down to a multiple of 8: 100500 sectors would give 1005, then 1000.
    const int n = k.enRwDefault ? 20480 : static_cast<int>(std::uint64_t(Last() + 1) / 100 / 8 * 8);
    // The compared data are the table's rows: sector 4100 must hold row 4 after the write pass.
    harness->drive().SetTracing(true);
    ASSERT_EQ(e13::RunRwTest(ctx, 1), 0);
    EXPECT_EQ(record().nErrorCode, 0);
    const std::vector<emu::TraceEntry> trace = drive().trace();
    EXPECT_EQ(RunsOf(trace, 0x2A), (Transfers{{0, n}, {0, n}}));
    EXPECT_EQ(RunsOf(trace, 0x28), (Transfers{{0, n}}));
    bool sawRow = false;
    for (auto& e : trace) {
      if (e.cdb.empty() || e.cdb[0] != 0x2A) continue;
      const std::uint32_t lba = std::uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      // Looks at the second sector of the command that starts at LBA 4096, just past the table's
      // first wrap. Only the first such write counts, because the second pass over the same LBAs
      // clears them.
      if (lba == 4096 && e.data.size() >= 1024 && !sawRow) {
        sawRow = true;
        EXPECT_EQ(std::vector<std::uint8_t>(e.data.begin() + 512, e.data.begin() + 1024), Row(4097));
      }
    }
    EXPECT_TRUE(sawRow);
    EXPECT_EQ(Sector(0), std::vector<std::uint8_t>(512, 0));
  }
}

TEST_F(RwTest13Test, UnknownTestTypeWithSectorsRunsNoPass) {
  MakeDrive(0x31851109);
  // 10 percent is a valid share, so the boundary test does not step in, and the type matches no
  // sector pass either. The result is still 0.
  config.RW_TEST_TYPE = "Full Test", config.RW_TEST_PERCENT = "10";
  EXPECT_EQ(e13::RunRwTest(ctx, 1), 0);
  EXPECT_TRUE(Traced(0x2A).empty());
}

TEST_F(RwTest13Test, FailuresStopsAndSkips) {
  const struct {
    const char* name;
    std::function<void(RwTest13Test&)> set;
    // A result of -1 does not imply an error code: a failed clearing write leaves code 0 with
    // secondary 5, and pre-scan and idle leave both at 0. An earlier failure returns -2 and keeps
    // its code. With 128 sectors a command, the pattern writes take WRITE(10) commands 1 to 8 and
    // the clearing ones 9 to 16, so skipping 8 hits the clearing and skipping 16 the final zero
    // fill.
    int result, code, secondary;
  } cases[] = {
      {"write fails", [](RwTest13Test& t) { t.FaultAt(0x2A, 0); }, -1, 25, 1},
      {"read fails", [](RwTest13Test& t) { t.FaultAt(0x28, 0); }, -1, 25, 2},
      {"data differ",
       [](RwTest13Test& t) {
         emu::DriveFaults f;
         f.flips.push_back({emu::BitFlip::Where::Lba, 100, 7, 1});
         t.Drive().SetFaults(f);
       },
       -1, 25, 3},
      {"clearing write fails", [](RwTest13Test& t) { t.FaultAt(0x2A, 8); }, -1, 0, 5},
      {"zero fill fails", [](RwTest13Test& t) { t.FaultAt(0x2A, 16); }, -1, 25, 0},
      {"stopped", [](RwTest13Test& t) { t.stop = 1; }, -1, 29, 0},
      {"drive pulled in the test",
       [](RwTest13Test& t) {
         emu::DriveFaults f;
         f.pullAfterCommands = 2;
         t.Drive().SetFaults(f);
       },
       -1, 25, 1},
      {"capacity 0", [](RwTest13Test& t) { t.Record().dwSectorCount = 0; }, -1, 25, 0},
      {"erase selected", [](RwTest13Test& t) { t.ctx.eraseSelected = true; }, 1, 0, 0},
      {"pre-scan only", [](RwTest13Test& t) { t.config.preScanOnlyValue = 1; }, -1, 0, 0},
      {"idle", [](RwTest13Test& t) { t.ctx.idle = true; }, -1, 0, 0},
      {"earlier failure", [](RwTest13Test& t) { t.Record().nErrorCode = 41; }, -2, 41, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    MakeDrive(0x31851109);
    // Comes after MakeDrive, which would otherwise undo the change.
    k.set(*this);
    EXPECT_EQ(e13::RunRwTest(ctx, 1), k.result);
    EXPECT_EQ(record().nErrorCode, k.code);
    EXPECT_EQ(record().nSecondaryCode, k.secondary);
  }
}

// Platform 3417 ports test without the R/W-test lock; a 3185 port's test gives it back at its end.
TEST_F(RwTest13Test, OnlyPlatform3185TakesTheLock) {
  MakeDrive(0x34170100);
  {
    CSingleLock held(&rwLock, FALSE);
    // The semaphore has a single count and this test holds it, so a platform 3417 run that asked
    // for it could not get it. The scope ends before the 3185 run, which needs it free.
    held.Lock(INFINITE);
    EXPECT_EQ(e13::RunRwTest(ctx, 1), 0);
  }
  MakeDrive(0x31851109);
  EXPECT_EQ(e13::RunRwTest(ctx, 1), 0);
  CSingleLock after(&rwLock, FALSE);
  // A timeout of 0 does not wait, so this succeeds only if the 3185 run has released the
  // semaphore.
  EXPECT_TRUE(after.Lock(0));
}

TEST_F(RwTest13Test, VerifyIspBlockAgainstThePortsPage) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    MakeDrive(chip, true);
    // A copy of the block the drive was formatted with, because the test changes bytes in it.
    std::vector<BYTE> expected(llf->block().begin(), llf->block().end());
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, expected.data()), 1);
    EXPECT_EQ(record().nErrorCode, 0);
    expected[140] ^= 1;  // not compared
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, expected.data()), 1);
    // Byte 210 is compared, and the altered bit stays in place for the remaining calls.
    expected[210] ^= 1;
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, expected.data()), 0);
    EXPECT_EQ(record().nErrorCode, 79);
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, expected.data()), 0) << "the port had failed before";
    record().nErrorCode = 0;
    ctx.eraseSelected = true;
    // The expected page still differs at byte 210, so a result of 1 here means the comparison was
    // skipped for the erase run.
    EXPECT_EQ(e13::VerifyIspBlock(ctx, 1, expected.data()), 1);
  }
}

}  // namespace
