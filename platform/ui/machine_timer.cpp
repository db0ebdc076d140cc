#include "platform/ui/machine_timer.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/ui/message_loop.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// The clock may be stepped or change pace while a timer waits: it looks again this often at most.
constexpr std::chrono::milliseconds kLongestWake{50};
// Windows raises shorter intervals to this.
constexpr UINT kShortestElapse = 10;

// The live timers; touched only on the UI thread.
std::vector<MachineTimer*>& Live() {
  static std::vector<MachineTimer*> live;
  return live;
}

platform::Clock& MachineClock() { return platform::Machine::Current().clock(); }

std::atomic<bool> g_timersAdvance{false};

// An event loop about to wait (a modal dialog's, a message box's) has nothing else to do.
void WatchIdle() {
  static bool watching = false;
  if (watching) return;
  auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  if (!dispatcher) return;
  watching = true;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] {
    if (g_timersAdvance) AdvanceToNextTimer();
  });
}

}  // namespace

MachineTimer::MachineTimer(HWND wnd, UINT_PTR id) : wnd_(wnd), id_(id), wake_(new QTimer(this)) {
  wake_->setSingleShot(true);
  wake_->setTimerType(Qt::PreciseTimer);
  QObject::connect(wake_, &QTimer::timeout, this, [this] { Check(); });
  Live().push_back(this);
  WatchIdle();
}

MachineTimer::~MachineTimer() { Unlist(); }

void MachineTimer::Unlist() {
  auto& live = Live();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void MachineTimer::Start(UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  callback_ = callback;
  intervalMs_ = std::max(elapse, kShortestElapse);
  dueMs_ = MachineClock().NowMs() + intervalMs_;
  Schedule();
}

void MachineTimer::Kill() {
  wake_->stop();
  Unlist();
  deleteLater();
}

void MachineTimer::Schedule() {
  auto& clock = MachineClock();
  const std::int64_t left = std::max<std::int64_t>(dueMs_ - clock.NowMs(), 1);
  // Whole real milliseconds rounded up: a tick may come late but never before its machine time.
  const auto real = std::min<std::chrono::nanoseconds>(clock.RealDuration(left), kLongestWake);
  wake_->start(static_cast<int>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(real).count())));
}

void MachineTimer::Check() {
  const std::int64_t now = MachineClock().NowMs();
  if (now < dueMs_) {
    Schedule();
    return;
  }
  // Ticks that fell due meanwhile make one, as queued timer messages do; the next is an interval on.
  dueMs_ = now + intervalMs_;
  Schedule();
  MSG m{};
  m.hwnd = wnd_;
  m.message = WM_TIMER;
  m.wParam = id_;
  m.lParam = reinterpret_cast<LPARAM>(callback_);
  // The handler may kill this timer: nothing of it is touched from here on.
  if (!IsWindow(m.hwnd)) return;
  if (!WalkPreTranslate(&m)) DispatchMessage(&m);
}

void RunDueTimers() {
  std::vector<QPointer<MachineTimer>> due;
  const std::int64_t now = MachineClock().NowMs();
  for (MachineTimer* t : Live())
    if (now >= t->dueMs_) due.emplace_back(t);
  for (auto& t : due) {
    const auto& live = Live();
    if (t && std::find(live.begin(), live.end(), t.data()) != live.end()) t->Check();
  }
}

}  // namespace platform::ui

namespace platform::ui {

void SetTimersAdvance(bool on) { g_timersAdvance = on; }

bool AdvanceToNextTimer() {
  if (!g_timersAdvance || !IsUiThread()) return false;
  MachineTimer* next = nullptr;
  for (MachineTimer* t : Live())
    if (!next || t->dueMs_ < next->dueMs_) next = t;
  if (!next) return false;
  auto& clock = MachineClock();
  const std::int64_t left = next->dueMs_ - clock.NowMs();
  if (left > 0) clock.Advance(left);
  next->wake_->start(0);
  return true;
}

}  // namespace platform::ui
