/*
 * Keeps shell change notices in a list guarded by a mutex, and hands out copies of it.
 */
#include "platform/ui/shell_notify.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<platform::ui::ShellChangeRecord> g_changes;

// The low byte of the flags gives the item kind, so higher bits do not matter: 0x1001 still counts
// as a path.
std::string PathItem(UINT flags, LPCVOID item) {
  if ((flags & 0xFF) != SHCNF_PATHA || !item) return {};
  return static_cast<const char*>(item);
}

}  // namespace

void SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2) {
  platform::ui::ShellChangeRecord r{event, flags, PathItem(flags, item1), PathItem(flags, item2)};
  std::lock_guard lock(g_mutex);
  g_changes.push_back(std::move(r));
}

namespace platform::ui {

std::vector<ShellChangeRecord> ShellChanges() {
  std::lock_guard lock(g_mutex);
  return g_changes;
}

void ClearShellChanges() {
  std::lock_guard lock(g_mutex);
  g_changes.clear();
}

}  // namespace platform::ui
