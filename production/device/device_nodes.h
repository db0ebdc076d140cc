// Device-node look-ups shared by the production tool's and the flash test tool's port checks.
#pragma once

#include "platform/dev/cfgmgr32.h"
#include "platform/dev/setupapi.h"

// True when the node's status is a or b.
bool DevNodeStatusIs(DEVINST node, ULONG a, ULONG b);
// The storage class of a mass-storage LUN by its instance id ("USBSTOR\DISK..." or "...\CDROM...").
const GUID* LunInterfaceClass(const char* instanceId);
// Copies the path of every present interface of the class on the device into path (the last one
// stays); the number found.
int LastInterfacePath(const GUID& cls, const char* instanceId, char* path);
// Depth-first walk from the root for the node whose driver key is key.
bool FindNodeByDriverKey(const char* key, DEVINST& found);
