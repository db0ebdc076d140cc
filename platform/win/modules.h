// Libraries by name. This platform has no Windows libraries: LoadLibrary gives the stand-ins that
// parts of the platform register for the machine's Windows (the SCSI library of Windows 95, 98 and
// ME, the user library's late-bound functions) and fails with ERROR_MOD_NOT_FOUND for any other name.
// A path to a shared object on a host folder of the machine loads that file (see modules_shared_object.h).
#pragma once

#include "platform/win/win_types.h"

using FARPROC = void (*)();

HMODULE LoadLibrary(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace platform {

// One stand-in library; its handle is the entry's address, so an entry lives as long as the program.
struct LibraryStandIn {
  const char* name;                    // "WNASPI32.DLL": matched without case, with or without ".DLL"
  bool (*present)();                   // whether the machine's Windows has it now
  FARPROC (*find)(const char* proc);   // an export by name, or null
  void (*unload)();                    // on FreeLibrary; may be null
};

// Makes a stand-in known to LoadLibrary; registering an entry twice keeps one.
void RegisterLibraryStandIn(const LibraryStandIn& entry);

}  // namespace platform
