// The sectors of one flash block as the port information works them out to find the production
// record: from five geometry bytes of physical sector 0 when it carries the maker tag, else of the
// controller's status window (memory 0x7000).
#pragma once

#include "platform/win/win_types.h"

// 2^pages x 2^planes x (chipsLess1 + 1) x (groupsLess1 + 1) x 2^sectors of the bytes at those
// offsets, worked out in floating point and cut to 32 bits.
DWORD GeometryFactor(const BYTE* bytes, int pages, int planes, int chipsLess1, int groupsLess1, int sectors);

// Bytes 18 and 19 of the status window are counts less one, not exponents.
inline DWORD StatusWindowGeometryFactor(const BYTE* window) { return GeometryFactor(window, 24, 21, 18, 19, 20); }
