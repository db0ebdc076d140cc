// The library's read-back test: pseudo-random sector patterns written with C3 and compared after
// a C4 read, in pieces of at most 128 sectors addressed by their first sector number.
#pragma once

#include "singlechip/llf/llf_context.h"

constexpr DWORD kLlfPatternPieceSectors = 128;

// Fills count sectors of 512 bytes for the sectors from firstSector on with pattern 0 to 3.
void LlfFillPattern(int pattern, DWORD count, BYTE* buffer, DWORD firstSector);
// mode 1 writes the pattern; mode 0 compares with pattern 0 sector by sector; mode 2 (Bin 2)
// tolerates up to the context's rebuild tolerance of differing bytes per sector. Sets the
// context's testDiffered or testFailed (a refused command) and ends there, with testStopSector
// the first sector of that command; false only when no buffer could be had.
bool LlfPatternTest(LLF_CONTEXT* c, DWORD firstSector, DWORD lastSector, int mode, int pattern);
