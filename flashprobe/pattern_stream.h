// The tests' 64 KB pattern buffer: fixed patterns by the script's pattern code, or refills from a
// pattern file that wraps to its start (a short file repeats from its start in every refill).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/win_types.h"

namespace flashprobe {

constexpr std::size_t kPatternBytes = 65536;

// Fills `size` bytes by pattern codes 1 to 7 (any other code gives 5A A5); returns its info line.
const char* FillPattern(int code, BYTE* buffer, std::size_t size);

class PatternFile {
 public:
  enum class OpenResult { Ok, CannotOpen, Empty };
  PatternFile() = default;
  ~PatternFile();
  PatternFile(const PatternFile&) = delete;
  PatternFile& operator=(const PatternFile&) = delete;

  OpenResult Open(const std::string& path);
  // 65,536 bytes at the stream's position; false with "Seek image file fail!" or "Read image file
  // fail!" appended to `info`.
  bool Refill(BYTE* buffer, std::string& info);
  std::uint64_t position() const { return position_; }
  void SetPosition(std::uint64_t position) { position_ = position; }
  std::uint64_t length() const { return length_; }

 private:
  bool ReadAt(std::uint64_t at, BYTE* out, DWORD n, std::string& info);
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;
};

}  // namespace flashprobe
