/*
 * Keeps menus and notification-area icons as plain records in one table, guarded by one mutex, and
 * draws nothing. The free functions look a handle up in that table and work on its items under the
 * lock; CMenu owns one such handle and forwards to them. Showing a menu takes the next scripted
 * answer, checks it against the items, and returns it or posts it to the owner as a command.
 * Messages are posted only after the table's lock is released. The mutex is not recursive, so code
 * holding it must not call another function here that locks it.
 */
#include "platform/ui/menu.h"

#include <QCursor>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/wnd.h"

namespace {

struct MenuTable {
  std::mutex mutex;
  std::map<HMENU, std::vector<platform::ui::MenuItemRecord>> menus;
  // Handles are made from this counter. Starting at 1 keeps the first one from being null, and
  // counting on means a destroyed menu's handle is not given to a later menu.
  std::uintptr_t next = 1;
  // The installed script: its answers and what it saw.
  bool scripted = false;
  // Taken from the front, one for each menu shown while a script is installed.
  std::deque<UINT> answers;
  std::vector<platform::ui::PopupMenuRecord> records;
  std::vector<platform::ui::TrayIconRecord> icons;
};

MenuTable& Table() {
  static MenuTable t;
  return t;
}

// By position, separators count; by command, they are skipped and the first item with the id wins.
// With items 10, separator, 20, position 1 is the separator while command 20 finds the third item.
// The caller must hold the table's lock for as long as it uses the pointer, since an append may
// move the items.
platform::ui::MenuItemRecord* Find(std::vector<platform::ui::MenuItemRecord>& items, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) return item < items.size() ? &items[item] : nullptr;
  for (auto& i : items)
    if (!i.separator && i.id == item) return &i;
  return nullptr;
}

}  // namespace

HMENU CreatePopupMenu() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  HMENU h = reinterpret_cast<HMENU>(t.next++);
  // Indexing inserts the empty item list, which is what makes the handle known to the other
  // functions.
  t.menus[h];
  return h;
}

BOOL DestroyMenu(HMENU menu) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  return t.menus.erase(menu) ? TRUE : FALSE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.menus.find(menu);
  if (it == t.menus.end()) return FALSE;
  platform::ui::MenuItemRecord item;
  item.separator = (flags & MF_SEPARATOR) != 0;
  // A separator's id and text are dropped, so whatever the caller passed for them cannot be found
  // later.
  item.id = item.separator ? 0 : static_cast<UINT>(id);
  item.text = item.separator || !text ? "" : text;
  item.checked = (flags & MF_CHECKED) != 0;
  item.grayed = (flags & MF_GRAYED) != 0;
  it->second.push_back(std::move(item));
  return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.menus.find(menu);
  if (it == t.menus.end()) return static_cast<DWORD>(-1);
  auto* i = Find(it->second, item, flags);
  if (!i) return static_cast<DWORD>(-1);
  const DWORD previous = i->checked ? MF_CHECKED : MF_UNCHECKED;
  // Without MF_CHECKED in the flags the mark is cleared, as MF_UNCHECKED is zero and cannot be
  // tested for.
  i->checked = (flags & MF_CHECKED) != 0;
  return previous;
}

int GetMenuItemCount(HMENU menu) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.menus.find(menu);
  return it == t.menus.end() ? -1 : static_cast<int>(it->second.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.menus.find(menu);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (it == t.menus.end() || position < 0 || static_cast<std::size_t>(position) >= it->second.size())
    return static_cast<UINT>(-1);
  return it->second[static_cast<std::size_t>(position)].id;
}

int CMenu::GetMenuString(UINT item, CString& text, UINT flags) const {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  // Cleared before any lookup, so that each failing return leaves the caller with an empty text.
  text = CString();
  auto it = t.menus.find(m_hMenu);
  if (it == t.menus.end()) return 0;
  const auto* i = Find(it->second, item, flags);
  if (!i || i->separator) return 0;
  text = CString(i->text);
  return static_cast<int>(i->text.size());
}

// The window menu's items a program adds, kept per window for the window's life on this machine.
CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  // The menu table outlives the window menus, whose CMenu objects destroy their menus in it at exit.
  Table();
  static std::mutex mutex;
  static std::map<HWND, std::unique_ptr<CMenu>> menus;
  // This lock is taken before the table's, which creating or destroying a CMenu below takes in
  // turn. Code holding the table's lock must therefore not call in here.
  std::lock_guard lock(mutex);
  auto& slot = menus[GetSafeHwnd()];
  if (revert) {
    // Destroys the menu along with its CMenu, so pointers returned earlier for this window become
    // invalid. The next call without revert starts an empty menu.
    slot.reset();
    return nullptr;
  }
  if (!slot) {
    slot = std::make_unique<CMenu>();
    slot->CreatePopupMenu();
  }
  return slot.get();
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  UINT chosen = 0;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.menus.find(menu);
    if (it == t.menus.end()) return FALSE;
    if (t.scripted) {
      // The items are copied, so the record keeps the check marks and texts as they were when the
      // menu was shown.
      t.records.push_back({it->second, x, y, flags, owner});
      if (!t.answers.empty()) {
        chosen = t.answers.front();
        t.answers.pop_front();
      }
      bool offered = false;
      // An answer counts only if the menu has an enabled item with that id. If 20 is scripted but
      // item 20 is grayed, the answer is used up and the menu is dismissed.
      for (const auto& i : it->second) offered = offered || (!i.separator && !i.grayed && i.id == chosen);
      if (!offered) chosen = 0;
    }
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen) ::PostMessage(owner, WM_COMMAND, chosen, 0);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  const QPoint p = QCursor::pos();
  point->x = p.x();
  point->y = p.y();
  return TRUE;
}

BOOL CMenu::CreatePopupMenu() {
  // Releases the menu held so far, so the object never owns more than one.
  DestroyMenu();
  m_hMenu = ::CreatePopupMenu();
  return m_hMenu != nullptr;
}

BOOL CMenu::DestroyMenu() {
  if (!m_hMenu) return FALSE;
  const BOOL ok = ::DestroyMenu(m_hMenu);
  // Cleared so that the destructor, or a second call, does not destroy the same handle again.
  m_hMenu = nullptr;
  return ok;
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
  return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rect);
}

// An icon is identified by its window and id together. Adding a pair already listed fails, as does
// changing or deleting one that is not.
BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data) {
  if (!data) return FALSE;
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  auto it = t.icons.begin();
  while (it != t.icons.end() && !(it->owner == data->hWnd && it->id == data->uID)) ++it;
  if (message == NIM_DELETE) {
    if (it == t.icons.end()) return FALSE;
    t.icons.erase(it);
    return TRUE;
  }
  if (message == NIM_ADD) {
    if (it != t.icons.end()) return FALSE;
    platform::ui::TrayIconRecord icon;
    icon.owner = data->hWnd;
    icon.id = data->uID;
    t.icons.push_back(icon);
    // Appending may move the vector's storage, so the iterator is taken anew before the fields are
    // filled in.
    it = t.icons.end() - 1;
  } else if (message != NIM_MODIFY || it == t.icons.end()) {
    return FALSE;
  }
  // Only flagged fields are written: a change carrying just NIF_TIP keeps the icon and callback
  // message.
  if (data->uFlags & NIF_MESSAGE) it->callbackMessage = data->uCallbackMessage;
  if (data->uFlags & NIF_ICON) it->icon = data->hIcon;
  // Bounded by the array, since a tip that fills it has no terminator.
  if (data->uFlags & NIF_TIP) it->tip.assign(data->szTip, strnlen(data->szTip, sizeof data->szTip));
  return TRUE;
}

namespace platform::ui {

// The script's state lives in the shared table, so there is room for one at a time: a second would
// replace the first one's answers and records, and destroying either ends scripting.
PopupMenuScript::PopupMenuScript(std::vector<UINT> answers) {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  t.scripted = true;
  t.answers.assign(answers.begin(), answers.end());
  t.records.clear();
}

PopupMenuScript::~PopupMenuScript() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  t.scripted = false;
  t.answers.clear();
  t.records.clear();
}

std::vector<PopupMenuRecord> PopupMenuScript::Records() const {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  return t.records;
}

std::vector<TrayIconRecord> TrayIcons() {
  auto& t = Table();
  std::lock_guard lock(t.mutex);
  return t.icons;
}

bool ClickTrayIcon(HWND owner, UINT id, UINT mouseMessage) {
  UINT callback = 0;
  {
    auto& t = Table();
    std::lock_guard lock(t.mutex);
    for (const auto& i : t.icons)
      if (i.owner == owner && i.id == id) callback = i.callbackMessage;
  }
  // Zero also stands for an icon added without NIF_MESSAGE, which has no message to post.
  if (!callback) return false;
  return ::PostMessage(owner, callback, id, mouseMessage) != FALSE;
}

}  // namespace platform::ui
