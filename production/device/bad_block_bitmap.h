// A block's list of bad blocks read from the flash into a bitmap of blocks.
#pragma once

#include "production/device/flash_engine.h"

// Takes 2^flashPara[4] pages per block and 2^flashPara[2] sectors per page into the engine's
// geometry, reads the four sectors at the block's first page with 0xC4 and sets bit (n & 7) of
// bitmap byte n / 8 for every big-endian block number n in them but 0 and 0xFFFF (the bitmap holds
// 8192 bytes). Returns 1.
int ReadBadBlockBitmap(CFlashEngine& engine, const BYTE* flashPara, BYTE* bitmap, DWORD block);
