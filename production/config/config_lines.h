// The .cfg line reader that both editions' configuration readers share: a cursor over the file's
// lines and the hex, decimal, fractional and FLASH_PARA value readers.
#pragma once

#include <charconv>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace prodcfg {

// Lines of the file, without their line ends; past the end every read gives "" and returns false.
class LineCursor {
 public:
  explicit LineCursor(const std::vector<std::string>& lines) : lines_(lines) {}
  bool Next(std::string& line) {
    if (pos_ >= lines_.size()) {
      line.clear();
      return false;
    }
    line = lines_[pos_++];
    return true;
  }
  // The next line that does not begin with "/" ("" at the end).
  std::string NextValue() {
    std::string line;
    while (Next(line))
      if (line.empty() || line[0] != '/') return line;
    return {};
  }

 private:
  const std::vector<std::string>& lines_;
  std::size_t pos_ = 0;
};

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hexadecimal number of the two characters at pos (up to the first other character).
inline uint8_t HexByteAt(const std::string& line, std::size_t pos) {
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + 2 && i < line.size(); ++i) {
    int d = HexDigit(line[i]);
    if (d < 0) break;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<uint8_t>(value);
}

inline int32_t LeadingUnsigned(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  uint32_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) value = value * 10u + static_cast<uint32_t>(line[i] - '0');
  return static_cast<int32_t>(value);
}

// The leading decimal number with an optional fraction, in single precision, times ten, truncated.
inline int32_t SpareAreaTenths(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  std::string number;
  if (*p == '+' || *p == '-') number += *p++;
  bool digits = false;
  while (*p >= '0' && *p <= '9') number += *p++, digits = true;
  if (*p == '.') {
    number += *p++;
    while (*p >= '0' && *p <= '9') number += *p++, digits = true;
  }
  if (!digits) return 0;
  // Locale-independent: the tool's texts always use a point.
  float value = 0.0f;
  if (number[0] == '+') number.erase(0, 1);
  if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
    // Out of range: too large when the whole part has a digit other than 0, else too small.
    const std::string whole = number.substr(0, number.find('.'));
    const bool large = whole.find_first_of("123456789") != std::string::npos;
    value = !large ? 0.0f : (number[0] == '-' ? -3.4e38f : 3.4e38f);
  }
  const float t = value * 10.0f;
  if (!(t < 2147483647.0f)) return INT32_MAX;
  if (!(t > -2147483648.0f)) return INT32_MIN;
  return static_cast<int32_t>(t);
}

// FLASH_PARA: the value line holds bytes 0 to 15; the next 31 lines are read as they stand.
inline void ReadFlashParaLines(const std::string& firstLine, LineCursor& in, uint8_t (&para)[512]) {
  std::string line = firstLine;
  for (int i = 0; i < 512; ++i) {
    if (i != 0 && i % 16 == 0) in.Next(line);
    para[i] = HexByteAt(line, static_cast<std::size_t>(3 * (i % 16)));
  }
}

}  // namespace prodcfg
