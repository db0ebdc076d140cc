/*
 * Emulates a small disk whose sectors all lie in one zero-filled vector. Execute picks the command
 * by its first byte and hands reads and writes to Transfer, which checks the request before it
 * copies. Refusals go through Fail, which remembers the sense data until a REQUEST SENSE collects
 * it. One mutex is held for the whole of Execute; Fail and Transfer rely on it and must not lock
 * it again.
 */
#include "testing/doubles/memory_scsi_device.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"

namespace platform {

namespace {
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kInvalidOpcode = 0x20;
constexpr std::uint8_t kLbaOutOfRange = 0x21;
constexpr std::uint8_t kInvalidField = 0x24;

}  // namespace

MemoryScsiDevice::MemoryScsiDevice(std::uint32_t sectors)
    : sectors_(sectors), store_(std::size_t{sectors} * kSectorSize) {}

// Keeps the sense as well as returning it, so a later REQUEST SENSE can still report it;
// successful commands in between do not clear it.
qv::ScsiResult MemoryScsiDevice::Fail(std::uint8_t key, std::uint8_t asc) {
  lastSense_ = qv::ScsiResult::CheckCondition(key, asc, 0);
  return lastSense_;
}

qv::ScsiResult MemoryScsiDevice::Transfer(const qv::ScsiRequest& request, bool write) {
  if (request.cdb.size() < 10) return Fail(kIllegalRequest, kInvalidField);
  const std::uint32_t lba = qv::Be32(&request.cdb[2]);
  const std::uint32_t count = qv::Be16(&request.cdb[7]);
  // Added in 64 bits so that a high address cannot wrap past the check. With 100 sectors, address
  // 98 and count 2 pass, count 3 is refused.
  if (std::uint64_t{lba} + count > sectors_) return Fail(kIllegalRequest, kLbaOutOfRange);
  const std::size_t bytes = std::size_t{count} * kSectorSize;
  // A count of 0 moves nothing, so the request must then carry no data direction.
  const qv::ScsiDirection expected = count == 0 ? qv::ScsiDirection::None : write ? qv::ScsiDirection::Out : qv::ScsiDirection::In;
  if (request.direction != expected || request.data.size() < bytes) return Fail(kIllegalRequest, kInvalidField);
  std::uint8_t* at = store_.data() + std::size_t{lba} * kSectorSize;
  if (write)
    std::memcpy(at, request.data.data(), bytes);
  else
    std::memcpy(request.data.data(), at, bytes);
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes));
}

qv::ScsiResult MemoryScsiDevice::Execute(const qv::ScsiRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.cdb.empty()) return Fail(kIllegalRequest, kInvalidOpcode);
  switch (request.cdb[0]) {
    case 0x00:  // TEST UNIT READY
      return qv::ScsiResult::Good(0);
    case 0x03: {  // REQUEST SENSE
      // Fixed-format sense: byte 7 holds the length that follows it, 10, making 18 bytes in all.
      // Without a stored error the key stays 0, no sense.
      std::uint8_t sense[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
      if (lastSense_.senseLength) std::memcpy(sense, lastSense_.sense.data(), std::min<std::size_t>(18, lastSense_.senseLength));
      // Sense is reported once; it is cleared even when the request has no data-in buffer.
      lastSense_ = qv::ScsiResult{};
      std::size_t n = std::min<std::size_t>(sizeof sense, request.data.size());
      if (request.direction == qv::ScsiDirection::In) std::memcpy(request.data.data(), sense, n);
      return qv::ScsiResult::Good(request.direction == qv::ScsiDirection::In ? static_cast<std::uint32_t>(n) : 0);
    }
    case 0x12: {  // INQUIRY
      // Byte 4 counts the bytes after it: 36 - 5 = 31. The text fields have fixed widths, hence
      // the padding spaces.
      std::uint8_t inquiry[36] = {0x00, 0x80, 0x02, 0x02, 31};
      std::memcpy(inquiry + 8, "QVEMU   ", 8);
      std::memcpy(inquiry + 16, "MEMORY DISK     ", 16);
      std::memcpy(inquiry + 32, "1.00", 4);
      if (request.direction != qv::ScsiDirection::In) return Fail(kIllegalRequest, kInvalidField);
      std::size_t n = std::min<std::size_t>(sizeof inquiry, request.data.size());
      std::memcpy(request.data.data(), inquiry, n);
      return qv::ScsiResult::Good(static_cast<std::uint32_t>(n));
    }
    case 0x25: {  // READ CAPACITY(10)
      if (request.direction != qv::ScsiDirection::In || request.data.size() < 8) return Fail(kIllegalRequest, kInvalidField);
      // The command reports the last address, not the count: 2048 sectors give 2047. The test for
      // 0 keeps the subtraction from wrapping.
      const std::uint32_t last = sectors_ ? sectors_ - 1 : 0;
      qv::PutBe32(request.data.data(), last);
      qv::PutBe32(request.data.data() + 4, kSectorSize);
      return qv::ScsiResult::Good(8);
    }
    case 0x28:
      return Transfer(request, false);
    case 0x2A:
      return Transfer(request, true);
    default:
      return Fail(kIllegalRequest, kInvalidOpcode);
  }
}

}  // namespace platform
