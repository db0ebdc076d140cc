// The line's shortest time for a pass, worked out by hand on small made-up passes.
#include <gtest/gtest.h>

#include "emulator/timing_trace.h"

namespace {

using emu::ComputePassBound;
using emu::LineRules;
using emu::PortTimeline;
using emu::TimedCommand;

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
  PortTimeline a{"a", 0, 0x3417, false, {Cmd(0, 10), Cmd(10, 20)}, {}, {}};
  PortTimeline b{"b", 0, 0x3417, false, {Cmd(0, 30)}, {}, {}};
  PortTimeline c{"c", 1, 0x3417, false, {Cmd(5, 40)}, {}, {}};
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
  // Each storage drive: a command, a code run of 300 ms, a command, a restart off the bus for
  // 1500 ms (section: 2000 settle + one 500 ms poll = 2500), then 10 ms of transfers after it.
  // Commands sent during the code run or the restart are not counted.
  auto drive = [](const char* id, std::int64_t t0, std::uint16_t platform) {
    PortTimeline p{id, 0, platform, true, {}, {}, {}};
    p.commands = {Cmd(t0, 2, 0xDE), Cmd(t0 + 100, 1, 0x25), Cmd(t0 + 400, 3, 0xC7)};
    p.jobs = {{(t0 + 10) * kMs, (t0 + 310) * kMs}};
    p.restarts = {{(t0 + 403) * kMs, (t0 + 1903) * kMs}};
    p.commands.push_back(Cmd(t0 + 500, 0, 0x25));  // fails while away: no bus time
    p.commands.push_back(Cmd(t0 + 3000, 4, 0x2A));
    p.commands.push_back(Cmd(t0 + 3004, 6, 0x2A, true));
    return p;
  };
  PortTimeline a = drive("a", 0, 0x3417), b = drive("b", 0, 0x3417);
  auto bound = ComputePassBound({a, b}, Rules());
  // Before the restart: 2 + 3 ms of commands, 300 ms of code, the 1000 ms letter hold = 1305 ms.
  // Restart sections 2 x 2500; after the last restart 10 ms.
  EXPECT_EQ(bound.portUs, (1305 + 2500 + 10) * kMs);
  EXPECT_EQ(bound.restartsUs, (1305 + 5000 + 10) * kMs);
  // The barrier: slowest port to it max(1305 + 2500, 1305 + 5000), slowest after it 10.
  EXPECT_EQ(bound.barrierUs, (6305 + 10) * kMs);
  EXPECT_EQ(bound.mediaTestUs, 0);  // platform 0x3417 tests at once
  EXPECT_EQ(bound.boundUs, 6315 * kMs);
  EXPECT_EQ(bound.busUs, 2 * (2 + 1 + 3 + 4 + 6) * kMs);  // the polls during the code run held the bus too

  // The same drives on platform 0x3185 take turns for the media test: the 4 ms write before the
  // boot sector, twice, then the shortest rest after a test (6 ms).
  a.platform = b.platform = 0x3185;
  bound = ComputePassBound({a, b}, Rules());
  EXPECT_EQ(bound.mediaTestUs, (6305 + 4 + 4 + 6) * kMs);
  EXPECT_EQ(bound.boundUs, 6319 * kMs);
}

TEST(PassBound, AnEmptyPassHasNoBound) {
  auto bound = ComputePassBound({}, Rules());
  EXPECT_EQ(bound.passUs, 0);
  EXPECT_EQ(bound.boundUs, 0);
  EXPECT_EQ(bound.Ratio(), 0.0);
}

}  // namespace
