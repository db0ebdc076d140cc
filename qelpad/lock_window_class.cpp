/*
 * Registers a window class on demand and tells whether a process owns a lock window. For the
 * latter, ProcessOwnsLockWindow passes a LockSearch on its stack through EnumWindows to
 * FindLockWindow, which fills in the answer.
 */
#include "qelpad/lock_window_class.h"

#include <strings.h>

namespace {

struct LockSearch {
  DWORD processId;
  bool found;
};

BOOL FindLockWindow(HWND wnd, LPARAM lParam) {
  auto* search = reinterpret_cast<LockSearch*>(lParam);
  char name[64] = {};
  DWORD owner = 0;
  GetWindowThreadProcessId(wnd, &owner);
  if (owner == search->processId && GetClassName(wnd, name, sizeof name) && strcasecmp(name, kLockWindowClass) == 0) {
    search->found = true;
    // Ends the enumeration at the first match. EnumWindows then returns FALSE as well, so the
    // caller reads found instead.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

LPCSTR RegisterNamedWindowClass(UINT style, HCURSOR cursor, HBRUSH brush, HICON icon, LPCSTR className) {
  WNDCLASS wc{};
  // An existing class is kept as it is, and the other arguments are ignored.
  if (GetClassInfo(AfxGetInstanceHandle(), className, &wc)) return className;
  wc.style = style;
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = AfxGetInstanceHandle();
  wc.hIcon = icon;
  wc.hCursor = cursor;
  wc.hbrBackground = brush;
  wc.lpszClassName = className;
  // The framework here has no resource exception: a class that cannot be registered gives no name.
  return AfxRegisterClass(&wc) ? className : nullptr;
}

bool ProcessOwnsLockWindow(DWORD processId) {
  if (!processId) return false;
  LockSearch search{processId, false};
  EnumWindows(FindLockWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}
