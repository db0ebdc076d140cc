/*
 * Runs the UI thread's message traffic on top of Qt's event loop. Sent calls, posted messages and
 * deferred functions enter one mutex-guarded Queue, and a wake event makes the Waker handle them
 * on the UI thread. A sender from another thread blocks on its own call until that is run or
 * dropped, while posted messages go to DispatchMessage or to a PeekMessage loop. Qt key events are
 * caught by KeyFilter and turned by RouteKey into messages that pass the PreTranslateMessage chain
 * before they are dispatched. InitUiThread has to run first, on the thread that is to own the
 * windows.
 */
#include "platform/ui/message_loop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/ui/app.h"
#include "platform/ui/machine_timer.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_directory.h"

namespace platform::ui {

namespace {

constexpr QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 71);

// Senders whose call is queued and not yet finished. A call leaves the count before its sender is
// woken, so a woken sender is never counted as still parked on the UI thread.
std::atomic<int> g_sendersWaiting{0};

// Each sender waits on its own call: waking every waiting sender for each served call made the UI
// thread wait for all of them to be scheduled.
struct SentCall {
  enum State { kQueued, kDone, kDropped };
  std::function<void()> fn;
  // Copied from the sender's t_refusable when the call is made, because RefuseSends runs on the UI
  // thread and cannot read another thread's thread_local.
  bool refusable = false;
  std::atomic<int> state{kQueued};
  // Called once for each queued call: served, or dropped from the queue.
  void Finish(State s) {
    --g_sendersWaiting;
    // Pairs with the acquire load in OnUi: whatever fn wrote on the UI thread is visible to the
    // sender once it sees the new state.
    state.store(s, std::memory_order_release);
    // The sender may already have returned and released its reference. The caller of Finish must
    // still hold a shared_ptr, so that the atomic outlives this notify.
    state.notify_one();
  }
};

// The mutex guards every other field. It is not recursive, so functions and messages are taken out
// under the lock and run after it is released; they may queue more work themselves.
struct Queue {
  std::mutex mutex;
  std::deque<std::shared_ptr<SentCall>> sent;
  std::deque<MSG> posted;
  std::deque<std::function<void()>> later;
  bool closed = false;
  // A count, so that the end of an inner scope leaves an outer one in force.
  int refusing = 0;  // RefuseSends scopes open on the UI thread
  // True from Wake until the Waker receives the event, so a burst of queued work costs one Qt
  // event.
  bool wakePending = false;
};

Queue& Q() {
  static Queue q;
  return q;
}

// Set after g_uiThread is written. A thread that reads true here can therefore read the plain
// thread id without a lock.
std::atomic<bool> g_uiKnown{false};
std::thread::id g_uiThread;
std::atomic<std::int64_t> g_lastActivity{0};
std::atomic<bool> g_quit{false};
std::atomic<int> g_quitCode{0};
// Above zero while PeekMessage runs Qt events. The Waker and WaitForMessages then leave posted
// messages in the queue, for the PeekMessage caller to receive. Touched on the UI thread only.
int g_peekDepth = 0;
thread_local bool t_refusable = false;

std::int64_t RealNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Created on the UI thread, so Qt delivers its events there whichever thread called Wake. One
// event serves sent calls first, since threads are blocked on them, then deferred functions, then
// posted messages.
class Waker : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    {
      // Cleared before any work is taken. If it were cleared afterwards, an entry queued between
      // the last look and the clearing would find a wake pending and get no event of its own.
      std::lock_guard lock(Q().mutex);
      Q().wakePending = false;
    }
    ServeSentCalls();
    // Takes one function at a time, so one that calls RunLater again has its new entry run in this
    // same loop.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(Q().mutex);
        if (Q().later.empty()) break;
        fn = std::move(Q().later.front());
        Q().later.pop_front();
      }
      MarkActivity();
      fn();
    }
    if (g_peekDepth == 0) DrainPosted();
    return true;
  }
};

Waker* g_waker = nullptr;

// Callers must have released Q().mutex, which is locked again here.
void Wake() {
  {
    std::lock_guard lock(Q().mutex);
    if (Q().wakePending) return;
    Q().wakePending = true;
  }
  if (g_waker) QCoreApplication::postEvent(g_waker, new QEvent(kWakeEvent));
}

// Key state: from the event being routed, or set by the test driver.
struct KeyContext {
  QKeyEvent* original = nullptr;
  // Set when the event has been handed to a widget; a second ForwardOriginalKey for the same key
  // then does nothing.
  bool forwarded = false;
};
thread_local KeyContext* t_keyContext = nullptr;
std::atomic<int> g_synthMods{-1};  // bit 0 ctrl, 1 shift, 2 alt; -1 none
std::atomic<int> g_liveMods{0};

// Reads the synthetic state once, so a concurrent clear cannot make it return -1. Any value from 0
// up hides the real keyboard: 5 means Ctrl and Alt (1 | 4), and 0 means that no modifier is held.
int ModsNow() {
  int s = g_synthMods.load();
  return s >= 0 ? s : g_liveMods.load();
}

// True while ForwardOriginalKey sends its copy. Without it KeyFilter would catch the copy and
// route it again instead of letting it reach the widget.
bool g_bypassFilter = false;

// Returns 0 for a key without a mapping; KeyFilter then routes it for its text alone. Digits
// depend on the keypad flag: Key_5 gives VK_NUMPAD0 + 5 from the keypad and '5' from the main row.
UINT VirtualKeyOf(const QKeyEvent* e) {
  int k = e->key();
  bool keypad = (e->modifiers() & Qt::KeypadModifier) != 0;
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<UINT>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return keypad ? VK_NUMPAD0 + static_cast<UINT>(k - Qt::Key_0) : static_cast<UINT>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + static_cast<UINT>(k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; here it is plain VK_TAB, with Shift found in the
    // modifier state.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_NumLock: return VK_NUMLOCK;
    case Qt::Key_Period: return keypad ? VK_DECIMAL : VK_OEM_PERIOD;
    case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
    case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
    case Qt::Key_Equal: return VK_OEM_PLUS;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    // Off the keypad the virtual key names the physical key, and on a US layout the asterisk is
    // Shift+8.
    case Qt::Key_Asterisk: return keypad ? VK_MULTIPLY : '8';
    case Qt::Key_Slash: return keypad ? VK_DIVIDE : VK_OEM_2;
    case Qt::Key_Semicolon: return VK_OEM_1;
    default: return 0;
  }
}

// Installed on the application, so it sees key events before their receivers do. Returning true
// keeps the event from the widget, which gets the key only if ForwardOriginalKey hands on a copy
// during routing.
class KeyFilter : public QObject {
 public:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (ev->type() != QEvent::KeyPress && ev->type() != QEvent::KeyRelease) return false;
    auto* ke = static_cast<QKeyEvent*>(ev);
    int mods = ((ke->modifiers() & Qt::ControlModifier) ? 1 : 0) | ((ke->modifiers() & Qt::ShiftModifier) ? 2 : 0) |
               ((ke->modifiers() & Qt::AltModifier) ? 4 : 0);
    // Stored before the early returns below, so GetKeyState also follows keys that are not routed.
    g_liveMods = mods;
    // The isWidgetType test also makes the static_cast on the next line valid.
    if (g_bypassFilter || !obj->isWidgetType()) return false;
    WindowImpl* impl = ImplOfWidget(static_cast<QWidget*>(obj));
    if (!impl) return false;
    UINT vk = VirtualKeyOf(ke);
    if (vk == 0 && ke->text().isEmpty()) return false;
    std::string chars = ke->type() == QEvent::KeyPress ? FromQt(ke->text()) : std::string();
    MarkActivity();
    RouteKey(impl->hwnd, vk, chars, ke->type() == QEvent::KeyPress, ke);
    return true;
  }
};

}  // namespace

// Makes the calling thread the UI thread; later calls return at once. The QApplication must exist
// already, since the key filter is installed on it.
void InitUiThread() {
  if (g_uiKnown) return;
  g_uiThread = std::this_thread::get_id();
  g_uiKnown = true;
  g_waker = new Waker();
  qApp->installEventFilter(new KeyFilter());
  TrackFocusChanges();
  {
    std::lock_guard lock(Q().mutex);
    Q().closed = false;
  }
  MarkActivity();
}

bool IsUiThread() { return g_uiKnown && std::this_thread::get_id() == g_uiThread; }

// Closing and dropping happen under the lock that OnUi holds while it checks and queues. A send is
// thus either refused there or dropped here, and no queued sender is left waiting.
void ShutdownUi() {
  std::lock_guard lock(Q().mutex);
  Q().closed = true;
  for (auto& call : Q().sent) call->Finish(SentCall::kDropped);
  Q().sent.clear();
}

// Returns true only when fn has run. On the UI thread it runs at once, ahead of calls already
// queued. Elsewhere the caller blocks until the call is finished, so fn may refer to the caller's
// locals.
bool OnUi(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return true;
  }
  if (!g_uiKnown) {
    EnsureApplication();
    // EnsureApplication may have made this very thread the UI thread; queuing the call would then
    // leave it waiting for itself.
    if (IsUiThread()) {
      fn();
      return true;
    }
    if (!g_uiKnown) return false;
  }
  auto call = std::make_shared<SentCall>();
  call->fn = fn;
  call->refusable = t_refusable;
  {
    // The refusal test and the push share one lock. RefuseSends raises its count and sweeps the
    // queue under the same lock, so no refusable call slips in between.
    std::lock_guard lock(Q().mutex);
    if (Q().closed || (call->refusable && Q().refusing > 0)) return false;
    Q().sent.push_back(call);
    // Counted before the lock is released; otherwise the UI thread could finish the call first and
    // take the count below zero.
    ++g_sendersWaiting;
  }
  Wake();
  int state;
  while ((state = call->state.load(std::memory_order_acquire)) == SentCall::kQueued) call->state.wait(state);
  return state == SentCall::kDone;
}

int SendersWaiting() { return g_sendersWaiting.load(); }

RefusableSends::RefusableSends() : saved_(t_refusable) { t_refusable = true; }
RefusableSends::~RefusableSends() { t_refusable = saved_; }

RefuseSends::RefuseSends() {
  std::lock_guard lock(Q().mutex);
  ++Q().refusing;
  auto& sent = Q().sent;
  for (auto it = sent.begin(); it != sent.end();) {
    if ((*it)->refusable) {
      (*it)->Finish(SentCall::kDropped);
      it = sent.erase(it);
    } else {
      ++it;
    }
  }
}

RefuseSends::~RefuseSends() {
  std::lock_guard lock(Q().mutex);
  --Q().refusing;
}

// Runs fn from the event loop, not inline, even when called on the UI thread. When there is no UI
// thread or the queue is closed, fn is discarded without notice.
void RunLater(std::function<void()> fn) {
  if (!g_uiKnown) EnsureApplication();
  if (!g_uiKnown) return;
  {
    std::lock_guard lock(Q().mutex);
    if (Q().closed) return;
    Q().later.push_back(std::move(fn));
  }
  Wake();
}

// Serves calls in the order they were queued. The lock is not held while fn runs, so an fn that
// pumps messages can re-enter here, and later calls then finish before it does.
void ServeSentCalls() {
  if (!IsUiThread()) return;
  for (;;) {
    std::shared_ptr<SentCall> call;
    {
      std::lock_guard lock(Q().mutex);
      if (Q().sent.empty()) return;
      call = Q().sent.front();
      Q().sent.pop_front();
    }
    MarkActivity();
    call->fn();
    call->Finish(SentCall::kDone);
  }
}

// Removes the first match and leaves the others in order. A null wnd matches every message, and a
// 0, 0 range means no range; WM_TIMER to WM_TIMER takes a timer message past earlier messages of
// other kinds.
static bool TakePosted(MSG& out, HWND wnd, UINT fmin, UINT fmax) {
  std::lock_guard lock(Q().mutex);
  for (auto it = Q().posted.begin(); it != Q().posted.end(); ++it) {
    bool hwndOk = wnd == nullptr || it->hwnd == wnd;
    bool rangeOk = (fmin == 0 && fmax == 0) || (it->message >= fmin && it->message <= fmax);
    if (hwndOk && rangeOk) {
      out = *it;
      Q().posted.erase(it);
      return true;
    }
  }
  return false;
}

void DrainPosted() {
  if (!IsUiThread()) return;
  MSG msg;
  while (TakePosted(msg, nullptr, 0, 0)) {
    MarkActivity();
    if (msg.message == WM_QUIT) {
      g_quit = true;
      g_quitCode = static_cast<int>(msg.wParam);
      // Quitting is only recorded here, so messages queued behind WM_QUIT are still dispatched.
      continue;
    }
    DispatchMessage(&msg);
  }
}

void MarkActivity() { g_lastActivity = RealNowMs(); }
std::int64_t MsSinceActivity() { return RealNowMs() - g_lastActivity.load(); }

bool QuitRequested(int* code) {
  if (code) *code = g_quitCode;
  return g_quit;
}

// Asks the target, then its parents up to and including the first window that is not a child, then
// the application object. For an edit field in a dialog that means the field, the dialog, the
// application, but not the dialog's owner. Windows without an attached CWnd are passed over; true
// means the message was taken.
bool WalkPreTranslate(MSG* msg) {
  for (HWND h = msg->hwnd; h != nullptr;) {
    WindowImpl* impl = Lookup(h);
    if (!impl) break;
    CWnd* wnd = impl->attached;
    if (wnd && wnd->PreTranslateMessage(msg)) return true;
    if (!impl->IsChild()) break;
    h = impl->parent;
  }
  if (CWinApp* app = AfxGetApp()) return app->PreTranslateMessage(msg) != FALSE;
  return false;
}

void SetSyntheticModifiers(bool ctrl, bool shift, bool alt) { g_synthMods = (ctrl ? 1 : 0) | (shift ? 2 : 0) | (alt ? 4 : 0); }
void ClearSyntheticModifiers() { g_synthMods = -1; }

// Turns one key into messages: pressing A with the text "a" sends WM_KEYDOWN with 'A', then
// WM_CHAR with 'a', or the WM_SYS forms while Alt is held. The result tells whether the Qt event
// was forwarded to a widget, not whether a handler took the key.
bool RouteKey(HWND target, UINT vk, const std::string& chars, bool down, QKeyEvent* original) {
  KeyContext ctx;
  ctx.original = original;
  // A handler may open a modal loop that routes further keys, so the outer context is put back at
  // the end.
  KeyContext* saved = t_keyContext;
  t_keyContext = &ctx;
  bool alt = (ModsNow() & 4) != 0;
  auto send = [&](UINT message, WPARAM w) {
    MSG m{};
    m.hwnd = target;
    m.message = message;
    m.wParam = w;
    // Win32 key data: the repeat count 1 in the low word and, on release, bits 30 and 31 for a key
    // that was down and is going up.
    m.lParam = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    m.time = static_cast<DWORD>(RealNowMs());
    if (WalkPreTranslate(&m)) return false;
    // A PreTranslateMessage handler may have destroyed the window without taking the message.
    if (IsWindow(m.hwnd)) DispatchMessage(&m);
    return true;
  };
  // Starts true so that text without a virtual key still produces its characters.
  bool translated = true;
  if (vk != 0) translated = send(down ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP), vk);
  // A key taken by PreTranslateMessage (an accelerator) is never translated into characters.
  if (down && translated)
    for (unsigned char c : chars) send(alt ? WM_SYSCHAR : WM_CHAR, c);
  t_keyContext = saved;
  return ctx.forwarded;
}

// The Qt key event being routed, for a control's default processing to hand on to its widget.
bool ForwardOriginalKey(QWidget* w) {
  if (!t_keyContext || !t_keyContext->original || !w || t_keyContext->forwarded) return false;
  QKeyEvent copy(t_keyContext->original->type(), t_keyContext->original->key(), t_keyContext->original->modifiers(),
                 t_keyContext->original->text(), t_keyContext->original->isAutoRepeat(),
                 static_cast<ushort>(t_keyContext->original->count()));
  t_keyContext->forwarded = true;
  bool saved = g_bypassFilter;
  g_bypassFilter = true;
  // Focus may sit on an inner widget of w, which then gets the key; if focus is outside w, w
  // itself gets it.
  QWidget* receiver = QApplication::focusWidget();
  if (!receiver || (receiver != w && !w->isAncestorOf(receiver))) receiver = w;
  QCoreApplication::sendEvent(receiver, &copy);
  g_bypassFilter = saved;
  return true;
}

bool HasOriginalKey() { return t_keyContext && t_keyContext->original; }

void PostToQueue(const MSG& m) {
  {
    std::lock_guard lock(Q().mutex);
    if (Q().closed) return;
    Q().posted.push_back(m);
  }
  Wake();
}

}  // namespace platform::ui

using namespace platform::ui;

BOOL PostMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (wnd != nullptr && !IsWindow(wnd)) {
    // A window of another process of the machine.
    if (PostToOtherProcess(wnd, message, wParam, lParam)) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  MSG m{};
  m.hwnd = wnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  PostToQueue(m);
  return TRUE;
}

// The thread id is ignored because there is one queue. With a null window, DispatchMessage drops
// anything but WM_QUIT, so such messages are for a PeekMessage or GetMessage loop to read.
BOOL PostThreadMessage(DWORD, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessage(nullptr, message, wParam, lParam);
}

// Queued behind messages already posted, so an unfiltered loop handles those before it sees the
// quit.
void PostQuitMessage(int exitCode) {
  MSG m{};
  m.message = WM_QUIT;
  m.wParam = static_cast<WPARAM>(exitCode);
  PostToQueue(m);
}

void PumpMessages() {
  if (!IsUiThread()) {
    std::this_thread::yield();
    return;
  }
  ServeSentCalls();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  RunDueTimers();
  // Event and timer handlers may have run for some time; senders that queued meanwhile are served
  // before the posted messages.
  ServeSentCalls();
  DrainPosted();
}

BOOL PeekMessage(LPMSG msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!IsUiThread()) {
    std::this_thread::yield();
    return FALSE;
  }
  ++g_peekDepth;
  ServeSentCalls();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  RunDueTimers();
  ServeSentCalls();
  --g_peekDepth;
  MSG m{};
  if (!TakePosted(m, wnd, filterMin, filterMax)) return FALSE;
  if (!(removeMsg & PM_REMOVE)) {
    std::lock_guard lock(Q().mutex);
    Q().posted.push_front(m);
  }
  if (msg) *msg = m;
  return TRUE;
}

namespace platform::ui {
void WaitForMessages(int maxMs) {
  if (!IsUiThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
    return;
  }
  // The timed form of processEvents never blocks; the blocking form returns on the first event,
  // and the timer is the latest such event. A call sent before the wait has its wake event queued.
  QTimer limit;
  limit.setSingleShot(true);
  limit.start(maxMs);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ServeSentCalls();
  if (g_peekDepth == 0) DrainPosted();
}
}  // namespace platform::ui

// Unlike in PeekMessage, msg must not be null, since it is read for the WM_QUIT test.
BOOL GetMessage(LPMSG msg, HWND wnd, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (PeekMessage(msg, wnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (IsUiThread())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Nothing to translate: RouteKey sends the character messages itself, right after the key message.
BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_QUIT) {
    g_quit = true;
    g_quitCode = static_cast<int>(msg->wParam);
    return 0;
  }
  if (msg->hwnd == nullptr) return 0;
  // As in Win32, a nonzero lParam is the address of the timer's callback, which runs in place of
  // the window's own handling.
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    auto cb = reinterpret_cast<void (*)(HWND, UINT, UINT_PTR, DWORD)>(msg->lParam);
    cb(msg->hwnd, WM_TIMER, msg->wParam, static_cast<DWORD>(RealNowMs()));
    return 0;
  }
  // Messages taken from the queue by a PeekMessage loop go through PreTranslateMessage as a
  // modal loop would do it.
  return Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL IsDialogMessage(HWND dlg, LPMSG msg) {
  CWnd* w = CWnd::FromHandlePermanent(dlg);
  // The qualified call skips overrides, so a dialog whose PreTranslateMessage calls
  // IsDialogMessage does not recurse into itself.
  if (auto* d = dynamic_cast<CDialog*>(w)) return d->CDialog::PreTranslateMessage(msg);
  return FALSE;
}

// The handle is the numeric resource id plus 0x10000, so even id 0 gives a non-null handle; id 128
// becomes 0x10080, and TranslateAccelerator subtracts the offset again. A table named by a string
// gives null.
HACCEL LoadAccelerators(HINSTANCE, LPCSTR tableName) {
  UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(tableName));
  if (!IS_INTRESOURCE(tableName)) return nullptr;
  return FindAccelerators(id) ? reinterpret_cast<HACCEL>(static_cast<ULONG_PTR>(id) + 0x10000) : nullptr;
}

int TranslateAccelerator(HWND wnd, HACCEL table, LPMSG msg) {
  if (!table || !msg) return 0;
  const auto* accels = FindAccelerators(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(table) - 0x10000));
  if (!accels) return 0;
  bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  bool charMsg = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!keyDown && !charMsg) return 0;
  int mods = ModsNow();
  for (const ACCEL& a : *accels) {
    bool match = false;
    if (a.fVirt & FVIRTKEY) {
      if (!keyDown || msg->wParam != a.key) continue;
      bool wantCtrl = (a.fVirt & FCONTROL) != 0, wantShift = (a.fVirt & FSHIFT) != 0, wantAlt = (a.fVirt & FALT) != 0;
      // Modifiers must match exactly: a Ctrl+S entry matches state 1 but not state 3, which is
      // Ctrl and Shift.
      match = wantCtrl == ((mods & 1) != 0) && wantShift == ((mods & 2) != 0) && wantAlt == ((mods & 4) != 0);
    } else {
      match = charMsg && msg->wParam == a.key;
    }
    if (match) {
      // The high word 1 marks the command as coming from an accelerator. It is sent, not posted,
      // so its handler has run before the caller sees 1.
      SendMessage(wnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
      return 1;
    }
  }
  return 0;
}

// Knows only Ctrl, Shift and Alt; any other key reads as up, and toggle states are not reported.
// The high bit makes the result negative, so both a test for < 0 and a mask with 0x8000 work.
SHORT GetKeyState(int virtualKey) {
  int mods = ModsNow();
  bool down = (virtualKey == static_cast<int>(VK_CONTROL) && (mods & 1)) ||
              (virtualKey == static_cast<int>(VK_SHIFT) && (mods & 2)) ||
              (virtualKey == static_cast<int>(VK_MENU) && (mods & 4));
  return down ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int virtualKey) { return GetKeyState(virtualKey); }
