// Libraries that are files: a shared object on a host folder of the machine, named by its program
// path (a library the suite builds itself, installed under a Windows name), opened with dlopen.
#pragma once

#include "platform/win/modules.h"

namespace platform {

// Null with the thread's last error set when the path leads to no loadable file.
HMODULE LoadSharedObject(LPCSTR path);
bool IsSharedObject(HMODULE module);
FARPROC SharedObjectProc(HMODULE module, LPCSTR name);
BOOL FreeSharedObject(HMODULE module);

}  // namespace platform
