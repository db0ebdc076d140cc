// The machine clock frozen at the date the sample configurations were written, in UTC.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/machine/machine.h"

inline void FreezeClockAtSampleDate() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  auto& clock = platform::Machine::Current().clock();
  clock.SetUtcOffsetMinutes(0);
  clock.SetWallStart(static_cast<std::int64_t>(timegm(&tm)) * 1000, true);
}
