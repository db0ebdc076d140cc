/*
 * Checks thread creation, suspension, priority, exit codes, sleeping and the interlocked
 * functions. Workers get a Shared object through their void pointer; the test steers them by its
 * flags and watches its counters. The worker's machine runs at 1000 times real time, while
 * std::this_thread::sleep_for waits in real time, so a short real pause gives a running worker
 * ample room to show itself. Shared lives on the test's stack, so a test that succeeds sees its
 * worker finish before it returns.
 */
#include "platform/win/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/machine/machine_select.h"
#include "platform/win/interlocked.h"
#include "platform/win/sync.h"
#include "testing/wait_until.h"

namespace {

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { machine_.machine().clock().SetSpeed(1000); }
  platform::ScopedMachine machine_;
};

// Waits (real time, bounded) until pred holds.
template <class P>
bool Eventually(P pred) {
  return qvtest::WaitUntil(pred);
}

// The test and its worker touch these fields at the same time, so they are atomic.
struct Shared {
  std::atomic<int> runs{0};
  std::atomic<bool> pauseRequest{false};
  std::atomic<bool> paused{false};
  std::atomic<DWORD> seenId{0};
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
};

// The 7 is there to be found again as the thread's exit code.
UINT CountAndReturn(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  s->seenId = GetCurrentThreadId();
  ++s->runs;
  return 7;
}

// The scan thread's pause handshake: set the paused mark, then suspend itself.
UINT PausingLoop(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  while (!s->stop) {
    if (s->pauseRequest) {
      s->paused = true;
      // Returns when another thread resumes this one. The loop then counts a run and looks at the
      // flags again, so a request still set would pause it once more.
      SuspendThread(GetCurrentThread());
    }
    ++s->runs;
    Sleep(10);
  }
  return 0;
}

UINT Ticking(LPVOID p) {
  auto* s = static_cast<Shared*>(p);
  while (!s->stop) {
    ++s->ticks;
    // Each Sleep is a point where a suspension from another thread can take hold.
    Sleep(1);
  }
  return 0;
}

TEST_F(Threads, BeginThreadRunsAndReportsItsExitCode) {
  Shared s;
  CWinThread* t = AfxBeginThread(CountAndReturn, &s, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  // Cleared while the thread is still suspended, since a running one could finish and delete the
  // object first. From here the test owns t and deletes it.
  t->m_bAutoDelete = FALSE;
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(s.runs, 0) << "a suspended thread has not started";
  // ResumeThread returns the suspend count from before the call, 1 for a thread created suspended.
  EXPECT_EQ(t->ResumeThread(), 1u);
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(s.runs, 1);
  EXPECT_EQ(s.seenId.load(), t->m_nThreadID);
  EXPECT_NE(t->m_nThreadID, GetCurrentThreadId());
  EXPECT_TRUE(GetExitCodeThread(t->m_hThread, &code));
  EXPECT_EQ(code, 7u);
  delete t;
}

TEST_F(Threads, AutoDeleteThreadLeavesAHandleThatFailsCleanly) {
  Shared s;
  std::size_t before = platform::OpenHandleCount();
  // Started suspended: a running auto-delete thread may delete its object at any moment.
  CWinThread* t = AfxBeginThread(CountAndReturn, &s, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  ASSERT_NE(t, nullptr);
  // Copied before the resume, because t may be gone as soon as the thread runs.
  HANDLE h = t->m_hThread;
  EXPECT_EQ(ResumeThread(h), 1u);
  // The handle count falls back to its earlier value once the ended thread has closed its handle;
  // h is then a stale number.
  ASSERT_TRUE(Eventually([&] { return platform::OpenHandleCount() == before; }));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  DWORD code;
  EXPECT_FALSE(GetExitCodeThread(h, &code));
  EXPECT_EQ(s.runs, 1);
}

TEST_F(Threads, SelfSuspendAndResume) {
  Shared s;
  CWinThread* t = AfxBeginThread(PausingLoop, &s, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  t->m_bAutoDelete = FALSE;
  t->ResumeThread();
  s.pauseRequest = true;
  // The mark is set just before SuspendThread, so seeing it does not yet prove that the thread is
  // suspended.
  ASSERT_TRUE(Eventually([&] { return s.paused.load(); }));
  // Whether or not the thread has reached its SuspendThread yet, one resume lets it go on.
  s.pauseRequest = false;
  int runs = s.runs;
  s.paused = false;
  ResumeThread(t->m_hThread);
  EXPECT_TRUE(Eventually([&] { return s.runs > runs + 2; }));
  // A second pause, this time certainly suspended before the resume.
  s.pauseRequest = true;
  ASSERT_TRUE(Eventually([&] { return s.paused.load(); }));
  s.pauseRequest = false;
  // Real time for the worker to get from its mark into SuspendThread; after that the run counter
  // must stand still.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  runs = s.runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(s.runs, runs) << "suspended";
  EXPECT_EQ(ResumeThread(t->m_hThread), 1u);
  EXPECT_TRUE(Eventually([&] { return s.runs > runs; }));
  s.stop = true;
  EXPECT_EQ(WaitForSingleObject(t->m_hThread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(t->m_hThread), 0u);
  delete t;
}

TEST_F(Threads, SuspendAnotherThreadStopsItAtItsNextSleep) {
  Shared s;
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD { return Ticking(p); }, &s, 0, &id);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(Eventually([&] { return s.ticks > 3; }));
  // Suspensions nest and return the count before the call: 0, then 1, leaving 2.
  EXPECT_EQ(SuspendThread(h), 0u);
  EXPECT_EQ(SuspendThread(h), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int ticks = s.ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // One more tick is allowed, as the worker may count once before it reaches the Sleep that stops
  // it.
  EXPECT_LE(s.ticks, ticks + 1);
  // Goes from 2 to 1, so the thread stays stopped until the second resume.
  EXPECT_EQ(ResumeThread(h), 2u);
  EXPECT_EQ(ResumeThread(h), 1u);
  EXPECT_TRUE(Eventually([&] { return s.ticks > ticks + 3; }));
  s.stop = true;
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(SuspendThread(h), static_cast<DWORD>(-1)) << "an ended thread cannot be suspended";
  CloseHandle(h);
}

TEST_F(Threads, PriorityIsKeptAndChecked) {
  Shared s;
  CWinThread* t = AfxBeginThread(CountAndReturn, &s, THREAD_PRIORITY_LOWEST, 0, CREATE_SUSPENDED);
  t->m_bAutoDelete = FALSE;
  EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_LOWEST);
  EXPECT_TRUE(t->SetThreadPriority(THREAD_PRIORITY_IDLE));
  EXPECT_EQ(t->GetThreadPriority(), THREAD_PRIORITY_IDLE);
  // 7 is not among the accepted priorities.
  EXPECT_FALSE(t->SetThreadPriority(7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  t->ResumeThread();
  // The thread must have ended before its object is deleted.
  WaitForSingleObject(*t, INFINITE);
  delete t;
}

TEST_F(Threads, SleepAndTickCountUseMachineTime) {
  DWORD t0 = GetTickCount();
  auto real0 = std::chrono::steady_clock::now();
  Sleep(10000);
  // Unsigned subtraction gives the right span even if the tick count wraps in between. Ten machine
  // seconds are about 10 ms of real time here.
  EXPECT_GE(GetTickCount() - t0, 10000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(5));
}

TEST(Interlocked, ReturnValues) {
  volatile LONG v = 5;
  // Increment and decrement return the new value; the exchange, or and and forms below return the
  // old one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 8), 9) << "no swap when the comparand differs";
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  volatile char flags = 0x01;
  EXPECT_EQ(InterlockedOr8(&flags, 0x04), 0x01);
  // Clears bit 0 of 0x05, which leaves 0x04.
  EXPECT_EQ(InterlockedAnd8(&flags, static_cast<char>(~0x01)), 0x05);
  EXPECT_EQ(flags, 0x04);

  volatile LONG count = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      // Each round adds a net 1, so 8 threads of 10000 rounds give 80000; a lost update would
      // change the sum.
      for (int k = 0; k < 10000; ++k) {
        InterlockedIncrement(&count);
        InterlockedDecrement(&count);
        InterlockedIncrement(&count);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(count, 80000);
}

}  // namespace
