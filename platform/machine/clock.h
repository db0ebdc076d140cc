// The machine's time base. Programs see machine time; tests can run it faster than real
// time (a wait of minutes takes milliseconds) or freeze the wall clock at a given date.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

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

  // Real duration of a machine-time span at the present pace, for the waits that the platform
  // performs (at most a day: a clock held still would otherwise ask for centuries).
  std::chrono::nanoseconds RealDuration(std::int64_t machineMs) const;
  // Sleeps until machine time has run the span: a step or a change of pace during the sleep counts,
  // so a test can hold the clock still and step it.
  void SleepMs(std::int64_t machineMs);
  void SleepUs(std::int64_t machineUs);

  // While set, a sleep moves machine time to its own end at once instead of waiting for it: a test
  // whose program pauses in one thread spends no real time in those pauses.
  void SetSleepsAdvance(bool on) { sleepsAdvance_ = on; }
  bool SleepsAdvance() const { return sleepsAdvance_.load(); }
  // Threads in SleepMs or SleepUs with their end fixed: a test steps the clock once they wait.
  int Sleepers() const { return sleeperCount_.load(); }

  // The waits of threads on the platform's clock and objects now in progress: a test that holds the
  // clock steps it to the earliest end once every thread it expects is waiting, so that no wait ends
  // before the work that another thread's earlier end brings about.
  struct Wait {
    std::optional<std::int64_t> dueUs;  // machine time at which it ends by itself; none: only a signal
    // The platform's count of signals when the waiter last found its objects unsignalled; none for a
    // sleep, which only time ends.
    std::optional<std::uint64_t> signalsSeen;
    // A wait of the platform's own service thread (a serial port's pump), not of a program thread:
    // its end counts, but not the thread.
    bool service = false;
  };
  // Returns the wait's key; Update replaces its entry (the waiter looked again), End removes it.
  std::uint64_t BeginWait(const Wait& wait);
  void UpdateWait(std::uint64_t key, const Wait& wait);
  void EndWait(std::uint64_t key);
  std::vector<Wait> Waits() const;

  // Called after every step or change of pace, with no lock of the clock held: the platform's own
  // waits then look at the time again. One for the process.
  static void SetChangeNotice(void (*notice)());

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
  // Moves machine time forward; mutex_ held.
  void StepLocked(std::int64_t machineMs);
  // Wakes the sleepers after a writer has published.
  void Changed();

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
  std::atomic<bool> sleepsAdvance_{false};
  // Sleepers wait here; changes_ counts the writes, so that one made between a sleeper's reading of
  // the time and its wait is not missed.
  std::mutex sleepMutex_;
  std::condition_variable sleepers_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<int> sleeperCount_{0};
  mutable std::mutex waitsMutex_;
  std::uint64_t nextWaitKey_ = 0;                    // guarded by waitsMutex_
  std::map<std::uint64_t, Wait> waits_;  // guarded by waitsMutex_
};

}  // namespace platform
