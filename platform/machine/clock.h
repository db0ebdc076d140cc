// The machine's time base. Programs see machine time; tests can run it faster than real
// time (a wait of minutes takes milliseconds) or freeze the wall clock at a given date.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/win/win_types.h"

namespace platform {

class Clock {
 public:
  Clock();

  // Monotonic machine milliseconds since the clock was made (GetTickCount's base).
  std::int64_t NowMs() const;
  // The same time base in microseconds, for emulated hardware whose steps are shorter than a
  // millisecond (a short bus transfer).
  std::int64_t NowUs() const;

  // Machine time runs `speed` times faster than real time (1 = real time).
  void SetSpeed(double speed);
  double Speed() const { return speed_.load(); }

  // Moves machine time forward at once; with a very slow speed, tests step time exactly.
  void Advance(std::int64_t machineMs);

  // Real duration of a machine-time span, for the waits that the platform performs.
  std::chrono::nanoseconds RealDuration(std::int64_t machineMs) const;
  // Sleeps for a span of machine time.
  void SleepMs(std::int64_t machineMs) const;
  void SleepUs(std::int64_t machineUs) const;

  // Wall clock: UTC milliseconds since 1970. By default the host's clock; a world or test can set a
  // start time, after which it advances with machine time, or freeze it.
  std::int64_t WallUtcMs() const;
  void SetWallStart(std::int64_t utcMs, bool frozen);
  // Local time offset from UTC in minutes (GetLocalTime = UTC + offset).
  void SetUtcOffsetMinutes(int minutes) { utcOffsetMin_ = minutes; }
  int UtcOffsetMinutes() const { return utcOffsetMin_; }

 private:
  using Steady = std::chrono::steady_clock;
  // What a read needs, taken whole.
  struct Pace {
    std::int64_t realBaseNs;
    std::int64_t machineBaseMs;
    double speed;
    bool wallSet;
    bool wallFrozen;
    std::int64_t wallBaseUtcMs;
    std::int64_t wallBaseMachineMs;
  };
  // Every item a mail copy makes reads the clock: reads take no lock. Writers hold mutex_ and make
  // seq_ odd while they change the fields, and a reader that saw it odd or changed reads again.
  Pace Read(Steady::time_point* now) const;
  Pace Current() const;
  static std::int64_t MachineMsAt(const Pace& p, Steady::time_point now);
  static std::int64_t MachineUsAt(const Pace& p, Steady::time_point now);
  void PublishBegin();
  void PublishEnd();

  std::mutex mutex_;
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::int64_t> realBaseNs_;  // steady clock at machineBaseMs_
  std::atomic<std::int64_t> machineBaseMs_{0};
  std::atomic<double> speed_{1.0};
  std::atomic<bool> wallSet_{false};
  std::atomic<bool> wallFrozen_{false};
  std::atomic<std::int64_t> wallBaseUtcMs_{0};   // wall time at machine time wallBaseMachineMs_
  std::atomic<std::int64_t> wallBaseMachineMs_{0};
  std::atomic<int> utcOffsetMin_{0};
};

}  // namespace platform
