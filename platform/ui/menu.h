// Pop-up menus (CreatePopupMenu, AppendMenu, CheckMenuItem, TrackPopupMenu and the CMenu class)
// and the notification-area icon (Shell_NotifyIcon). Without a display nothing is drawn: a menu is
// answered by the test driver's PopupMenuScript, or dismissed when there is none, and the icons are
// listed for the test driver, which clicks them by posting their callback message.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/ui_types.h"
#include "platform/win/cstring.h"

class CWnd;

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);
// The previous check state (MF_CHECKED or MF_UNCHECKED); -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
// The id of the item at a position; -1 for a position past the end.
UINT GetMenuItemID(HMENU menu, int position);
// Without TPM_RETURNCMD the chosen command is posted to the owner as WM_COMMAND and the result is
// non-zero when the menu was shown; with it, the result is the chosen command (0: none).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL GetCursorPos(LPPOINT point);

class CMenu {
 public:
  CMenu() = default;
  ~CMenu() { DestroyMenu(); }
  CMenu(const CMenu&) = delete;
  CMenu& operator=(const CMenu&) = delete;
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr) { return ::AppendMenu(m_hMenu, flags, id, text); }
  UINT CheckMenuItem(UINT item, UINT flags) { return static_cast<UINT>(::CheckMenuItem(m_hMenu, item, flags)); }
  UINT GetMenuItemCount() const { return static_cast<UINT>(::GetMenuItemCount(m_hMenu)); }
  UINT GetMenuItemID(int position) const { return ::GetMenuItemID(m_hMenu, position); }
  // The item's text and its length; 0 and an empty text for a separator or no such item.
  int GetMenuString(UINT item, CString& text, UINT flags) const;
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);
  HMENU GetSafeHmenu() const { return m_hMenu; }

  HMENU m_hMenu = nullptr;
};

// Notification-area icon.
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

struct NOTIFYICONDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};

BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data);

namespace platform::ui {

struct MenuItemRecord {
  UINT id = 0;
  std::string text;
  bool checked = false;
  bool grayed = false;
  bool separator = false;
};

struct PopupMenuRecord {
  std::vector<MenuItemRecord> items;
  int x = 0, y = 0;
  UINT flags = 0;
  HWND owner = nullptr;
};

// Answers pop-up menus in order with the command to choose (0 dismisses the menu) and records each
// menu; with the answers used up, menus are dismissed. Installs itself for its lifetime.
class PopupMenuScript {
 public:
  explicit PopupMenuScript(std::vector<UINT> answers = {});
  ~PopupMenuScript();
  PopupMenuScript(const PopupMenuScript&) = delete;
  PopupMenuScript& operator=(const PopupMenuScript&) = delete;
  std::vector<PopupMenuRecord> Records() const;
};

struct TrayIconRecord {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::string tip;
};

std::vector<TrayIconRecord> TrayIcons();
// A click on an icon: posts its callback message (wParam = icon id, lParam = mouseMessage, e.g.
// WM_RBUTTONUP) to its window. False when there is no such icon.
bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage);

}  // namespace platform::ui
