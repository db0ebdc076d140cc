// Sector access to a drive: what the FAT code reads and writes. Every call answers true or false
// with a Windows error number, so a failing drive surfaces as the error a program would see.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/last_error.h"
#include "platform/win/win_types.h"

#ifndef ERROR_SECTOR_NOT_FOUND
#define ERROR_SECTOR_NOT_FOUND 27L
#endif

namespace platform {

class BlockDevice {
 public:
  static constexpr std::uint32_t kSectorSize = 512;

  virtual ~BlockDevice() = default;
  virtual bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) = 0;
  virtual bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) = 0;
  virtual std::uint64_t SectorCount() const = 0;
  virtual std::uint32_t SectorSize() const { return kSectorSize; }
  virtual bool Flush(DWORD& err) {
    err = 0;
    return true;
  }
  // The medium may have changed underneath (rewritten raw, resized): a drive that can tell its size
  // again asks for it.
  virtual void Recheck() {}

 protected:
  // False with ERROR_SECTOR_NOT_FOUND for a request that leaves the drive.
  bool InRange(std::uint64_t lba, std::uint32_t count, DWORD& err) const;
};

// A drive held in memory.
class MemoryBlockDevice : public BlockDevice {
 public:
  explicit MemoryBlockDevice(std::uint64_t sectors);
  explicit MemoryBlockDevice(std::vector<std::uint8_t> image);  // size rounded down to whole sectors

  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override;
  bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) override;
  std::uint64_t SectorCount() const override { return sectors_; }

  // The bytes as they are now (copy), for checks and for writing an image file.
  std::vector<std::uint8_t> Snapshot() const;
  std::uint8_t* Data() { return data_.data(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> data_;
  std::uint64_t sectors_;
};

// A drive backed by an image file on the host (pread/pwrite).
class ImageFileBlockDevice : public BlockDevice {
 public:
  ~ImageFileBlockDevice() override;
  // Opens an existing image; its size in whole sectors is the drive size. Null with err on failure.
  static std::unique_ptr<ImageFileBlockDevice> Open(const std::string& hostPath, bool writable, DWORD& err);

  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override;
  bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) override;
  std::uint64_t SectorCount() const override { return sectors_; }
  bool Flush(DWORD& err) override;

 private:
  ImageFileBlockDevice(int fd, std::uint64_t sectors, bool writable) : fd_(fd), sectors_(sectors), writable_(writable) {}
  int fd_;
  std::uint64_t sectors_;
  bool writable_;
};

// A window [first, first + count) of another drive, e.g. one partition.
class SliceBlockDevice : public BlockDevice {
 public:
  SliceBlockDevice(std::shared_ptr<BlockDevice> base, std::uint64_t first, std::uint64_t count);
  bool ReadSectors(std::uint64_t lba, std::uint32_t count, void* buffer, DWORD& err) override;
  bool WriteSectors(std::uint64_t lba, std::uint32_t count, const void* buffer, DWORD& err) override;
  std::uint64_t SectorCount() const override { return count_; }
  bool Flush(DWORD& err) override { return base_->Flush(err); }
  std::uint64_t FirstSector() const { return first_; }

 private:
  std::shared_ptr<BlockDevice> base_;
  std::uint64_t first_;
  std::uint64_t count_;
};

}  // namespace platform
