/*
 * Keeps the screen-saver flag, the pointer and a list of recorded requests in one process-wide
 * state behind a mutex. Screen-saver changes and exit requests go through Record, which stores
 * them and then tells the observer. Pointer changes and queries add no record. The mutex is not
 * recursive, so it must be released before Record or the observer is called.
 */
#include "platform/ui/desktop_state.h"

#include <mutex>

#include "platform/ui/window_directory.h"

namespace platform::ui {
namespace {

struct DesktopState {
  std::mutex mutex;
  std::vector<DesktopRecord> records;
  DesktopObserver observer;
  bool screenSaverRunning = false;
  HCURSOR cursor = LoadCursor(nullptr, IDC_ARROW);
};

DesktopState& State() {
  // Outlives the program's globals, whose destructors may still call in.
  static auto* state = new DesktopState;
  return *state;
}

void Record(const DesktopRecord& record) {
  // The observer is copied under the lock and called after it, so it may read the records or
  // replace itself without deadlock.
  DesktopObserver observer;
  {
    std::lock_guard lock(State().mutex);
    State().records.push_back(record);
    observer = State().observer;
  }
  if (observer) observer(record);
}

}  // namespace

std::vector<DesktopRecord> DesktopRecords() {
  std::lock_guard lock(State().mutex);
  return State().records;
}

void ClearDesktopRecords() {
  std::lock_guard lock(State().mutex);
  State().records.clear();
  // The flag is reset without a record; the observer and the pointer stay.
  State().screenSaverRunning = false;
}

DesktopObserver SetDesktopObserver(DesktopObserver observer) {
  std::lock_guard lock(State().mutex);
  std::swap(State().observer, observer);
  return observer;
}

bool ScreenSaverRunning() {
  std::lock_guard lock(State().mutex);
  return State().screenSaverRunning;
}

}  // namespace platform::ui

using platform::ui::State;

BOOL SystemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT) {
  if (action == SPI_SETSCREENSAVERRUNNING) {
    bool old;
    {
      std::lock_guard lock(State().mutex);
      old = State().screenSaverRunning;
      State().screenSaverRunning = uiParam != 0;
    }
    // The old state is written before Record, so it is in place when the observer runs.
    if (pvParam) *static_cast<BOOL*>(pvParam) = old ? TRUE : FALSE;
    platform::ui::Record({"ScreenSaverRunning", uiParam ? 1u : 0u});
    return TRUE;
  }
  if (action == SPI_GETSCREENSAVERRUNNING && pvParam) {
    *static_cast<BOOL*>(pvParam) = platform::ui::ScreenSaverRunning() ? TRUE : FALSE;
    return TRUE;
  }
  return FALSE;
}

BOOL ExitWindowsEx(UINT flags, DWORD) {
  platform::ui::Record({"ExitWindows", flags});
  return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard lock(State().mutex);
  HCURSOR old = State().cursor;
  State().cursor = cursor;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard lock(State().mutex);
  return State().cursor;
}
