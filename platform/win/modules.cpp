#include "platform/win/modules.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/last_error.h"
#include "platform/win/modules_shared_object.h"

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const platform::LibraryStandIn*> entries;
};

// Made on first use: stand-ins register from their own files' initialisers, in any order. Never
// destroyed: a global's destructor may still free its library while the program exits.
Registry& Libraries() {
  static Registry* r = new Registry;
  return *r;
}

const platform::LibraryStandIn* StandInOf(HMODULE module) {
  Registry& r = Libraries();
  std::lock_guard lock(r.mutex);
  for (const auto* e : r.entries)
    if (module == reinterpret_cast<HMODULE>(const_cast<platform::LibraryStandIn*>(e))) return e;
  return nullptr;
}

}  // namespace

namespace platform {

void RegisterLibraryStandIn(const LibraryStandIn& entry) {
  Registry& r = Libraries();
  std::lock_guard lock(r.mutex);
  if (std::find(r.entries.begin(), r.entries.end(), &entry) == r.entries.end()) r.entries.push_back(&entry);
}

}  // namespace platform

HMODULE LoadLibrary(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A path names the library by its last part.
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  std::vector<const platform::LibraryStandIn*> entries;
  {
    Registry& r = Libraries();
    std::lock_guard lock(r.mutex);
    entries = r.entries;
  }
  const std::size_t n = std::strlen(base);
  for (const auto* s : entries) {
    const bool same = strcasecmp(base, s->name) == 0 ||
                      (n + 4 == std::strlen(s->name) && strncasecmp(base, s->name, n) == 0);  // without ".DLL"
    if (same && s->present()) return reinterpret_cast<HMODULE>(const_cast<platform::LibraryStandIn*>(s));
  }
  // A path to a library file of our own build.
  if (base != name) return platform::LoadSharedObject(name);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  if (platform::IsSharedObject(module)) return platform::SharedObjectProc(module, name);
  const platform::LibraryStandIn* s = StandInOf(module);
  if (!s || !name) {
    SetLastError(s ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (FARPROC proc = s->find(name)) return proc;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  if (platform::IsSharedObject(module)) return platform::FreeSharedObject(module);
  const platform::LibraryStandIn* s = StandInOf(module);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s->unload) s->unload();
  return TRUE;
}
