// One USB bus shared by the drives below a host controller: transfers take turns on it, so
// sixteen drives on one controller share its bandwidth. Used only when the timing model is on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace emu {

class Bus {
 public:
  // Books durationUs of bus time from nowUs (or from when the bus is free) and returns its end.
  std::int64_t Reserve(std::int64_t nowUs, std::int64_t durationUs) {
    std::lock_guard lock(mutex_);
    std::int64_t start = std::max(nowUs, busyUntilUs_);
    busyUntilUs_ = start + durationUs;
    return busyUntilUs_;
  }

 private:
  std::mutex mutex_;
  std::int64_t busyUntilUs_ = 0;
};

}  // namespace emu
