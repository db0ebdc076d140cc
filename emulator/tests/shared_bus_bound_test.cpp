// The drives of one bus queueing for it: the bound it gives, worked out by hand on small passes, and
// checked against passes scheduled on one serial bus in several orders.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/timing_trace.h"

namespace {

using emu::ComputePassBound;
using emu::LineRules;
using emu::PortTimeline;
using emu::Span;
using emu::TimedCommand;

constexpr std::int64_t kMs = 1000;

TimedCommand Cmd(std::int64_t sentMs, std::int64_t endMs, std::int64_t busMs) {
  return {sentMs * kMs, endMs * kMs, busMs * kMs, 0x2A, false};
}
Span Ms(std::int64_t fromMs, std::int64_t toMs) { return {fromMs * kMs, toMs * kMs}; }

PortTimeline Port(const char* id, bool storage, std::vector<TimedCommand> commands, std::vector<Span> jobs,
                  std::vector<Span> pauses) {
  PortTimeline p{id, 0, 0x3417, storage, std::move(commands), std::move(jobs), {}, pauses};
  p.ownPauses = std::move(pauses);
  return p;
}

// Edition 1.3's rules without the media-test turns, a letter hold of 1000 ms and the given wait
// before the run.
LineRules Rules(std::int64_t runStartMs = 0) {
  LineRules r = emu::Edition13LineRules(0);
  r.serialMediaTest = false;
  r.letterHoldUs = 1000 * kMs;
  r.runStartUs = runStartMs * kMs;
  return r;
}

TEST(SharedBusBound, DrivesQueueingForOneBusBetweenTheirOwnWaits) {
  struct Case {
    const char* name;
    std::vector<PortTimeline> ports;
    LineRules rules;
    std::int64_t passMs, portMs, sharedMs;
  };
  // Two drives that stand idle 1000 ms after their first command (see the cases below).
  auto holding = [](bool storage) {
    return std::vector<PortTimeline>{
        Port("a", storage, {Cmd(0, 1, 1), Cmd(1002, 1102, 100), Cmd(1402, 1403, 1), Cmd(1502, 1503, 1)},
             {Ms(1402, 1502)}, {Ms(1102, 1402)}),
        Port("b", storage, {Cmd(0, 2, 1), Cmd(1002, 1202, 100), Cmd(1502, 1503, 1), Cmd(1602, 1603, 1)},
             {Ms(1502, 1602)}, {Ms(1202, 1502)})};
  };
  const Case cases[] = {
      // Three drives each: X (10 ms on the bus), a 100 ms pause, Y (40 ms), a 200 ms pause, Z (5 ms).
      // On the bus in turn: the Xs end at 10, 20, 30; the pauses at 110, 120, 130; the Ys queue and
      // end at 150, 190, 230; the last pause ends at 430 and its Z at 435. The port chain is
      // 10 + 100 + 40 + 200 + 5 = 355. Shared: every drive has 110 behind it before its Y, the three
      // Ys take 120 of bus, and the last Y's drive still owes 200 + 5: 110 + 120 + 205 = 435.
      {"queue after a pause",
       {Port("a", false, {Cmd(0, 10, 10), Cmd(110, 150, 40), Cmd(350, 355, 5)}, {}, {Ms(10, 110), Ms(150, 350)}),
        Port("b", false, {Cmd(0, 20, 10), Cmd(120, 190, 40), Cmd(390, 395, 5)}, {}, {Ms(20, 120), Ms(190, 390)}),
        Port("c", false, {Cmd(0, 30, 10), Cmd(130, 230, 40), Cmd(430, 435, 5)}, {}, {Ms(30, 130), Ms(230, 430)})},
       Rules(), 435, 355, 435},
      // Two drives each: a download (10 ms) that starts 300 ms of code, two polls (5 ms) during the
      // code, R (20 ms) when it ends, a 50 ms pause, F (10 ms). a: download 0-10, code 10-310, R
      // 310-330, pause to 380, F 380-390. b: download queued to 20, code 20-320, R sent at 320 but
      // queued behind a's to 330-350, pause to 400, F 400-410. Chain 10 + 300 + 20 + 50 + 10 = 390.
      // Shared: 310 before each R (a cut inside the code would count a poll's bus time on top of
      // the whole code), both Rs 40, then 50 + 10: 410.
      {"polls inside a code run",
       {Port("a", false, {Cmd(0, 10, 10), Cmd(110, 115, 5), Cmd(210, 215, 5), Cmd(310, 330, 20), Cmd(380, 390, 10)},
             {Ms(10, 310)}, {Ms(330, 380)}),
        Port("b", false, {Cmd(0, 20, 10), Cmd(120, 125, 5), Cmd(220, 225, 5), Cmd(320, 350, 20), Cmd(400, 410, 10)},
             {Ms(20, 320)}, {Ms(350, 400)})},
       Rules(), 410, 390, 410},
      // Two storage drives: I (1 ms), the 1000 ms letter hold, G (100 ms) sent by both at 1002 and
      // taken in turn (1002-1102, 1102-1202), a 300 ms pause, T starting 100 ms of code, a poll P
      // (1 ms) when it ends. b: pause 1202-1502, code 1502-1602, P 1602-1603. Chain 1 + 1000 + 100
      // + 300 + 100 + 1 = 1502. Shared: 1 + 1000 behind each G, both Gs 200, then 300 + 100 + 1:
      // 1602 (the pass is 1603: b's I waited 1 ms for a's).
      {"letter hold of storage drives", holding(true), Rules(), 1603, 1502, 1602},
      // The same through the maker's driver: the idle stretch is no hold, so nothing is known to lie
      // before the Gs. Best: both drives' I and G (2 x 101) before the shortest rest from a pause on
      // (300 + 100 + 1), 603; the chain is 1 + 100 + 300 + 100 + 1 = 502.
      {"no hold without the storage driver", holding(false), Rules(), 1603, 502, 603},
      // A 100 ms wait before the run, during which both drives already move 50 ms each (a 0-50, b
      // 50-100); each then sends 30 ms at 100 (a 100-130, b 130-160). The bus work may lie inside
      // the wait, so the shared bound is the bus alone, 160, not 100 + 160. (The port chain adds the
      // wait to the bus work before it, 180, and is not checked here.)
      {"bus work inside the wait before the run",
       {Port("a", false, {Cmd(0, 50, 50), Cmd(100, 130, 30)}, {}, {}),
        Port("b", false, {Cmd(0, 100, 50), Cmd(100, 160, 30)}, {}, {})},
       Rules(100), 160, -1, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bound = ComputePassBound(c.ports, c.rules);
    EXPECT_EQ(bound.passUs, c.passMs * kMs);
    if (c.portMs >= 0) {
      EXPECT_EQ(bound.portUs, c.portMs * kMs);
    }
    EXPECT_EQ(bound.sharedBusUs, c.sharedMs * kMs);
    EXPECT_LE(bound.sharedBusUs, bound.passUs);
  }
  // Drives on different buses do not queue for one another: the first case with c on a bus of its
  // own gives a and b alone, 110 + 80 + 205 = 395.
  std::vector<PortTimeline> split = cases[0].ports;
  split[2].bus = 1;
  EXPECT_EQ(ComputePassBound(split, Rules()).sharedBusUs, 395 * kMs);
}

// ---- passes scheduled on one serial bus ----

// One step of a drive's made-up work, as its host thread does it.
struct Step {
  enum Kind { Command, Pause, Hold, Code } kind;
  std::int64_t us = 0;       // a command's bus time, a pause's or hold's length, how long code runs
  std::int64_t loadBus = 0;  // code: the download's bus time
  std::int64_t pollUs = 0;   // code: the host pauses this long before each poll
  std::int64_t pollBus = 0;  // code: each poll's bus time
};

struct Drive {
  std::vector<Step> steps;
  bool storage = false;
};

enum class Order { RoundRobin, RandomPriority, FirstPortFirst };

// Runs the drives on one bus that carries one command at a time, the waiting command chosen by
// `order` whenever the bus falls free, and records the pass as the emulator's trace would.
std::vector<PortTimeline> Schedule(const std::vector<Drive>& drives, Order order, std::mt19937& random) {
  struct State {
    std::size_t step = 0;
    std::int64_t readyUs = 0;  // when the thread can send its next command
    bool polling = false;
    std::int64_t codeEndUs = 0;
    bool done = false;
  };
  std::vector<State> st(drives.size());
  std::vector<PortTimeline> out;
  for (std::size_t i = 0; i < drives.size(); ++i) {
    out.push_back({"d" + std::to_string(i), 0, 0x3417, drives[i].storage, {}, {}, {}, {}});
  }
  auto pause = [&](std::size_t i, std::int64_t us) {
    const Span s{st[i].readyUs, st[i].readyUs + us};
    out[i].pauses.push_back(s);
    out[i].ownPauses.push_back(s);
    st[i].readyUs += us;
  };
  // Moves each drive up to its next command (or its end); returns the command's bus time.
  auto next = [&](std::size_t i) -> std::int64_t {
    State& s = st[i];
    while (!s.done) {
      if (s.polling) {
        pause(i, drives[i].steps[s.step].pollUs);
        return drives[i].steps[s.step].pollBus;
      }
      if (s.step == drives[i].steps.size()) {
        s.done = true;
        break;
      }
      const Step& step = drives[i].steps[s.step];
      switch (step.kind) {
        case Step::Command:
          return step.us;
        case Step::Code:
          return step.loadBus;
        case Step::Pause:
          pause(i, step.us);
          break;
        case Step::Hold:
          s.readyUs += step.us;
          break;
      }
      ++s.step;
    }
    return 0;
  };
  std::vector<std::int64_t> want(drives.size());
  for (std::size_t i = 0; i < drives.size(); ++i) want[i] = next(i);
  std::int64_t busFree = 0;
  std::size_t turn = 0;
  std::vector<int> priority(drives.size());
  for (std::size_t i = 0; i < priority.size(); ++i) priority[i] = static_cast<int>(i);
  std::shuffle(priority.begin(), priority.end(), random);
  for (;;) {
    std::int64_t earliest = INT64_MAX;
    for (std::size_t i = 0; i < drives.size(); ++i)
      if (!st[i].done) earliest = std::min(earliest, st[i].readyUs);
    if (earliest == INT64_MAX) break;
    const std::int64_t at = std::max(busFree, earliest);
    std::vector<std::size_t> waiting;
    for (std::size_t i = 0; i < drives.size(); ++i)
      if (!st[i].done && st[i].readyUs <= at) waiting.push_back(i);
    std::size_t pick = waiting.front();
    if (order == Order::RoundRobin) {
      pick = *std::min_element(waiting.begin(), waiting.end(), [&](std::size_t a, std::size_t b) {
        return (a + drives.size() - turn) % drives.size() < (b + drives.size() - turn) % drives.size();
      });
      turn = (pick + 1) % drives.size();
    } else if (order == Order::RandomPriority) {
      pick = *std::min_element(waiting.begin(), waiting.end(),
                               [&](std::size_t a, std::size_t b) { return priority[a] < priority[b]; });
    }
    State& s = st[pick];
    const std::int64_t sent = s.readyUs, end = at + want[pick];
    out[pick].commands.push_back({sent, end, want[pick], 0x2A, false});
    busFree = end;
    s.readyUs = end;
    const Step& step = drives[pick].steps[s.step];
    if (s.polling) {
      // The poll that finds the code ended lets the thread go on.
      if (sent >= s.codeEndUs) {
        s.polling = false;
        ++s.step;
      }
    } else if (step.kind == Step::Code) {
      // The drive starts the code as the download arrives, before its transfer on the bus.
      out[pick].jobs.push_back({sent, sent + step.us});
      out[pick].jobStarts.push_back(out[pick].commands.size() - 1);
      s.codeEndUs = sent + step.us;
      s.polling = true;
    } else {
      ++s.step;
    }
    want[pick] = next(pick);
  }
  return out;
}

std::vector<Drive> RandomDrives(std::mt19937& random, std::int64_t holdUs) {
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
  std::vector<Drive> drives(static_cast<std::size_t>(pick(2, 5)));
  for (Drive& d : drives) {
    d.steps.push_back({Step::Command, pick(1, 50) * kMs});
    // A storage drive holds its letter between its first command and its work.
    if (pick(0, 2) == 0) {
      d.storage = true;
      d.steps.push_back({Step::Hold, holdUs});
      d.steps.push_back({Step::Command, pick(1, 50) * kMs});
    }
    for (std::int64_t n = pick(2, 8); n > 0; --n) {
      switch (pick(0, 2)) {
        case 0:
          d.steps.push_back({Step::Command, pick(1, 80) * kMs});
          break;
        case 1:
          d.steps.push_back({Step::Pause, pick(1, 300) * kMs});
          d.steps.push_back({Step::Command, pick(1, 30) * kMs});
          break;
        default:
          d.steps.push_back({Step::Code, pick(50, 300) * kMs, pick(1, 10) * kMs, pick(10, 60) * kMs, pick(1, 5) * kMs});
          d.steps.push_back({Step::Command, pick(1, 30) * kMs});
          break;
      }
    }
  }
  return drives;
}

TEST(SharedBusBound, NeverAboveAPassScheduledOnOneBusInAnyOrder) {
  LineRules rules = Rules();
  rules.letterHoldUs = 400 * kMs;
  std::mt19937 random(20261216);
  int aboveTheOthers = 0, runs = 0;
  for (int n = 0; n < 400; ++n) {
    const std::vector<Drive> drives = RandomDrives(random, rules.letterHoldUs);
    for (Order order : {Order::RoundRobin, Order::RandomPriority, Order::FirstPortFirst}) {
      SCOPED_TRACE(testing::Message() << "pass " << n << " order " << static_cast<int>(order));
      const auto bound = ComputePassBound(Schedule(drives, order, random), rules);
      ASSERT_GT(bound.passUs, 0);
      ASSERT_LE(bound.sharedBusUs, bound.passUs);
      ASSERT_LE(bound.boundUs, bound.passUs);
      ++runs;
      if (bound.sharedBusUs > std::max(bound.busUs, bound.portUs)) ++aboveTheOthers;
    }
  }
  // The term earns its place: it is the largest in a good share of these passes.
  EXPECT_GT(aboveTheOthers, runs / 20);
}

TEST(SharedBusBound, EqualsThePassWhereTheBusQueueDecidesItInEveryOrder) {
  // Four drives: X (10 ms), a 100 ms pause, Y (40 ms), a 200 ms pause, Z (5 ms). However the bus
  // takes them, the Ys run back to back from 110 (40 ms, the Xs' 40 ms are over by then) and the
  // last one's drive then owes 205: 110 + 160 + 205 = 475.
  Drive d;
  d.steps = {{Step::Command, 10 * kMs}, {Step::Pause, 100 * kMs}, {Step::Command, 40 * kMs},
             {Step::Pause, 200 * kMs}, {Step::Command, 5 * kMs}};
  const std::vector<Drive> drives(4, d);
  std::mt19937 random(7);
  for (Order order : {Order::RoundRobin, Order::RandomPriority, Order::FirstPortFirst}) {
    SCOPED_TRACE(static_cast<int>(order));
    const auto bound = ComputePassBound(Schedule(drives, order, random), Rules());
    EXPECT_EQ(bound.passUs, 475 * kMs);
    EXPECT_EQ(bound.sharedBusUs, 475 * kMs);
    EXPECT_EQ(bound.boundUs, 475 * kMs);
  }
}

}  // namespace
