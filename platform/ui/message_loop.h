// The UI thread's message queue and pumping.
// PostMessage queues a message from any thread. SendMessage from another thread queues a call and
// waits until the UI thread has run it; the UI thread runs such calls in its event loop (modal loops,
// message boxes), in PumpMessages/PeekMessage and in WaitForMessages, so a UI thread that waits for
// workers keeps serving them, asleep rather than spinning (a spinning UI thread starves the workers
// whose calls it serves):
//
//   while (runningPorts > 0) platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
//
// On any other thread PumpMessages only yields: windows, and therefore their messages, belong to the UI
// thread.
#pragma once

#include "platform/ui/ui_types.h"

// One pass of the event loop: input, timers, posted and sent messages, painting. Returns at once.
void PumpMessages();
// The message pump of the platform. PeekMessage also serves pending cross-thread sends; the
// message it returns goes through TranslateMessage/DispatchMessage as usual (DispatchMessage runs
// the window's PreTranslateMessage chain first when the message is keyboard input).
BOOL PeekMessage(LPMSG msg, HWND wnd, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL GetMessage(LPMSG msg, HWND wnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);
BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsDialogMessage(HWND dlg, LPMSG msg);

// Accelerator tables (resources registered with platform::ui::RegisterAccelerators).
HACCEL LoadAccelerators(HINSTANCE instance, LPCSTR tableName);
// Sends WM_COMMAND(MAKEWPARAM(cmd, 1), 0) to `wnd` and returns TRUE when a WM_KEYDOWN/WM_SYSKEYDOWN
// matches an entry (virtual key plus the Ctrl/Shift/Alt state the entry asks for).
int TranslateAccelerator(HWND wnd, HACCEL table, LPMSG msg);
SHORT GetKeyState(int virtualKey);
SHORT GetAsyncKeyState(int virtualKey);

namespace platform::ui {
// True on the thread that runs the windows.
bool IsUiThread();
// On the UI thread: sleeps until input, a posted message, a sent call or a timer arrives, or until
// maxMs have passed, and handles what arrived. A loop that waits for a flag set by another thread
// calls it instead of spinning: senders are served as soon as they queue. Elsewhere it only sleeps.
void WaitForMessages(int maxMs);
// Threads now waiting in a send for the UI thread to run their call. A test that holds the machine
// clock still while the UI thread is busy counts them as parked: they wait on no clock or object.
int SendersWaiting();
// How long a UI thread waiting for its workers' flags sleeps at most between two looks at them.
inline constexpr int kWorkerWaitMs = 10;

// A UI thread that must wait, without pumping, for a thread that may be sending to it (a serial
// reader it stops) refuses that thread's sends instead: while a RefuseSends lives on the UI thread,
// every send made under a RefusableSends on another thread, queued or new, is answered "not run"
// (SendMessage returns 0, a control lookup finds nothing). Other threads' sends wait as usual.
class RefusableSends {
 public:
  RefusableSends();
  ~RefusableSends();
  RefusableSends(const RefusableSends&) = delete;
  RefusableSends& operator=(const RefusableSends&) = delete;

 private:
  bool saved_;
};
class RefuseSends {
 public:
  RefuseSends();
  ~RefuseSends();
  RefuseSends(const RefuseSends&) = delete;
  RefuseSends& operator=(const RefuseSends&) = delete;
};
}  // namespace platform::ui
