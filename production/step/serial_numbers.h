// The drives' serial numbers: the 24-digit serial arithmetic and the advance of the line's serial
// text after every drive.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win/cstring.h"
#include "production/step/step_context.h"

inline constexpr int kSerialDigits = kUsbSerialLength;

// 24 characters: the upper-cased text right-aligned in "0"s; of a longer text its last 24.
std::string AlignSerial(const CString& serial);

// The text upper-cased and right-aligned in 24 "0"s (of a longer text its last 24), plus one: "9"
// becomes "A", "F" becomes "0" with a carry.
CString IncrementSerial(const CString& serial);

// Where the editions' serial modes differ.
struct SERIAL_RULES {
  bool increasePerPort;         // S/N mode '3': every occupied port gets the next serial
  bool clearBeforeFixed;        // mode '0' clears a port's serial text before it writes it
  std::size_t portTextLength;   // characters a port's serial text keeps; 0: all
};
inline constexpr SERIAL_RULES kSerialRules20{true, false, 0};
inline constexpr SERIAL_RULES kSerialRules13{false, true, kSerialDigits};

// Advances the configured serial text by the S/N mode and gives every occupied port its serial
// text. Called under the serial lock.
void NextSerialNumber(const STEP_CONTEXT& ctx, const SERIAL_RULES& rules = kSerialRules20);
