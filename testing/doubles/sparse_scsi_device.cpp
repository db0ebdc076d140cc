/*
 * Emulates a large disk by keeping a map from sector address to 512 bytes, filled only by writes.
 * Execute serves the commands, counts them and applies the injected faults. Read, Write and
 * SaveImage reach the same map directly, past the counters, faults and capacity check, so a test
 * can prepare or inspect contents unseen. Public methods that touch the map, counters or faults
 * take the one mutex.
 */
#include "testing/doubles/sparse_scsi_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "base/byte_order.h"

namespace platform {

SparseScsiDevice::SparseScsiDevice(std::uint64_t sectors) : sectors_(sectors) {}

SparseScsiDevice::Counters SparseScsiDevice::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

void SparseScsiDevice::ResetCounters() {
  std::lock_guard lock(mutex_);
  counters_ = {};
}

void SparseScsiDevice::FailCommand(std::int64_t n) {
  std::lock_guard lock(mutex_);
  failIn_ = n;
}

void SparseScsiDevice::CorruptReads(bool on) {
  std::lock_guard lock(mutex_);
  corrupt_ = on;
}

qv::ScsiResult SparseScsiDevice::Execute(const qv::ScsiRequest& request) {
  std::lock_guard lock(mutex_);
  ++counters_.commands;
  // Counts down to one failure: after FailCommand(2) two commands pass, the third fails and the
  // value rests at -1, which disables it. The failed command is already in the command counter.
  if (failIn_ >= 0 && failIn_-- == 0) return qv::ScsiResult::TransportFailure();
  if (request.cdb.empty()) return qv::ScsiResult::CheckCondition(0x05, 0x20, 0);
  const std::uint8_t op = request.cdb[0];
  if (op == 0x25) {
    if (request.direction != qv::ScsiDirection::In || request.data.size() < 8)
      return qv::ScsiResult::CheckCondition(0x05, 0x24, 0);
    // The reply field has 32 bits, so 2^32 sectors, with last address 0xFFFFFFFF, is the largest
    // size it can express.
    qv::PutBe32(request.data.data(), static_cast<std::uint32_t>(sectors_ - 1));
    qv::PutBe32(request.data.data() + 4, kSectorSize);
    return qv::ScsiResult::Good(8);
  }
  if (op == 0x00) return qv::ScsiResult::Good(0);
  if ((op != 0x28 && op != 0x2A) || request.cdb.size() < 10) return qv::ScsiResult::CheckCondition(0x05, 0x20, 0);
  const bool write = op == 0x2A;
  // Held in 64 bits so that adding the count below cannot wrap.
  const std::uint64_t lba = qv::Be32(&request.cdb[2]);
  const std::uint32_t count = qv::Be16(&request.cdb[7]);
  const std::size_t bytes = std::size_t{count} * kSectorSize;
  if (lba + count > sectors_) return qv::ScsiResult::CheckCondition(0x05, 0x21, 0);
  // The direction must match the opcode even when the count is 0, unlike in MemoryScsiDevice.
  if (request.data.size() < bytes ||
      request.direction != (write ? qv::ScsiDirection::Out : qv::ScsiDirection::In))
    return qv::ScsiResult::CheckCondition(0x05, 0x24, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t* at = request.data.data() + std::size_t{i} * kSectorSize;
    if (write) {
      store_[lba + i].assign(at, at + kSectorSize);
    } else {
      auto it = store_.find(lba + i);
      // Looks up with find, not operator[], so that reading an unwritten sector adds no entry to
      // the map.
      if (it == store_.end())
        std::memset(at, 0, kSectorSize);
      else
        std::memcpy(at, it->second.data(), kSectorSize);
      // Inverts only the caller's buffer; the stored sector stays intact, and an unwritten one
      // arrives as 0xFF bytes.
      if (corrupt_)
        for (std::uint32_t b = 0; b < kSectorSize; ++b) at[b] = static_cast<std::uint8_t>(~at[b]);
    }
  }
  (write ? counters_.writes : counters_.reads) += 1;
  (write ? counters_.bytesWritten : counters_.bytesRead) += bytes;
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes));
}

std::vector<std::uint8_t> SparseScsiDevice::Read(std::uint64_t lba, std::uint32_t count) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out(std::size_t{count} * kSectorSize, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto it = store_.find(lba + i);
    if (it != store_.end()) std::memcpy(out.data() + std::size_t{i} * kSectorSize, it->second.data(), kSectorSize);
  }
  return out;
}

void SparseScsiDevice::Write(std::uint64_t lba, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // Stores whole sectors only: of 1300 bytes, 1024 go into two sectors and the last 276 are
  // ignored.
  for (std::size_t off = 0; off + kSectorSize <= bytes.size(); off += kSectorSize)
    store_[lba + off / kSectorSize].assign(bytes.begin() + static_cast<std::ptrdiff_t>(off),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(off + kSectorSize));
}

bool SparseScsiDevice::SaveImage(const std::string& path, std::uint64_t first, std::uint64_t count) const {
  std::lock_guard lock(mutex_);
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  // Sets the full file size up front, so sectors absent from the map need no write and read back
  // as zeros.
  bool ok = ::ftruncate(fd, static_cast<off_t>(count * kSectorSize)) == 0;
  for (const auto& [lba, data] : store_) {
    if (!ok) break;
    if (lba < first || lba >= first + count) continue;
    // Offsets are relative to first: with first 100, sector 103 lands at byte 1536.
    ok = ::pwrite(fd, data.data(), kSectorSize, static_cast<off_t>((lba - first) * kSectorSize)) == kSectorSize;
  }
  // close stands first so that the descriptor is released even after an earlier failure.
  return ::close(fd) == 0 && ok;
}

}  // namespace platform
