// FAT stores local date and time (2-second steps, plus 10 ms steps for creation); Windows hands out
// UTC FILETIMEs (100 ns since 1601). The offset is the machine's local time offset.
#pragma once

#include <cstdint>

#include "platform/win/win_types.h"

namespace platform::fat {

struct FatStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenths = 0;  // 10 ms units 0..199 (creation time only)
};

// utcOffsetMinutes: local = UTC + offset. A zero date (never set) gives a zero FILETIME.
FILETIME StampToFileTime(const FatStamp& stamp, int utcOffsetMinutes);
// Times outside 1980..2107 are clamped to the nearest representable one.
FatStamp FileTimeToStamp(const FILETIME& ft, int utcOffsetMinutes);
// A last-write time, kept in 2-second steps (no 10 ms part) and rounded up to the next step, as
// Windows' FAT driver does: a copy on FAT is then never older than its source, so "newer wins"
// never sends it back, and a time already on a step stays as it is.
FatStamp FileTimeToWriteStamp(const FILETIME& ft, int utcOffsetMinutes);
FILETIME UnixMsToFileTime(std::int64_t utcMs);

}  // namespace platform::fat
