// Big-endian numbers in the drives' sectors and command answers.
#pragma once

#include "platform/win/win_types.h"

// The shift is done in int, so no bit is lost: 0x12, 0x34 gives 0x1234.
inline WORD BigEndian16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
// Each byte is widened before its shift, as 0x80 or more shifted by 24 overflows an int.
inline DWORD BigEndian32(const BYTE* p) {
  return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | DWORD(p[3]);
}
inline void PutBigEndian16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
inline void PutBigEndian32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}
