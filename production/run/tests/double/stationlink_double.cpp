// A stand-in for the station library, loaded in its place through the library path: the route
// hooks refuse every run and keep what they were given.
#include <cstring>
#include <string>

#define DOUBLE_API extern "C" __attribute__((visibility("default")))

namespace {
std::string g_lastStep1;
int g_step1Calls = 0;
int g_step2Calls = 0;
}  // namespace

DOUBLE_API int getSN(char* buffer) {
  std::memset(buffer, '0', 24);
  buffer[24] = 0;
  return 0;
}

DOUBLE_API int routeStep1(char* text) {
  ++g_step1Calls;
  g_lastStep1 = text != nullptr ? text : "";
  return 0;
}

DOUBLE_API int routeStep2(char*) {
  ++g_step2Calls;
  return 0;
}

// What the test reads back.
DOUBLE_API const char* stationDoubleStep1Text() { return g_lastStep1.c_str(); }
DOUBLE_API int stationDoubleStep1Calls() { return g_step1Calls; }
DOUBLE_API int stationDoubleStep2Calls() { return g_step2Calls; }
