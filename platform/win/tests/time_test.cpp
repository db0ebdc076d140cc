#include "platform/win/time_info.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "testing/stepped_clock.h"

namespace {

class Time : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& clock = machine_.machine().clock();
    clock.SetUtcOffsetMinutes(480);
    // 2026-12-14 08:00:00 local = 00:00:00 UTC.
    clock.SetWallStart(platform::DaysFromCivil(2026, 12, 14) * 86400000LL, true);
  }
  platform::ScopedMachine machine_;
};

TEST_F(Time, LocalAndSystemTimeFromTheMachineClock) {
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  GetSystemTime(&utc);
  EXPECT_EQ(local.wYear, 2026);
  EXPECT_EQ(local.wMonth, 12);
  EXPECT_EQ(local.wDay, 14);
  EXPECT_EQ(local.wDayOfWeek, 1);  // a Monday
  EXPECT_EQ(local.wHour, 8);
  EXPECT_EQ(utc.wHour, 0);
  EXPECT_EQ(utc.wDay, 14);
  char d[9], t[9];
  EXPECT_STREQ(_strdate(d), "12/14/26");
  EXPECT_STREQ(_strtime(t), "08:00:00");

  std::time_t now = platform::MachineTime();
  EXPECT_EQ(now, platform::DaysFromCivil(2026, 12, 14) * 86400);
  std::tm tm = platform::MachineLocalTime(now);
  EXPECT_EQ(tm.tm_year, 126);
  EXPECT_EQ(tm.tm_mon, 11);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_wday, 1);
  EXPECT_EQ(tm.tm_yday, 347);
  // ctime()'s fixed form; a day below 10 is padded with a blank.
  EXPECT_EQ(platform::MachineCTime(now), "Mon Dec 14 08:00:00 2026\n");
  EXPECT_EQ(platform::MachineCTime(now - 10 * 86400 + 3723), "Fri Dec  4 09:02:03 2026\n");
}

TEST_F(Time, WallClockAdvancesWithMachineTime) {
  auto& clock = machine_.machine().clock();
  // The sleep takes its 90 s of machine time at once: a clock that ran on by itself would let a
  // loaded host's stall after the sleep carry the wall clock into the next minute.
  qvtest::SteppedClock held(clock);
  clock.SetWallStart(platform::DaysFromCivil(2026, 12, 31) * 86400000LL + 23 * 3600000LL + 59 * 60000LL, false);
  Sleep(90 * 1000);
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wYear, 2027) << "crossed the year";
  EXPECT_EQ(utc.wMonth, 1);
  EXPECT_EQ(utc.wDay, 1);
  EXPECT_EQ(utc.wMinute, 0);
}

TEST_F(Time, AnAdvanceMovesTickCountAndWallClockTogether) {
  auto& clock = machine_.machine().clock();
  clock.SetSpeed(1e-6);
  clock.SetWallStart(platform::DaysFromCivil(2026, 12, 14) * 86400000LL, false);
  const DWORD before = GetTickCount();
  clock.Advance(90 * 60 * 1000);
  EXPECT_EQ(GetTickCount() - before, 90u * 60 * 1000);
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wHour, 1);
  EXPECT_EQ(utc.wMinute, 30);
  clock.Advance(-5000);
  EXPECT_EQ(GetTickCount() - before, 90u * 60 * 1000) << "machine time never goes back";
}

// A world that only sets a faster pace: the date starts at the host's and then runs at that pace, so that
// stamps taken around a wait differ by the wait's machine time.
TEST(MachineClock, FasterPaceWithoutStartRunsTheDateAtThatPace) {
  platform::ScopedMachine machine;
  auto hostMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  auto wallMs = [] {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const auto q = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (q - platform::kFileTimeUnixEpoch) / 10000;
  };
  const std::int64_t hostBefore = hostMs();
  machine.machine().clock().SetSpeed(1000);
  const std::int64_t wallBefore = wallMs();
  // A busy host may pause this thread between the reads: that pause counts a thousand times over.
  const std::int64_t hostGap = hostMs() - hostBefore;
  EXPECT_GE(wallBefore, hostBefore - 2000) << "starts at the host's date";
  EXPECT_LE(wallBefore, hostBefore + hostGap * 1000 + 2000) << "starts at the host's date";
  Sleep(120 * 1000);
  const std::int64_t wallAfter = wallMs();
  const std::int64_t hostSpent = hostMs() - hostBefore;
  EXPECT_GE(wallAfter - wallBefore, 120 * 1000);
  EXPECT_LT(hostSpent, 60 * 1000) << "the wait took machine time, not host time";
  EXPECT_GE(wallAfter - wallBefore, hostSpent * 100) << "the date runs far ahead of the host's";
}

// Reads take no lock while the pace changes under them: a read that mixed an old base with a new
// one would jump back by the time run since the last change, or forward by a thousand times it.
TEST(MachineClock, ReadsStayWholeWhileThePaceChanges) {
  platform::ScopedMachine machine;
  auto& clock = machine.machine().clock();
  clock.SetWallStart(1'800'000'000'000LL, false);
  std::atomic<bool> done{false};
  std::atomic<int> backwards{0}, wallOff{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      std::int64_t last = clock.NowMs();
      while (!done.load()) {
        std::int64_t now = clock.NowMs();
        std::int64_t wall = clock.WallUtcMs();
        std::int64_t after = clock.NowMs();
        if (now < last) backwards.fetch_add(1);
        // The wall clock runs with machine time from its start, which was at machine time 0 or later.
        if (wall < 1'800'000'000'000LL || wall > 1'800'000'000'000LL + after) wallOff.fetch_add(1);
        last = after;
      }
    });
  for (int i = 0; i < 20000; ++i) {
    clock.SetSpeed(i % 2 ? 1 : 1000);
    if (i % 100 == 0) clock.Advance(7);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(wallOff.load(), 0);
}

// A pause far shorter than the host's timer can wake a thread still spans its machine time.
TEST(MachineClock, ShortPausesOnAFastClockSpanTheirMachineTime) {
  platform::ScopedMachine machine;
  auto& clock = machine.machine().clock();
  clock.SetSpeed(1e6);
  for (std::int64_t ms : {1, 300, 20'000, 60'000}) {
    const std::int64_t before = clock.NowMs();
    clock.SleepMs(ms);
    EXPECT_GE(clock.NowMs() - before, ms) << ms;
    const DWORD ticks = GetTickCount();
    Sleep(static_cast<DWORD>(ms));
    EXPECT_GE(GetTickCount() - ticks, static_cast<DWORD>(ms)) << ms;
  }
}

// The microsecond reading is the millisecond one with the current millisecond's part: whole
// milliseconds agree, a step of the clock moves both, and a pause shorter than a millisecond spans
// its machine time.
TEST(MachineClock, MicrosecondsShareTheMillisecondBase) {
  platform::ScopedMachine machine;
  auto& clock = machine.machine().clock();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t ms = clock.NowMs();
    const std::int64_t us = clock.NowUs();
    const std::int64_t after = clock.NowMs();
    ASSERT_LE(ms, us / 1000);
    ASSERT_LE(us / 1000, after);
  }
  clock.SetSpeed(1e-6);  // stands still while stepped
  const std::int64_t before = clock.NowUs();
  clock.Advance(7);
  EXPECT_EQ(clock.NowUs() - before, 7000);
  clock.SetSpeed(1);
  for (std::int64_t us : {1, 125, 999, 4221}) {
    const std::int64_t start = clock.NowUs();
    clock.SleepUs(us);
    EXPECT_GE(clock.NowUs() - start, us) << us;
  }
}

// A clock held still (a millionth of real time) and stepped: sleeps and timed waits end on machine
// time, not on the real time their span would take at the pace they began with.
constexpr double kHeld = 1e-6;
// Bounds a wait that a fault would make endless; a working clock ends it at once.
constexpr auto kHang = std::chrono::seconds(30);

// Starts a thread that sleeps `ms` on the clock and gives the machine time it woke at; returns once
// the thread sleeps (steps taken before would not count toward its span).
// The thread is left to itself, so that a sleeper that never wakes fails the test instead of hanging it.
std::future<std::int64_t> SleepingThread(platform::Clock& clock, std::int64_t ms) {
  const int before = clock.Sleepers();
  std::promise<std::int64_t> woke;
  auto result = woke.get_future();
  std::thread([&clock, ms, woke = std::move(woke)]() mutable {
    clock.SleepMs(ms);
    woke.set_value(clock.NowMs());
  }).detach();
  while (clock.Sleepers() == before) std::this_thread::yield();
  return result;
}

class HeldClock : public ::testing::Test {
 protected:
  void SetUp() override { clock.SetSpeed(kHeld); }
  platform::ScopedMachine machine;
  platform::Clock& clock = machine.machine().clock();
};

TEST_F(HeldClock, SleepsEndWhenSteppedOrSpedUp) {
  const std::int64_t start = clock.NowMs();
  auto woke = SleepingThread(clock, 1000);
  clock.Advance(600);
  clock.Advance(400);
  ASSERT_EQ(woke.wait_for(kHang), std::future_status::ready) << "a step wakes the sleeper";
  EXPECT_EQ(woke.get(), start + 1000) << "not before the second step";

  // Ten machine minutes at the held pace are centuries; sped up, a fraction of a second.
  const std::int64_t before = clock.NowMs();
  auto sped = SleepingThread(clock, 600'000);
  clock.SetSpeed(1e6);
  ASSERT_EQ(sped.wait_for(kHang), std::future_status::ready) << "a change of pace wakes the sleeper";
  EXPECT_GE(sped.get() - before, 600'000);
}

TEST_F(HeldClock, TimedWaitsEndWhenStepped) {
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_NE(timer, nullptr);
  for (auto [handle, expected] : {std::pair{event, DWORD{WAIT_TIMEOUT}}, std::pair{timer, DWORD{WAIT_OBJECT_0}}}) {
    if (handle == timer) {
      LARGE_INTEGER due;
      due.QuadPart = -2000LL * 10000;  // 2 s from now, in 100 ns units
      ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
    }
    const std::int64_t before = clock.NowMs();
    auto done = std::async(std::launch::async, [&, handle = handle] {
      const DWORD result = WaitForSingleObject(handle, 3000);
      return std::pair{result, clock.NowMs()};
    });
    const auto end = std::chrono::steady_clock::now() + kHang;
    while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready && std::chrono::steady_clock::now() < end) {
      clock.Advance(100);
      std::this_thread::yield();
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready) << expected;
    const auto [result, at] = done.get();
    EXPECT_EQ(result, expected);
    EXPECT_GE(at - before, expected == WAIT_TIMEOUT ? 3000 : 2000);
  }
  CloseHandle(event);
  CloseHandle(timer);
}

// A test machine whose sleeps advance the clock: the program's pauses take their machine time
// exactly and no real time, and a thread sleeping on the same clock wakes with them.
TEST_F(HeldClock, SleepsThatAdvanceTheClockTakeExactlyTheirSpan) {
  const std::int64_t start = clock.NowMs();
  auto other = SleepingThread(clock, 2500);
  clock.SetSleepsAdvance(true);
  const DWORD ticks = GetTickCount();
  for (DWORD ms : {1000u, 1u, 1499u}) Sleep(ms);
  EXPECT_EQ(GetTickCount() - ticks, 2500u);
  clock.SleepUs(1500);
  EXPECT_EQ(clock.NowUs() / 1000 - start, 2502) << "a part of a millisecond counts as a whole one";
  ASSERT_EQ(other.wait_for(kHang), std::future_status::ready);
  EXPECT_GE(other.get(), start + 2500);
}

// Sleepers of every length and a thread stepping the clock a millisecond at a time: each sleeper
// wakes, none before its span.
TEST_F(HeldClock, ManySleepersFollowASteppedClock) {
  const std::int64_t start = clock.NowMs();
  std::vector<std::future<std::int64_t>> sleepers;
  const std::vector<std::int64_t> spans{1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
  for (std::int64_t span : spans) sleepers.push_back(SleepingThread(clock, span));
  std::thread stepper([&] {
    while (clock.Sleepers() > 0) clock.Advance(1);
  });
  for (std::size_t i = 0; i < spans.size(); ++i) {
    ASSERT_EQ(sleepers[i].wait_for(kHang), std::future_status::ready) << spans[i];
    EXPECT_GE(sleepers[i].get(), start + spans[i]) << spans[i];
  }
  stepper.join();
}

TEST_F(Time, FileTimeConversions) {
  struct Case {
    SYSTEMTIME st;
    unsigned long long ft;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0ULL},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ULL},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ULL},
      {{2026, 12, 1, 14, 0, 0, 0, 0}, 134416800000000000ULL},
  };
  for (auto& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime, c.ft) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(std::memcmp(&back, &c.st, sizeof back), 0) << c.st.wYear;  // day of week included
  }
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {2001, 13, 0, 1, 0, 0, 0, 0}, {2001, 1, 0, 1, 24, 0, 0, 0},
                      {1600, 12, 0, 31, 0, 0, 0, 0}, {2001, 1, 0, 1, 0, 0, 0, 1000}};
  for (auto& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wMonth << "/" << st.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  FILETIME utc, local;
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  SYSTEMTIME st;
  FileTimeToSystemTime(&local, &st);
  EXPECT_EQ(st.wHour, 8);
  FILETIME again;
  LocalFileTimeToFileTime(&local, &again);
  EXPECT_EQ(CompareFileTime(&again, &utc), 0);
}

// Days since 1970-01-01 as GNU date gives them (date -u -d <day> +%s, divided by 86400): the leap
// days of 2000 and 2024, the century years 1900 and 2100 that have none, and both sides of 1970.
TEST(CivilDays, DaysSince1970BothWays) {
  struct Case {
    int year, month, day;
    std::int64_t days;
  } cases[] = {
      {1970, 1, 1, 0},           {1969, 12, 31, -1},        {1601, 1, 1, -134774},   {1900, 2, 28, -25509},
      {1900, 3, 1, -25508},      {2000, 2, 29, 11016},      {2000, 3, 1, 11017},     {2024, 2, 29, 19782},
      {2024, 3, 1, 19783},       {2100, 2, 28, 47540},      {2100, 3, 1, 47541},     {2400, 2, 29, 157113},
      {9999, 12, 31, 2932896},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(platform::DaysFromCivil(c.year, c.month, c.day), c.days);
    int year = 0, month = 0, day = 0;
    platform::CivilFromDays(c.days, year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
}

TEST_F(Time, VersionLanguageAndNameFollowTheFacts) {
  struct Case {
    DWORD major, minor;
    LANGID lang;
    const char* name;
  } cases[] = {{5, 0, 1028, "LINE-A"}, {5, 1, 2052, "QV"}, {5, 1, 1033, "PRODUCTIONPC015"}};
  for (auto& c : cases) {
    auto f = machine_.machine().facts();
    f.majorVersion = c.major;
    f.minorVersion = c.minor;
    f.systemLanguage = c.lang;
    f.userLanguage = 1033;
    f.computerName = c.name;
    machine_.machine().SetFacts(f);

    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionEx(&ex));
    EXPECT_EQ(ex.dwMajorVersion, c.major);
    EXPECT_EQ(ex.dwMinorVersion, c.minor);
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    OSVERSIONINFO plain{};
    plain.dwOSVersionInfoSize = sizeof plain;
    ASSERT_TRUE(GetVersionEx(&plain));
    EXPECT_EQ(plain.dwMinorVersion, c.minor);
    plain.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionEx(&plain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    EXPECT_EQ(GetSystemDefaultLangID(), c.lang);
    EXPECT_EQ(GetUserDefaultLangID(), 1033);

    char buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = static_cast<DWORD>(std::strlen(c.name));  // one short: no room for the terminator
    EXPECT_FALSE(GetComputerName(buf, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(size, std::strlen(c.name) + 1);
    size = sizeof buf;
    ASSERT_TRUE(GetComputerName(buf, &size));
    EXPECT_STREQ(buf, c.name);
    EXPECT_EQ(size, std::strlen(c.name));
  }
}

}  // namespace
