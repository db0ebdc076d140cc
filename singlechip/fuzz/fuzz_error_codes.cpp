// The error description reader over arbitrary bytes: every item is one non-empty line that does not
// begin with '/', and the items come in file order. A line may still end in '\r' when the file had
// several before its newline, so only the order is checked, not the line ends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "singlechip/config/error_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A line's text ends at a NUL byte, so the order check below holds for text files only.
  if (std::memchr(data, 0, size)) return 0;
  std::ofstream("ErrorCodes.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::vector<std::string> lines;
  if (!ReadErrorCodeLines("ErrorCodes.txt", lines)) __builtin_trap();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '/' || line.find('\n') != std::string::npos) __builtin_trap();
    const std::size_t at = text.find(line, from);
    if (at == std::string::npos) __builtin_trap();
    from = at + line.size();
  }
  return 0;
}
