// A held machine clock for a test that drives windows: sleeps take their machine time at once, and a
// UI thread with only a timer to wait for moves the clock to its tick (a splash, a poll).
#pragma once

#include "platform/ui/machine_timer.h"
#include "testing/stepped_clock.h"

namespace qvtest {

class SteppedUiClock {
 public:
  explicit SteppedUiClock(platform::Clock& clock) : clock_(clock) { platform::ui::SetTimersAdvance(true); }
  ~SteppedUiClock() { platform::ui::SetTimersAdvance(false); }
  SteppedUiClock(const SteppedUiClock&) = delete;
  SteppedUiClock& operator=(const SteppedUiClock&) = delete;

  void Advance(std::int64_t machineMs) { clock_.Advance(machineMs); }
  std::int64_t NowMs() const { return clock_.NowMs(); }

 private:
  SteppedClock clock_;
};

}  // namespace qvtest
