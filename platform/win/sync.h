// Events, semaphores, mutexes, critical sections and the waits on them.
// Waits count in machine milliseconds (the machine clock may run faster than real time).
// Names are one namespace per process for events, mutexes, semaphores and waitable timers; a mutex
// whose name begins "Global\" or "Local\" is also seen by other processes (creation only: a second
// process learns that the name exists; ownership stays within each process).
#pragma once

#include "platform/win/kernel_object.h"
#include "platform/win/last_error.h"
#include "platform/win/win_types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

#ifndef ERROR_NOT_OWNER
#define ERROR_NOT_OWNER 288L
#endif
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_INVALID_HANDLE_STATE
#define ERROR_INVALID_HANDLE_STATE 1609L
#endif

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);
// Releases the threads waiting now (all of them for a manual-reset event, one for auto-reset)
// and leaves the event reset.
BOOL PulseEvent(HANDLE h);

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount);

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name);
BOOL ReleaseMutex(HANDLE h);

inline HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL m, BOOL i, LPCSTR n) { return CreateEvent(sa, m, i, n); }
inline HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL o, LPCSTR n) { return CreateMutex(sa, o, n); }
inline HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG i, LONG m, LPCSTR n) {
  return CreateSemaphore(sa, i, m, n);
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Recursive within one thread. Enter on a section that was never initialised initialises it.
struct CRITICAL_SECTION {
  void* impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
