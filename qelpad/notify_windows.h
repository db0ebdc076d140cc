// NotifyWindowsProc: the window-enumeration callback the utility gives EnumWindows.
#pragma once

#include "platform/ui/afx.h"

// With 0: posts WM_COMMAND 41061 (refresh) to every Explorer window ("ExploreWClass",
// "CabinetWClass", compared without case), so that open folders show changed drive contents.
// With a thread id: posts WM_CLOSE to every top-level window of that thread. Always continues.
BOOL NotifyWindowsProc(HWND wnd, LPARAM value);
// EnumWindows(NotifyWindowsProc, 0).
void RefreshExplorerWindows();
