// Where a bench's drive time went, printed on request: with QV_BENCH_TIMELINE each drive's first and
// last command, its code runs, restarts and gaps over 300 ms between commands with the worker's own sleeps in them; with QV_BENCH_OPS as
// well, the host's time before each opcode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "emulator/timing_trace.h"

inline void PrintTimelines13(const std::vector<emu::PortTimeline>& timelines) {
  if (!std::getenv("QV_BENCH_TIMELINE")) return;
  std::int64_t t0 = INT64_MAX;
  for (const auto& p : timelines)
    for (const auto& c : p.commands) t0 = std::min(t0, c.startUs);
  auto sec = [t0](std::int64_t us) { return (us - t0) / 1e6; };
  for (const auto& p : timelines) {
    if (p.commands.empty()) continue;
    std::printf("  %s: first %.2f last %.2f", p.id.c_str(), sec(p.commands.front().startUs), sec(p.commands.back().endUs));
    for (const auto& j : p.jobs) std::printf(" job %.2f-%.2f", sec(j.fromUs), sec(j.toUs));
    for (const auto& r : p.restarts) std::printf(" off %.2f-%.2f", sec(r.fromUs), sec(r.toUs));
    // Each long gap beside the part of it the worker slept itself (what the bound counts of it).
    for (std::size_t i = 1; i < p.commands.size(); ++i) {
      const std::int64_t from = p.commands[i - 1].endUs, to = p.commands[i].startUs;
      if (to - from <= 300000) continue;
      std::int64_t own = 0;
      for (const emu::Span& s : p.ownPauses) own += std::max<std::int64_t>(0, std::min(s.toUs, to) - std::max(s.fromUs, from));
      std::printf(" [%02X %.2f gap %.2f own %.2f]", p.commands[i].opcode, sec(to), (to - from) / 1e6, own / 1e6);
    }
    std::printf("\n");
    if (std::getenv("QV_BENCH_OPS")) {
      std::map<int, std::pair<int, double>> ops;
      for (std::size_t i = 1; i < p.commands.size(); ++i) {
        auto& o = ops[p.commands[i].opcode];
        ++o.first;
        o.second += (p.commands[i].startUs - p.commands[i - 1].endUs) / 1e6;
      }
      for (auto& [op, v] : ops) std::printf("    op %02X: %d commands, %.2f s before them\n", op, v.first, v.second);
    }
  }
  std::fflush(stdout);
}
