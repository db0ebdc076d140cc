// A block device of any size up to 2^32 sectors behind the SCSI transport that keeps only the
// sectors written (the rest read as zeros), counts the commands and bytes it serves and can fail a
// chosen command. Serves READ CAPACITY(10), READ(10) and WRITE(10). For tests and benchmarks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/scsi_transport.h"

namespace platform {

class SparseScsiDevice : public qv::ScsiTransport {
 public:
  static constexpr std::uint32_t kSectorSize = 512;

  explicit SparseScsiDevice(std::uint64_t sectors);

  qv::ScsiResult Execute(const qv::ScsiRequest& request) override;

  struct Counters {
    std::uint64_t commands = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
  };
  Counters counters() const;
  void ResetCounters();
  // Command number n (0-based, counted from now) fails at the transport; -1 none.
  void FailCommand(std::int64_t n);
  // Reads return every byte inverted (a drive that does not keep what it was given).
  void CorruptReads(bool on);

  std::uint64_t sectors() const { return sectors_; }
  std::vector<std::uint8_t> Read(std::uint64_t lba, std::uint32_t count) const;
  void Write(std::uint64_t lba, const std::vector<std::uint8_t>& bytes);
  // Writes the sectors [first, first + count) to a sparse file of count sectors; false on an I/O error.
  bool SaveImage(const std::string& path, std::uint64_t first, std::uint64_t count) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t sectors_;
  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> store_;
  Counters counters_;
  std::int64_t failIn_ = -1;
  bool corrupt_ = false;
};

}  // namespace platform
