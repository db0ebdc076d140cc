// A downloaded job that never ends keeps its step polling until the port's timer fires: the whole
// time-out passes on the running clock with nothing left to happen but the time-out itself. The
// skipper watches the drive's trace from outside; once the drive has been asked twice in a row
// whether that job is done (two READ CAPACITY after the download of its image), the first answer
// was "busy" and the step is in its poll with its timer armed, so the clock moves on by the
// time-out at once and the step sees its timer fired on its next look.
// The step moves every drive's clock: on a line whose other drives are still at work, `idle` says
// when they no longer wait on it, and the skip waits for that.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "base/image_header.h"
#include "emulator/drive.h"
#include "platform/machine/clock.h"

namespace scantest {

class HungJobSkipper {
 public:
  HungJobSkipper(emu::Drive& drive, platform::Clock& clock, emu::EmuImageJob job, std::int64_t timeOutMs,
                 std::function<bool()> idle = {})
      : drive_(drive), clock_(clock), job_(job), timeOutMs_(timeOutMs), idle_(std::move(idle)) {
    drive_.SetTracing(true);
    thread_ = std::thread([this] { Watch(); });
  }
  ~HungJobSkipper() {
    stop_ = true;
    thread_.join();
  }
  HungJobSkipper(const HungJobSkipper&) = delete;
  HungJobSkipper& operator=(const HungJobSkipper&) = delete;

 private:
  void Watch() {
    std::size_t seen = 0;
    bool loaded = false;  // the last image downloaded is the hung job's
    int polls = 0;        // READ CAPACITY in a row
    int skippedAt = 0;    // the count of them when the clock last moved on
    while (!stop_.load()) {
      const std::vector<emu::TraceEntry> trace = drive_.trace();
      for (; seen < trace.size(); ++seen) {
        const emu::TraceEntry& e = trace[seen];
        if (e.cdb.empty()) continue;
        if (e.cdb[0] == 0x25) {
          ++polls;
          continue;
        }
        polls = skippedAt = 0;
        // Only a download that starts with an image header names its job; a later part of the same
        // image carries none.
        if (e.cdb[0] == 0xDE)
          if (auto header = emu::ParseImageHeader(e.data.data(), e.data.size())) loaded = header->job == job_;
      }
      if (loaded && polls >= 2 && polls > skippedAt && (!idle_ || idle_())) {
        clock_.Advance(timeOutMs_);
        skippedAt = polls;
      }
      // The trace has no notice of its own: look again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  emu::Drive& drive_;
  platform::Clock& clock_;
  const emu::EmuImageJob job_;
  const std::int64_t timeOutMs_;
  const std::function<bool()> idle_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace scantest
