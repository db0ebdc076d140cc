// A machine clock held still for one test: the program's sleeps take their machine time at once
// and the test moves time with Advance, so no product pause costs real time and every span is exact.
#pragma once

#include "platform/machine/clock.h"

namespace qvtest {

class SteppedClock {
 public:
  // A millionth of real time: a whole test run moves the clock by microseconds of its own.
  static constexpr double kHeldSpeed = 1e-6;

  explicit SteppedClock(platform::Clock& clock) : clock_(clock), speed_(clock.Speed()) {
    clock_.SetSpeed(kHeldSpeed);
    clock_.SetSleepsAdvance(true);
  }
  ~SteppedClock() {
    clock_.SetSleepsAdvance(false);
    clock_.SetSpeed(speed_);
  }
  SteppedClock(const SteppedClock&) = delete;
  SteppedClock& operator=(const SteppedClock&) = delete;

  void Advance(std::int64_t machineMs) { clock_.Advance(machineMs); }
  std::int64_t NowMs() const { return clock_.NowMs(); }

 private:
  platform::Clock& clock_;
  double speed_;
};

}  // namespace qvtest
