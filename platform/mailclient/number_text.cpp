#include "platform/mailclient/number_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace platform::mailclient {

// Digits of the fraction are made one at a time in exact binary fixed point until the text so far
// lies within half a step of the double on either side (the free-format method of Steele and
// White): d = m * 2^e, here with -52 <= e <= -21, so the fraction and both half-steps fit in 64 bits.
// Where two last digits are equally near, the even one is taken, as std::to_chars takes it.
char* PutShortestNumber(char* out, double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const int e = biased - 1075;
  if (biased == 0 || biased == 0x7FF || e < -52 || e > -21) return std::to_chars(out, out + 32, d).ptr;
  if (bits >> 63) *out++ = '-';
  const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
  const int shift = -e;
  std::uint64_t whole = m >> shift;
  // In units of 2^(e-2): the fraction, one, and the half-steps to the neighbouring doubles (the one
  // below is nearer when m is a power of two).
  const int s = shift + 2;
  const std::uint64_t one = std::uint64_t{1} << s;
  std::uint64_t r = (m & ((std::uint64_t{1} << shift) - 1)) << 2;
  std::uint64_t up = 2, down = fraction == 0 ? 1 : 2;
  bool low = r < down, high = r + up > one;
  if (low || high) {
    if (high && (!low || 2 * r > one || (2 * r == one && (whole & 1)))) ++whole;
    return std::to_chars(out, out + 24, whole).ptr;
  }
  out = std::to_chars(out, out + 24, whole).ptr;
  *out++ = '.';
  for (;;) {
    r *= 10;
    up *= 10;
    down *= 10;
    auto digit = static_cast<char>(r >> s);
    r &= one - 1;
    low = r < down;
    high = r + up > one;
    if (low || high) {
      if (high && (!low || 2 * r > one || (2 * r == one && (digit & 1)))) ++digit;
      *out++ = static_cast<char>('0' + digit);
      return out;
    }
    *out++ = static_cast<char>('0' + digit);
  }
}

}  // namespace platform::mailclient
