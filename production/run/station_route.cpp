#include "production/run/station_route.h"

#include "stationlink/stationlink.h"

// The program itself always loads the station library; a test program built without it runs with
// the hooks absent, which lets every run start.
extern "C" int routeStep1(char* text) __attribute__((weak));
extern "C" int routeStep2(char* text) __attribute__((weak));

int CallRouteStep1(char* text) { return routeStep1 != nullptr ? routeStep1(text) : 1; }

int CallRouteStep2(char* text) { return routeStep2 != nullptr ? routeStep2(text) : 0; }
