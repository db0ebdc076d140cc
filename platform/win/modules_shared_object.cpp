/*
 * Opens host shared objects with dlopen and hands out the dlopen handle itself as the HMODULE. A
 * mutex-guarded table of handles and load counts tells these modules from other HMODULE values.
 * Loading adds to the count, while symbol lookup and release refuse a handle that the table does
 * not hold. Failures come back as null or FALSE with the last error set.
 */
#include "platform/win/modules_shared_object.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/win/files.h"
#include "platform/win/last_error.h"

namespace platform {
namespace {

constexpr DWORD kBadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT

// dlopen counts its own references; this keeps which handles came from here, and how often.
struct Loaded {
  std::mutex mutex;
  std::map<void*, int> handles;
};

Loaded& Objects() {
  static Loaded* l = new Loaded;
  return *l;
}

}  // namespace

HMODULE LoadSharedObject(LPCSTR path) {
  const std::string host = HostPathOf(path);
  struct stat st {};
  if (host.empty() || ::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(kBadExeFormat);
    return nullptr;
  }
  Loaded& l = Objects();
  std::lock_guard lock(l.mutex);
  // dlopen returns the same handle for an object that is already open, so a second load makes the
  // count 2 and two releases are needed.
  ++l.handles[h];
  return static_cast<HMODULE>(h);
}

bool IsSharedObject(HMODULE module) {
  Loaded& l = Objects();
  std::lock_guard lock(l.mutex);
  return l.handles.count(module) != 0;
}

FARPROC SharedObjectProc(HMODULE module, LPCSTR name) {
  if (!IsSharedObject(module) || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // dlsym also finds the names of the libraries the object uses; an export is the object's own.
  void* p = ::dlsym(module, name);
  // If the object merely links the C library, dlsym may find "printf", but dladdr then names the C
  // library's file, so the name counts as not found.
  link_map* map = nullptr;
  Dl_info info{};
  if (p && ::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && ::dladdr(p, &info) != 0 && info.dli_fname &&
      std::strcmp(info.dli_fname, map->l_name) == 0)
    return reinterpret_cast<FARPROC>(p);
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeSharedObject(HMODULE module) {
  Loaded& l = Objects();
  {
    std::lock_guard lock(l.mutex);
    auto it = l.handles.find(module);
    if (it == l.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second == 0) l.handles.erase(it);
  }
  ::dlclose(module);
  return TRUE;
}

}  // namespace platform
