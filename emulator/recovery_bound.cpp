/*
 * Prices a recorded run in two passes. The first charges each job and restart up to the poll that
 * could notice its end, and collects those stretches in one list for all drives. The second walks
 * the commands and adds bus time only for those starting outside the stretches, so the list must
 * be complete before it begins.
 */
#include "emulator/recovery_bound.h"

#include <algorithm>
#include <limits>

namespace emu {

namespace {

constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kParameterPage = 0xC2;
constexpr std::uint8_t kStartErase = 0xC6;

// A wait that first looks `first` after its start and then every `period`: how long until the
// first look at or after `length`.
std::int64_t FirstLookAfter(std::int64_t length, std::int64_t first, std::int64_t period) {
  // Rounds up to the polling grid: with first and period both 2 s, a 4.5 s job is seen at 2 + 2 x
  // 2 = 6 s. Without a period the longer of length and first counts.
  if (period <= 0) return std::max(length, first);
  std::int64_t us = first;
  if (length > first) us += period * ((length - first + period - 1) / period);
  return us;
}

bool Inside(std::int64_t us, const std::vector<Span>& spans) {
  for (const Span& s : spans)
    if (us >= s.fromUs && us < s.toUs) return true;
  return false;
}

}  // namespace

RecoveryBound ComputeRecoveryBound(const std::vector<PortTimeline>& drives, const RecoveryRules& rules) {
  RecoveryBound b;
  std::int64_t first = std::numeric_limits<std::int64_t>::max(), last = std::numeric_limits<std::int64_t>::min();
  // What the host waits out, as long as the rules make it; commands sent meanwhile cost nothing more.
  std::vector<Span> covered;
  for (const PortTimeline& d : drives) {
    for (std::size_t k = 0; k < d.jobs.size(); ++k) {
      const Span& job = d.jobs[k];
      std::int64_t period = 0;
      if (k < d.jobStarts.size() && d.jobStarts[k] < d.commands.size()) {
        const std::uint8_t starter = d.commands[d.jobStarts[k]].opcode;
        period = starter == kStartErase ? rules.erasePollUs : starter == kParameterPage ? rules.stagePollUs : 0;
      }
      const std::int64_t us = FirstLookAfter(job.Length(), period, period);
      b.jobsUs += us;
      covered.push_back({job.fromUs, job.fromUs + us});
      ++b.jobs;
    }
    for (const Span& off : d.restarts) {
      // With the default rules an absence of 12.3 s is found at 5 + 8 x 1 = 13 s, and the closing
      // pause makes it 14 s.
      const std::int64_t us =
          FirstLookAfter(off.Length(), rules.restartSettleUs, rules.returnPollUs) + rules.returnPollUs;
      b.restartsUs += us;
      covered.push_back({off.fromUs, off.fromUs + us});
      ++b.restarts;
    }
  }
  for (const PortTimeline& d : drives)
    for (const TimedCommand& c : d.commands) {
      first = std::min(first, c.startUs);
      last = std::max(last, c.endUs);
      // The pause is charged even if the check starts inside a covered stretch.
      if (c.opcode == kTestUnitReady) {
        b.readyUs += rules.readyPauseUs;
        ++b.readyChecks;
      }
      if (!Inside(c.startUs, covered)) b.busUs += c.OwnUs();
    }
  // Holds only when no command was recorded; job and restart sums are then dropped too.
  if (first > last) return RecoveryBound{};
  b.runUs = last - first;
  b.boundUs = b.busUs + b.jobsUs + b.readyUs + b.restartsUs;
  return b;
}

}  // namespace emu
