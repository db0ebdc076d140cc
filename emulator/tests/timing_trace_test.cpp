// The line's shortest time for a pass, worked out by hand on small made-up passes.
#include <thread>

#include <gtest/gtest.h>

#include "emulator/timing_trace.h"

namespace {

using emu::ComputePassBound;
using emu::LineRules;
using emu::PortTimeline;
using emu::Span;
using emu::TimedCommand;
using emu::TimingTrace;

constexpr std::int64_t kMs = 1000;

TimedCommand Cmd(std::int64_t startMs, std::int64_t busMs, std::uint8_t opcode = 0x2A, bool boot = false) {
  return {startMs * kMs, (startMs + busMs) * kMs, busMs * kMs, opcode, boot};
}

// Rules with round figures: settle 2 s, polls of 0.5 s, a letter hold of 1 s.
LineRules Rules() {
  LineRules r;
  r.restartSettleUs = 2000 * kMs;
  r.restartPollUs = 500 * kMs;
  r.letterHoldUs = 1000 * kMs;
  return r;
}

TEST(PassBound, TheBusiestBusBoundsAPassOfPlainTransfers) {
  // Two drives on bus 0 move 30 ms each; one on bus 1 moves 40 ms. No code, no restarts.
  PortTimeline a{"a", 0, 0x3417, false, {Cmd(0, 10), Cmd(10, 20)}, {}, {}, {}};
  PortTimeline b{"b", 0, 0x3417, false, {Cmd(0, 30)}, {}, {}, {}};
  PortTimeline c{"c", 1, 0x3417, false, {Cmd(5, 40)}, {}, {}, {}};
  auto bound = ComputePassBound({a, b, c}, Rules());
  EXPECT_EQ(bound.passUs, 45 * kMs);    // 0 to 5 + 40
  EXPECT_EQ(bound.busUs, 60 * kMs);     // bus 0: 10 + 20 + 30
  EXPECT_EQ(bound.portUs, 40 * kMs);    // drive c
  EXPECT_EQ(bound.restartsUs, 0);
  EXPECT_EQ(bound.barrierUs, 0);        // nobody ran code: no barrier
  EXPECT_EQ(bound.boundUs, 60 * kMs);
  EXPECT_DOUBLE_EQ(bound.Ratio(), 0.75);
}

TEST(PassBound, RestartsOneAtATimeAndTheBarrierAddUp) {
  // Each storage drive: TEST UNIT READY, the letter watch (idle 1099 ms), a download, a code run of
  // 300 ms with a poll in it, the restart command, 1500 ms off the bus (section: 2000 settle + one
  // 500 ms poll = 2500), a poll that fails while away, then 10 ms of writes.
  auto drive = [](const char* id, std::int64_t t0, std::uint16_t platform) {
    PortTimeline p{id, 0, platform, true, {}, {}, {}, {}};
    p.commands = {Cmd(t0, 1, 0x00), Cmd(t0 + 1100, 2, 0xDE), Cmd(t0 + 1200, 1, 0x25), Cmd(t0 + 1500, 3, 0xC7),
                  Cmd(t0 + 1600, 0, 0x25), Cmd(t0 + 4100, 4, 0x2A), Cmd(t0 + 4104, 6, 0x2A, true)};
    p.jobs = {{(t0 + 1110) * kMs, (t0 + 1410) * kMs}};
    p.restarts = {{(t0 + 1503) * kMs, (t0 + 3003) * kMs}};
    return p;
  };
  PortTimeline a = drive("a", 0, 0x3417), b = drive("b", 0, 0x3417);
  auto bound = ComputePassBound({a, b}, Rules());
  // Before the restart: 1 + 2 + 3 ms of commands (the poll ran during the code), 300 ms of code and
  // the 1000 ms letter hold = 1306 ms. Restart sections 2 x 2500; after the last restart 10 ms.
  EXPECT_EQ(bound.portUs, (1306 + 2500 + 10) * kMs);
  EXPECT_EQ(bound.restartsUs, (1306 + 5000 + 10) * kMs);
  // The barrier: slowest port to it max(1306 + 2500, 1306 + 5000), slowest after it 10.
  EXPECT_EQ(bound.barrierUs, (6306 + 10) * kMs);
  EXPECT_EQ(bound.mediaTestUs, 0);  // platform 0x3417 tests at once
  EXPECT_EQ(bound.boundUs, 6316 * kMs);
  EXPECT_EQ(bound.busUs, 2 * (1 + 2 + 1 + 3 + 0 + 4 + 6) * kMs);  // the poll during the code held the bus too

  // The same drives on platform 0x3185 take turns for the media test: the 4 ms write before the
  // boot sector, twice, then the shortest rest after a test (6 ms).
  a.platform = b.platform = 0x3185;
  bound = ComputePassBound({a, b}, Rules());
  EXPECT_EQ(bound.mediaTestUs, (6306 + 4 + 4 + 6) * kMs);
  EXPECT_EQ(bound.boundUs, 6320 * kMs);

  // Without the idle stretch the letter watch lay before the pass and is not counted.
  a.commands[0].startUs = a.commands[0].endUs = 1000 * kMs;
  EXPECT_EQ(ComputePassBound({a}, Rules()).portUs, (306 + 2500 + 10) * kMs);
}

Span Ms(std::int64_t fromMs, std::int64_t toMs) { return {fromMs * kMs, toMs * kMs}; }

TEST(PassBound, TheHostsPausesCountBeyondTheCodeRunsTheyOverlap) {
  // A download, code for 300 ms while the host waits 1000 ms before it polls, the poll, a 1000 ms
  // pause, then 5 ms of writes. The pause over the code adds the 700 ms the code did not cover.
  PortTimeline a{"a", 0, 0x3417, false, {Cmd(0, 1, 0xDE), Cmd(1010, 1, 0x25), Cmd(2020, 5)}, {Ms(10, 310)}, {},
                 {Ms(10, 1010), Ms(1020, 2020)}};
  auto bound = ComputePassBound({a}, Rules());
  EXPECT_EQ(bound.passUs, 2025 * kMs);
  EXPECT_EQ(bound.portUs, (1 + 300 + 700 + 1 + 1000 + 5) * kMs);
  // The barrier at the end of the code: 1 + 300 + 700 before it, 1 + 1000 + 5 after it.
  EXPECT_EQ(bound.barrierUs, 2007 * kMs);
  EXPECT_EQ(bound.boundUs, 2007 * kMs);
}

TEST(PassBound, PausesWhileWaitingAtTheBarrierBelongToTheBarrier) {
  // Drive a finishes its code at 101 ms and polls the barrier until b finishes at 601 ms; then each
  // pauses 1000 ms and writes.
  PortTimeline a{"a", 0, 0x3417, false, {Cmd(0, 1, 0xDE), Cmd(701, 2, 0x25), Cmd(1703, 3)}, {Ms(1, 101)}, {},
                 {Ms(101, 301), Ms(301, 501), Ms(501, 701), Ms(703, 1703)}};
  PortTimeline b{"b", 0, 0x3417, false, {Cmd(0, 1, 0xDE), Cmd(601, 2, 0x25), Cmd(1603, 3)}, {Ms(1, 601)}, {},
                 {Ms(603, 1603)}};
  auto bound = ComputePassBound({a, b}, Rules());
  EXPECT_EQ(bound.portUs, (1 + 600 + 2 + 1000 + 3) * kMs);  // drive b
  EXPECT_EQ(bound.barrierUs, (601 + 2 + 1000 + 3) * kMs);  // a's polls before 601 ms are not a's own
  EXPECT_EQ(bound.boundUs, 1606 * kMs);
}

TEST(TimingTrace, AHostThreadsSleepCountsForTheDriveItLastServed) {
  TimingTrace trace;
  for (const char* id : {"d1", "d2"}) trace.Describe({id, 0, 0x3185, true, {}, {}, {}, {}});
  trace.HostSlept(0, 5 * kMs);  // off: nothing is recorded
  trace.SetEnabled(true);
  trace.HostSlept(5 * kMs, 6 * kMs);  // this thread has served no drive yet
  trace.Command("d1", Cmd(10, 1));
  trace.HostSlept(11 * kMs, 20 * kMs);
  std::thread other([&] { trace.HostSlept(12 * kMs, 30 * kMs); });  // serves no drive
  other.join();
  trace.Command("d2", Cmd(20, 1));
  trace.HostSlept(21 * kMs, 40 * kMs);
  auto lines = trace.Timelines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].id, "d1");
  ASSERT_EQ(lines[0].pauses.size(), 1u);
  EXPECT_EQ(lines[0].pauses[0].fromUs, 11 * kMs);
  EXPECT_EQ(lines[0].pauses[0].toUs, 20 * kMs);
  ASSERT_EQ(lines[1].pauses.size(), 1u);
  EXPECT_EQ(lines[1].pauses[0].fromUs, 21 * kMs);
  // A new pass starts with no thread serving a drive.
  trace.Clear();
  trace.HostSlept(50 * kMs, 60 * kMs);
  trace.Command("d1", Cmd(60, 1));
  EXPECT_TRUE(trace.Timelines()[0].pauses.empty());
}

TEST(PassBound, ASingleChipPortChainIsItsBusTimeFlashTimeAndItsWorkersOwnWaits) {
  // Drive a: a command of 1 ms on the bus and 1 ms of flash work, the restart command (1 ms), away
  // 500 ms while its worker sleeps 1000 ms, 4 ms of commands, the last-sector write (1 ms), a
  // 1000 ms sleep, 3 ms of commands. The sleep over the restart adds the 500 ms the drive was
  // back; no settle or poll is added.
  PortTimeline a{"a", 0, 0x0502, true, {{0, 2 * kMs, 1 * kMs, 0x2A, false, 1 * kMs}, Cmd(2, 1, 0xC7), Cmd(1003, 4), Cmd(1007, 1), Cmd(1008 + 1000, 3)},
                 {}, {Ms(3, 503)}, {Ms(3, 1003), Ms(1008, 2008)}};
  a.ownPauses = a.pauses;
  // Drive b on the same bus and media-test platform, restarted too: a thread that last served it
  // slept 3000 ms waiting for the others, which is not b's own wait.
  PortTimeline b{"b", 0, 0x3185, true, {Cmd(0, 1), Cmd(1, 1, 0xC7), Cmd(300, 1, 0x28)}, {}, {Ms(2, 298)},
                 {Ms(5, 3005)}};
  const auto bound = ComputePassBound({a, b}, emu::SingleChipLineRules());
  EXPECT_EQ(bound.passUs, 2011 * kMs);  // first command sent to last answered
  EXPECT_EQ(bound.busUs, (10 + 3) * kMs) << "the flash works off the bus";
  EXPECT_EQ(bound.portUs, (1 + 1 + 1 + 500 + 500 + 4 + 1 + 1000 + 3) * kMs);
  EXPECT_EQ(bound.restartsUs, 0) << "no restart lock";
  EXPECT_EQ(bound.barrierUs, 0) << "no run barrier";
  EXPECT_EQ(bound.mediaTestUs, 0) << "no turns for the media test";
  EXPECT_EQ(bound.boundUs, 2011 * kMs);
}

TEST(PassBound, Edition13TakesTheMediaTestsInTurnsWithoutABarrierAfterTheRecognitionWait) {
  // Two platform 0x3185 drives: a scan command at 0, a download at 5000 ms starting code (a: 300 ms,
  // b: 1000 ms), two 1000 ms media-test transfers, then the boot sector (10 ms) and 5 ms more. b's
  // test waits for a's; that wait is a sleep of its thread, not its own.
  auto drive = [](const char* id, std::int64_t job, std::int64_t test) {
    PortTimeline p{id, 0, 0x3185, false, {}, {}, {}, {}};
    p.commands = {Cmd(0, 1, 0x00), Cmd(5000, 1, 0xDE), Cmd(test, 1000), Cmd(test + 1000, 1000, 0x28),
                  Cmd(test + 2000, 10, 0x2A, true), Cmd(test + 2010, 5)};
    p.jobs = {{5001 * kMs, (5001 + job) * kMs}};
    return p;
  };
  PortTimeline a = drive("a", 300, 5400), b = drive("b", 1000, 7500);
  b.pauses = {{7000 * kMs, 7500 * kMs}};
  const LineRules rules = emu::Edition13LineRules(4);
  EXPECT_EQ(rules.runStartUs, 4500 * kMs) << "four one-second ticks and the 500 ms settle";
  const auto bound = ComputePassBound({a, b}, rules);
  EXPECT_EQ(bound.passUs, 9515 * kMs);
  EXPECT_EQ(bound.busUs, 2 * (1 + 1 + 2000 + 15) * kMs);
  EXPECT_EQ(bound.portUs, (4500 + 2 + 1000 + 2000 + 15) * kMs) << "b, without the wait for its turn";
  EXPECT_EQ(bound.barrierUs, 0) << "no run barrier";
  // a reaches its test first (4500 + 2 + 300), both tests in turn, then the shortest rest (15).
  EXPECT_EQ(bound.mediaTestUs, (4802 + 4000 + 15) * kMs);
  EXPECT_EQ(bound.boundUs, 8817 * kMs);
}

TEST(TimingTrace, AWaitCountsAsTheDrivesOwnOnlyBetweenTwoOfItsCommandsOnOneThread) {
  TimingTrace trace;
  for (const char* id : {"d1", "d2"}) trace.Describe({id, 0, 0x0502, true, {}, {}, {}, {}});
  trace.SetEnabled(true);
  std::thread worker([&] {
    // 1 ms on the bus, then 2 ms of flash work the drive spends on this thread before it returns.
    trace.Command("d1", {0, 3 * kMs, 1 * kMs, 0x2A, false, 2 * kMs});
    trace.HostSlept(1 * kMs, 3 * kMs);
    trace.HostSlept(3 * kMs, 1001 * kMs);
    trace.HostSlept(1001 * kMs, 1002 * kMs);
    trace.Command("d1", Cmd(1002, 1));
  });
  worker.join();
  // This thread served d2, slept, then served d1: the wait belongs to neither.
  trace.Command("d2", Cmd(0, 1));
  trace.HostSlept(1 * kMs, 1001 * kMs);
  trace.Command("d1", Cmd(1003, 1));
  // A wait after the thread's last command is no drive's own either.
  trace.HostSlept(1004 * kMs, 2004 * kMs);
  const auto lines = trace.Timelines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].ownPauses.size(), 2u);
  EXPECT_EQ(lines[0].ownPauses[0].fromUs, 3 * kMs) << "not the drive's own flash time";
  EXPECT_EQ(lines[0].ownPauses[1].toUs, 1002 * kMs);
  EXPECT_EQ(lines[0].pauses.size(), 4u) << "every pause is still listed for 2.0's rules";
  EXPECT_TRUE(lines[1].ownPauses.empty());
  EXPECT_EQ(lines[1].pauses.size(), 1u);
}

TEST(TimingTrace, APassBeginsWhereTheDriveWasFirstPluggedInAgain) {
  TimingTrace trace;
  for (const char* id : {"powered", "stayed"}) trace.Describe({id, 0, 0x3185, true, {}, {}, {}, {}});
  trace.SetEnabled(true);
  // A start-up scan's command and a code run before the port is switched off and on again.
  trace.Command("powered", Cmd(0, 1, 0xCA));
  trace.JobStarted("powered", 2 * kMs, 5 * kMs);
  trace.Command("powered", Cmd(1, 1, 0xDE));
  trace.Plugged("powered", 100 * kMs);
  trace.Command("powered", Cmd(150, 1, 0xCA));
  trace.JobStarted("powered", 201 * kMs, 400 * kMs);
  trace.Command("powered", Cmd(200, 1, 0xDE));
  trace.LeftBus("powered", 500 * kMs, 900 * kMs);
  // A later plug-in (a drive pulled in the pass) does not move the start.
  trace.Plugged("powered", 1000 * kMs);
  trace.Command("powered", Cmd(1100, 1, 0x2A));
  trace.Command("stayed", Cmd(0, 1, 0xCA));
  trace.Command("stayed", Cmd(300, 1, 0x2A));
  const auto lines = emu::SinceFirstPlug(trace.Timelines());
  ASSERT_EQ(lines.size(), 2u);
  const PortTimeline& p = lines[0];
  EXPECT_EQ(p.id, "powered");
  ASSERT_EQ(p.commands.size(), 3u);
  EXPECT_EQ(p.commands[0].startUs, 150 * kMs);
  ASSERT_EQ(p.jobs.size(), 1u);
  EXPECT_EQ(p.jobs[0].fromUs, 201 * kMs);
  ASSERT_EQ(p.jobStarts.size(), 1u);
  EXPECT_EQ(p.commands[p.jobStarts[0]].startUs, 200 * kMs) << "the job keeps the command that started it";
  ASSERT_EQ(p.restarts.size(), 1u);
  EXPECT_EQ(lines[1].commands.size(), 2u) << "a drive never plugged in keeps its whole timeline";
  const auto bound = ComputePassBound(lines, emu::Edition13LineRules(0));
  EXPECT_EQ(bound.passUs, (1101 - 0) * kMs) << "the drive that stayed still has its first command at 0";
  const auto alone = ComputePassBound(emu::SinceFirstPlug({trace.Timelines()[0]}), emu::Edition13LineRules(0));
  EXPECT_EQ(alone.passUs, (1101 - 150) * kMs);
  trace.Clear();
  trace.Command("powered", Cmd(2000, 1, 0x2A));
  ASSERT_EQ(trace.Timelines().size(), 1u);
  EXPECT_TRUE(trace.Timelines()[0].plugs.empty()) << "a cleared record starts without plug-ins";
}

TEST(PassBound, AnEmptyPassHasNoBound) {
  auto bound = ComputePassBound({}, Rules());
  EXPECT_EQ(bound.passUs, 0);
  EXPECT_EQ(bound.boundUs, 0);
  EXPECT_EQ(bound.Ratio(), 0.0);
}

}  // namespace
