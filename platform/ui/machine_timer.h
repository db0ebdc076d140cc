// Window timers run on machine time: a tick is due once its interval has passed on the machine's
// clock, whatever the pace, and a test that holds the clock still and steps it gets its ticks at the
// exact machine times it steps to.
#pragma once

#include <QObject>
#include <cstdint>

#include "platform/ui/ui_types.h"

class QTimer;

namespace platform::ui {

// One SetTimer of one window; lives on the UI thread.
class MachineTimer : public QObject {
 public:
  MachineTimer(HWND wnd, UINT_PTR id);
  ~MachineTimer() override;

  // (Re)starts the timer: the first tick is due `elapse` machine milliseconds from now.
  void Start(UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD));
  // Stops it for good; the object goes at the next turn of the event loop (it may be the one ticking).
  void Kill();

 private:
  friend void RunDueTimers();
  friend bool AdvanceToNextTimer();
  // Ticks when due, then looks again at the next due time.
  void Check();
  void Schedule();
  void Unlist();

  HWND wnd_;
  UINT_PTR id_;
  void (*callback_)(HWND, UINT, UINT_PTR, DWORD) = nullptr;
  std::int64_t intervalMs_ = 0;
  std::int64_t dueMs_ = 0;
  QTimer* wake_;
};

// Ticks every timer whose machine time has come; each pass of the message loop calls it, so a step
// of a held clock is seen at the next pass.
void RunDueTimers();

// While set, a UI thread that has nothing to do but wait for a timer moves machine time to the
// timer's due time at once, as SetSleepsAdvance does for a sleep: a test holding the clock still
// spends no real time in a splash's or a poll's interval. Test drivers waiting for a state call
// AdvanceToNextTimer between their passes.
void SetTimersAdvance(bool on);
// With timers advancing, on the UI thread: steps the clock to the earliest timer still to come;
// false if there is none.
bool AdvanceToNextTimer();

}  // namespace platform::ui
