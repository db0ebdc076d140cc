#include "production/run/port_presence.h"

#include <cstring>

char PORT_PRESENCE_TEXT[kPortPresenceChars + 1] = {};

void SetPortPresence(int port, bool present) {
  if (port < 1 || port > kPortPresenceChars / 2) return;
  PORT_PRESENCE_TEXT[2 * port - 2] = present ? 'Y' : 'N';
  PORT_PRESENCE_TEXT[2 * port - 1] = ',';
}

std::string PortPresenceText() { return std::string(PORT_PRESENCE_TEXT, strnlen(PORT_PRESENCE_TEXT, kPortPresenceChars)); }

bool PortPresent(int port) {
  if (port < 1 || port > kPortPresenceChars / 2) return false;
  return PORT_PRESENCE_TEXT[2 * port - 2] == 'Y';
}
