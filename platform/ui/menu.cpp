#include "platform/ui/menu.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/wnd.h"

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCSTR text) {
  items_.push_back({flags, (flags & MF_SEPARATOR) ? 0 : id, (flags & MF_SEPARATOR) || !text ? std::string() : text});
  return TRUE;
}

int CMenu::GetMenuItemCount() const { return static_cast<int>(items_.size()); }

UINT CMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= GetMenuItemCount()) return static_cast<UINT>(-1);
  return static_cast<UINT>(items_[static_cast<std::size_t>(position)].id);
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const bool hit = (flags & MF_BYPOSITION) ? i == item : items_[i].id == item && !(items_[i].flags & MF_SEPARATOR);
    if (hit) {
      text = CString(items_[i].text);
      return static_cast<int>(items_[i].text.size());
    }
  }
  text = CString();
  return 0;
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  static std::mutex mutex;
  static std::map<HWND, std::unique_ptr<CMenu>> menus;
  std::lock_guard lock(mutex);
  auto& slot = menus[GetSafeHwnd()];
  if (!slot) slot = std::make_unique<CMenu>();
  if (revert) {
    slot->Clear();
    return nullptr;
  }
  return slot.get();
}
