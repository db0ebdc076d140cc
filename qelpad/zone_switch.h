// The private zone's state and the logout: the drive shows one zone at a time under one letter.
#pragma once

#include "qelpad/drive_access.h"

// True when the drive (found and open) shows its private zone: the visible-zone size in the USB
// parameter block differs from what READ CAPACITY reports now, and that is not the whole store.
bool PrivateZoneShown(CDriveAccess& access);
// Command 2010 and switch -o: back to the visible zone; 2213 when done, else 2214. Nothing is sent
// unless the private zone is shown, so a logout never opens the private zone.
void LogoutPrivateZone();
