// Menus as lists of items: the window menu's added items (CWnd::GetSystemMenu). A chosen item reaches
// the window as WM_SYSCOMMAND with the item's id, which tests send through the window.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"
#include "platform/win/cstring.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_BYCOMMAND = 0x0000;

class CMenu {
 public:
  struct Item {
    UINT flags;
    UINT_PTR id;
    std::string text;  // ANSI bytes
  };

  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCSTR text = nullptr);
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int position) const;
  int GetMenuString(UINT item, CString& text, UINT flags) const;
  const std::vector<Item>& Items() const { return items_; }
  void Clear() { items_.clear(); }

 private:
  std::vector<Item> items_;
};
