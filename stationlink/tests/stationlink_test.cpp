/*
 * Checks the 24-digit station serial at three levels. FormatSerialText gets fixed times, getSN
 * reads an emulated or the default clock, and the library is loaded at run time to check which
 * symbols it exports. Buffers are larger than the text and filled with 'x' where a write past its
 * 25 bytes has to show.
 */
#include <dlfcn.h>

#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "stationlink/serial_text.h"
#include "stationlink/stationlink.h"

namespace {

SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s, int ms) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(mo);
  t.wDay = static_cast<WORD>(d);
  t.wHour = static_cast<WORD>(h);
  t.wMinute = static_cast<WORD>(mi);
  t.wSecond = static_cast<WORD>(s);
  t.wMilliseconds = static_cast<WORD>(ms);
  return t;
}

struct SerialCase {
  SYSTEMTIME when;
  const char* serial;
  int result;
};

TEST(StationSerial, FormatsDateTimeAndMillisecondsWithOddDateResult) {
  // The result is the parity of MMDDYY read as a number: 123107 is odd and gives 1, 010208 is even
  // and gives 0. The leading zero does not matter, as the text is read as decimal.
  const SerialCase cases[] = {
      {At(2007, 12, 31, 23, 59, 59, 999), "120000000123107235959999", 1},
      {At(2008, 1, 2, 8, 5, 9, 7), "120000000010208080509007", 0},
      {At(2000, 1, 1, 0, 0, 0, 0), "120000000010100000000000", 0},
      {At(2099, 6, 15, 12, 30, 1, 50), "120000000061599123001050", 1},
  };
  for (const auto& c : cases) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(stationlink::FormatSerialText(c.when, c.when, c.when, out), c.result) << c.serial;
    EXPECT_STREQ(out, c.serial);
    // The 24 digits take indexes 0 to 23 and the NUL index 24, so index 25 must still hold the
    // fill.
    EXPECT_EQ(out[25], 'x') << "writes 25 bytes, no more";
  }
}

// MMDDYY ends in the year's last digit, so month and day cannot change the parity. Day 28 exists
// in every month.
TEST(StationSerial, ResultFollowsTheYearsLastDigit) {
  for (int year = 2000; year < 2020; ++year) {
    for (int month : {1, 6, 12}) {
      char out[25];
      const SYSTEMTIME t = At(year, month, 28, 10, 0, 0, 0);
      EXPECT_EQ(stationlink::FormatSerialText(t, t, t, out), year % 2) << year << "-" << month;
    }
  }
}

TEST(StationSerial, ReadingsAreCombinedAsTaken) {
  // A serial taken across midnight combines the date of one reading with the time of the next.
  char out[25];
  stationlink::FormatSerialText(At(2007, 12, 31, 23, 59, 59, 999), At(2008, 1, 1, 0, 0, 0, 1),
                                At(2008, 1, 1, 0, 0, 0, 2), out);
  // 123107 comes from the first reading, 000000 from the second and 002 from the third.
  EXPECT_STREQ(out, "120000000123107000000002");
}

// timegm takes the fields as UTC, so the time zone of the host has no effect. std::tm counts years
// from 1900 and months from 0.
std::int64_t UtcMs(int y, int mo, int d, int h, int mi, int s, int ms) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&t)) * 1000 + ms;
}

struct ClockCase {
  std::int64_t utcMs;
  int offsetMinutes;
  const char* serial;
  int result;
};

TEST(StationLink, GetSnReadsTheMachinesLocalClock) {
  // The last case starts at 00:05:09 UTC; 480 minutes more make it 08:05:09 local time, hence the
  // same serial as the case before.
  const ClockCase cases[] = {
      {UtcMs(2007, 12, 31, 23, 59, 59, 999), 0, "120000000123107235959999", 1},
      {UtcMs(2008, 1, 2, 8, 5, 9, 7), 0, "120000000010208080509007", 0},
      {UtcMs(2008, 1, 2, 0, 5, 9, 7), 480, "120000000010208080509007", 0},
  };
  for (const auto& c : cases) {
    // A new machine for each case keeps one case's offset and start time out of the next.
    platform::ScopedMachine scoped;
    scoped.machine().clock().SetUtcOffsetMinutes(c.offsetMinutes);
    // The first case leaves no room for the clock to move between getSN's three readings: 1 ms
    // later the date would already be in 2008.
    scoped.machine().clock().SetWallStart(c.utcMs, true);
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(getSN(out), c.result) << c.serial;
    EXPECT_STREQ(out, c.serial);
    EXPECT_EQ(out[25], 'x');
  }
}

// The time is not set here, so only the form is checked, and the result is compared with the
// parity of the six date digits that follow the 9-digit prefix.
TEST(StationLink, GetSnWritesTwentyFourDigits) {
  char out[32];
  std::memset(out, 'x', sizeof out);
  const int r = getSN(out);
  ASSERT_EQ(std::strlen(out), 24u);
  EXPECT_EQ(std::string(out, 9), "120000000");
  for (int i = 0; i < 24; ++i) EXPECT_TRUE(out[i] >= '0' && out[i] <= '9') << out;
  EXPECT_EQ(r, (std::stoi(std::string(out + 9, 6)) % 2));
  EXPECT_EQ(out[25], 'x');
}

TEST(StationLink, RouteHooksAcceptEverything) {
  char empty[] = "";
  char presence[] = "YYNNYYNNYYNNYYN";
  EXPECT_EQ(routeStep1(empty), 1);
  EXPECT_EQ(routeStep1(presence), 1);
  // The hook ignores its argument, so even null is accepted.
  EXPECT_EQ(routeStep1(nullptr), 1);
  EXPECT_EQ(routeStep2(empty), 1);
  EXPECT_EQ(routeStep2(presence), 1);
}

TEST(StationLink, ExportsTheThreeHooksOnlyAndOneCodeForBothRoutes) {
  // RTLD_NOW resolves all functions at load time, so a missing one fails here and not at a later
  // call.
  void* lib = dlopen(STATIONLINK_FILE, RTLD_NOW);
  ASSERT_NE(lib, nullptr) << dlerror();
  void* sn = dlsym(lib, "getSN");
  void* r1 = dlsym(lib, "routeStep1");
  void* r2 = dlsym(lib, "routeStep2");
  EXPECT_NE(sn, nullptr);
  ASSERT_NE(r1, nullptr);
  // The second hook is an alias of the first, so both names must give one address.
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(r1, reinterpret_cast<void*>(&routeStep1));
  // This is the mangled C++ name of FormatSerialText, a helper that must stay out of the library's
  // exported symbols.
  EXPECT_EQ(dlsym(lib, "_ZN11stationlink16FormatSerialTextERK10SYSTEMTIMES2_S2_Pc"), nullptr);
  dlclose(lib);
}

}  // namespace
