// The one narrow interface below DeviceIoControl's SCSI requests: a command block, a direction,
// a buffer and a time-out in; transferred bytes, SCSI status and sense, or a transport failure out.
// Implemented by the emulated drives, the host's SG_IO nodes and the test doubles.
// Header-only and free of Windows names so that the hardware models can implement it.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qv {

enum class ScsiDirection : std::uint8_t { None, In, Out };

// Why a request never completed; DeviceIoControl reports each with its own error code.
enum class ScsiFailure : std::uint8_t { IoError, Timeout, NoDevice };

struct ScsiRequest {
  std::span<const std::uint8_t> cdb;  // 6, 10, 12 or 16 bytes
  ScsiDirection direction = ScsiDirection::None;
  std::span<std::uint8_t> data;  // In: filled by the device; Out: sent to it
  std::uint32_t timeoutSeconds = 0;
  std::uint8_t lun = 0;
  std::uint8_t target = 0;  // the request's target id, as the host set it
};

struct ScsiResult {
  bool transportOk = true;  // false: the request never completed (device gone, time-out, bus error)
  ScsiFailure failure = ScsiFailure::IoError;  // when !transportOk
  std::uint32_t transferred = 0;
  std::uint8_t status = 0;  // 0 GOOD, 2 CHECK CONDITION, 8 BUSY
  std::uint8_t senseLength = 0;
  std::array<std::uint8_t, 32> sense{};

  static ScsiResult Good(std::uint32_t transferred) {
    ScsiResult r;
    r.transferred = transferred;
    return r;
  }
  static ScsiResult TransportFailure(ScsiFailure why = ScsiFailure::IoError) {
    ScsiResult r;
    r.transportOk = false;
    r.failure = why;
    return r;
  }
  // Fixed-format sense data (response code 0x70) with key, ASC and ASCQ.
  static ScsiResult CheckCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    ScsiResult r;
    r.status = 2;
    r.senseLength = 18;
    r.sense[0] = 0x70;
    r.sense[2] = key & 0x0F;
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense[13] = ascq;
    return r;
  }
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  virtual ScsiResult Execute(const ScsiRequest& request) = 0;
};

}  // namespace qv
