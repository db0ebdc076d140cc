#include "emulator/sparse_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/full_io.h"

namespace emu {

SparseFile::~SparseFile() { Close(); }

bool SparseFile::Open(const std::string& path, std::uint64_t size, std::string& error) {
  Close();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    error = path + ": " + std::strerror(errno);
    Close();
    return false;
  }
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ < size && !Resize(size)) {
    error = path + ": cannot set size: " + std::strerror(errno);
    Close();
    return false;
  }
  // The marks only spare reads a question, so a file system that cannot list its extents gets
  // every chunk marked and is read through as before.
  if (!LoadIndex()) MarkHeld(0, size_);
  return true;
}

bool SparseFile::LoadIndex() {
  held_.clear();
  return ForEachDataExtent([this](std::uint64_t offset, std::uint64_t length) { MarkHeld(offset, length); });
}

void SparseFile::MarkHeld(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return;
  const std::uint64_t last = (offset + length - 1) / kChunk;
  if ((last >> 6) >= held_.size()) held_.resize(static_cast<std::size_t>((last >> 6) + 1), 0);
  for (std::uint64_t c = offset / kChunk; c <= last; ++c) held_[c >> 6] |= std::uint64_t{1} << (c & 63);
}

void SparseFile::UnmarkHeld(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
  const std::uint64_t stop = offset + length;
  const std::uint64_t last = stop >= end ? std::uint64_t(held_.size()) * 64 : stop / kChunk;  // exclusive
  for (std::uint64_t c = (offset + kChunk - 1) / kChunk; c < last && (c >> 6) < held_.size(); ++c)
    held_[c >> 6] &= ~(std::uint64_t{1} << (c & 63));
}

void SparseFile::Close() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  held_.clear();
}

bool SparseFile::Resize(std::uint64_t size) {
  Unmap();
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  if (size < size_) UnmarkHeld(size, size_ - size, size_);
  size_ = size;
  return true;
}

bool SparseFile::Read(std::uint64_t offset, void* data, std::size_t length) const {
  return ReadRange(offset, data, length, true);
}

bool SparseFile::ReadExtents(std::uint64_t offset, void* data, std::size_t length) const {
  return ReadRange(offset, data, length, false);
}

// Correct whatever the marks say: a marked chunk is read through the system, which answers what
// the file holds, hole or not; an unmarked one is read where the file system reports data at the
// time of the read. No other writer's change can make either wrong, and no check of the file's
// size, blocks or times is needed (they cannot tell a foreign write from our own, as it may land
// between our write and our look).
bool SparseFile::ReadRange(std::uint64_t offset, void* data, std::size_t length, bool trustMarks) const {
  if (length == 0) return fd_ >= 0;
  auto* out = static_cast<std::uint8_t*>(data);
  std::memset(out, 0, length);
  if (fd_ < 0) return false;
  const std::uint64_t end = offset + length;
  for (std::uint64_t at = offset; at < end;) {
    const bool held = trustMarks && ChunkHeld(at / kChunk);
    std::uint64_t stop = (at / kChunk + 1) * kChunk;
    while (stop < end && (trustMarks && ChunkHeld(stop / kChunk)) == held) stop += kChunk;
    stop = std::min(stop, end);
    std::uint8_t* to = out + (at - offset);
    std::size_t done = 0;  // past the end of the file the zeros stay
    if (held ? !qv::ReadFullAt(fd_, to, static_cast<std::size_t>(stop - at), at, done)
             : !ReadWhereData(at, stop, to))
      return false;
    at = stop;
  }
  return true;
}

bool SparseFile::ReadWhereData(std::uint64_t at, std::uint64_t end, std::uint8_t* out) const {
  const std::uint64_t base = at;
  while (at < end) {
    std::size_t done = 0;
    const off_t found = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (found < 0) {
      if (errno == ENXIO) return true;  // only a hole follows, or the end of the file
      // A file system that cannot tell holes apart: read the rest.
      return qv::ReadFullAt(fd_, out + (at - base), static_cast<std::size_t>(end - at), at, done);
    }
    if (std::uint64_t(found) >= end) return true;
    const off_t hole = ::lseek(fd_, found, SEEK_HOLE);
    std::uint64_t stop = hole < 0 || hole <= found ? end : std::min<std::uint64_t>(std::uint64_t(hole), end);
    if (!qv::ReadFullAt(fd_, out + (std::uint64_t(found) - base), static_cast<std::size_t>(stop - std::uint64_t(found)),
                        std::uint64_t(found), done))
      return false;
    at = stop;
  }
  return true;
}

bool SparseFile::MapForReading() {
  Unmap();
  if (fd_ < 0 || size_ == 0) return false;
  void* p = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return false;
  map_ = static_cast<std::uint8_t*>(p);
  mapSize_ = static_cast<std::size_t>(size_);
  return true;
}

void SparseFile::Unmap() {
  if (map_) ::munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
}

bool SparseFile::Write(std::uint64_t offset, const void* data, std::size_t length) {
  if (fd_ < 0) return false;
  if (length == 0) return true;
  std::size_t done = 0;
  MarkHeld(offset, length);  // before the write: a failed one may still have stored part
  if (!qv::WriteFullAt(fd_, data, length, offset, done) || done < length) return false;
  if (offset + length > size_) size_ = offset + length;
  return true;
}

bool SparseFile::Discard(std::uint64_t offset, std::uint64_t length) {
  if (fd_ < 0) return false;
  if (offset >= size_) return true;
  if (offset + length > size_) length = size_ - offset;
#ifdef FALLOC_FL_PUNCH_HOLE
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                  static_cast<off_t>(length)) == 0) {
    UnmarkHeld(offset, length, size_);
    return true;
  }
#endif
  // File systems without hole punching: write zeros.
  std::vector<std::uint8_t> zeros(64 * 1024, 0);
  while (length > 0) {
    std::size_t n = length < zeros.size() ? static_cast<std::size_t>(length) : zeros.size();
    if (!Write(offset, zeros.data(), n)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

bool SparseFile::Clear(std::uint64_t offset, std::uint64_t length) {
  constexpr std::uint64_t kInPlaceBytes = 1 << 20;
  if (fd_ < 0) return false;
  if (offset >= size_) return true;
  if (offset + length > size_) length = size_ - offset;
  if (!map_ || length > kInPlaceBytes) return Discard(offset, length);
  static const std::vector<std::uint8_t> zeros(64 * 1024, 0);
  const std::uint64_t end = offset + length;
  for (std::uint64_t at = offset; at < end;) {
    // Only the extents that hold data are written over; holes stay holes.
    const off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? true : Discard(at, end - at);  // ENXIO: only a hole follows
    if (std::uint64_t(data) >= end) break;
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    const std::uint64_t stop = hole < 0 ? end : std::min<std::uint64_t>(std::uint64_t(hole), end);
    for (at = std::uint64_t(data); at < stop;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), stop - at));
      if (!Write(at, zeros.data(), n)) return false;
      at += n;
    }
  }
  return true;
}

bool SparseFile::NextDataExtent(std::uint64_t offset, std::uint64_t& begin, std::uint64_t& end, bool& error) const {
  const off_t found = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (found < 0) {
    if (errno == ENXIO) return false;  // only a hole follows
    if (errno != EINVAL) error = true;
    begin = offset, end = size_;  // holes unknown to this file system: all of it may hold data
    return !error;
  }
  if (std::uint64_t(found) >= size_) return false;
  const off_t hole = ::lseek(fd_, found, SEEK_HOLE);
  begin = std::uint64_t(found);
  end = hole < 0 ? size_ : std::min<std::uint64_t>(std::uint64_t(hole), size_);
  return true;
}

std::uint64_t SparseFile::allocatedBytes() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace emu
