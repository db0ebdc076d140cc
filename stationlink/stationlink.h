// The production-line station library: a serial-number generator and the two route hooks that the
// production tool calls before and after a run in station mode.
#pragma once

#if defined(__GNUC__)
#define STATIONLINK_API __attribute__((visibility("default")))
#else
#define STATIONLINK_API
#endif

extern "C" {
// Writes the 25-byte serial text into buffer (at least 25 bytes); 1 when the date part is odd.
STATIONLINK_API int getSN(char* buffer);
// Asked before a run with the port-presence text; nonzero lets the run start.
STATIONLINK_API int routeStep1(char* text);
// Told the station route record after a run.
STATIONLINK_API int routeStep2(char* text);
}
