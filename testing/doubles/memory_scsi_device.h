// A block device in memory behind the SCSI transport: TEST UNIT READY, REQUEST SENSE, INQUIRY,
// READ CAPACITY(10), READ(10) and WRITE(10) over 512-byte sectors. For tests and benchmarks.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "base/scsi_transport.h"

namespace platform {

class MemoryScsiDevice : public qv::ScsiTransport {
 public:
  static constexpr std::uint32_t kSectorSize = 512;

  explicit MemoryScsiDevice(std::uint32_t sectors);

  qv::ScsiResult Execute(const qv::ScsiRequest& request) override;

  std::uint32_t sectors() const { return sectors_; }
  // Direct access to the stored bytes (tests).
  std::span<std::uint8_t> bytes() { return store_; }

 private:
  qv::ScsiResult Fail(std::uint8_t key, std::uint8_t asc);
  qv::ScsiResult Transfer(const qv::ScsiRequest& request, bool write);

  std::mutex mutex_;
  std::uint32_t sectors_;
  std::vector<std::uint8_t> store_;
  qv::ScsiResult lastSense_;
};

}  // namespace platform
