// The system's format service, "fmifs.dll" with its export "FormatEx": formats the FAT volume of a
// drive letter of the machine. Built in: it is never loaded from a file.
#pragma once

#include "platform/win/win_types.h"

// Callback commands: progress (argument: DWORD percent) and done (argument: a one-byte BOOLEAN outcome).
inline constexpr int kFmifsProgress = 0;
inline constexpr int kFmifsDone = 11;
// Media flag of removable media.
inline constexpr DWORD kFmifsRemovable = 8;

using PFMIFSCALLBACK = BOOL (*)(int command, DWORD subAction, void* argument);
using PFORMATEX = void (*)(LPCWSTR root, DWORD mediaFlag, LPCWSTR fileSystem, LPCWSTR label, BOOL quickFormat,
                           DWORD clusterSize, PFMIFSCALLBACK callback);

namespace platform {

// root "X:\"; fileSystem "FAT" (FAT16) or "FAT32" (any other name fails); clusterSize 0: the
// default. Progress calls, then the done call with the outcome. Every sector is read, quick or not.
void FormatEx(LPCWSTR root, DWORD mediaFlag, LPCWSTR fileSystem, LPCWSTR label, BOOL quickFormat, DWORD clusterSize,
              PFMIFSCALLBACK callback);

}  // namespace platform
