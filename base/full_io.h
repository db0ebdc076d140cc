// Positional reads and writes of a whole range: interrupted calls are retried and short transfers
// continued. done is the number of bytes moved, also on failure. False with errno set on an
// error; a read stops early at the end of the file, a write when the file takes no more.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace qv {

namespace full_io {
template <class Byte, class Call>
bool Transfer(Call call, int fd, Byte* p, std::size_t length, std::uint64_t offset, std::size_t& done) {
  done = 0;
  while (done < length) {
    ssize_t n = call(fd, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace full_io

inline bool ReadFullAt(int fd, void* buffer, std::size_t length, std::uint64_t offset, std::size_t& done) {
  return full_io::Transfer(::pread, fd, static_cast<std::uint8_t*>(buffer), length, offset, done);
}

inline bool WriteFullAt(int fd, const void* buffer, std::size_t length, std::uint64_t offset, std::size_t& done) {
  return full_io::Transfer(::pwrite, fd, static_cast<const std::uint8_t*>(buffer), length, offset, done);
}

}  // namespace qv
