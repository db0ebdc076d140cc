#include "platform/dev/modules.h"

#include <strings.h>

#include <cstring>

#include "platform/dev/aspi_stand_in.h"
#include "platform/machine/machine.h"
#include "platform/win/last_error.h"

namespace {

// One stand-in library; its handle is the address of its entry.
struct StandIn {
  const char* name;
  bool (*present)(const platform::SystemFacts&);
  struct Export {
    const char* name;
    FARPROC proc;
  } exports[2];
  void (*unload)();
};

bool Windows9x(const platform::SystemFacts& f) { return f.platformId == 1; }

const StandIn kStandIns[] = {
    {"WNASPI32.DLL",
     Windows9x,
     {{"GetASPI32SupportInfo", reinterpret_cast<FARPROC>(&platform::aspi::GetASPI32SupportInfo)},
      {"SendASPI32Command", reinterpret_cast<FARPROC>(&platform::aspi::SendASPI32Command)}},
     platform::aspi::Unload},
};

const StandIn* StandInOf(HMODULE module) {
  for (const StandIn& s : kStandIns)
    if (module == reinterpret_cast<HMODULE>(const_cast<StandIn*>(&s))) return &s;
  return nullptr;
}

}  // namespace

HMODULE LoadLibrary(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A path names the library by its last part.
  const char* base = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  const platform::SystemFacts facts = platform::Machine::Current().facts();
  for (const StandIn& s : kStandIns) {
    const std::size_t n = std::strlen(base);
    const bool same = strcasecmp(base, s.name) == 0 ||
                      (n + 4 == std::strlen(s.name) && strncasecmp(base, s.name, n) == 0);  // without ".DLL"
    if (same && s.present(facts)) return reinterpret_cast<HMODULE>(const_cast<StandIn*>(&s));
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  const StandIn* s = StandInOf(module);
  if (!s || !name) {
    SetLastError(s ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (const auto& e : s->exports)
    if (e.name && std::strcmp(e.name, name) == 0) return e.proc;
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  const StandIn* s = StandInOf(module);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (s->unload) s->unload();
  return TRUE;
}
