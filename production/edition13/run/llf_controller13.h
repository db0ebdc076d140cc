// Edition 1.3's low-level format after its flash parameter page: the roles of the run's code-bank
// entries and the FDM write length.
#pragma once

#include "platform/win/win_types.h"
#include "production/device/port_record.h"
#include "production/device/vendor_cmd.h"

namespace e13 {

// Entry of a role for chips 3185-0801 and 3417-0100; the other two chips take the entry 5 higher.
enum class CodeBankRole13 { Erase = 0, Llf = 1, Fdm = 2, FdmPage7 = 3, CodeSwap = 4 };
// The table entry of the role for the chip; -1 for a chip without entries.
int CodeBankEntry13(DWORD chipId, CodeBankRole13 role);
// Sectors of one FDM write: on platform 3417 104 with the large-FDM flag, else 56; on platform
// 3185 56 for a large FDM image, else 44.
int FdmSectors13(DWORD chipId, bool largeImage, int largeFdmFlag);
// Four 0xFF writes to 0x9010; with setUp the chip id read and the page-read entry (0x9013 down to
// 0x9010, stopping at a failed write), then 100 ms.
void PreparePageRead13(CVendorCmd& cmd, bool setUp);
// The FDM list walk of chip 3417-0100: flash address 0's list counts only with the maker tag, else
// the copy that controller memory 0x1355 names; image B (when the port's block ratio is 4, else
// image A) goes to the first pair, image A to the pair at 188/204, and on ratio 4 the extra pairs
// (B at +8/+24, A at +12/+28) where listed. A listed block at flash address 0 fails with 89
// unwritten. The flash address of the first block, 0 on failure (code 44, 88 or 89).
DWORD LoadFdmBlocks(CVendorCmd& cmd, PORT_RECORD& port, BYTE* work, const BYTE* imageA, const BYTE* imageB,
                    bool large);

}  // namespace e13
