// Libraries by name. This platform has no Windows libraries; LoadLibrary gives the stand-ins that
// belong to the machine's Windows (WNASPI32.DLL on Windows 95, 98 and ME) and fails with
// ERROR_MOD_NOT_FOUND for any other name.
#pragma once

#include "platform/win/win_types.h"

using FARPROC = void (*)();

HMODULE LoadLibrary(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
