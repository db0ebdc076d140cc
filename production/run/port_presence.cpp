/*
 * Keeps a Y or N per port in one shared text, with a single mutex around the writing and both ways
 * of reading.
 */
#include "production/run/port_presence.h"

#include <cstring>
#include <mutex>

char PORT_PRESENCE_TEXT[kPortPresenceChars + 1] = {};

namespace {
// The scan thread writes the text while the run and the UI thread read it.
std::mutex& PresenceMutex() {
  // A static inside the function is built on first use, so it is ready even for a call during
  // program start.
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void SetPortPresence(int port, bool present) {
  if (port < 1 || port > kPortPresenceChars / 2) return;
  std::lock_guard lock(PresenceMutex());
  // Port 1 has bytes 0 and 1, port 16 has 30 and 31; byte 32 stays the terminator.
  PORT_PRESENCE_TEXT[2 * port - 2] = present ? 'Y' : 'N';
  PORT_PRESENCE_TEXT[2 * port - 1] = ',';
}

std::string PortPresenceText() {
  std::lock_guard lock(PresenceMutex());
  return std::string(PORT_PRESENCE_TEXT, strnlen(PORT_PRESENCE_TEXT, kPortPresenceChars));
}

bool PortPresent(int port) {
  if (port < 1 || port > kPortPresenceChars / 2) return false;
  std::lock_guard lock(PresenceMutex());
  return PORT_PRESENCE_TEXT[2 * port - 2] == 'Y';
}
