/*
 * Keeps waitable timers without a thread of their own: a timer is a due time in machine
 * milliseconds, and IsSignaledLocked compares it with the clock when asked. SetWaitableTimer turns
 * a relative or absolute time into that due time and stores it under the dispatcher's mutex.
 * Methods ending in Locked rely on the caller holding that mutex.
 */
#include "platform/win/timers.h"

#include <optional>

#include "platform/machine/machine.h"
#include "platform/win/last_error.h"
#include "platform/win/sync_objects.h"
#include "platform/win/time_info.h"

namespace platform {

namespace {

class TimerObject : public KernelObject {
 public:
  explicit TimerObject(bool manual) : manual_(manual) {}
  const char* TypeName() const override { return "timer"; }
  bool IsWaitable() const override { return true; }

  bool IsSignaledLocked() override {
    if (due_) {
      std::int64_t now = Machine::Current().clock().NowMs();
      if (now >= *due_) {
        signaled_ = true;
        // Moves the due time past now in whole periods: due 1000, period 100 and now 1250 give
        // missed 2 and a next due time of 1300.
        if (period_ > 0) {
          // Periods missed while nobody looked give one signal, not a burst.
          std::int64_t missed = (now - *due_) / period_;
          *due_ += (missed + 1) * period_;
        } else {
          due_.reset();
        }
      }
    }
    return signaled_;
  }
  // An automatic timer is used up by one wait; a manual one stays signalled until it is set again.
  void ConsumeLocked() override {
    if (!manual_) signaled_ = false;
  }
  std::optional<std::int64_t> DueTimeLocked() override { return due_; }

  void SetLocked(std::int64_t dueMs, LONG period) {
    due_ = dueMs;
    period_ = period;
    signaled_ = false;
    Dispatcher::NotifyLocked();
  }
  void CancelLocked() { due_.reset(); }

 private:
  bool manual_;
  bool signaled_ = false;
  std::optional<std::int64_t> due_;  // machine ms of the next signal
  LONG period_ = 0;
};

}  // namespace

}  // namespace platform

using namespace platform;

HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCSTR name) {
  return CreateNamedHandle<TimerObject>(name, [&] { return std::make_shared<TimerObject>(manualReset != FALSE); });
}

HANDLE OpenWaitableTimer(DWORD, BOOL, LPCSTR name) { return OpenNamedHandle<TimerObject>(name); }

BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER* due, LONG period, PTIMERAPCROUTINE completion, LPVOID,
                      BOOL) {
  auto t = LookupHandleAs<TimerObject>(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!due || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completion) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto& clock = Machine::Current().clock();
  std::int64_t now = clock.NowMs();
  std::int64_t dueMs;
  if (due->QuadPart < 0) {
    // Round up, so that a timer never fires before its time.
    std::int64_t ticks = -due->QuadPart;
    // For example, 15000 ticks are 1.5 ms and give 1 + 1 = 2 ms.
    dueMs = now + ticks / 10000 + (ticks % 10000 ? 1 : 0);
  } else {
    // The distance is measured on the wall clock and added to the machine clock; a time already
    // past gives 0, so the timer is due at once.
    std::int64_t atUtcMs = (due->QuadPart - kFileTimeUnixEpoch) / 10000;
    dueMs = now + std::max<std::int64_t>(0, atUtcMs - clock.WallUtcMs());
  }
  std::lock_guard lock(Dispatcher::Mutex());
  t->SetLocked(dueMs, period);
  return TRUE;
}

BOOL CancelWaitableTimer(HANDLE h) {
  auto t = LookupHandleAs<TimerObject>(h);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  t->CancelLocked();
  return TRUE;
}
