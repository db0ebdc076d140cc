/*
 * Makes the serials a run hands out and the texts shown over a port's tile. AssignSerialNumbers()
 * goes through the ports in order and copies, draws or counts up a serial by mode. In modes 1 and
 * 2 it also changes config.snText, so the caller has to save the configuration for the next run to
 * go on from there.
 */
#include "singlechip/serials.h"

#include <cstdio>
#include <cstring>
#include <random>

std::string IncrementSerial(const std::string& text) {
  std::string s = text;
  const std::size_t length = s.size();
  if (length == 0) return s;
  if (length == 1) {
    if (s[0] == '9') return "10";
    ++s[0];
    return s;
  }
  for (std::size_t i = length - 1; i > 0; --i) {
    // ':' follows '9' in ASCII and marks a pending carry. "1299" becomes "12:0", then "1300",
    // where the loop stops.
    if (s[i] == '9' || s[i] == ':') {
      ++s[i - 1];
      s[i] = '0';
      if (s[i - 1] != ':') break;
    } else {
      ++s[i];
      break;
    }
  }
  // The carry left the first character: "99" has become ":0" and gives "100".
  if (s[0] == ':') return length == 24 ? std::string(24, '0') : "1" + std::string(length, '0');
  return s;
}

void AssignSerialNumbers(PRODUCTION_CONFIG_V1& config, PORT_RECORD_V1 (&ports)[kPortRecordCount],
                         std::uint64_t seedMicroseconds) {
  const char mode = config.snModeText[0];
  // Seeded from microseconds: two runs started within one second must not hand out the same numbers.
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(seedMicroseconds % 2147483646u + 1));
  for (int port = 1; port <= kPortCount; ++port) {
    PORT_RECORD_V1& r = ports[port];
    if (r.devicePath[0] == 0) continue;
    switch (mode) {
      case '0':
      case '3':
        std::snprintf(r.serialNumber, sizeof r.serialNumber, "%s", config.snText);
        break;
      case '1': {
        std::memset(r.serialNumber, 0, sizeof r.serialNumber);
        for (int i = 0; i < 24; ++i) r.serialNumber[i] = static_cast<char>('0' + random() % 10);
        std::memcpy(config.snText, r.serialNumber, 25);  // 24 digits and the end of the text
        break;
      }
      case '2': {
        std::memset(r.serialNumber, 0, sizeof r.serialNumber);
        std::snprintf(r.serialNumber, sizeof r.serialNumber, "%s", config.snText);
        const std::string next = IncrementSerial(config.snText);
        std::snprintf(config.snText, sizeof config.snText, "%s", next.c_str());
        break;
      }
      default:
        break;
    }
  }
}

std::string DefectOverlayText(DWORD defectCount, DWORD blocksPerChip, DWORD capacityMb) {
  // 20 defects in 1000 blocks give 2 %; at 256 MB the size is (100 - 2 - 1) * 2.56 = 248.32, cut
  // to 248.
  const double p = blocksPerChip ? defectCount * 100.0 / blocksPerChip : 0.0;
  char text[96];
  std::snprintf(text, sizeof text, "\r\n-> %g %%\r\nSize: %d MB", p,
                static_cast<int>((100.0 - p - 1.0) * capacityMb * 0.01));
  return text;
}

std::string FailOverlayText(DWORD errorCode, DWORD defectCount, DWORD blocksPerChip, DWORD capacityMb) {
  char text[64];
  std::snprintf(text, sizeof text, "Error Code: %d", static_cast<int>(errorCode));
  std::string out = text;
  if (errorCode >= 60 && errorCode <= 69)
    out += "\r\n\r\nToo Many\r\nDefect Blocks!" + DefectOverlayText(defectCount, blocksPerChip, capacityMb);
  return out;
}
