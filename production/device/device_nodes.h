// Device-node look-ups shared by the production tool's and the flash test tool's port checks.
#pragma once

#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"

// The status words of a started USB device node and of a started mass-storage LUN under it.
inline constexpr ULONG kUsbStatusA = 0x0180600A, kUsbStatusB = 0x0180610A;
inline constexpr ULONG kLunStatusA = 0x0180200A, kLunStatusB = 0x0180210A;

// True when the node's status is a or b.
bool DevNodeStatusIs(DEVINST node, ULONG a, ULONG b);
// Whether every sibling after the first LUN is as stable as it: started, with an id, a storage class
// and an interface of it; `luns` grows by one for each that is.
bool FurtherLunsStable(DEVINST first, int& luns);
// The storage class of a mass-storage LUN by its instance id ("USBSTOR\DISK..." or "...\CDROM...").
const GUID* LunInterfaceClass(const char* instanceId);
// Copies the path of every present interface of the class on the device into path (the last one
// stays); the number found.
int LastInterfacePath(const GUID& cls, const char* instanceId, char* path);
// Depth-first walk from the root for the node whose driver key is key.
bool FindNodeByDriverKey(const char* key, DEVINST& found);
