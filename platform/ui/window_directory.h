// Top-level windows across the processes of one machine, as FindWindow, EnumWindows and posted
// messages see them on Windows. Every top-level window is listed in the machine's window folder
// (beside its named objects) with its process and class; each process with windows has an inbox
// through which other processes post WM_CLOSE and WM_COMMAND to its windows. Handles are unique on
// the machine. Window classes registered by name (AfxRegisterClass) belong to their process.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/ui_types.h"

struct WNDCLASS {
  UINT style;
  LRESULT (*lpfnWndProc)(HWND, UINT, WPARAM, LPARAM);
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};
using LPWNDCLASS = WNDCLASS*;
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

LRESULT DefWindowProc(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
// Class names compare without regard to case. AfxRegisterClass fails for a name already registered.
BOOL GetClassInfo(HINSTANCE instance, LPCSTR className, LPWNDCLASS out);
BOOL AfxRegisterClass(WNDCLASS* wndClass);
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
#define IDC_ARROW (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(32512)))

// className and windowName may be null (any); the class compares without case, the title exactly.
HWND FindWindow(LPCSTR className, LPCSTR windowName);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
int GetClassName(HWND wnd, LPSTR buffer, int size);
// The window's thread; its process in *processId. 0 for no such window.
DWORD GetWindowThreadProcessId(HWND wnd, LPDWORD processId);

namespace platform::ui {

// Called by the window layer for each top-level window it makes and destroys.
void ListTopLevelWindow(HWND wnd, const std::string& className, const std::string& title);
void UnlistTopLevelWindow(HWND wnd);
// Posts to a window of another process of the machine: WM_CLOSE, or WM_COMMAND without pointer.
bool PostToOtherProcess(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam);
// The first handle of this process's windows: unique among the machine's running processes.
std::uintptr_t FirstWindowHandle();
// The class name CWnd::CreateEx is making a window of on this thread (empty otherwise).
void SetCreatingClass(const std::string& className);
std::string CreatingClass();

}  // namespace platform::ui
