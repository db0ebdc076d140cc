// A machine clock held still for one test: the program's sleeps take their machine time at once
// and the test moves time with Advance, so no product pause costs real time and every span is exact.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/machine/clock.h"
#include "platform/win/kernel_object.h"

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

  // When exactly `threads` program threads wait on the platform and each is quiet (it has looked at
  // its objects since the last signal, and its end, if it has one, is still ahead), the earliest end
  // in machine microseconds, the platform's own timed waits (a serial port's pump) included.
  std::optional<std::int64_t> QuietUntil(int threads) const {
    const auto waits = clock_.Waits();
    // Read after the list: a signal between the two makes the list look stale, never quiet.
    const std::uint64_t signalCount = platform::Dispatcher::Signals();
    const auto programs = std::count_if(waits.begin(), waits.end(), [](const auto& w) { return !w.service; });
    if (programs != threads) return std::nullopt;
    const std::int64_t now = clock_.NowUs();
    std::optional<std::int64_t> earliest;
    for (const auto& w : waits) {
      if (w.signalsSeen && *w.signalsSeen != signalCount) return std::nullopt;
      if (!w.dueUs) continue;
      if (*w.dueUs <= now) return std::nullopt;
      if (!earliest || *w.dueUs < *earliest) earliest = w.dueUs;
    }
    return earliest;
  }

  // Waits in real time, up to `limit`, until the program's threads are quiet in their waits, as many
  // as `threads()` says at that moment, then moves the clock to the earliest end among them: the
  // next thing the program does by time is what that wait's end brings about. False when `stop` came
  // true first or the threads never were quiet.
  template <class Threads, class Stop>
  bool StepToNextWait(Threads threads, Stop stop, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (stop()) return false;
      if (const auto due = QuietUntil(threads())) {
        const std::int64_t left = *due - clock_.NowUs();
        if (left > 0) clock_.Advance((left + 999) / 1000);
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }

 private:
  platform::Clock& clock_;
  double speed_;
};

}  // namespace qvtest
