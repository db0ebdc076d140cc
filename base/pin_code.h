// The settings password's stored form: 14 bytes kept in a configuration's PWD line. Every tool's
// settings dialog encodes and checks with these functions, so a configuration unlocks in any of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

inline constexpr int kPinCodeSize = 14;
inline constexpr int kPinMaxDigits = 6;

namespace pin_detail {

// Per digit position: value = multiplier * digit + addend. Even multipliers and odd addends keep
// each value odd; both bytes stay within 0x81..0xF3 for digits 0 to 9, so no carry crosses bytes.
struct PinPosition {
  uint16_t multiplier;
  uint16_t addend;
  int slot;  // which of the six words holds the position
};
constexpr PinPosition kPositions[kPinMaxDigits] = {
    {0x0306, 0x8B95, 3}, {0x050A, 0x9183, 0}, {0x0204, 0xC7A9, 5},
    {0x0402, 0xA1D1, 1}, {0x010C, 0xE587, 4}, {0x0308, 0x83A3, 2},
};

inline uint8_t LengthByte(int digits) { return static_cast<uint8_t>(0x9B + 14 * digits); }

}  // namespace pin_detail

// Byte 13 computed from bytes 0 to 12.
inline uint8_t PinCheckByte(const uint8_t* form) {
  uint32_t sum = form[0];
  for (int w = 0; w < kPinMaxDigits; ++w) sum += static_cast<uint32_t>(form[1 + 2 * w] << 8 | form[2 + 2 * w]);
  return static_cast<uint8_t>(0x81 + ((sum * 7 + (sum >> 8)) % 63) * 2);
}

// Encodes the leading digits (at most six) of text; returns how many were read. Every byte of the
// form is odd and at least 0x81, so the form is one line of the file that no reader cuts short.
inline int EncodePin(const char* text, uint8_t (&form)[kPinCodeSize]) {
  int digits[kPinMaxDigits] = {};
  int count = 0;
  while (text != nullptr && count < kPinMaxDigits && text[count] >= '0' && text[count] <= '9') {
    digits[count] = text[count] - '0';
    ++count;
  }
  form[0] = pin_detail::LengthByte(count);
  for (int p = 0; p < kPinMaxDigits; ++p) {
    const pin_detail::PinPosition& pos = pin_detail::kPositions[p];
    const auto value = static_cast<uint16_t>(pos.multiplier * digits[p] + pos.addend);
    form[1 + 2 * pos.slot] = static_cast<uint8_t>(value >> 8);
    form[2 + 2 * pos.slot] = static_cast<uint8_t>(value & 0xFF);
  }
  form[13] = PinCheckByte(form);
  return count;
}

// True when stored holds a well-formed form (its check byte agrees) equal to the encoding of typed.
inline bool CheckPin(const char* stored, const char* typed) {
  if (stored == nullptr || std::strlen(stored) < kPinCodeSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stored);
  if (PinCheckByte(bytes) != bytes[13]) return false;
  uint8_t form[kPinCodeSize];
  EncodePin(typed, form);
  return std::memcmp(form, bytes, kPinCodeSize) == 0;
}

// The digits a well-formed form was made from; nothing when the form is malformed.
inline std::optional<std::string> DecodePin(const uint8_t (&form)[kPinCodeSize]) {
  if (PinCheckByte(form) != form[13]) return std::nullopt;
  int count = -1;
  for (int n = 0; n <= kPinMaxDigits; ++n)
    if (pin_detail::LengthByte(n) == form[0]) count = n;
  if (count < 0) return std::nullopt;
  std::string digits;
  for (int p = 0; p < kPinMaxDigits; ++p) {
    const pin_detail::PinPosition& pos = pin_detail::kPositions[p];
    const int value = form[1 + 2 * pos.slot] << 8 | form[2 + 2 * pos.slot];
    const int offset = value - pos.addend;
    if (offset < 0 || offset % pos.multiplier != 0 || offset / pos.multiplier > 9) return std::nullopt;
    const int digit = offset / pos.multiplier;
    if (p < count) {
      digits += static_cast<char>('0' + digit);
    } else if (digit != 0) {
      return std::nullopt;
    }
  }
  return digits;
}
