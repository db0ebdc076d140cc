/*
 * Provides sector drives over a memory buffer, over a host image file and over a window of another
 * drive. Reads and writes pass the shared range check first, which also sets the error to 0, and
 * are then turned into byte offsets or into sectors of the base drive. Memory access is serialized
 * by a mutex, while the image file uses positioned I/O and so shares no file position.
 */
#include "platform/fs/block_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/full_io.h"

namespace platform {

// Compares count with the room left instead of adding, so a huge lba cannot wrap around. With 100
// sectors, lba 98 and count 3 fail because only 2 remain; lba 100 with count 0 passes.
bool BlockDevice::InRange(std::uint64_t lba, std::uint32_t count, DWORD& err) const {
  std::uint64_t total = SectorCount();
  if (lba > total || count > total - lba) {
    err = ERROR_SECTOR_NOT_FOUND;
    return false;
  }
  err = 0;
  return true;
}

MemoryBlockDevice::MemoryBlockDevice(std::uint64_t sectors) : data_(sectors * kSectorSize), sectors_(sectors) {}

// data_ is declared before sectors_ and so is filled first, which lets its size be used here. An
// image of 1300 bytes becomes 2 sectors and is cut to 1024 bytes.
MemoryBlockDevice::MemoryBlockDevice(std::vector<std::uint8_t> image)
    : data_(std::move(image)), sectors_(data_.size() / kSectorSize) {
  data_.resize(sectors_ * kSectorSize);
}

bool MemoryBlockDevice::ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) {
  // Checked outside the lock, as the sector count does not change after construction.
  if (!InRange(lba, count, err)) return false;
  std::lock_guard lock(mutex_);
  std::memcpy(buffer, data_.data() + lba * kSectorSize, std::size_t{count} * kSectorSize);
  return true;
}

bool MemoryBlockDevice::WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) {
  if (!InRange(lba, count, err)) return false;
  std::lock_guard lock(mutex_);
  std::memcpy(data_.data() + lba * kSectorSize, buffer, std::size_t{count} * kSectorSize);
  return true;
}

std::vector<std::uint8_t> MemoryBlockDevice::Snapshot() const {
  // The lock keeps a concurrent write from being copied half done.
  std::lock_guard lock(mutex_);
  return data_;
}

ImageFileBlockDevice::~ImageFileBlockDevice() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ImageFileBlockDevice> ImageFileBlockDevice::Open(const std::string& hostPath, bool writable,
                                                                 DWORD& err) {
  // There is no create flag, so a missing image is an error.
  int fd = ::open(hostPath.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    err = ErrnoToWinError(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is read before close, which could overwrite it.
    err = ErrnoToWinError(errno);
    ::close(fd);
    return nullptr;
  }
  err = 0;
  // The constructor is private, so make_unique cannot reach it. From here on the object owns the
  // descriptor and closes it.
  return std::unique_ptr<ImageFileBlockDevice>(
      new ImageFileBlockDevice(fd, static_cast<std::uint64_t>(st.st_size) / kSectorSize, writable));
}

bool ImageFileBlockDevice::ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) {
  if (!InRange(lba, count, err)) return false;
  std::size_t bytes = std::size_t{count} * kSectorSize, done = 0;
  if (!qv::ReadFullAt(fd_, buffer, bytes, lba * kSectorSize, done)) {
    err = ErrnoToWinError(errno);
    return false;
  }
  // The transfer ended early without an error, as when the file has become shorter since it was
  // opened.
  if (done < bytes) {
    err = ERROR_READ_FAULT;
    return false;
  }
  return true;
}

bool ImageFileBlockDevice::WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) {
  // Write protection is tested before the range, so a read-only image gives this error for any
  // sector.
  if (!writable_) {
    err = ERROR_WRITE_PROTECT;
    return false;
  }
  if (!InRange(lba, count, err)) return false;
  std::size_t bytes = std::size_t{count} * kSectorSize, done = 0;
  if (!qv::WriteFullAt(fd_, buffer, bytes, lba * kSectorSize, done)) {
    err = ErrnoToWinError(errno);
    return false;
  }
  if (done < bytes) {
    err = ERROR_WRITE_FAULT;
    return false;
  }
  return true;
}

bool ImageFileBlockDevice::Flush(DWORD& err) {
  // A read-only image has nothing to bring to disk and succeeds at once.
  if (writable_ && ::fdatasync(fd_) != 0) {
    err = ErrnoToWinError(errno);
    return false;
  }
  err = 0;
  return true;
}

// Clips the window to the base drive: first 900 and count 200 on a drive of 1000 sectors leave
// 100. A start past the end leaves a count of 0, and any request for sectors is then refused.
SliceBlockDevice::SliceBlockDevice(std::shared_ptr<BlockDevice> base, std::uint64_t first, std::uint64_t count)
    : base_(std::move(base)), first_(first), count_(0) {
  std::uint64_t total = base_->SectorCount();
  if (first_ <= total) count_ = std::min(count, total - first_);
}

bool SliceBlockDevice::ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) {
  // The check is against the window, so a request cannot spill into what follows it on the base
  // drive, which then checks its own range.
  return InRange(lba, count, err) && base_->ReadSectors(first_ + lba, count, buffer, err);
}

bool SliceBlockDevice::WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) {
  return InRange(lba, count, err) && base_->WriteSectors(first_ + lba, count, buffer, err);
}

}  // namespace platform
