/*
 * Checks the Win32 wait functions, events, mutexes, semaphores and critical sections, and the MFC
 * lock classes on top of them. Tests on the Sync fixture use a machine clock that runs far faster
 * than real time, so long time-outs end quickly. Where a thread must be blocked before the next
 * step, the test polls for that state instead of guessing a delay. The cross-process tests start
 * this same binary again with a mutex name in the environment; kHelperRun then makes the child try
 * that name and report through its exit code before the test framework starts.
 */
#include "platform/win/sync.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/machine/host_machine.h"
#include "platform/machine/machine_select.h"
#include "platform/win/sync_classes.h"
#include "platform/win/sync_objects.h"
#include "platform/win/threads.h"
#include "testing/wait_until.h"

namespace {

// Threads blocked on an event now.
int Waiters(HANDLE event) {
  auto object = platform::LookupHandleAs<platform::EventObject>(event);
  // WaitersLocked needs the dispatcher's lock held by the caller. A handle that is not an event
  // gives -1, which cannot be mistaken for a count of waiters.
  std::lock_guard lock(platform::Dispatcher::Mutex());
  return object ? object->WaitersLocked() : -1;
}

// The test framework builds a new fixture for each test, so a speed or step set on this clock does
// not carry over to the next one.
class Sync : public ::testing::Test {
 protected:
  // One machine second passes in a real millisecond.
  void SetUp() override { machine_.machine().clock().SetSpeed(1000); }
  std::int64_t Now() { return machine_.machine().clock().NowMs(); }
  platform::ScopedMachine machine_;
};

TEST_F(Sync, EventResetModes) {
  struct Case {
    BOOL manual, initial;
    DWORD first, second;
  } cases[] = {
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},  // auto-reset: consumed by the first wait
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},  // manual-reset: stays set
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (auto& c : cases) {
    HANDLE e = CreateEvent(nullptr, c.manual, c.initial, nullptr);
    ASSERT_NE(e, nullptr);
    // A time-out of 0 tests the state without blocking; on an auto-reset event a successful test
    // also resets it, which the second wait shows.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
    EXPECT_TRUE(SetEvent(e));
    EXPECT_TRUE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(e));
  }
}

TEST_F(Sync, NamedObjectsShareOneNamespace) {
  // The 99 is a marker: a creation that succeeds with a new name must overwrite it with 0, because
  // callers tell new from existing by the last error alone.
  SetLastError(99);
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, "QvTestEvent");
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, "QvTestEvent");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  HANDLE c = OpenEvent(EVENT_ALL_ACCESS, FALSE, "QvTestEvent");
  ASSERT_NE(c, nullptr);
  // Set through one handle and seen through the other two, so the three lead to one object. It is
  // manual-reset, so the wait on a leaves it set for c.
  SetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);

  // A name belongs to one object of one type. Asking for another type under it gives
  // ERROR_INVALID_HANDLE, while an unknown name gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "QvTestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "QvNoSuchEvent"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  for (HANDLE h : {a, b, c}) CloseHandle(h);
  // The name goes with the last handle.
  EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "QvTestEvent"), nullptr);
}

TEST_F(Sync, TimeOutsRunOnMachineTime) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  auto real0 = std::chrono::steady_clock::now();
  auto t0 = Now();
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_TIMEOUT);
  EXPECT_GE(Now() - t0, 5000);
  // 5 machine seconds at 1000x are about 5 ms; allow generous slack for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(3));
  CloseHandle(e);
}

// Every thread blocked in a wait is on the clock's list: a timed wait with its end in machine time,
// an untimed one without, both with the signal count at which they last found nothing; a sleep with
// its end and no count. A waiter leaves the list as it returns, and one whose object is signalled
// returns WAIT_OBJECT_0 even when its end has passed too.
TEST_F(Sync, WaitsInProgressAreListedWithTheirEnds) {
  auto& clock = machine_.machine().clock();
  clock.SetSpeed(1e-6);  // held: a real second is a machine microsecond
  const std::int64_t start = Now();
  HANDLE timed = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE untimed = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> timedResult{0xFFFF}, untimedResult{0xFFFF};
  std::thread a([&] { timedResult = WaitForSingleObject(timed, 300); });
  std::thread b([&] { untimedResult = WaitForSingleObject(untimed, INFINITE); });
  std::thread c([] { Sleep(700); });
  // Sorts by end with the untimed wait last, so index 0 is the 300 ms wait, 1 the sleep and 2 the
  // untimed wait, whatever order the threads started in.
  auto listed = [&] {
    auto waits = clock.Waits();
    std::sort(waits.begin(), waits.end(),
              [](const auto& x, const auto& y) { return x.dueUs.value_or(INT64_MAX) < y.dueUs.value_or(INT64_MAX); });
    return waits;
  };
  // The threads reach their waits at their own pace. The indexes mean something once three entries
  // are listed, and both waits must also have caught up with the dispatcher's signal count.
  ASSERT_TRUE(qvtest::WaitUntil([&] {
    const auto w = listed();
    const auto signals = platform::Dispatcher::Signals();
    return w.size() == 3 && w[0].signalsSeen == signals && w[2].signalsSeen == signals;
  }));
  const auto waits = listed();
  // Ends are in microseconds and start is in milliseconds: a start of 5 gives 305000 here. The
  // held clock has barely moved since start was read.
  EXPECT_EQ(waits[0].dueUs, (start + 300) * 1000);
  EXPECT_EQ(waits[1].dueUs, (start + 700) * 1000);
  EXPECT_EQ(waits[1].signalsSeen, std::nullopt);
  EXPECT_EQ(waits[2].dueUs, std::nullopt);
  for (const auto& w : waits) EXPECT_FALSE(w.service);

  SetEvent(untimed);
  b.join();
  EXPECT_EQ(untimedResult, WAIT_OBJECT_0);
  // The timed wait and the sleep remain.
  EXPECT_EQ(listed().size(), 2u);

  // Time passes the timed wait's end and its event is set before the waiter can look: the clock is
  // stepped by another thread while this one holds the dispatcher's lock (the step's wake-up waits for
  // it), and the event is set under the same lock.
  {
    std::unique_lock lock(platform::Dispatcher::Mutex());
    // The step of 1000 ms goes past both remaining ends, 300 and 700, so the sleeping thread
    // finishes as well.
    std::thread stepper([&] { clock.Advance(1000); });
    while (Now() < start + 1000) std::this_thread::yield();
    // This thread already holds the dispatcher's lock, hence the Locked form.
    platform::LookupHandleAs<platform::EventObject>(timed)->SetLocked();
    // Unlock before the join: the stepper's wake-up needs this lock, and joining while holding it
    // would deadlock.
    lock.unlock();
    stepper.join();
  }
  a.join();
  c.join();
  EXPECT_EQ(timedResult, WAIT_OBJECT_0);
  EXPECT_TRUE(clock.Waits().empty());
  CloseHandle(timed);
  CloseHandle(untimed);
}

TEST_F(Sync, BadHandlesFailTheWait) {
  HANDLE ok = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(e);
  // Four kinds of bad handle: closed, null, the invalid marker and a value that was not handed out
  // here. The last error is cleared each round so that an earlier failure cannot satisfy the
  // check.
  for (HANDLE h : {e, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x7FFF0)}) {
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  // ok is set and auto-reset, so if the failed wait had consumed it, the single wait that follows
  // would time out.
  HANDLE two[] = {ok, e};
  EXPECT_EQ(WaitForMultipleObjects(2, two, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(ok, 0), WAIT_OBJECT_0) << "a failed wait consumes nothing";
  EXPECT_EQ(WaitForMultipleObjects(0, two, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(ok);
}

TEST_F(Sync, WaitForMultipleAnyAndAll) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  SetEvent(b);
  // The result carries the index of the object that ended the wait, 1 for b. Being auto-reset, b
  // is then consumed, and the same wait times out.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 100), WAIT_TIMEOUT);

  SetEvent(a);
  // Wait-all takes every object or none: a is set and b is not, so a must still be set afterwards.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 100), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "wait-all took nothing while one was missing";
  SetEvent(a);
  std::thread setter([&] {
    // b is set after the main thread is counted as its waiter, so the wait-all below is ended by a
    // signal arriving during the wait and not by state it found at the start.
    ASSERT_TRUE(qvtest::WaitUntil([&] { return Waiters(b) == 1; }));
    SetEvent(b);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT) << "both were consumed";
  // The same handle twice is refused for a wait-all.
  HANDLE dup[] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
  CloseHandle(a);
  CloseHandle(b);
}

TEST_F(Sync, SemaphoreCounts) {
  // Starts at 1 with a maximum of 2.
  HANDLE s = CreateSemaphore(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG prev = -1;
  // The waits above brought the count to 0, so prev is 0 and the count becomes 2.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  // 2 + 1 would pass the maximum. The release fails and leaves the count at 2: two waits succeed
  // below and the third times out.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_EQ(CreateSemaphore(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(s);
}

TEST_F(Sync, MutexIsRecursiveAndOwnedByOneThread) {
  // Created already owned, so this thread's wait brings the ownership count to 2. Two releases
  // free the mutex and a third fails.
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    // The last error is kept per thread, so it must be set and read inside this one.
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  // Releases before it ends; otherwise the mutex would count as abandoned.
  std::thread([&] { other = WaitForSingleObject(m, 0); ReleaseMutex(m); }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST_F(Sync, MutexOfAnEndedOwnerIsAbandoned) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  // The thread ends while it owns the mutex, and the join makes sure it has ended before the next
  // wait.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  // WAIT_ABANDONED_0 also grants ownership and is reported once. With the recursive wait below,
  // two releases are due.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // now ours, recursively
  ReleaseMutex(m);
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST_F(Sync, PulseReleasesCurrentWaitersAndLeavesReset) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> released{0};
  std::thread w1([&] { if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++released; });
  std::thread w2([&] { if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++released; });
  // A pulse reaches just the threads blocked at that moment. One that arrived later would wait for
  // ever and hang its join.
  ASSERT_TRUE(qvtest::WaitUntil([&] { return Waiters(e) == 2; }));
  EXPECT_TRUE(PulseEvent(e));
  w1.join();
  w2.join();
  EXPECT_EQ(released, 2);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(PulseEvent(e));  // nobody waiting: nothing stays set
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST_F(Sync, CriticalSectionIsRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Starts as TRUE so that the FALSE checked below must come from the call. The attempt needs
  // another thread, since the owner would simply enter again.
  BOOL got = TRUE;
  std::thread([&] { got = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(got);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    got = TryEnterCriticalSection(&cs);
    if (got) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(got);
  DeleteCriticalSection(&cs);
}

TEST_F(Sync, SingleLockOnSemaphore) {
  // With a single slot the semaphore works as a lock: whoever holds it shuts out the rest.
  CSemaphore sem(1, 1);
  {
    CSingleLock lock(&sem, FALSE);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.Lock(INFINITE));
    EXPECT_TRUE(lock.IsLocked());
    // other never gets the slot, so its destructor must not release one. Only lock's destructor
    // gives the slot back, which lets again take it at once.
    CSingleLock other(&sem);
    auto t0 = Now();
    EXPECT_FALSE(other.Lock(3000));
    EXPECT_GE(Now() - t0, 3000);
    EXPECT_FALSE(other.IsLocked());
    EXPECT_FALSE(other.Lock(0));
  }  // released by the destructor
  CSingleLock again(&sem);
  EXPECT_TRUE(again.Lock(0));
  EXPECT_TRUE(again.Unlock());
  EXPECT_FALSE(again.IsLocked());

  // Not set at first, and manual-reset. The object itself and its m_hObject both serve as the
  // handle in a wait.
  CEvent ev(FALSE, TRUE);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  ev.SetEvent();
  EXPECT_EQ(WaitForSingleObject(ev.m_hObject, 0), WAIT_OBJECT_0);
  CCriticalSection cs;
  CSingleLock csl(&cs, TRUE);
  EXPECT_TRUE(csl.IsLocked());
}

// Started again as a child by CrossProcessMutex: reports through its exit code whether the mutex
// name already existed, before any test runs.
const int kHelperRun = [] {
  const char* name = std::getenv("QV_MUTEX_HELPER_NAME");
  // An ordinary test run has no such variable and goes on to main.
  if (!name) return 0;
  if (const char* state = std::getenv("QV_MUTEX_HELPER_STATE"))
    platform::Machine::SetCurrent(std::make_shared<platform::EmulatedMachine>(state));
  HANDLE h = CreateMutex(nullptr, FALSE, name);
  // Read before CloseHandle can change it.
  DWORD err = GetLastError();
  if (h) CloseHandle(h);
  // 0 is a new name, 3 an existing one, 4 no handle and 5 another error. _exit ends the child
  // here, so it runs no tests.
  _exit(!h ? 4 : err == ERROR_ALREADY_EXISTS ? 3 : err == 0 ? 0 : 5);
}();

// stateDir: the child runs on an emulated machine with that state folder; empty: on the host.
int RunHelper(const std::string& name, const std::string& stateDir = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child, so the parent's own environment stays as it was.
    setenv("QV_MUTEX_HELPER_NAME", name.c_str(), 1);
    if (!stateDir.empty()) setenv("QV_MUTEX_HELPER_STATE", stateDir.c_str(), 1);
    // Running the binary afresh gives a process without the parent's in-memory objects, so a name
    // it finds must have been shared between processes.
    execl("/proc/self/exe", "helper", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 stands for a child that did not exit normally, which matches no helper code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CrossProcessMutex, SecondProcessSeesTheGlobalName) {
  // The process id keeps test runs going on at the same time from meeting in one global name.
  std::string name = "Global\\{QvTest-" + std::to_string(getpid()) + "}";
  EXPECT_EQ(RunHelper(name), 0) << "nobody has the name open yet";
  HANDLE h = CreateMutex(nullptr, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(RunHelper(name), 3) << "the child must get ERROR_ALREADY_EXISTS";
  HANDLE h2 = CreateMutex(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(h2);
  EXPECT_EQ(RunHelper(name), 3) << "one handle is still open";
  CloseHandle(h);
  EXPECT_EQ(RunHelper(name), 0) << "closed: the name is gone";

  std::string local = "Plain-" + std::to_string(getpid());
  HANDLE p = CreateMutex(nullptr, FALSE, local.c_str());
  EXPECT_EQ(RunHelper(local), 0) << "names without Global\\ or Local\\ stay in the process";
  CloseHandle(p);
}

TEST(CrossProcessMutex, GlobalNamesBelongToTheMachine) {
  using platform::EmulatedMachine, platform::HostMachine, platform::Machine, platform::ScopedMachine;
  // Unique to this test: other processes on the host may hold any fixed name.
  const std::string name = "Global\\{QvTest-machine-" + std::to_string(getpid()) + "}";
  ScopedMachine lineA, lineB;
  const std::string host;
  struct Case {
    const char* what;
    const std::string& holder;  // machine of this process while it holds the name
    const std::string& child;
    int expected;
  } cases[] = {
      {"another process of the same emulated line sees it", lineA.stateDir(), lineA.stateDir(), 3},
      {"a second emulated line does not", lineA.stateDir(), lineB.stateDir(), 0},
      {"the host does not see an emulated line's name", lineA.stateDir(), host, 0},
      {"an emulated line does not see the host's name", host, lineA.stateDir(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The host is the default, replaced when the case names a state folder.
    std::shared_ptr<Machine> holder = std::make_shared<HostMachine>();
    if (!c.holder.empty()) holder = std::make_shared<EmulatedMachine>(c.holder);
    // Makes holder the current machine for this round, which must happen before CreateMutex, as
    // the name is registered with the current machine.
    ScopedMachine on(holder);
    HANDLE h = CreateMutex(nullptr, FALSE, name.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(RunHelper(name, c.child), c.expected);
    // Frees the name before the next case, which may use the same machine.
    CloseHandle(h);
  }
}

}  // namespace
