// Calls that reach past the program's own windows: the screen-saver flag, switching the computer
// off and the mouse pointer. Nothing outside the process changes: every call is recorded, so that a
// test can see what the program asked for and in which order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

inline constexpr UINT SPI_SETSCREENSAVERRUNNING = 0x0061;
inline constexpr UINT SPI_GETSCREENSAVERRUNNING = 0x0072;
inline constexpr UINT EWX_LOGOFF = 0x00000000;
inline constexpr UINT EWX_SHUTDOWN = 0x00000001;
inline constexpr UINT EWX_REBOOT = 0x00000002;
inline constexpr UINT EWX_FORCE = 0x00000004;
inline constexpr UINT EWX_POWEROFF = 0x00000008;

namespace platform::ui {

struct DesktopRecord {
  std::string call;  // "ScreenSaverRunning" or "ExitWindows"
  UINT value = 0;    // the flag set, or the ExitWindowsEx flags
};

std::vector<DesktopRecord> DesktopRecords();
void ClearDesktopRecords();
// Called at each recorded call, on the caller's thread; returns the observer it replaces.
using DesktopObserver = std::function<void(const DesktopRecord&)>;
DesktopObserver SetDesktopObserver(DesktopObserver observer);
bool ScreenSaverRunning();

}  // namespace platform::ui

// SPI_SETSCREENSAVERRUNNING (uiParam the new state, pvParam receives the old one as a BOOL) and
// SPI_GETSCREENSAVERRUNNING; other actions fail.
BOOL SystemParametersInfo(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);
BOOL ExitWindowsEx(UINT flags, DWORD reason);
// The pointer over the program's windows; null hides it. Returns the previous one.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
