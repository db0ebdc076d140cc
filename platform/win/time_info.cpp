/*
 * Answers Win32 and C library questions about time, version, language and computer name from the
 * current Machine instead of the host. Times pass through one form, milliseconds since 1970: the
 * wall clock supplies them, and SystemTimeFromUnixMs and UnixMsFromSystemTime turn them into
 * calendar fields and back by way of day numbers. FILETIME values are that count times 10000 plus
 * kFileTimeUnixEpoch. Local time is UTC plus the machine's current offset, with no daylight rules
 * applied.
 */
#include "platform/win/time_info.h"

#include <cstdio>
#include <cstring>

#include "platform/machine/machine.h"

namespace platform {

// Counts days from 1970-01-01, treating March as the first month so that a leap day falls at the
// end of its year. January and February therefore belong to the year before. An era is 400 years,
// or 146097 days, and 719468 moves the origin from 0000-03-01 to 1970. For 2000-03-01 the era is 5
// and the other parts are 0, giving 730485 - 719468 = 11017.
std::int64_t DaysFromCivil(int year, int month, int day) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first: year -1 gives era -1,
  // which keeps yoe within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (month + 9) % 12;
  // Yields the days before each month counted from March: 0 for March, 31 for April, 61 for May.
  std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil: 11017 becomes 730485, era 5 with nothing left over, and so
// 2000-03-01.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach 400.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// Applies the Gregorian leap rule, so February 29 passes in 2000 but not in 1900. A second of 60
// is refused.
bool IsValidCivil(int year, int month, int day, int hour, int minute, int second) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int dim = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= dim && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60;
}

// Rounds toward minus infinity where plain division rounds toward zero: -1 over 86400000 gives -1,
// not 0.
static std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Flooring keeps the time of day non-negative before 1970. For -1 ms the day is -1 and the rest
// 86399999, which is 1969-12-31 23:59:59.999.
SYSTEMTIME SystemTimeFromUnixMs(std::int64_t ms) {
  std::int64_t days = FloorDiv(ms, 86400000);
  std::int64_t rest = ms - days * 86400000;
  int y, m, d;
  CivilFromDays(days, y, m, d);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  // Adding 7 keeps the remainder from going negative: day -1 gives 10 % 7 = 3, a Wednesday.
  st.wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st.wHour = static_cast<WORD>(rest / 3600000);
  st.wMinute = static_cast<WORD>(rest / 60000 % 60);
  st.wSecond = static_cast<WORD>(rest / 1000 % 60);
  st.wMilliseconds = static_cast<WORD>(rest % 1000);
  return st;
}

// Does no range checks, so callers validate first; wDayOfWeek is ignored.
std::int64_t UnixMsFromSystemTime(const SYSTEMTIME& st) {
  return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400000 + st.wHour * 3600000LL + st.wMinute * 60000LL +
         st.wSecond * 1000LL + st.wMilliseconds;
}

static std::int64_t LocalOffsetMs() { return Machine::Current().clock().UtcOffsetMinutes() * 60000LL; }

std::time_t MachineTime(std::time_t* out) {
  std::time_t t = static_cast<std::time_t>(FloorDiv(Machine::Current().clock().WallUtcMs(), 1000));
  if (out) *out = t;
  return t;
}

static std::tm TmFromUnixMs(std::int64_t ms) {
  SYSTEMTIME st = SystemTimeFromUnixMs(ms);
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_wday = st.wDayOfWeek;
  // Zero-based day of the year: January 1 is 0, and December 31 of a leap year is 365.
  tm.tm_yday = static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1));
  tm.tm_isdst = 0;
  return tm;
}

// The offset is added before the split into fields, so a shift across midnight also moves the date
// and weekday.
std::tm MachineLocalTime(std::time_t t) { return TmFromUnixMs(static_cast<std::int64_t>(t) * 1000 + LocalOffsetMs()); }
std::tm MachineGmTime(std::time_t t) { return TmFromUnixMs(static_cast<std::int64_t>(t) * 1000); }

std::string MachineCTime(std::time_t t) {
  const std::tm tm = MachineLocalTime(t);
  char text[32] = {};
  // The day is padded with a space, as ctime does, and the text ends with a newline.
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &tm);
  return text;
}

}  // namespace platform

using namespace platform;

namespace {

std::uint64_t Quad(const FILETIME& ft) { return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromQuad(std::uint64_t q) {
  return FILETIME{static_cast<DWORD>(q & 0xFFFFFFFFu), static_cast<DWORD>(q >> 32)};
}

}  // namespace

void GetSystemTime(LPSYSTEMTIME st) {
  if (st) *st = SystemTimeFromUnixMs(Machine::Current().clock().WallUtcMs());
}

void GetLocalTime(LPSYSTEMTIME st) {
  if (st) *st = SystemTimeFromUnixMs(Machine::Current().clock().WallUtcMs() + LocalOffsetMs());
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  if (ft) *ft = FromQuad(static_cast<std::uint64_t>(Machine::Current().clock().WallUtcMs() * 10000 + kFileTimeUnixEpoch));
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // FILETIME counts from 1601, so earlier years have no value. The fields are checked before
  // conversion because the day arithmetic would quietly carry a date such as February 30 into
  // March.
  if (!st || !ft || st->wYear < 1601 || st->wYear > 30827 || st->wMilliseconds > 999 ||
      !IsValidCivil(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ft = FromQuad(static_cast<std::uint64_t>(UnixMsFromSystemTime(*st) * 10000 + kFileTimeUnixEpoch));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  // Values with the top bit set would turn negative in the signed arithmetic below.
  if (!ft || !st || Quad(*ft) >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = static_cast<std::int64_t>(Quad(*ft));
  *st = SystemTimeFromUnixMs(FloorDiv(q - kFileTimeUnixEpoch, 10000));
  return TRUE;
}

// Uses the offset in force now, not the one at the time being converted. A negative offset works
// through unsigned wraparound: adding its 64-bit pattern subtracts its size.
BOOL FileTimeToLocalFileTime(const FILETIME* utc, LPFILETIME local) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FromQuad(Quad(*utc) + static_cast<std::uint64_t>(LocalOffsetMs() * 10000));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (!utc || !local) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *utc = FromQuad(Quad(*local) - static_cast<std::uint64_t>(LocalOffsetMs() * 10000));
  return TRUE;
}

// Both pointers must be valid; unlike the conversions above, this does not check for null.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  auto qa = Quad(*a), qb = Quad(*b);
  return qa < qb ? -1 : (qa > qb ? 1 : 0);
}

BOOL GetVersionEx(LPOSVERSIONINFOA info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller sets the size beforehand, and it decides whether the extended fields may be
  // written.
  DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SystemFacts f = Machine::Current().facts();
  info->dwMajorVersion = f.majorVersion;
  info->dwMinorVersion = f.minorVersion;
  info->dwBuildNumber = f.buildNumber;
  info->dwPlatformId = f.platformId;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  // Copies at most one byte less than the field, so the zero fill leaves a terminator even when
  // the text is cut.
  std::strncpy(info->szCSDVersion, f.servicePack.c_str(), sizeof info->szCSDVersion - 1);
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    unsigned sp = 0;
    // "Service Pack 3" gives 3; text that does not match leaves sp at 0.
    std::sscanf(f.servicePack.c_str(), "Service Pack %u", &sp);
    ex->wServicePackMajor = static_cast<WORD>(sp);
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0x100;  // single user
    ex->wProductType = VER_NT_WORKSTATION;
    ex->wReserved = 0;
  }
  return TRUE;
}

LANGID GetSystemDefaultLangID() { return Machine::Current().facts().systemLanguage; }
LANGID GetUserDefaultLangID() { return Machine::Current().facts().userLanguage; }
LCID GetSystemDefaultLCID() { return GetSystemDefaultLangID(); }
LCID GetUserDefaultLCID() { return GetUserDefaultLangID(); }

BOOL GetComputerName(LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name = Machine::Current().facts().computerName;
  // On failure the size reports the room needed with the terminator, on success the length without
  // it: a five-letter name gives 6, then 5.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

UINT GetACP() { return Machine::Current().facts().ansiCodePage; }

UINT GetOEMCP() {
  UINT acp = GetACP();
  // Only the 1252 code page has a separate OEM partner here; others answer for both.
  return acp == 1252 ? 437 : acp;
}

char* _strdate(char* buffer) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char text[32];
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", st.wMonth % 100u, st.wDay % 100u, st.wYear % 100u);
  // Eight characters and the terminator, so the caller's buffer must hold at least 9 bytes. The
  // remainders above keep each field at two digits: 2024 prints as 24.
  std::memcpy(buffer, text, 9);
  return buffer;
}

char* _strtime(char* buffer) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", st.wHour % 100u, st.wMinute % 100u, st.wSecond % 100u);
  std::memcpy(buffer, text, 9);
  return buffer;
}
