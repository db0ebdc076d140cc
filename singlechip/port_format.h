// The format and pre-copy steps of a port: the system's format service over the port's drive
// letter, then the "PreCopy" folder of the current directory copied onto the new volume.
#pragma once

#include "platform/win/win_types.h"

class CMpToolV1Dlg;

// formatResult: 0 done, 1 no drive letter, 2 the format service failed twice or is missing,
// -1 / -2 declined.
int FormatDriveV1(CMpToolV1Dlg& dlg, int port);
// preCopyResult: 0 copied, 1 no "PreCopy", 3 a folder or file could not be made, -1 / -2 declined.
int PreCopyFolder(CMpToolV1Dlg& dlg, int port);
// Copies source's entries into target (an existing folder), counting into the port's folders and
// files. Symbolic links are left out: nothing outside the source tree is copied.
bool CopyTree(const char* source, const char* target, DWORD& copiedFolders, DWORD& copiedFiles);
