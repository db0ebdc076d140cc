// When the headless picture of a window may be taken: the window has shown the same thing for the
// whole delay. Threads that keep writing the same text do not hold the picture back, nor does a
// refresh seen half done (a list emptied and not yet filled again by a scan thread, each step a call
// of its own into the window's thread): a look that differs counts as a change only once three looks
// in a row have differed. On a slow host such a refresh can be under way at most looks, and the
// window would otherwise never count as idle. The picture is then the state the looks saw most often
// since the last change: on a loaded host three looks in a row can fall inside the refresh, and the
// looks can then keep step with it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform::ui {

class SnapshotSettle {
 public:
  static constexpr int kLooksToChange = 3;

  explicit SnapshotSettle(std::int64_t delayMs) : delayMs_(delayMs) {}

  // The window shows nothing to wait on (no window yet, or the job it owes is not done): the next
  // look starts the wait again.
  void Reset() { window_ = 0; }

  // One look: the window looked at (never 0) and what it showed. True when this look is the
  // picture to write.
  bool Look(std::uintptr_t window, const std::string& seen, std::int64_t nowMs);

 private:
  std::int64_t delayMs_;
  std::uintptr_t window_ = 0;
  std::string state_;
  std::int64_t stableSinceMs_ = 0;
  int strayLooks_ = 0;
  std::map<std::string, int> seen_;  // looks since the last change, by what they saw
};

}  // namespace platform::ui
