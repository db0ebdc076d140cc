/*
 * Converts between FILETIME ticks and the packed local date and time of a FAT entry, using
 * milliseconds since 1970 as the common middle form. The UTC offset is subtracted on the way from
 * FAT and added on the way to it.
 */
#include "platform/fs/fat_time.h"

#include <chrono>
#include <limits>

namespace platform::fat {

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01 in FILETIME ticks

std::int64_t Ticks(const FILETIME& ft) {
  return static_cast<std::int64_t>((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

FILETIME FromTicks(std::int64_t t) {
  auto u = static_cast<std::uint64_t>(t);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

}  // namespace

FILETIME UnixMsToFileTime(std::int64_t utcMs) { return FromTicks(kUnixEpochTicks + utcMs * kTicksPerMs); }

FILETIME StampToFileTime(const FatStamp& stamp, int utcOffsetMinutes) {
  if (stamp.date == 0) return FILETIME{0, 0};
  using namespace std::chrono;
  int year = 1980 + (stamp.date >> 9);
  unsigned month = (stamp.date >> 5) & 0x0F;
  unsigned day = stamp.date & 0x1F;
  // Stored fields can hold values no calendar has, such as month 0 or 15; they are moved to the
  // nearest valid one.
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  if (day < 1) day = 1;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // A day past the end of its month becomes the last day: 31 February 2023 gives 28 February.
  if (!ymd.ok()) ymd = year_month_day{ymd.year() / ymd.month() / last};
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  std::int64_t secs = days * 86400 + (stamp.time >> 11) * 3600 + ((stamp.time >> 5) & 0x3F) * 60 +
                      (stamp.time & 0x1F) * 2;
  std::int64_t ms = secs * 1000 + std::int64_t{stamp.tenths} * 10 - std::int64_t{utcOffsetMinutes} * 60000;
  return UnixMsToFileTime(ms);
}

FatStamp FileTimeToStamp(const FILETIME& ft, int utcOffsetMinutes) {
  using namespace std::chrono;
  std::int64_t ms = (Ticks(ft) - kUnixEpochTicks) / kTicksPerMs + std::int64_t{utcOffsetMinutes} * 60000;
  // The limits are compared with local time, because the offset is already in ms. The lower one
  // also keeps ms positive, so the division and remainder below split it correctly.
  const std::int64_t lo = sys_days{year{1980} / January / 1}.time_since_epoch().count() * 86400000LL;
  const std::int64_t hi = sys_days{year{2107} / December / 31}.time_since_epoch().count() * 86400000LL +
                          86399999LL;
  if (ms < lo) ms = lo;
  if (ms > hi) ms = hi;
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  FatStamp s;
  s.date = static_cast<std::uint16_t>(((static_cast<int>(ymd.year()) - 1980) << 9) |
                                      (static_cast<unsigned>(ymd.month()) << 5) | static_cast<unsigned>(ymd.day()));
  std::int64_t sec = rest / 1000;
  // 13:45:31 stores 13, 45 and 15; the odd second goes into tenths as 100.
  s.time = static_cast<std::uint16_t>(((sec / 3600) << 11) | (((sec / 60) % 60) << 5) | ((sec % 60) / 2));
  s.tenths = static_cast<std::uint8_t>((sec % 2) * 100 + (rest % 1000) / 10);
  return s;
}

FatStamp FileTimeToWriteStamp(const FILETIME& ft, int utcOffsetMinutes) {
  // Local offsets are whole minutes, so a step in UTC ticks is a step in local time too.
  constexpr std::int64_t kStep = 2000 * kTicksPerMs;
  const std::int64_t t = Ticks(ft);
  // Rounds up to a multiple of 20,000,000 ticks, so 20,000,001 becomes 40,000,000 and 20,000,000
  // stays. A time within one step of the largest value is left alone, as the addition would
  // overflow.
  const std::int64_t up = t > std::numeric_limits<std::int64_t>::max() - kStep ? t : (t + kStep - 1) / kStep * kStep;
  FatStamp s = FileTimeToStamp(FromTicks(up), utcOffsetMinutes);
  // Needed for times clamped to the end of 2107, which come back with 199 here.
  s.tenths = 0;
  return s;
}

}  // namespace platform::fat
