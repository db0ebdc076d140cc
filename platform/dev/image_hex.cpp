/*
 * Decodes colon records from text in memory, either adding up their byte counts or placing their
 * data at the record offsets. Both walks take their digits through PairAt.
 */
#include "platform/dev/image_files.h"

#include <algorithm>

namespace imagefile {

namespace {

// Maps '0' (48) to 0, 'A' (65) to 10 and 'a' (97) to 10.
int Nibble(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u > 96) return u - 87;
  if (u <= 64) return u - 48;
  return u - 55;
}

// Reading past the end gives '0', so a record cut short decodes as zeros.
char At(const std::string& text, std::size_t pos) { return pos < text.size() ? text[pos] : '0'; }

uint8_t PairAt(const std::string& text, std::size_t pos) { return HexPairToByte(At(text, pos), At(text, pos + 1)); }

}  // namespace

uint8_t HexPairToByte(char high, char low) { return static_cast<uint8_t>(Nibble(high) * 16 + Nibble(low)); }

uint32_t HexImageSizeOfText(const std::string& text) {
  uint32_t total = 0;
  // 77 characters make a 32-byte record: 1 + 2 + 4 + 2 + 64 + 2, plus CR LF.
  for (std::size_t pos = 0; pos < text.size() && text[pos] == ':'; pos += 77) total += PairAt(text, pos + 1);
  return total;
}

ImageLoad LoadHexImageText(const std::string& text, uint8_t* buffer, std::size_t size) {
  ImageLoad r;
  r.opened = true;
  std::size_t pos = 0;
  unsigned count = 0, offset = 0, highest = 0;
  bool skip = false;
  while (pos < text.size()) {
    if (text[pos] == ':') {
      count = PairAt(text, pos + 1);
      pos += 3;
      skip = count == 0;
    } else if (skip) {
      pos += 1;
    } else {
      offset = PairAt(text, pos) * 256u + PairAt(text, pos + 2);
      // Steps over four offset digits and two type digits; the type is not examined.
      pos += 6;
      for (unsigned i = 0; i < count; ++i, pos += 2) {
        if (offset + i < size)
          buffer[offset + i] = PairAt(text, pos);
        else
          r.overflow = true;
      }
      skip = true;
    }
    highest = std::max(highest, offset);
  }
  r.value = static_cast<uint16_t>(highest);
  return r;
}

}  // namespace imagefile
