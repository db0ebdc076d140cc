// Recursive removal of a registry key for the main dialog (CProductionToolDlg::DeleteRegistryTree).
#pragma once

#include "platform/win/registry.h"

// Room of the path buffer DeleteRegistryKeyRecursive extends while it walks down.
inline constexpr DWORD kRegistryPathRoom = 1024;

// path: the sub-key of key, in a buffer of kRegistryPathRoom characters that the walk extends and
// restores. True when the sub-key is gone or is one that is kept (names beginning "##?##USBSTOR"),
// false when its removal failed (a key that cannot be opened stays with its parents).
bool DeleteRegistryKeyRecursive(HKEY key, char* path);
