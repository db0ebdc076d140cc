#include "singlechip/llf/llf_pattern.h"

#include <cstring>
#include <new>

namespace {

// The C runtime's rand(): state x 214013 + 2531011, each value bits 16-30 of the new state; a
// pattern byte is the value's low byte.
constexpr DWORD kMul = 214013u, kAdd = 2531011u;

// Eight steps at once: state n + 8 = A8 x state n + C8, so eight values are worked out side by
// side instead of one long chain of dependent multiplies.
struct Jump {
  DWORD mul = 1, add = 0;
};
constexpr Jump JumpOf(int steps) {
  Jump j;
  for (int i = 0; i < steps; ++i) j = {j.mul * kMul, j.add * kMul + kAdd};
  return j;
}
constexpr Jump kJump8 = JumpOf(8);

void FillSector(DWORD seed, BYTE flip, BYTE* out) {
  DWORD lane[8];
  DWORD state = seed;
  for (DWORD& l : lane) l = state = state * kMul + kAdd;
  for (int i = 0; i < 512; i += 8) {
    for (int k = 0; k < 8; ++k) {
      out[i + k] = static_cast<BYTE>((lane[k] >> 16) ^ flip);
      lane[k] = lane[k] * kJump8.mul + kJump8.add;
    }
  }
}

}  // namespace

void LlfFillPattern(int pattern, DWORD count, BYTE* buffer, DWORD firstSector) {
  for (DWORD k = 0; k < count; ++k) {
    const DWORD sector = firstSector + k;
    BYTE* out = buffer + 512 * k;
    if (pattern == 1) {
      std::memset(out, 0xFF, 512);
      continue;
    }
    DWORD seed = sector;
    bool invert = false;
    if (pattern == 2) {
      seed = sector & 3;
      invert = (sector & 4) != 0;
    } else if (pattern == 3) {
      seed = (sector & 3) | ((sector / 8) << 2);
      invert = (sector & 4) != 0;
    }
    FillSector(seed, invert ? 0xFF : 0x00, out);
  }
}

bool LlfPatternTest(LLF_CONTEXT* c, DWORD firstSector, DWORD lastSector, int mode, int pattern) {
  c->testDiffered = FALSE;
  c->testFailed = FALSE;
  c->testStopSector = firstSector;
  BYTE* data = new (std::nothrow) BYTE[kLlfPatternPieceSectors * 512];
  BYTE* expected = new (std::nothrow) BYTE[kLlfPatternPieceSectors * 512];
  if (data == nullptr || expected == nullptr) {
    delete[] data;
    delete[] expected;
    return false;
  }
  for (DWORD at = firstSector; at <= lastSector && !c->testDiffered && !c->testFailed;) {
    const DWORD n = lastSector - at + 1 < kLlfPatternPieceSectors ? lastSector - at + 1 : kLlfPatternPieceSectors;
    c->testStopSector = at;
    if (mode == 1) {
      LlfFillPattern(pattern, n, data, at);
      if (!LlfPassThrough(c->hDevice, at, static_cast<WORD>(n), 0xC3, n * 512, data, FALSE, 0, 6, 0))
        c->testFailed = TRUE;
    } else if (!LlfPassThrough(c->hDevice, at, static_cast<WORD>(n), 0xC4, n * 512, data, TRUE, 0, 0, 0)) {
      c->testFailed = TRUE;
    } else {
      // The read-back always compares with pattern 0, whatever pattern was asked for.
      LlfFillPattern(0, n, expected, at);
      for (DWORD k = 0; k < n; ++k) {
        const BYTE* got = data + 512 * k;
        const BYTE* want = expected + 512 * k;
        bool differs = false;
        if (mode == 2) {
          int bytes = 0;
          for (int i = 0; i < 512; ++i) bytes += got[i] != want[i];
          differs = bytes > c->rebuildTolerance;
        } else {
          differs = std::memcmp(got, want, 512) != 0;
        }
        if (differs) {
          c->testDiffered = TRUE;
          break;
        }
      }
    }
    at += n;
    if (at == 0) break;  // wrapped past the last sector number
  }
  delete[] data;
  delete[] expected;
  return true;
}
