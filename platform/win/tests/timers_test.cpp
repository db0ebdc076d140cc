/*
 * Checks waitable timers through the Win32-style calls, on a simulated machine that the fixture
 * builds for each test. The clock is sped up, so waits of several machine seconds finish in
 * milliseconds of host time. The tests arm a timer, wait on its handle and compare elapsed machine
 * time with the due time. Elapsed-time checks set lower bounds, so a slow host cannot fail them by
 * waking late.
 */
#include "platform/win/timers.h"

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/win/sync.h"
#include "platform/win/time_info.h"

namespace {

class Timers : public ::testing::Test {
 protected:
  // At speed 1000 a machine second lasts about one host millisecond.
  void SetUp() override { machine_.machine().clock().SetSpeed(1000); }
  std::int64_t Now() { return machine_.machine().clock().NowMs(); }
  static LARGE_INTEGER Relative(std::int64_t ms) {
    LARGE_INTEGER li;
    // A negative due time is relative and counts 100 ns units: 1500 ms becomes -15,000,000.
    li.QuadPart = -ms * 10000;
    return li;
  }
  platform::ScopedMachine machine_;
};

TEST_F(Timers, NamedTimerIsFoundAgainByName) {
  HANDLE a = CreateWaitableTimer(nullptr, TRUE, "RebootTimer3");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE b = CreateWaitableTimer(nullptr, TRUE, "RebootTimer3");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE c = OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, "RebootTimer3");
  ASSERT_NE(c, nullptr);
  HANDLE other = CreateWaitableTimer(nullptr, TRUE, "RebootTimer4");
  EXPECT_EQ(GetLastError(), 0u);

  // Eight machine seconds are 80 ms here: time for the check below on a loaded machine.
  machine_.machine().clock().SetSpeed(100);
  auto due = Relative(8000);
  auto t0 = Now();
  ASSERT_TRUE(SetWaitableTimer(b, &due, 0, nullptr, nullptr, FALSE));
  // Armed through b but polled through a, which shows that both handles reach one timer that has
  // not fired yet.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(c, INFINITE), WAIT_OBJECT_0);
  EXPECT_GE(Now() - t0, 8000);
  // Manual reset: stays signalled for every handle until set again.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT) << "another name is another timer";
  ASSERT_TRUE(SetWaitableTimer(a, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "setting again resets it";
  for (HANDLE h : {a, b, c, other}) CloseHandle(h);
}

TEST_F(Timers, AutoResetTimerIsConsumedAndCancelStopsIt) {
  HANDLE t = CreateWaitableTimer(nullptr, FALSE, nullptr);
  auto due = Relative(1000);
  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  // The first wait used up the signal, since FALSE at creation asks for auto reset.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);

  SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE);
  EXPECT_TRUE(CancelWaitableTimer(t));
  // Waiting 3000 ms goes well past the 1000 ms due time, so a timeout here means the cancel took
  // effect.
  EXPECT_EQ(WaitForSingleObject(t, 3000), WAIT_TIMEOUT);
  CloseHandle(t);
}

TEST_F(Timers, PeriodicTimerReArms) {
  HANDLE t = CreateWaitableTimer(nullptr, FALSE, "HubCtrlTimer");
  auto due = Relative(1500);
  auto t0 = Now();
  ASSERT_TRUE(SetWaitableTimer(t, &due, 1500, nullptr, nullptr, FALSE));
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0) << tick;
    // Measured from the start and not from the previous tick: tick 3 may not arrive before 4500
    // ms.
    EXPECT_GE(Now() - t0, 1500 * tick) << tick;
  }
  CancelWaitableTimer(t);
  CloseHandle(t);
}

TEST_F(Timers, AbsoluteDueTimeUsesTheMachineWallClock) {
  machine_.machine().clock().SetWallStart(1'800'000'000'000LL, false);
  // Taken before the wall-clock reading: the due time counts from that reading, not from the call.
  auto t0 = Now();
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER due;
  // A positive value is an absolute UTC time, so the two halves are joined and 2 s, or 20,000,000
  // units, are added.
  due.QuadPart = ((static_cast<LONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) + 2000LL * 10000;
  HANDLE t = CreateWaitableTimer(nullptr, TRUE, nullptr);
  ASSERT_TRUE(SetWaitableTimer(t, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0);
  // Allows 10 ms less than the 2000 ms asked for.
  EXPECT_GE(Now() - t0, 1990);
  CloseHandle(t);
}

TEST_F(Timers, BadCallsFail) {
  HANDLE t = CreateWaitableTimer(nullptr, TRUE, nullptr);
  auto due = Relative(10);
  // A completion routine is refused outright, even with a good handle and due time.
  EXPECT_FALSE(SetWaitableTimer(t, &due, 0, [](LPVOID, DWORD, DWORD) {}, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(SetWaitableTimer(t, nullptr, 0, nullptr, nullptr, FALSE));
  // An event is a live handle of the wrong kind, which must be told apart from a timer.
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(SetWaitableTimer(e, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(OpenWaitableTimer(TIMER_ALL_ACCESS, FALSE, "NoSuchTimer"), nullptr);
  CloseHandle(e);
  CloseHandle(t);
}

}  // namespace
