/*
 * Runs Win32-style threads on detached host threads, with a ThreadObject holding the state that
 * handles refer to. StartThread registers the object and launches a host thread that waits for a
 * zero suspend count, runs the body, then records the exit code and signals. Suspend, resume, exit
 * and waiting share the Dispatcher mutex and its change notification. Suspending another thread
 * just raises its count; the target blocks when it reaches ThreadSafePoint. CWinThread and
 * AfxBeginThread build on this, starting suspended so that their fields and priority are set
 * before the proc runs.
 */
#include "platform/win/threads.h"

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/machine/machine.h"
#include "platform/machine/thread_sleep.h"
#include "platform/win/last_error.h"

namespace platform {

namespace {

// Ids rise by 4 (0x104, 0x108, ...), and the atomic add keeps two threads starting at once from
// getting the same one.
std::atomic<DWORD> g_nextThreadId{0x104};

DWORD NewThreadId() { return g_nextThreadId.fetch_add(4); }

class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(DWORD id) : id_(id) {}
  const char* TypeName() const override { return "thread"; }
  bool IsWaitable() const override { return true; }
  // The caller holds the Dispatcher mutex. Nothing clears ended_, so a finished thread stays
  // signalled for later waits too.
  bool IsSignaledLocked() override { return ended_; }

  const DWORD id_;
  // Under Dispatcher::Mutex().
  bool ended_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD suspendCount_ = 0;
  // Remembers a resume that found the count at zero. It is a flag and not a count, so two early
  // resumes cancel just one later self-suspension.
  bool resumeCredit_ = false;
  int priority_ = THREAD_PRIORITY_NORMAL;
};

thread_local std::shared_ptr<ThreadObject> t_self;

// Threads not launched by StartThread, such as the main one, get their object and id here on first
// use.
ThreadObject* Self() {
  if (!t_self) t_self = std::make_shared<ThreadObject>(NewThreadId());
  return t_self.get();
}

const HANDLE kCurrentThreadPseudo = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// The pseudo handle has no table entry and resolves to the calling thread's own object. On a bad
// handle the result is null and the last error is already set, so callers just return their
// failure value.
std::shared_ptr<ThreadObject> ThreadOf(HANDLE h) {
  if (h == kCurrentThreadPseudo) {
    Self();
    return t_self;
  }
  auto t = LookupHandleAs<ThreadObject>(h);
  if (!t) SetLastError(ERROR_INVALID_HANDLE);
  return t;
}

bool ValidPriority(int p) {
  return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
         (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

// Starts body on a new thread; the thread waits while its suspend count is above zero.
HANDLE StartThread(DWORD flags, std::function<DWORD()> body, DWORD* id) {
  auto obj = std::make_shared<ThreadObject>(NewThreadId());
  // Set before the host thread exists, so no lock is needed and the body cannot slip past the
  // wait.
  if (flags & CREATE_SUSPENDED) obj->suspendCount_ = 1;
  HANDLE h = RegisterHandle(obj);
  try {
    // The lambda holds its own reference to the object, so closing the handle early neither ends
    // the thread nor destroys its state.
    std::thread([obj, body = std::move(body)]() mutable {
      // Must come before the body, or Self() would make a second object with a different id from
      // the one reported to the creator.
      t_self = obj;
      {
        std::unique_lock lock(Dispatcher::Mutex());
        Dispatcher::Changed().wait(lock, [&] { return obj->suspendCount_ == 0; });
      }
      DWORD code = body();
      // The exit code and the ended flag change under one lock, so a waiter woken by the end of
      // the thread reads the final code.
      std::lock_guard lock(Dispatcher::Mutex());
      obj->exitCode_ = code;
      obj->ended_ = true;
      Dispatcher::NotifyLocked();
    }).detach();
  } catch (const std::system_error&) {
    // The handle was registered before the launch, so a failed launch has to give it back.
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (id) *id = obj->id_;
  return h;
}

}  // namespace

// The wait releases the mutex while blocked, which lets ResumeThread take it and bring the count
// down to zero.
void ThreadSafePoint() {
  ThreadObject* self = Self();
  std::unique_lock lock(Dispatcher::Mutex());
  if (self->suspendCount_ == 0) return;
  Dispatcher::Changed().wait(lock, [&] { return self->suspendCount_ == 0; });
}

std::shared_ptr<KernelObject> CurrentThreadObject() {
  Self();
  return t_self;
}

}  // namespace platform

using namespace platform;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD flags,
                    LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return platform::StartThread(flags, [start, param] { return start(param); }, threadId);
}

DWORD SuspendThread(HANDLE h) {
  auto t = ThreadOf(h);
  if (!t) return static_cast<DWORD>(-1);
  std::unique_lock lock(Dispatcher::Mutex());
  if (t->ended_) {
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<DWORD>(-1);
  }
  DWORD previous = t->suspendCount_;
  if (previous >= MAXIMUM_SUSPEND_COUNT) {
    SetLastError(ERROR_SIGNAL_REFUSED);
    return static_cast<DWORD>(-1);
  }
  // Another thread is only marked here, and the call returns without waiting for it to stop.
  if (t.get() != Self()) {
    ++t->suspendCount_;
    return previous;
  }
  // A resume that came first is spent here: the count stays as it was and the thread runs on.
  if (t->resumeCredit_) {
    t->resumeCredit_ = false;
    return previous;
  }
  ++t->suspendCount_;
  Dispatcher::Changed().wait(lock, [&] { return t->suspendCount_ == 0; });
  return previous;
}

DWORD ResumeThread(HANDLE h) {
  auto t = ThreadOf(h);
  if (!t) return static_cast<DWORD>(-1);
  std::lock_guard lock(Dispatcher::Mutex());
  DWORD previous = t->suspendCount_;
  if (previous > 0) {
    // Suspensions nest, so going from 2 to 1 wakes nobody; the notification is sent on reaching
    // zero.
    if (--t->suspendCount_ == 0) Dispatcher::NotifyLocked();
  } else if (!t->ended_) {
    t->resumeCredit_ = true;
  }
  return previous;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode) {
  auto t = ThreadOf(h);
  if (!t) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  *exitCode = t->ended_ ? t->exitCode_ : STILL_ACTIVE;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  auto t = ThreadOf(h);
  if (!t) return FALSE;
  if (!ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Dispatcher::Mutex());
  t->priority_ = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto t = ThreadOf(h);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard lock(Dispatcher::Mutex());
  return t->priority_;
}

DWORD GetCurrentThreadId() { return Self()->id_; }

HANDLE GetCurrentThread() { return kCurrentThreadPseudo; }

void Sleep(DWORD milliseconds) {
  ThreadSafePoint();
  auto& clock = Machine::Current().clock();
  if (milliseconds == INFINITE) {
    // An infinite sleep never returns; it repeats sleeps of one machine day.
    for (;;) clock.SleepMs(24LL * 3600 * 1000);
  }
  const std::int64_t from = clock.NowMs();
  clock.SleepMs(milliseconds);
  // The pause asked for; oversleeping is the host's own slowness.
  ReportThreadSleep(Machine::Current(), from, from + milliseconds);
}

// Keeps the low 32 bits, so the count returns to 0 after 4,294,967,296 ms, about 49.7 days.
// Compare ticks by unsigned subtraction.
DWORD GetTickCount() { return static_cast<DWORD>(Machine::Current().clock().NowMs() & 0xFFFFFFFF); }

CWinThread::~CWinThread() {
  if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD flags, UINT, LPSECURITY_ATTRIBUTES) {
  // One object starts at most one thread: m_hThread is not cleared when that thread ends.
  if (m_hThread || !m_pfnThreadProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD id = 0;
  // The thread runs only after m_hThread and m_nThreadID are set, as the proc may read them.
  HANDLE h = platform::StartThread(CREATE_SUSPENDED, [this]() -> DWORD {
    DWORD code = m_pfnThreadProc(m_pThreadParams);
    // The destructor closes m_hThread, while the ThreadObject lives on through StartThread's
    // reference. After this line only the local code may be used, not the members.
    if (m_bAutoDelete) delete this;
    return code;
  }, &id);
  if (!h) return FALSE;
  m_hThread = h;
  m_nThreadID = id;
  if (!(flags & CREATE_SUSPENDED)) ::ResumeThread(h);
  return TRUE;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES sa) {
  if (!proc) return nullptr;
  auto* thread = new CWinThread(proc, param);
  if (!thread->CreateThread(flags | CREATE_SUSPENDED, stackSize, sa)) {
    delete thread;
    return nullptr;
  }
  thread->SetThreadPriority(priority);
  // Once running, an auto-delete object may be destroyed as soon as its proc returns. A caller
  // that needs the pointer longer passes CREATE_SUSPENDED and clears m_bAutoDelete before
  // resuming.
  if (!(flags & CREATE_SUSPENDED)) thread->ResumeThread();
  return thread;
}
