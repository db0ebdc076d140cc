/*
 * Stands in for a SCSI device with answers scripted by the test. Execute records the request, then
 * takes the first source that applies: injected transport failures, injected check conditions,
 * queued responses, the handler, and finally plain success. A fault uses up no queued response, so
 * the queue resumes where it stood. One mutex guards the script and the record, and the getters
 * return copies.
 */
#include "testing/doubles/mock_scsi_transport.h"

#include <algorithm>
#include <cstring>

namespace platform {

void MockScsiTransport::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void MockScsiTransport::QueueResponse(MockScsiResponse response) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(response));
}

// Replaces any count still pending rather than adding to it. If check conditions are pending too,
// these n failures come first.
void MockScsiTransport::FailNext(int n, qv::ScsiFailure why) {
  std::lock_guard lock(mutex_);
  failNext_ = n;
  failWhy_ = why;
}

void MockScsiTransport::CheckConditionNext(int n, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  std::lock_guard lock(mutex_);
  checkNext_ = n;
  checkResult_ = qv::ScsiResult::CheckCondition(key, asc, ascq);
}

std::vector<RecordedScsiRequest> MockScsiTransport::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t MockScsiTransport::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

RecordedScsiRequest MockScsiTransport::LastRequest() const {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? RecordedScsiRequest{} : requests_.back();
}

void MockScsiTransport::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

qv::ScsiResult MockScsiTransport::Execute(const qv::ScsiRequest& request) {
  // Copied under the lock but called after its release, so the handler may itself call this
  // object, for instance to queue a response, without deadlock.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    RecordedScsiRequest rec;
    rec.cdb.assign(request.cdb.begin(), request.cdb.end());
    rec.direction = request.direction;
    rec.length = static_cast<std::uint32_t>(request.data.size());
    rec.timeoutSeconds = request.timeoutSeconds;
    rec.lun = request.lun;
    // The bytes are copied because the caller's buffer may change after the call; for other
    // directions only the length is kept.
    if (request.direction == qv::ScsiDirection::Out) rec.data.assign(request.data.begin(), request.data.end());
    requests_.push_back(std::move(rec));

    if (failNext_ > 0) {
      --failNext_;
      return qv::ScsiResult::TransportFailure(failWhy_);
    }
    if (checkNext_ > 0) {
      --checkNext_;
      return checkResult_;
    }
    if (!queue_.empty()) {
      MockScsiResponse response = std::move(queue_.front());
      queue_.pop_front();
      qv::ScsiResult r = response.result;
      if (request.direction == qv::ScsiDirection::In && !response.data.empty()) {
        std::size_t n = std::min(response.data.size(), request.data.size());
        std::memcpy(request.data.data(), response.data.data(), n);
      }
      // Never claims more than the buffer holds: a 36-byte answer to an 8-byte request copies 8
      // bytes and reports 8.
      r.transferred = std::min<std::uint32_t>(r.transferred, static_cast<std::uint32_t>(request.data.size()));
      return r;
    }
    handler = handler_;
  }
  if (handler) return handler(request);
  return qv::ScsiResult::Good(static_cast<std::uint32_t>(request.data.size()));
}

}  // namespace platform
