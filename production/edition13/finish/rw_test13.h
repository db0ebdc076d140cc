// Edition 1.3's checks of a drive after its low-level format: the flash parameter page it reads
// back, and the read/write test over the 2 MB pattern table.
#pragma once

#include "production/step/step_context.h"

namespace e13 {

// 1 when skipped by an erase mode or when the drive's page equals expectedPage (512 bytes; null:
// the port's own) in every compared section; 0 when the port had failed before, or with 90
// (unreadable) or the first differing section's code 71-82 set.
BYTE VerifyIspBlock(STEP_CONTEXT& ctx, int port, const BYTE* expectedPage);

// Fills count (taken as 16 bits) sectors of the buffer: type 0 with the table's rows (start + i) mod
// 4096 of its 4096 512-byte rows, 1 with 0xFF, 2 with zeros; other types leave the buffer as it was.
void FillPatternSectors(DWORD start, DWORD count, BYTE* buffer, int type, const BYTE* table);

// 1 when skipped by an erase mode, -1 when turned off or failed, -2 when the port had failed
// before, 0 when done.
int RunRwTest(STEP_CONTEXT& ctx, int port);

// The file-copy test through the drive's file system with the pattern table's rows: 1 when
// skipped by an erase mode, -1 when turned off or failed (26, 27, 1), -2 when the port had failed
// before, 0 when done or when the volume has no room beyond the 1024 sectors kept free.
int RunFileCopyTest(STEP_CONTEXT& ctx, int port);

}  // namespace e13
