// The station library's two route hooks as the run calls them.
#pragma once

// routeStep1 with the port-presence text: nonzero lets the run start.
int CallRouteStep1(char* text);
// routeStep2 with the station route record; its result is not looked at.
int CallRouteStep2(char* text);
