/*
 * Gives serial texts to the ports whose device path is set and updates the configured serial text
 * they come from. The first character of the S/N mode picks the source: the fixed text, a random
 * one or a counted one; an unknown mode changes nothing. The configured text is shared state that
 * modes 1 to 3 rewrite, so the caller must hold the serial lock throughout.
 */
#include "production/step/serial_numbers.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool Occupied(const PORT_RECORD& r) { return r.szDevicePath[0] != '\0'; }

void SetPortSerial(PORT_RECORD& r, const char* text, bool clear, const SERIAL_RULES& rules) {
  if (clear) std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);
  // This limits the characters taken from the text; snprintf still cuts at the field's size less
  // one and terminates it.
  const int most = rules.portTextLength != 0 ? static_cast<int>(rules.portTextLength) : static_cast<int>(sizeof r.szSerialNumber);
  std::snprintf(r.szSerialNumber, sizeof r.szSerialNumber, "%.*s", most, text);
}

}  // namespace

std::string AlignSerial(const CString& serial) {
  std::string s = serial.GetString();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (s.size() >= kSerialDigits) return s.substr(s.size() - kSerialDigits);
  return std::string(kSerialDigits - s.size(), '0') + s;
}

CString IncrementSerial(const CString& serial) {
  std::string s = AlignSerial(serial);
  // Works from the last digit leftwards while there is a carry: a serial ending in 9F ends in A0
  // afterwards. Twenty-four "F"s wrap to all "0"s.
  for (int i = kSerialDigits - 1; i >= 0; --i) {
    char& c = s[static_cast<std::size_t>(i)];
    if (c == '9') {
      c = 'A';
      break;
    }
    if (c == 'F') {
      c = '0';
      continue;
    }
    ++c;
    break;
  }
  return CString(s.c_str());
}

void NextSerialNumber(const STEP_CONTEXT& ctx, const SERIAL_RULES& rules) {
  PRODUCTION_CONFIG& c = *ctx.config;
  PORT_TABLE& ports = *ctx.ports;
  switch (c.SN_MODE[0]) {
    case '0':
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port)
        if (Occupied(ports[port])) SetPortSerial(ports[port], c.SN, rules.clearBeforeFixed, rules);
      break;
    case '1':
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(ports[port]) || ctx.serialRandom == nullptr) continue;
        // The extra zeroed character terminates the text.
        char text[kSerialDigits + 1] = {};
        for (int i = 0; i < kSerialDigits; ++i) text[i] = "0123456789ABCDEF"[(*ctx.serialRandom)() % 16];
        SetPortSerial(ports[port], text, true, rules);
        SetFixedText(c.SN, text);
      }
      break;
    case '2': {
      const CString start(c.SN);
      CString next = start;
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(ports[port])) continue;
        SetPortSerial(ports[port], next.GetString(), true, rules);
        next = IncrementSerial(start);
      }
      SetFixedText(c.SN, next.GetString());
      break;
    }
    case '3':
      if (!rules.increasePerPort) break;
      // The port takes the current serial and the configured text then moves on, so it ends as the
      // next one to give out: from a 24-digit serial ending in 09, two ports get 09 and 0A, and 0B
      // stays.
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if (!Occupied(ports[port])) continue;
        SetPortSerial(ports[port], c.SN, true, rules);
        SetFixedText(c.SN, IncrementSerial(CString(c.SN)).GetString());
      }
      break;
    default:
      break;
  }
}
