// A scripted qv::ScsiTransport for unit tests: records every request and answers from queued
// responses, a handler or, by default, GOOD with the whole length transferred.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "base/scsi_transport.h"

namespace platform {

struct RecordedScsiRequest {
  std::vector<std::uint8_t> cdb;
  qv::ScsiDirection direction = qv::ScsiDirection::None;
  std::uint32_t length = 0;
  std::uint32_t timeoutSeconds = 0;
  std::uint8_t lun = 0;
  std::vector<std::uint8_t> data;  // what was sent, for data to the device
};

struct MockScsiResponse {
  qv::ScsiResult result;
  std::vector<std::uint8_t> data;  // copied into the buffer of a data-in request, as far as it fits

  // GOOD with these bytes as the answer.
  static MockScsiResponse Data(std::vector<std::uint8_t> bytes) {
    MockScsiResponse r;
    r.result = qv::ScsiResult::Good(static_cast<std::uint32_t>(bytes.size()));
    r.data = std::move(bytes);
    return r;
  }
  static MockScsiResponse Result(qv::ScsiResult result) {
    MockScsiResponse r;
    r.result = result;
    return r;
  }
};

class MockScsiTransport : public qv::ScsiTransport {
 public:
  using Handler = std::function<qv::ScsiResult(const qv::ScsiRequest&)>;

  // Answers the requests that no queued response or injected fault takes.
  void SetHandler(Handler handler);
  // Answered in order, one per request, before the handler.
  void QueueResponse(MockScsiResponse response);
  // The next n requests fail at the transport (they are still recorded).
  void FailNext(int n, qv::ScsiFailure why = qv::ScsiFailure::IoError);
  // The next n requests complete with CHECK CONDITION and this sense.
  void CheckConditionNext(int n, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);

  std::vector<RecordedScsiRequest> Requests() const;
  std::size_t RequestCount() const;
  RecordedScsiRequest LastRequest() const;  // empty record when there was none
  void ClearRequests();

  qv::ScsiResult Execute(const qv::ScsiRequest& request) override;

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::deque<MockScsiResponse> queue_;
  int failNext_ = 0;
  qv::ScsiFailure failWhy_ = qv::ScsiFailure::IoError;
  int checkNext_ = 0;
  qv::ScsiResult checkResult_;
  std::vector<RecordedScsiRequest> requests_;
};

}  // namespace platform
