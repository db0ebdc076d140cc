#include "platform/machine/clock.h"

#include <thread>

namespace platform {

namespace {

std::int64_t HostUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Clock::Clock() : realBase_(Steady::now()) {}

std::int64_t Clock::NowMs() const {
  std::lock_guard lock(mutex_);
  auto real = std::chrono::duration<double, std::milli>(Steady::now() - realBase_).count();
  return machineBaseMs_ + static_cast<std::int64_t>(real * speed_.load());
}

void Clock::SetSpeed(double speed) {
  if (!(speed > 0)) speed = 1.0;
  std::lock_guard lock(mutex_);
  auto now = Steady::now();
  auto real = std::chrono::duration<double, std::milli>(now - realBase_).count();
  machineBaseMs_ += static_cast<std::int64_t>(real * speed_.load());
  realBase_ = now;
  speed_ = speed;
  // A machine with its own pace keeps its own date too: from the host's time of this moment on, the
  // wall clock runs with machine time.
  if (!wallSet_) {
    wallSet_ = true;
    wallBaseUtcMs_ = HostUtcMs();
    wallBaseMachineMs_ = machineBaseMs_;
  }
}

void Clock::Advance(std::int64_t machineMs) {
  if (machineMs <= 0) return;
  std::lock_guard lock(mutex_);
  machineBaseMs_ += machineMs;
}

std::chrono::nanoseconds Clock::RealDuration(std::int64_t machineMs) const {
  if (machineMs <= 0) return std::chrono::nanoseconds(0);
  double ns = static_cast<double>(machineMs) * 1e6 / speed_.load();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

void Clock::SleepMs(std::int64_t machineMs) const {
  if (machineMs <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(RealDuration(machineMs));
}

std::int64_t Clock::WallUtcMs() const {
  bool set, frozen;
  std::int64_t base, baseMachine;
  {
    std::lock_guard lock(mutex_);
    set = wallSet_;
    frozen = wallFrozen_;
    base = wallBaseUtcMs_;
    baseMachine = wallBaseMachineMs_;
  }
  if (!set) return HostUtcMs();
  if (frozen) return base;
  return base + (NowMs() - baseMachine);
}

void Clock::SetWallStart(std::int64_t utcMs, bool frozen) {
  auto now = NowMs();
  std::lock_guard lock(mutex_);
  wallSet_ = true;
  wallFrozen_ = frozen;
  wallBaseUtcMs_ = utcMs;
  wallBaseMachineMs_ = now;
}

}  // namespace platform
