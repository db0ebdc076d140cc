/*
 * Produces test data in two ways: FillPattern computes a buffer from a pattern code, and
 * PatternFile turns a file into an endless stream of 64 KB refills. A file must be opened before
 * Refill, which does its reading through ReadAt. The position is the state carried from one refill
 * to the next, and it changes only after a refill has fully succeeded.
 */
#include "flashprobe/pattern_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/win/files.h"

namespace flashprobe {

// Codes 7 and 8 both write a ramp that restarts at 0 every 256 bytes and differ only in the
// returned line. The other codes alternate two bytes, the first at even offsets.
const char* FillPattern(int code, BYTE* b, std::size_t size) {
  struct Pair {
    BYTE first, second;
    const char* line;
  };
  static constexpr Pair kPairs[] = {{0x5A, 0xA5, "Fixed Pattern(0x5AA5)\r\n"}, {0xA5, 0x5A, "Fixed Pattern(0xA55A)\r\n"},
                                    {0x55, 0xAA, "Fixed Pattern(0x55AA)\r\n"}, {0xAA, 0x55, "Fixed Pattern(0xAA55)\r\n"},
                                    {0x00, 0x00, "Fixed Pattern(0x0000)\r\n"}, {0xFF, 0xFF, "Fixed Pattern(0xFFFF)\r\n"}};
  if (code == 7 || code == 8) {
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<BYTE>(i & 0xFF);
    return code == 7 ? "Sequence Pattern\r\n" : "Load File\r\n";
  }
  const bool known = code >= 1 && code <= 6;
  const Pair& p = kPairs[known ? code - 1 : 0];
  for (std::size_t i = 0; i < size; ++i) b[i] = i % 2 ? p.second : p.first;
  return known ? p.line : "Pattern Option 0x5AA5\r\n";
}

PatternFile::~PatternFile() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

PatternFile::OpenResult PatternFile::Open(const std::string& path) {
  file_ = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return OpenResult::CannotOpen;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_, &size)) return OpenResult::CannotOpen;
  length_ = static_cast<std::uint64_t>(size.QuadPart);
  position_ = 0;
  // An empty file stays open until the destructor runs, but Refill cannot draw data from it.
  return length_ == 0 ? OpenResult::Empty : OpenResult::Ok;
}

bool PatternFile::ReadAt(std::uint64_t at, BYTE* out, DWORD n, std::string& info) {
  LARGE_INTEGER to{}, landed{};
  to.QuadPart = static_cast<LONGLONG>(at);
  if (!SetFilePointerEx(file_, to, &landed, FILE_BEGIN) || landed.QuadPart != to.QuadPart) {
    info += "Seek image file fail!";
    return false;
  }
  DWORD got = 0;
  // A short read counts as a failure, so callers must not ask for more than the file still holds.
  if (!ReadFile(file_, out, n, &got, nullptr) || got != n) {
    info += "Read image file fail!";
    return false;
  }
  return true;
}

bool PatternFile::Refill(BYTE* buffer, std::string& info) {
  if (file_ == INVALID_HANDLE_VALUE) {
    info += "Read image file fail!";
    return false;
  }
  const std::uint64_t rest = length_ > position_ ? length_ - position_ : 0;
  if (rest > kPatternBytes) {
    if (!ReadAt(position_, buffer, static_cast<DWORD>(kPatternBytes), info)) return false;
    position_ += kPatternBytes;
    return true;
  }
  // Here at most 64 KB remain. With length 100000 and position 65536, the tail gives 34464 bytes,
  // the start of the file gives 31072, and the next refill begins at 31072.
  const auto r = static_cast<DWORD>(rest);
  if (!ReadAt(position_, buffer, r, info)) return false;
  if (length_ >= kPatternBytes) {
    if (!ReadAt(0, buffer + r, static_cast<DWORD>(kPatternBytes - r), info)) return false;
    position_ = kPatternBytes - r;
    return true;
  }
  // A short file: copies of it from its start, the last one cut at 64 KB.
  if (r == 0) {
    // Reached with no bytes left to copy; the loop below would never end with r at 0.
    info += "Read image file fail!";
    return false;
  }
  // With 30000 bytes from position 0, copies go to offsets 30000 and 60000, the last one cut to
  // 5536 bytes.
  for (std::size_t k = 1; k * r < kPatternBytes; ++k)
    if (!ReadAt(0, buffer + k * r, static_cast<DWORD>(std::min<std::size_t>(r, kPatternBytes - k * r)), info)) return false;
  position_ = 0;
  return true;
}

}  // namespace flashprobe
