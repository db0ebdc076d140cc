// The shortest time a one-button recovery of a drive could have taken, worked out from the world's
// record of it. One host thread runs the recovery, so its commands, the drive's code runs and its
// restart follow one another; the bound adds up what cannot be shortened: the bus time of the
// commands, each code run up to the poll that can first see its end, each ready check's pause, and
// each restart up to the look that can first find the drive back. Times are machine microseconds.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/timing_trace.h"

namespace emu {

// The waits of the recovery procedure, as the tool's operator reads them in its description, not
// numbers this model learns from the program.
struct RecoveryRules {
  // Code started by the erase command (C6) is first polled this long after it started, then as
  // often while it is busy.
  std::int64_t erasePollUs = 2'000'000;
  // Code started by its parameter page (C2: a low-level format stage): the same with this period.
  std::int64_t stagePollUs = 1'000'000;
  // Every TEST UNIT READY of a ready check is followed by this pause.
  std::int64_t readyPauseUs = 500'000;
  // After a restart the host looks for the drive no sooner than this, then once every returnPollUs
  // until it finds it, and pauses returnPollUs after the look that found it.
  std::int64_t restartSettleUs = 5'000'000;
  std::int64_t returnPollUs = 1'000'000;
};

struct RecoveryBound {
  std::int64_t runUs = 0;       // first command sent to last command answered
  std::int64_t busUs = 0;       // own time (latency and bytes) of the commands sent while no code ran and no drive was away
  std::int64_t jobsUs = 0;      // code runs up to the poll that sees each end
  std::int64_t readyUs = 0;     // the pauses after TEST UNIT READY
  std::int64_t restartsUs = 0;  // restarts up to the look that finds the drive, and the pause after it
  std::int64_t boundUs = 0;     // the sum
  int jobs = 0, readyChecks = 0, restarts = 0;
  double Ratio() const { return boundUs > 0 ? static_cast<double>(runUs) / static_cast<double>(boundUs) : 0.0; }
};

// drives: the timelines of the run (the recovered drive, and any drive the host asked on the way).
RecoveryBound ComputeRecoveryBound(const std::vector<PortTimeline>& drives, const RecoveryRules& rules = {});

}  // namespace emu
