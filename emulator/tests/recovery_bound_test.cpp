// The shortest time of a one-button recovery, worked out by hand on small made-up runs, and the
// record telling which command started each code run.
#include <gtest/gtest.h>

#include "emulator/recovery_bound.h"

namespace {

using emu::ComputeRecoveryBound;
using emu::PortTimeline;
using emu::RecoveryRules;
using emu::Span;
using emu::TimedCommand;
using emu::TimingTrace;

constexpr std::int64_t kMs = 1000;

TimedCommand Cmd(std::int64_t startMs, std::int64_t busMs, std::uint8_t opcode) {
  return {startMs * kMs, (startMs + busMs) * kMs, busMs * kMs, opcode, false};
}
Span Ms(std::int64_t fromMs, std::int64_t toMs) { return {fromMs * kMs, toMs * kMs}; }

TEST(RecoveryBound, CodeRunsCountUpToThePollThatSeesTheirEnd) {
  struct Case {
    const char* name;
    std::uint8_t starter;
    std::int64_t jobMs;
    std::int64_t expectedMs;
  };
  // The erase is first polled 2 s after its start, then every 2 s; a format stage every 1 s; code
  // started otherwise counts its own length.
  const Case cases[] = {
      {"short erase", 0xC6, 300, 2000},        {"erase ending on a poll", 0xC6, 4000, 4000},
      {"erase just past a poll", 0xC6, 4001, 6000}, {"short stage", 0xC2, 300, 1000},
      {"stage of 2.5 s", 0xC2, 2500, 3000},    {"code started by a download", 0xDE, 300, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortTimeline d{"d", 0, 0x3185, true, {Cmd(0, 1, 0xDF), Cmd(1, 2, c.starter), Cmd(c.expectedMs + 1, 3, 0x25)},
                   {Ms(1, 1 + c.jobMs)}, {}, {}};
    d.jobStarts = {1};
    const auto b = ComputeRecoveryBound({d});
    EXPECT_EQ(b.jobs, 1);
    EXPECT_EQ(b.jobsUs, c.expectedMs * kMs);
    // The starter and the poll after the code hold the bus; the starter's 2 ms lie inside the wait.
    EXPECT_EQ(b.busUs, (1 + 3) * kMs);
    EXPECT_EQ(b.boundUs, (c.expectedMs + 4) * kMs);
    EXPECT_EQ(b.runUs, (c.expectedMs + 4) * kMs);
    EXPECT_DOUBLE_EQ(b.Ratio(), 1.0);
  }
}

TEST(RecoveryBound, ARestartWaitsTheSettleTimeThenWholeLooksAndOneMore) {
  struct Case {
    std::int64_t offMs;
    std::int64_t expectedMs;
  };
  // Back within the 5 s settle: found at the first look, 1 s pause. Back after 7.2 s: looks at 5,
  // 6, 7 and 8 s, found at 8 s, then the pause.
  const Case cases[] = {{3000, 6000}, {5000, 6000}, {7200, 9000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offMs);
    PortTimeline d{"d", 0, 0x3185, true, {Cmd(0, 1, 0xC7), Cmd(c.expectedMs + 1, 1, 0xCA), Cmd(c.expectedMs + 2, 1, 0x00)},
                   {}, {Ms(1, 1 + c.offMs)}, {}};
    const auto b = ComputeRecoveryBound({d});
    EXPECT_EQ(b.restarts, 1);
    EXPECT_EQ(b.restartsUs, c.expectedMs * kMs);
    EXPECT_EQ(b.readyChecks, 1);
    EXPECT_EQ(b.readyUs, 500 * kMs);
    EXPECT_EQ(b.busUs, 3 * kMs);
    EXPECT_EQ(b.boundUs, (c.expectedMs + 500 + 3) * kMs);
  }
}

TEST(RecoveryBound, EveryDriveTheHostAskedIsPartOfTheRun) {
  // The host asks a CD-ROM drive for its chip id during the restart wait (its bus time lies inside
  // the wait), and once before.
  PortTimeline d{"d", 0, 0x3185, true, {Cmd(10, 2, 0xC7), Cmd(6011, 1, 0xCA)}, {}, {Ms(11, 3011)}, {}};
  PortTimeline cd{"cd", 0, 0x3185, true, {Cmd(0, 10, 0xCA), Cmd(5011, 4, 0xCA)}, {}, {}, {}};
  const auto b = ComputeRecoveryBound({d, cd});
  EXPECT_EQ(b.runUs, 6012 * kMs);
  EXPECT_EQ(b.busUs, (2 + 1 + 10) * kMs);
  EXPECT_EQ(b.boundUs, (6000 + 13) * kMs);
}

TEST(RecoveryBound, RulesAreTheCallersAndAnEmptyRunHasNoBound) {
  RecoveryRules rules;
  rules.erasePollUs = 500 * kMs;
  PortTimeline d{"d", 0, 0x3185, true, {Cmd(0, 1, 0xC6), Cmd(800, 1, 0x25)}, {Ms(0, 700)}, {}, {}};
  d.jobStarts = {0};
  EXPECT_EQ(ComputeRecoveryBound({d}, rules).jobsUs, 1000 * kMs);
  const auto empty = ComputeRecoveryBound({});
  EXPECT_EQ(empty.boundUs, 0);
  EXPECT_EQ(empty.Ratio(), 0.0);
}

TEST(TimingTrace, ACodeRunKnowsTheCommandThatStartedIt) {
  TimingTrace trace;
  trace.Describe({"d", 0, 0x3185, true, {}, {}, {}, {}});
  trace.SetEnabled(true);
  trace.Command("d", Cmd(0, 1, 0xDF));
  trace.JobStarted("d", 1 * kMs, 301 * kMs);  // while C6 runs, before the drive records it
  trace.Command("d", Cmd(1, 1, 0xC6));
  trace.Command("d", Cmd(2001, 1, 0x25));
  auto lines = trace.Timelines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].jobStarts.size(), 1u);
  EXPECT_EQ(lines[0].commands[lines[0].jobStarts[0]].opcode, 0xC6);
  trace.Clear();
  trace.Command("d", Cmd(3000, 1, 0x25));
  EXPECT_TRUE(trace.Timelines()[0].jobStarts.empty());
}

}  // namespace
