// One USB 2.0 bus shared by the drives below a host controller. The host controller schedules the
// packets of different devices in the same microframes, so a drive's command latency is time on the
// device, during which the bus carries other drives' packets; only a transfer's bytes occupy the bus,
// and they take whatever bus time the transfers booked before them left free. Used only when the
// timing model is on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

namespace emu {

class Bus {
 public:
  // Carries durationUs of bytes from readyUs on and returns when the last of them is through.
  std::int64_t Reserve(std::int64_t readyUs, std::int64_t durationUs) {
    if (durationUs <= 0) return readyUs;
    std::lock_guard lock(mutex_);
    Forget(readyUs - kHistoryUs);
    std::int64_t at = readyUs, left = durationUs;
    for (;;) {
      auto next = busy_.upper_bound(at);
      if (next != busy_.begin() && std::prev(next)->second > at) at = std::prev(next)->second;
      const std::int64_t gapEnd = next == busy_.end() ? at + left : std::min(next->first, at + left);
      Book(at, gapEnd);
      left -= gapEnd - at;
      at = gapEnd;
      if (left == 0) return at;
    }
  }

 private:
  // Bookings further back than this are forgotten: a host thread does not send that late.
  static constexpr std::int64_t kHistoryUs = 1'000'000;

  // Marks [from, to) busy, merged with the bookings it touches; the span is free.
  void Book(std::int64_t from, std::int64_t to) {
    auto after = busy_.lower_bound(from);
    if (after != busy_.begin() && std::prev(after)->second == from) {
      after = std::prev(after);
      from = after->first;
      after = busy_.erase(after);
    }
    if (after != busy_.end() && after->first == to) {
      to = after->second;
      busy_.erase(after);
    }
    busy_[from] = to;
  }

  void Forget(std::int64_t beforeUs) {
    while (!busy_.empty() && busy_.begin()->second < beforeUs) busy_.erase(busy_.begin());
  }

  std::mutex mutex_;
  std::map<std::int64_t, std::int64_t> busy_;  // booked spans, from -> to, apart from one another
};

}  // namespace emu
