// Custom resources: blocks of bytes a module carries under a type name and an id, found, loaded and
// locked as on the platform. A module registers its blocks when it is loaded.
#pragma once

#include <cstddef>

#include "platform/win/win_types.h"

using HRSRC = struct HRSRC__*;
using HGLOBAL = void*;

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

namespace platform::ui {
// The bytes stay the module's; registering again replaces; a null data removes the entry.
void RegisterRawResource(HMODULE module, const char* type, UINT id, const void* data, std::size_t size);
}  // namespace platform::ui

// `name` is an id made with MAKEINTRESOURCE; `type` a type name. Null with ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
