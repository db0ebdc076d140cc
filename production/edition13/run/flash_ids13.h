// Edition 1.3's flash id command: the eight 5-byte ids of vendor command 0xC8 and how many of them
// come from the maker of id 0.
#pragma once

#include "production/device/vendor_cmd.h"

namespace e13 {

// 0 sent (ids copied, count set), 1 the port's handle is closed (nothing touched), 2 the I/O
// control failed (count 0, ids untouched).
int ReadFlashIds(CVendorCmd& cmd, BYTE (&ids)[40], int& count);

}  // namespace e13
