// The serial-number repair of chip 3185-0801, as the production tool's port check and the flash test
// tool's scan write it before the restart.
#pragma once

#include "production/device/vendor_cmd.h"

// Routine A carrying the two hexadecimal digits of `modeByte`, routine B, and the patch-table
// diversions to them, written between the patch window's unlock and lock.
void WriteSerialRepair(CVendorCmd& cmd, BYTE modeByte);
