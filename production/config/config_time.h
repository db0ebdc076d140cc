// Calendar time of the machine's wall clock, as GetSystemTime and GetLocalTime give it.
#pragma once

namespace prodcfg {

struct CalendarTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

CalendarTime MachineUtcTime();
CalendarTime MachineLocalTime();

}  // namespace prodcfg
