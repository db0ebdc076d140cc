// Waitable timers, signalled at machine time. Names are per process (one namespace with events,
// mutexes and semaphores): a second create of a name answers the same timer with
// ERROR_ALREADY_EXISTS.
#pragma once

#include "platform/win/kernel_object.h"
#include "platform/win/win_types.h"

#define TIMER_MODIFY_STATE 0x0002u
#define TIMER_ALL_ACCESS 0x001F0003u

using PTIMERAPCROUTINE = void (*)(LPVOID arg, DWORD timerLow, DWORD timerHigh);

HANDLE CreateWaitableTimer(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, LPCSTR name);
HANDLE OpenWaitableTimer(DWORD access, BOOL inherit, LPCSTR name);
// due: negative = relative, in 100 ns units; positive = absolute FILETIME (UTC) of the machine's
// wall clock. period: ms between signals after the first, 0 for one signal. Completion routines are
// not supported (ERROR_NOT_SUPPORTED).
BOOL SetWaitableTimer(HANDLE h, const LARGE_INTEGER* due, LONG period, PTIMERAPCROUTINE completion, LPVOID arg,
                      BOOL resume);
// Stops the timer; its signalled state stays as it is.
BOOL CancelWaitableTimer(HANDLE h);

inline HANDLE CreateWaitableTimerA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, LPCSTR name) {
  return CreateWaitableTimer(sa, manualReset, name);
}
