/*
 * Turns a PIN of decimal digits into a fixed-size byte form and back. The form is a length byte,
 * one two-byte word per digit position, high byte first and in shuffled slots, and a check byte at
 * index 13. CheckPin encodes the typed text and compares whole forms, while DecodePin undoes the
 * position table. Both directions share kPositions and LengthByte, so a change to either makes
 * forms stored earlier unreadable.
 */
#include "production/config/pin_code.h"

#include <cstring>

namespace {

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

// Steps of 14 keep the byte odd and different for each length: 0x9B for no digits, 0xD3 for four.
uint8_t LengthByte(int digits) { return static_cast<uint8_t>(0x9B + 14 * digits); }

}  // namespace

// The remainder is at most 62, so the result is odd and within 0x81 to 0xFD. It is never zero,
// which CheckPin's strlen test on the stored form relies on.
uint8_t PinCheckByte(const uint8_t* form) {
  uint32_t sum = form[0];
  for (int w = 0; w < kPinMaxDigits; ++w) sum += static_cast<uint32_t>(form[1 + 2 * w] << 8 | form[2 + 2 * w]);
  return static_cast<uint8_t>(0x81 + ((sum * 7 + (sum >> 8)) % 63) * 2);
}

int EncodePin(const char* text, uint8_t (&form)[kPinCodeSize]) {
  int digits[kPinMaxDigits] = {};
  int count = 0;
  while (text != nullptr && count < kPinMaxDigits && text[count] >= '0' && text[count] <= '9') {
    digits[count] = text[count] - '0';
    ++count;
  }
  form[0] = LengthByte(count);
  // Positions past the typed digits are encoded as digit 0, so the length byte is what tells "12"
  // from "1200".
  for (int p = 0; p < kPinMaxDigits; ++p) {
    const PinPosition& pos = kPositions[p];
    const auto value = static_cast<uint16_t>(pos.multiplier * digits[p] + pos.addend);
    // A first digit of 1 gives 0x8B95 + 0x0306 = 0x8E9B, stored in slot 3 as bytes 7 and 8.
    form[1 + 2 * pos.slot] = static_cast<uint8_t>(value >> 8);
    form[2 + 2 * pos.slot] = static_cast<uint8_t>(value & 0xFF);
  }
  form[13] = PinCheckByte(form);
  return count;
}

bool CheckPin(const char* stored, const char* typed) {
  if (stored == nullptr || std::strlen(stored) < kPinCodeSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(stored);
  if (PinCheckByte(bytes) != bytes[13]) return false;
  uint8_t form[kPinCodeSize];
  EncodePin(typed, form);
  return std::memcmp(form, bytes, kPinCodeSize) == 0;
}

std::optional<std::string> DecodePin(const uint8_t (&form)[kPinCodeSize]) {
  if (PinCheckByte(form) != form[13]) return std::nullopt;
  int count = -1;
  for (int n = 0; n <= kPinMaxDigits; ++n)
    if (LengthByte(n) == form[0]) count = n;
  if (count < 0) return std::nullopt;
  std::string digits;
  for (int p = 0; p < kPinMaxDigits; ++p) {
    const PinPosition& pos = kPositions[p];
    const int value = form[1 + 2 * pos.slot] << 8 | form[2 + 2 * pos.slot];
    const int offset = value - pos.addend;
    if (offset < 0 || offset % pos.multiplier != 0 || offset / pos.multiplier > 9) return std::nullopt;
    const int digit = offset / pos.multiplier;
    if (p < count) {
      digits += static_cast<char>('0' + digit);
    } else if (digit != 0) {
      // EncodePin pads with zeros, so another digit beyond the length cannot come from it.
      return std::nullopt;
    }
  }
  return digits;
}
