// The read/write test step: which ranges it tests in which order, the sector count of the percentage
// test, the retry, the code mapping, the R/W-test lock, and the result on emulated drives with
// flipped bits, a wrapping capacity and writes dropped past a point.
#include "production/step/rw_test_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win/debug_output.h"
#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "testing/production/device/emulated_port.h"

namespace {

TEST(RwTestSectorCountTest, RoundsDownToEightWithoutOverflow) {
  struct Case {
    DWORD sectors;
    const char* percent;
    unsigned long long n;
  } cases[] = {
      {1000, "50", 496},            // 500 rounds down
      {700, "1", 0},                // 7 rounds to 0: the quick test
      {31250000, "100", 31250000},  // 16 GB
      {31250003, "100", 31250000},
      {0xFFFFFFFF, "100", 0xFFFFFFF8ull},
      {0xFFFFFFFF, "50", 0x7FFFFFF8ull},  // 2147483647.5 truncated, then to a multiple of 8
      {1000, "50.9", 496},          // digits after the point are ignored
      {1000, "0", 0},
      {1000, "", 0},
      {1000, "-5", 0},
      {1000, "250", 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(RwTestSectorCount(c.sectors, c.percent), c.n) << c.sectors << " " << c.percent;
}

TEST(PatternModeOfTextTest, TheFivePatternTextsOfTheLanguageAndAnyOther) {
  ConfigEnvironment english;
  struct Case {
    const char* text;
    int mode;
  } cases[] = {{"Random Pattern", 0},        {"Fixed Pattern(0xFFFF)", 1}, {"Fixed Pattern(0x0000)", 2},
               {"Fixed Pattern(0x00FF)", 4}, {"Fixed Pattern(0xFF00)", 5}, {"fixed pattern(0xffff)", 0},
               {"", 0},                      {"3", 0}};
  for (const Case& c : cases) EXPECT_EQ(PatternModeOfText(CString(c.text), english), c.mode) << c.text;
  // Another language: its texts at the offset count, the English ones no longer do.
  ConfigEnvironment other;
  other.languageOffset = 3000;
  other.loadString = [](UINT id) { return "P" + std::to_string(id); };
  EXPECT_EQ(PatternModeOfText(CString("P5133"), other), 1);
  EXPECT_EQ(PatternModeOfText(CString("P5174"), other), 5);
  EXPECT_EQ(PatternModeOfText(CString("Fixed Pattern(0xFFFF)"), other), 0);
}

constexpr const char* kQuickTest = "Quick Test";
using PassCall = std::tuple<DWORD, DWORD, int>;  // first, last, kind

// The step over port 1 of an emulated drive, its passes recorded and answered from a script.
class RwTestStepTest : public qvtest::EmulatedPort {
 protected:
  void MakeStep(std::uint32_t chip, DWORD sectors, const std::function<void(emu::DriveConfig&)>& adjust = {}) {
    Make(chip, false, [&](emu::DriveConfig& c) {
      c.capacitySectors = sectors;
      if (adjust) adjust(c);
    });
    record().dwSectorCount = sectors;
    config = PRODUCTION_CONFIG{};
    config.RW_TEST_TYPE = kQuickTest;
    config.RW_TEST_PERCENT = "0";
    step = STEP_CONTEXT{};
    step.config = &config;
    step.ports = ports.get();
    step.idle = false;
    step.rwTestLock = &rwLock;
    step.drawProgress = [this](int port, int p) {
      EXPECT_EQ(port, 1);
      drawn.push_back(p);
    };
    step.pause = [this](DWORD ms) { pauses.push_back(ms); };
    step.rwTestPass = [this](DWORD first, DWORD last, int kind, int, CVendorCmd*, int port, CFile* file) {
      EXPECT_EQ(port, 1);
      EXPECT_EQ(file, nullptr);
      calls.emplace_back(first, last, kind);
      return calls.size() <= script.size() ? script[calls.size() - 1] : kPassOk;
    };
  }
  // The real pass on the drive.
  void UseDrive() {
    context.port = &record();
    context.pattern.patternLock = &patternLock;
    context.stopRequest = &stop;
    step.rwTestPass = [this](DWORD first, DWORD last, int kind, int pattern, CVendorCmd* cmd, int, CFile*) {
      calls.emplace_back(first, last, kind);
      return RunRwTestPass(first, last, kind, pattern, cmd, nullptr, context);
    };
  }

  PRODUCTION_CONFIG config;
  STEP_CONTEXT step;
  CSemaphore rwLock{1, 1};
  CSemaphore patternLock{1, 1};
  std::atomic<int> stop{0};
  RW_TEST_PASS_CONTEXT context;
  std::vector<int> script;  // results of the passes in order; 0 after its end
  std::vector<PassCall> calls;
  std::vector<int> drawn;
  std::vector<DWORD> pauses;
};

TEST_F(RwTestStepTest, QuickTestOrderProgressAndPauses) {
  MakeStep(0x31851109, 100000);
  EXPECT_EQ(RunRwTest(step, 1), 0);
  EXPECT_EQ(calls, (std::vector<PassCall>{{0, 511, 1}, {99488, 99999, 1}, {0, 511, 0}, {99488, 99999, 0},
                                          {99488, 99999, 1}}));
  EXPECT_EQ(drawn, (std::vector<int>{63, 66, 69, 72, 74}));
  EXPECT_EQ(pauses, (std::vector<DWORD>{100, 100, 100, 100, 50}));
}

TEST_F(RwTestStepTest, QuickTestFailuresEndTheStepWithTheirCodes) {
  struct Case {
    std::vector<int> script;
    std::size_t passes;
    int code, secondary;
  } cases[] = {
      {{1}, 1, 25, 1},
      {{0, -1}, 2, 25, 2},
      {{0, 0, 2}, 3, 25, 3},
      {{0, 0, 0, 3}, 4, 25, 4},
      {{4}, 1, 29, 0},
      {{0, 0, 0, 0, 4}, 5, 25, 0},  // a stop in the last pass still gives 25
      {{0, 0, 0, 0, 2}, 5, 25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.script));
    MakeStep(0x31851109, 4096);
    script = c.script;
    calls.clear();
    EXPECT_EQ(RunRwTest(step, 1), c.code);
    EXPECT_EQ(calls.size(), c.passes);
    EXPECT_EQ(record().nSecondaryCode, c.secondary);
  }
}

// The boundary test as each edition runs it: edition 2.0 writes PATTERN_MODE's pattern also in the
// closing write, draws progress and pauses after passed passes only; edition 1.3 writes the table
// (fill 0), closes with zeros (fill 2), draws nothing and pauses after a failed pass too.
TEST_F(RwTestStepTest, BoundaryTestOfEachEdition) {
  struct Case {
    const char* name;
    BOUNDARY_TEST test;
    std::vector<int> script;
    std::vector<int> patterns;
    std::vector<int> drawn;
    std::vector<DWORD> pauses;
    bool passed;
  } cases[] = {
      {"2.0, pattern 4", {4, 4, true, false}, {}, {4, 4, 4, 4, 4}, {63, 66, 69, 72, 74}, {100, 100, 100, 100, 50}, true},
      {"2.0, compare fails", {5, 5, true, false}, {0, 0, 2}, {5, 5, 5}, {63, 66}, {100, 100}, false},
      {"1.3", {0, 2, false, true}, {}, {0, 0, 0, 0, 2}, {}, {100, 100, 100, 100, 50}, true},
      {"1.3, compare fails", {0, 2, false, true}, {0, 0, 2}, {0, 0, 0}, {}, {100, 100, 100}, false},
      {"1.3, closing write fails", {0, 2, false, true}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 2}, {}, {100, 100, 100, 100, 50},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStep(0x31851109, 4096);
    calls.clear(), drawn.clear(), pauses.clear();
    std::vector<int> patterns;
    step.rwTestPass = [&](DWORD first, DWORD last, int kind, int pattern, CVendorCmd*, int port, CFile*) {
      EXPECT_EQ(port, 1);
      calls.emplace_back(first, last, kind);
      patterns.push_back(pattern);
      return calls.size() <= c.script.size() ? c.script[calls.size() - 1] : kPassOk;
    };
    CVendorCmd cmd(&record().hDevice);
    EXPECT_EQ(RunBoundaryTest(step, 1, cmd, c.test), c.passed);
    EXPECT_EQ(patterns, c.patterns);
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(record().nErrorCode, c.passed ? 0 : 25);
  }
}

// Edition 2.0's step hands PATTERN_MODE's pattern mode to every pass of both tests.
TEST_F(RwTestStepTest, PassesTakeThePatternMode) {
  for (const char* percent : {"0", "50"}) {
    SCOPED_TRACE(percent);
    MakeStep(0x34170100, 1000);
    config.RW_TEST_PERCENT = percent;
    step.patternMode = 5;
    std::vector<int> patterns;
    step.rwTestPass = [&](DWORD, DWORD, int, int pattern, CVendorCmd* cmd, int, CFile*) {
      EXPECT_NE(cmd, nullptr);
      patterns.push_back(pattern);
      return kPassOk;
    };
    EXPECT_EQ(RunRwTest(step, 1), 0);
    EXPECT_EQ(patterns, std::vector<int>(std::string(percent) == "0" ? 5 : 2, 5));
  }
}

TEST_F(RwTestStepTest, PercentageTestRetriesAFailedQuietCompareOnce) {
  struct Case {
    std::vector<int> script;
    std::vector<int> kinds;
    int code, secondary;
  } cases[] = {
      {{0, 0}, {1, 2}, 0, 0},
      {{0, 2, 0, 0}, {1, 2, 1, 0}, 0, 0},
      {{0, -1, 0, 2}, {1, 2, 1, 0}, 25, 3},
      {{1}, {1}, 25, 1},
      {{0, 2, 1}, {1, 2, 1}, 25, 1},
      {{0, 2, 0, -1}, {1, 2, 1, 0}, 25, 2},
      {{0, 4, 4}, {1, 2, 1}, 29, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.script));
    MakeStep(0x34170100, 1000);
    config.RW_TEST_PERCENT = "50";
    script = c.script;
    calls.clear();
    EXPECT_EQ(RunRwTest(step, 1), c.code);
    std::vector<int> kinds;
    for (auto& [first, last, kind] : calls) {
      EXPECT_EQ(first, 0u);
      EXPECT_EQ(last, 495u);
      kinds.push_back(kind);
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(record().nSecondaryCode, c.secondary);
    EXPECT_TRUE(drawn.empty());  // the passes draw their own progress
  }
}

TEST_F(RwTestStepTest, WhenNothingIsTested) {
  struct Case {
    const char* name;
    std::function<void(STEP_CONTEXT&, PORT_RECORD&)> set;
    int code;
  } cases[] = {
      {"erase good manually", [](auto& s, auto&) { s.eraseGoodManually = true; }, 0},
      {"no run", [](auto& s, auto&) { s.idle = true; }, 0},
      {"pre-scan only", [](auto& s, auto&) { s.config->preScanOnlyValue = 1; }, 0},
      {"earlier error", [](auto&, auto& r) { r.nErrorCode = 41; }, 41},
      {"no drive", [](auto&, auto& r) { r.szDevicePath[0] = 0; }, 1},
      {"no capacity", [](auto&, auto& r) { r.dwSectorCount = 0; }, 25},
      {"quick mode bit 2", [](auto& s, auto&) { s.quickMode = 4; }, 0},
      {"other test type", [](auto& s, auto&) { s.config->RW_TEST_PERCENT = "50", s.config->RW_TEST_TYPE = "File Copy"; }, 0},
      {"no test type", [](auto& s, auto&) { s.config->RW_TEST_PERCENT = "50", s.config->RW_TEST_TYPE = ""; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStep(0x31851109, 4096);
    c.set(step, record());
    calls.clear();
    EXPECT_EQ(RunRwTest(step, 1), c.code);
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(RwTestStepTest, OnlyPlatform3185TakesTheRwTestLock) {
  std::vector<std::string> lines;
  std::mutex linesMutex;
  auto previous = platform::SetDebugOutputSink([&](const char* l) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(l);
  });
  // Free lock, platform 3185: taken and given back around the passes.
  MakeStep(0x31851109, 4096);
  EXPECT_EQ(RunRwTest(step, 1), 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"Lock RW Test lock", "UnLock RW Test lock"}));
  ASSERT_TRUE(rwLock.Lock(0));
  // Held elsewhere: platform 3417, and any drive with QUICKMODE bit 2, run without waiting.
  for (auto [chip, quickMode] : {std::pair{0x34170100u, 0}, std::pair{0x34170200u, 0}, std::pair{0x31851109u, 4}}) {
    SCOPED_TRACE(chip);
    MakeStep(chip, 4096);
    step.quickMode = static_cast<BYTE>(quickMode);
    config.RW_TEST_PERCENT = "100";
    lines.clear();
    auto done = std::async(std::launch::async, [&] { return RunRwTest(step, 1); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(done.get(), 0);
    EXPECT_FALSE(calls.empty());
    EXPECT_TRUE(lines.empty());
  }
  rwLock.Unlock();
  platform::SetDebugOutputSink(previous);
}

// The step-start line goes to the context's log after the R/W-test lock was taken, before the passes.
TEST_F(RwTestStepTest, StepStartLineUnderTheRwTestLock) {
  MakeStep(0x31851109, 4096);
  std::vector<std::string> log;
  step.logStepStart = [&](const char* format, int port) {
    EXPECT_FALSE(rwLock.Lock(0));  // held by the step
    EXPECT_TRUE(calls.empty());
    char line[64];
    std::snprintf(line, sizeof line, format, port);
    log.emplace_back(line);
  };
  EXPECT_EQ(RunRwTest(step, 1), 0);
  EXPECT_EQ(log, std::vector<std::string>{"PORT 1 R/W TEST STRAT"});
  EXPECT_FALSE(calls.empty());
  EXPECT_TRUE(rwLock.Lock(0));
  rwLock.Unlock();
}

// The step on emulated drives with the real pass: which faults the quick and the percentage test
// see. The drives report 4096 sectors.
TEST_F(RwTestStepTest, FaultyDrivesInTheQuickAndThePercentageTest) {
  enum Fault { None, Flip, Wrap2048, Wrap3800, Drop2048, SlowWrite, SlowRead, SlowReads };
  struct Case {
    const char* name;
    Fault fault;
    const char* percent;
    int code, secondary;
  } cases[] = {
      {"good, quick", None, "0", 0, 0},
      {"good, 100 %", None, "100", 0, 0},
      {"flipped bit, quick", Flip, "0", 25, 3},
      {"flipped bit, 100 %", Flip, "100", 25, 3},
      // Real size 2048, wrapping: the last 512 sectors land on 1536-2047, away from 0-511.
      {"wraps at 2048, quick", Wrap2048, "0", 0, 0},
      {"wraps at 2048, 100 %", Wrap2048, "100", 25, 3},
      {"wraps at 2048, 50 %", Wrap2048, "50", 0, 0},
      // Real size 3800: the last 296 sectors land on 0-295 and overwrite the head.
      {"wraps at 3800, quick", Wrap3800, "0", 25, 3},
      {"wraps at 3800, 100 %", Wrap3800, "100", 25, 3},
      {"drops past 2048, quick", Drop2048, "0", 25, 3},
      {"drops past 2048, 100 %", Drop2048, "100", 25, 3},
      {"drops past 2048, 50 %", Drop2048, "50", 0, 0},
      // WRITE(10) waits 2 s, READ(10) 6 s.
      {"write slower than its time-out", SlowWrite, "0", 25, 1},
      // One slow read fails the quiet compare only: the retry's compare passes.
      {"one read slower than its time-out", SlowRead, "100", 0, 0},
      {"every read from the second on slower", SlowReads, "100", 25, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeStep(0x31851109, 4096, [&](emu::DriveConfig& d) {
      switch (c.fault) {
        case Flip: d.faults.flips.push_back({emu::BitFlip::Where::Lba, 4000, 100, 6}); break;
        case Wrap2048: d.faults.realSectors = 2048; break;
        case Wrap3800: d.faults.realSectors = 3800; break;
        case Drop2048: d.faults.realSectors = 2048, d.faults.fakeWraps = false; break;
        case SlowWrite:
        case SlowRead:
        case SlowReads: {
          emu::CommandFault slow;
          slow.kind = emu::CommandFault::Kind::Slow;
          slow.opcode = c.fault == SlowWrite ? 0x2A : 0x28;
          slow.skip = 1;
          slow.count = c.fault == SlowReads ? 0 : 1;
          slow.delayMs = c.fault == SlowWrite ? 2500 : 6500;
          d.faults.commands.push_back(slow);
          break;
        }
        case None: break;
      }
    });
    UseDrive();
    config.RW_TEST_PERCENT = c.percent;
    EXPECT_EQ(RunRwTest(step, 1), c.code);
    EXPECT_EQ(record().nSecondaryCode, c.secondary);
  }
}

}  // namespace
