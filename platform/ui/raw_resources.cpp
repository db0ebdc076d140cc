/*
 * Answers the resource calls from a process-wide table keyed by module, type name and id.
 * FindResource hands out the address of the table's own Block as the HRSRC, and SizeofResource and
 * LoadResource read through that address without taking the lock. Such a handle lasts until its
 * entry is removed.
 */
#include "platform/ui/raw_resources.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/win/last_error.h"

namespace {

struct Block {
  const void* data;
  std::size_t size;
};
using Key = std::tuple<HMODULE, std::string, UINT>;

std::mutex g_mutex;
std::map<Key, Block>& Blocks() {
  // Never deleted, so the table still exists while static destructors run.
  static auto* blocks = new std::map<Key, Block>;
  return *blocks;
}

}  // namespace

namespace platform::ui {
void RegisterRawResource(HMODULE module, const char* type, UINT id, const void* data, std::size_t size) {
  std::lock_guard lock(g_mutex);
  Key key{module, type, id};
  // Replacing assigns into the existing node, so an HRSRC already handed out shows the new bytes
  // and size.
  if (data) Blocks()[key] = Block{data, size};
  else Blocks().erase(key);
}
}  // namespace platform::ui

HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!IS_INTRESOURCE(name) || !type || IS_INTRESOURCE(type)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard lock(g_mutex);
  auto it = Blocks().find(Key{module, type, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name))});
  if (it == Blocks().end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(&it->second);  // map nodes stay put
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(reinterpret_cast<Block*>(resource)->size) : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource ? const_cast<void*>(reinterpret_cast<Block*>(resource)->data) : nullptr;
}

LPVOID LockResource(HGLOBAL loaded) { return loaded; }
