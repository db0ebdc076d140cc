// The bus bound of a one-thread host job, worked out by hand on small made-up runs.
#include <gtest/gtest.h>

#include "emulator/bus_bound.h"

namespace {

using emu::ComputeBusBound;
using emu::PortTimeline;
using emu::TimedCommand;

constexpr std::int64_t kMs = 1000;

TimedCommand Cmd(std::int64_t startMs, std::int64_t endMs, std::int64_t busMs) {
  return {startMs * kMs, endMs * kMs, busMs * kMs, 0x2A, false};
}
PortTimeline Port(const char* id, int bus, std::vector<TimedCommand> commands) {
  return {id, bus, 0x3417, true, std::move(commands), {}, {}, {}};
}

TEST(BusBound, TheBusiestBusBoundsTheRunFromFirstSentToLastAnswered) {
  struct Case {
    const char* name;
    std::vector<PortTimeline> drives;
    std::int64_t runMs, busMs;
    int commands;
    double ratio;
  };
  const Case cases[] = {
      {"nothing sent", {}, 0, 0, 0, 0.0},
      {"a drive that was not sent anything", {Port("a", 0, {})}, 0, 0, 0, 0.0},
      // The host lost 5 ms between two transfers of 10 and 5 ms.
      {"one drive with a gap", {Port("a", 0, {Cmd(100, 110, 10), Cmd(115, 120, 5)})}, 20, 15, 2, 20.0 / 15},
      // Answered ahead: the second command was sent while the bus still moved the first one's data.
      {"answered ahead of the bus", {Port("a", 0, {Cmd(0, 8, 8), Cmd(1, 16, 8)})}, 16, 16, 2, 1.0},
      // Two drives on one bus share it; on two buses the busier one counts.
      {"two drives on one bus",
       {Port("a", 0, {Cmd(0, 4, 4)}), Port("b", 0, {Cmd(4, 10, 6)})}, 10, 10, 2, 1.0},
      {"two buses",
       {Port("a", 0, {Cmd(0, 4, 4), Cmd(10, 13, 3)}), Port("b", 1, {Cmd(4, 10, 6)})}, 13, 7, 3, 13.0 / 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const emu::BusBound b = ComputeBusBound(c.drives);
    EXPECT_EQ(b.RunUs(), c.runMs * kMs);
    EXPECT_EQ(b.busUs, c.busMs * kMs);
    EXPECT_EQ(b.commands, c.commands);
    EXPECT_DOUBLE_EQ(b.Ratio(), c.ratio);
  }
}

}  // namespace
