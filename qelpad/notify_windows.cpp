/*
 * Walks the top-level windows and, by the value handed to the callback, either refreshes folder
 * windows or closes one thread's windows; messages are posted, so a busy window cannot hold up the
 * walk.
 */
#include "qelpad/notify_windows.h"

#include <strings.h>

#include "platform/ui/window_directory.h"

namespace {

constexpr WPARAM kExplorerRefresh = 41061;

}  // namespace

BOOL NotifyWindowsProc(HWND wnd, LPARAM value) {
  if (value == 0) {
    char name[64] = {};
    if (GetClassName(wnd, name, sizeof name) &&
        (strcasecmp(name, "ExploreWClass") == 0 || strcasecmp(name, "CabinetWClass") == 0))
      PostMessage(wnd, WM_COMMAND, kExplorerRefresh, 0);
  } else if (GetWindowThreadProcessId(wnd, nullptr) == static_cast<DWORD>(value)) {
    PostMessage(wnd, WM_CLOSE, 0, 0);
  }
  return TRUE;
}

void RefreshExplorerWindows() { EnumWindows(NotifyWindowsProc, 0); }
