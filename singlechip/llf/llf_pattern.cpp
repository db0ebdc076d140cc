#include "singlechip/llf/llf_pattern.h"

#include <cstring>
#include <new>

namespace {

// The C runtime's rand(): state x 214013 + 2531011, each value bits 16-30 of the new state; a
// pattern byte is the value's low byte.
constexpr DWORD kMul = 214013u, kAdd = 2531011u;

// Byte i of a sector seeded with s comes from state i + 1 = kSteps.mul[i] x s + kSteps.add[i]: every
// byte is worked out on its own, so the compiler can do many side by side, and the next sector
// number's states are these plus kSteps.mul, so a run of sectors needs no multiply at all.
struct Steps {
  DWORD mul[512];
  DWORD add[512];
};
constexpr Steps MakeSteps() {
  Steps t{};
  DWORD m = 1, a = 0;
  for (int i = 0; i < 512; ++i) {
    m *= kMul;
    a = a * kMul + kAdd;
    t.mul[i] = m;
    t.add[i] = a;
  }
  return t;
}
constexpr Steps kSteps = MakeSteps();

void Emit(const DWORD* state, BYTE flip, BYTE* out) {
  for (int i = 0; i < 512; ++i) out[i] = static_cast<BYTE>((state[i] >> 16) ^ flip);
}

void Seed(DWORD seed, DWORD* state) {
  for (int i = 0; i < 512; ++i) state[i] = kSteps.mul[i] * seed + kSteps.add[i];
}

}  // namespace

void LlfFillPattern(int pattern, DWORD count, BYTE* buffer, DWORD firstSector) {
  if (count == 0) return;
  if (pattern == 1) {
    std::memset(buffer, 0xFF, std::size_t(count) * 512);
    return;
  }
  alignas(64) DWORD state[512];
  if (pattern != 2 && pattern != 3) {  // seeded with the sector number itself
    Seed(firstSector, state);
    for (DWORD k = 0; k < count; ++k) {
      Emit(state, 0x00, buffer + std::size_t(512) * k);
      for (int i = 0; i < 512; ++i) state[i] += kSteps.mul[i];
    }
    return;
  }
  for (DWORD k = 0; k < count; ++k) {
    const DWORD sector = firstSector + k;
    const DWORD seed = pattern == 2 ? sector & 3 : (sector & 3) | ((sector / 8) << 2);
    Seed(seed, state);
    Emit(state, (sector & 4) != 0 ? 0xFF : 0x00, buffer + std::size_t(512) * k);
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
