// Threads: CreateThread and the class library's AfxBeginThread/CWinThread, suspend and resume,
// exit codes, Sleep and GetTickCount on the machine clock.
//
// Suspending another thread takes effect at its next wait or Sleep (a thread cannot be stopped
// at an arbitrary instruction here); a thread that suspends itself blocks at once. A ResumeThread
// that reaches a thread just before it suspends itself is kept, and that suspension then returns
// at once, so the pause handshake of the scan threads cannot hang.
#pragma once

#include <memory>

#include "platform/win/kernel_object.h"
#include "platform/win/win_types.h"

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
#define MAXIMUM_SUSPEND_COUNT 127u
#ifndef ERROR_SIGNAL_REFUSED
#define ERROR_SIGNAL_REFUSED 156L
#endif

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);
using AFX_THREADPROC = UINT (*)(LPVOID);

HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param,
                    DWORD flags, LPDWORD threadId);
// Previous suspend count, or (DWORD)-1 on failure.
DWORD SuspendThread(HANDLE h);
DWORD ResumeThread(HANDLE h);
BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode);
// Accepted and kept (GetThreadPriority answers it); the host scheduler is not changed.
BOOL SetThreadPriority(HANDLE h, int priority);
int GetThreadPriority(HANDLE h);
DWORD GetCurrentThreadId();
// The pseudo handle (HANDLE)-2 that stands for the calling thread.
HANDLE GetCurrentThread();

void Sleep(DWORD milliseconds);
// Machine milliseconds, wrapping at 2^32.
DWORD GetTickCount();

class CWinThread {
 public:
  CWinThread() = default;
  CWinThread(AFX_THREADPROC proc, LPVOID param) : m_pfnThreadProc(proc), m_pThreadParams(param) {}
  virtual ~CWinThread();
  CWinThread(const CWinThread&) = delete;
  CWinThread& operator=(const CWinThread&) = delete;

  BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES sa = nullptr);
  DWORD SuspendThread() { return ::SuspendThread(m_hThread); }
  DWORD ResumeThread() { return ::ResumeThread(m_hThread); }
  BOOL SetThreadPriority(int priority) { return ::SetThreadPriority(m_hThread, priority); }
  int GetThreadPriority() { return ::GetThreadPriority(m_hThread); }
  operator HANDLE() const { return m_hThread; }

  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  // When TRUE the object deletes itself (closing m_hThread) as its thread ends.
  BOOL m_bAutoDelete = TRUE;
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES sa = nullptr);

namespace platform {

// Blocks while another thread has suspended the calling one. Waits and Sleep call it.
void ThreadSafePoint();
// The thread object of the calling thread (threads not started here get one on first use).
std::shared_ptr<KernelObject> CurrentThreadObject();

}  // namespace platform
