// The shortest time a job of one host thread could have taken, worked out from the world's record of
// it: the job's commands follow one another and each costs its drive its latency and its bytes' bus
// time, so no run is shorter than the sum of those on its busiest bus. Times are machine microseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/timing_trace.h"

namespace emu {

struct BusBound {
  std::int64_t firstUs = 0;  // the first command sent
  std::int64_t lastUs = 0;   // the last command answered, its transfer done
  std::int64_t busUs = 0;    // the commands' own time on the busiest bus: the bound
  int commands = 0;
  std::int64_t RunUs() const { return lastUs - firstUs; }
  double Ratio() const { return busUs > 0 ? static_cast<double>(RunUs()) / static_cast<double>(busUs) : 0.0; }
};

BusBound ComputeBusBound(const std::vector<PortTimeline>& drives);

}  // namespace emu
