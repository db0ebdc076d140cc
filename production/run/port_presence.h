// PORT_PRESENCE_TEXT: "Y," or "N," per tool port 1 to 16, written when a scan sees the port change;
// ports no scan has reported are zero bytes, so the text ends before the first of them. Handed to
// the station library by Auto-LLF.
#pragma once

#include <string>

inline constexpr int kPortPresenceChars = 32;
extern char PORT_PRESENCE_TEXT[kPortPresenceChars + 1];

// Writes port 1-16's pair; other ports are ignored.
void SetPortPresence(int port, bool present);
// The text as far as it goes.
std::string PortPresenceText();
// Whether port 1-16's character is "Y".
bool PortPresent(int port);
