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
  // Each storage drive: TEST UNIT READY, the letter watch (idle 1099 ms), a download, a code run of
  // 300 ms with a poll in it, the restart command, 1500 ms off the bus (section: 2000 settle + one
  // 500 ms poll = 2500), a poll that fails while away, then 10 ms of writes.
  auto drive = [](const char* id, std::int64_t t0, std::uint16_t platform) {
    PortTimeline p{id, 0, platform, true, {}, {}, {}};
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

TEST(PassBound, AnEmptyPassHasNoBound) {
  auto bound = ComputePassBound({}, Rules());
  EXPECT_EQ(bound.passUs, 0);
  EXPECT_EQ(bound.boundUs, 0);
  EXPECT_EQ(bound.Ratio(), 0.0);
}

}  // namespace
