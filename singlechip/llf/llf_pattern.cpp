#include "singlechip/llf/llf_pattern.h"

#include <cstring>
#include <new>

namespace {

// The C runtime's rand() sequence from one seed, one value per call.
struct Generator {
  DWORD state;
  BYTE Next() {
    state = state * 214013u + 2531011u;
    return static_cast<BYTE>((state >> 16) & 0x7FFF);
  }
};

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
    Generator g{seed};
    for (int i = 0; i < 512; ++i) out[i] = static_cast<BYTE>(invert ? ~g.Next() : g.Next());
  }
}

bool LlfPatternTest(LLF_CONTEXT* c, DWORD firstSector, DWORD lastSector, int mode, int pattern) {
  c->testDiffered = FALSE;
  c->testFailed = FALSE;
  BYTE* data = new (std::nothrow) BYTE[kLlfPatternPieceSectors * 512];
  BYTE* expected = new (std::nothrow) BYTE[kLlfPatternPieceSectors * 512];
  if (data == nullptr || expected == nullptr) {
    delete[] data;
    delete[] expected;
    return false;
  }
  for (DWORD at = firstSector; at <= lastSector && !c->testDiffered && !c->testFailed;) {
    const DWORD n = lastSector - at + 1 < kLlfPatternPieceSectors ? lastSector - at + 1 : kLlfPatternPieceSectors;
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
