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
FILETIME UnixMsToFileTime(std::int64_t utcMs);

}  // namespace platform::fat
