/*
 * Adds up each bus's own command time over all drive timelines and returns the largest sum, with
 * the span from earliest start to latest end. Without commands it returns zeros rather than the
 * extreme starting values.
 */
#include "emulator/bus_bound.h"

#include <algorithm>
#include <limits>
#include <map>

namespace emu {

BusBound ComputeBusBound(const std::vector<PortTimeline>& drives) {
  BusBound b;
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
  std::map<int, std::int64_t> busy;
  for (const PortTimeline& d : drives)
    for (const TimedCommand& c : d.commands) {
      first = std::min(first, c.startUs);
      last = std::max(last, c.endUs);
      busy[d.bus] += c.OwnUs();
      ++b.commands;
    }
  if (b.commands == 0) return BusBound{};
  b.firstUs = first;
  b.lastUs = last;
  for (const auto& [bus, us] : busy) b.busUs = std::max(b.busUs, us);
  return b;
}

}  // namespace emu
