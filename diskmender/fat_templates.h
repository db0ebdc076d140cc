// The formatter's built-in sectors: the master boot record and the two boot sector templates.
#pragma once

#include "platform/win/win_types.h"

namespace diskmender {

// The MBR with its boot routine and the message of the customer mode; partition table empty.
void FillMbrTemplate(BYTE* sector, BYTE cMode);
// FAT12/16: jump, OEM name, extended fields, no boot code.
void FillFat16Template(BYTE* sector);
// FAT32: jump, OEM name and our boot code; the fields from byte 11 to 89 are left zero.
void FillFat32Template(BYTE* sector);

}  // namespace diskmender
