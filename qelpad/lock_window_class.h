// The window class "PCLockClass" of the panel's lock window: a second start finds a running panel
// by it, and the removal closes only a panel whose process owns one.
#pragma once

#include "platform/ui/afx.h"
#include "platform/ui/window_directory.h"

inline constexpr char kLockWindowClass[] = "PCLockClass";

// The class name, registered with DefWindowProc when the module has no class of that name yet;
// null when it cannot be registered.
LPCSTR RegisterNamedWindowClass(UINT style, HCURSOR cursor, HBRUSH brush, HICON icon, LPCSTR className);
// True when the process owns a top-level window of the lock window's class.
bool ProcessOwnsLockWindow(DWORD processId);
