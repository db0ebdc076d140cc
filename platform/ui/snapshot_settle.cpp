/*
 * Judges from repeated looks whether a window's content has settled, starting the delay afresh
 * whenever a change is accepted.
 */
#include "platform/ui/snapshot_settle.h"

namespace platform::ui {

bool SnapshotSettle::Look(std::uintptr_t window, const std::string& seen, std::int64_t nowMs) {
  if (window != window_ || seen != state_) {
    if (window_ == 0 || window != window_ || ++strayLooks_ >= kLooksToChange) {
      window_ = window;
      state_ = seen;
      stableSinceMs_ = nowMs;
      strayLooks_ = 0;
      seen_.clear();
      seen_[seen] = 1;
      return false;
    }
  } else {
    strayLooks_ = 0;
  }
  const int times = ++seen_[seen];
  if (nowMs - stableSinceMs_ < delayMs_) return false;
  // A tie passes: at 3 looks each either state may be the picture, while 3 against 4 waits.
  for (const auto& [other, count] : seen_)
    if (count > times) return false;
  return true;
}

}  // namespace platform::ui
