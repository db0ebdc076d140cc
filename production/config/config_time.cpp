/*
 * Reads the Windows system clock in UTC or local time and repacks the SYSTEMTIME fields as
 * CalendarTime, leaving out weekday and milliseconds.
 */
#include "production/config/config_time.h"

#include "platform/win/time_info.h"

namespace prodcfg {

namespace {
CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}
}  // namespace

CalendarTime MachineUtcTime() {
  SYSTEMTIME st{};
  GetSystemTime(&st);
  return FromSystemTime(st);
}

CalendarTime MachineLocalTime() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  return FromSystemTime(st);
}

}  // namespace prodcfg
