// The station serial text: "120000000" + MMDDYY + HHMMSS + milliseconds, 24 digits and a NUL.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/win_types.h"

namespace stationlink {

inline constexpr int kSerialTextSize = 25;

// Formats the serial text from three separate clock readings (date, time of day, milliseconds) into
// out (at least 25 bytes). Returns 1 when the date part MMDDYY read as a decimal number is odd.
inline int FormatSerialText(const SYSTEMTIME& date, const SYSTEMTIME& time, const SYSTEMTIME& ms, char* out) {
  char mmddyy[7];
  char hhmmss[7];
  std::snprintf(mmddyy, sizeof mmddyy, "%02u%02u%02u", date.wMonth % 100u, date.wDay % 100u, date.wYear % 100u);
  std::snprintf(hhmmss, sizeof hhmmss, "%02u%02u%02u", time.wHour % 100u, time.wMinute % 100u,
                time.wSecond % 100u);
  char work[kSerialTextSize] = {};
  std::snprintf(work, sizeof work, "120000000%s%s%03u", mmddyy, hhmmss, ms.wMilliseconds % 1000u);
  work[kSerialTextSize - 1] = '\0';
  std::memcpy(out, work, std::strlen(work) + 1);
  return (std::atoi(mmddyy) % 2 == 1) ? 1 : 0;
}

}  // namespace stationlink
