// The numbers read from the start of a text, one function per reading rule: the tools read settings
// the way their own runtimes did, and those readings differ in blanks, signs and overflow.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// The C library's atoi reading: white space, an optional sign, decimal digits; 0 when there are no
// digits; a value beyond the 32-bit signed range is clamped to it.
inline std::int32_t LeadingDecimalClamped(std::string_view s) {
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < s.size() && blank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  constexpr std::int64_t kBeyond = std::int64_t{INT32_MAX} + 1;
  std::int64_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    value = value * 10 + (s[i] - '0');
    if (value > kBeyond) value = kBeyond;
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// Spaces and tabs, an optional sign, decimal digits; 0 when there are no digits; the value wraps
// modulo 2^32 and a minus sign negates it modulo 2^32.
inline std::uint32_t LeadingDecimalWrapped(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::uint32_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
  return negative ? 0u - v : v;
}

// Decimal digits from the first character (no blanks, no sign); the reading stops after the first
// digit that takes the value past `limit`, and that value is the result.
inline int LeadingDigitsUntilPast(std::string_view s, int limit) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + (c - '0');
    if (v > limit) break;
  }
  return v;
}

// Decimal digits from the first character (no blanks, no sign); 0 when there are none; the value
// wraps modulo 2^32.
inline std::uint32_t LeadingDigitsWrapped(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

}  // namespace qv
