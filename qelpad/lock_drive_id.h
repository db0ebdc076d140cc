// The drive the PC lock waits for: the SHA-256 of the identity fields of its info sector 1 (serial
// number, ids and texts), stored by the panel as "LockDriveId" (REG_BINARY, 32 bytes) at each
// arrival. Without a stored value any maker drive opens the lock.
#pragma once

#include "platform/win/registry.h"

// With the drive open: stores the identity of the drive under the settings key.
bool StoreLockDriveId(HKEY settingsKey);
// Opens the drive found last and tells whether it is the one stored (true when none is stored).
bool IsLockDrive();
