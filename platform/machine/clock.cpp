#include "platform/machine/clock.h"

#include <sys/prctl.h>

#include <algorithm>
#include <thread>

namespace platform {

namespace {

std::int64_t HostUtcMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t SteadyNs(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Below this a sleep is not handed to the host's timer, which would wake the thread tens of
// microseconds late: hundreds of times the span asked for on a fast machine clock (a 300 ms pause
// at a million times real time). The thread yields until the span has passed instead. Kept small,
// so that a thread that polls with short sleeps on a moderately fast clock still sleeps.
constexpr std::chrono::nanoseconds kYieldBelow{2'000};

// The host lets a sleeping thread wake up to its timer slack (50 us by default) late, which a fast
// machine clock multiplies: a millisecond of machine time at 20 times real time, as long as a short
// transfer's whole wait. A thread that sleeps on the machine clock asks for 1 us once.
void TightenTimerSlack() {
  thread_local bool tightened = false;
  if (tightened) return;
  tightened = true;
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

std::atomic<void (*)()> g_changeNotice{nullptr};

// The longest real wait handed to the host at once; a sleeper looks at the time again after it.
constexpr std::chrono::nanoseconds kLongestRealWait = std::chrono::hours(24);

// Real time that a span of machine time takes at a pace, held to the longest wait.
std::chrono::nanoseconds RealSpan(double machineNs, double speed) {
  const double ns = machineNs / speed;
  if (!(ns < static_cast<double>(kLongestRealWait.count()))) return kLongestRealWait;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

Clock::Clock() : realBaseNs_(SteadyNs(Steady::now())) {}

// All fields are sequentially consistent atomics: a field read that saw a writer's store is
// ordered after that writer's first seq_ store, so the second seq_ read differs. The host time is
// taken inside the same window, and writers take theirs after making seq_ odd: a read under the
// old pace is of an earlier moment than the change, so machine time never runs back.
Clock::Pace Clock::Read(Steady::time_point* now) const {
  for (;;) {
    std::uint64_t before = seq_.load();
    if (before & 1) {
      CpuRelax();
      continue;
    }
    if (now) *now = Steady::now();
    Pace p = Current();
    if (seq_.load() == before) return p;
  }
}

std::int64_t Clock::MachineMsAt(const Pace& p, Steady::time_point now) {
  auto real = std::chrono::duration<double, std::milli>(Steady::duration(SteadyNs(now) - p.realBaseNs)).count();
  return p.machineBaseMs + static_cast<std::int64_t>(real * p.speed);
}

// Whole machine milliseconds plus the microseconds of the one under way, so that NowUs / 1000 is
// always NowMs.
std::int64_t Clock::MachineUsAt(const Pace& p, Steady::time_point now) {
  auto real = std::chrono::duration<double, std::milli>(Steady::duration(SteadyNs(now) - p.realBaseNs)).count();
  const double machineMs = real * p.speed;
  const auto whole = static_cast<std::int64_t>(machineMs);
  const auto part = std::clamp<std::int64_t>(static_cast<std::int64_t>((machineMs - whole) * 1000), 0, 999);
  return (p.machineBaseMs + whole) * 1000 + part;
}

void Clock::PublishBegin() { seq_.store(seq_.load() + 1); }
void Clock::PublishEnd() { seq_.store(seq_.load() + 1); }

void Clock::SetChangeNotice(void (*notice)()) { g_changeNotice = notice; }

void Clock::Changed() {
  {
    std::lock_guard lock(sleepMutex_);
    changes_.fetch_add(1);
  }
  sleepers_.notify_all();
  if (auto notice = g_changeNotice.load()) notice();
}

std::int64_t Clock::NowMs() const {
  Steady::time_point now;
  Pace p = Read(&now);
  return MachineMsAt(p, now);
}

std::int64_t Clock::NowUs() const {
  Steady::time_point now;
  Pace p = Read(&now);
  return MachineUsAt(p, now);
}

// The fields as they stand; whole only inside Read's window or for a writer after PublishBegin.
Clock::Pace Clock::Current() const {
  return Pace{realBaseNs_.load(),    machineBaseMs_.load(), speed_.load(),         wallSet_.load(),
              wallFrozen_.load(),    wallBaseUtcMs_.load(), wallBaseMachineMs_.load()};
}

void Clock::SetSpeed(double speed) {
  if (!(speed > 0)) speed = 1.0;
  std::unique_lock lock(mutex_);
  PublishBegin();
  Pace p = Current();
  auto now = Steady::now();
  std::int64_t machineNow = MachineMsAt(p, now);
  machineBaseMs_ = machineNow;
  realBaseNs_ = SteadyNs(now);
  speed_ = speed;
  // A machine with its own pace keeps its own date too: from the host's time of this moment on, the
  // wall clock runs with machine time.
  if (!p.wallSet) {
    wallSet_ = true;
    wallBaseUtcMs_ = HostUtcMs();
    wallBaseMachineMs_ = machineNow;
  }
  PublishEnd();
  lock.unlock();
  Changed();
}

void Clock::Advance(std::int64_t machineMs) {
  if (machineMs <= 0) return;
  {
    std::lock_guard lock(mutex_);
    StepLocked(machineMs);
  }
  Changed();
}

void Clock::StepLocked(std::int64_t machineMs) {
  PublishBegin();
  machineBaseMs_ = machineBaseMs_.load() + machineMs;
  PublishEnd();
}

std::chrono::nanoseconds Clock::RealDuration(std::int64_t machineMs) const {
  if (machineMs <= 0) return std::chrono::nanoseconds(0);
  return RealSpan(static_cast<double>(machineMs) * 1e6, speed_.load());
}

void Clock::SleepMs(std::int64_t machineMs) { SleepUs(machineMs > 0 ? machineMs * 1000 : 0); }

void Clock::SleepUs(std::int64_t machineUs) {
  if (machineUs <= 0) {
    std::this_thread::yield();
    return;
  }
  const std::int64_t until = NowUs() + machineUs;
  if (sleepsAdvance_.load()) {
    std::int64_t stepMs = 0;
    {
      std::lock_guard lock(mutex_);
      const std::int64_t left = until - MachineUsAt(Current(), Steady::now());
      if (left > 0) {
        stepMs = (left + 999) / 1000;
        StepLocked(stepMs);
      }
    }
    if (stepMs > 0) Changed();
    return;
  }
  sleeperCount_.fetch_add(1);
  struct Leave {
    Clock& clock;
    std::uint64_t key;
    ~Leave() {
      clock.EndWait(key);
      clock.sleeperCount_.fetch_sub(1);
    }
  } leave{*this, BeginWait({until, std::nullopt, false})};
  for (;;) {
    const std::uint64_t seen = changes_.load();
    const std::int64_t left = until - NowUs();
    if (left <= 0) return;
    const auto span = RealSpan(static_cast<double>(left) * 1e3, speed_.load());
    if (span < kYieldBelow) {
      std::this_thread::yield();
      continue;
    }
    TightenTimerSlack();
    std::unique_lock lock(sleepMutex_);
    sleepers_.wait_for(lock, span, [&] { return changes_.load() != seen; });
  }
}

std::uint64_t Clock::BeginWait(const Wait& wait) {
  std::lock_guard lock(waitsMutex_);
  const std::uint64_t key = ++nextWaitKey_;
  waits_.emplace(key, wait);
  return key;
}

void Clock::UpdateWait(std::uint64_t key, const Wait& wait) {
  std::lock_guard lock(waitsMutex_);
  if (auto it = waits_.find(key); it != waits_.end()) it->second = wait;
}

void Clock::EndWait(std::uint64_t key) {
  std::lock_guard lock(waitsMutex_);
  waits_.erase(key);
}

std::vector<Clock::Wait> Clock::Waits() const {
  std::lock_guard lock(waitsMutex_);
  std::vector<Wait> waits;
  waits.reserve(waits_.size());
  for (const auto& [key, wait] : waits_) waits.push_back(wait);
  return waits;
}

std::int64_t Clock::WallUtcMs() const {
  // The host's clock needs no reading of the steady one: a mail client stamps every item it makes.
  if (!wallSet_.load()) return HostUtcMs();
  Steady::time_point now;
  Pace p = Read(&now);
  if (!p.wallSet) return HostUtcMs();
  if (p.wallFrozen) return p.wallBaseUtcMs;
  return p.wallBaseUtcMs + (MachineMsAt(p, now) - p.wallBaseMachineMs);
}

void Clock::SetWallStart(std::int64_t utcMs, bool frozen) {
  std::lock_guard lock(mutex_);
  PublishBegin();
  std::int64_t now = MachineMsAt(Current(), Steady::now());
  wallSet_ = true;
  wallFrozen_ = frozen;
  wallBaseUtcMs_ = utcMs;
  wallBaseMachineMs_ = now;
  PublishEnd();
}

}  // namespace platform
