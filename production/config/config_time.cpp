#include "production/config/config_time.h"

#include <ctime>

#include "platform/machine/machine.h"

namespace prodcfg {

namespace {
CalendarTime FromUtcSeconds(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t FloorSeconds(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }
}  // namespace

CalendarTime MachineUtcTime() {
  auto& clock = platform::Machine::Current().clock();
  return FromUtcSeconds(FloorSeconds(clock.WallUtcMs()));
}

CalendarTime MachineLocalTime() {
  auto& clock = platform::Machine::Current().clock();
  return FromUtcSeconds(FloorSeconds(clock.WallUtcMs()) + std::int64_t{clock.UtcOffsetMinutes()} * 60);
}

}  // namespace prodcfg
