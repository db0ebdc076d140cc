// The flash engine's sector range test and its fill patterns.
#include "production/device/flash_engine_range.h"

#include <cstring>
#include <memory>
#include <new>
#include <random>

namespace {
constexpr DWORD kPatternSectors = 4096;  // sectors of the tool's 2 MB test-pattern buffer
}

// The content depends on the absolute sector number and not on the place in the buffer, so a range
// reads back equal even when it is split into different runs than it was written in. The buffer
// must hold count * 512 bytes.
bool CSectorRangeTest::FillPattern(const BYTE* patternBuffer, DWORD startSector, DWORD count, BYTE* buffer, int kind) {
  if (kind == 0 && !patternBuffer) return false;
  if (kind < 0 || kind > 3) return false;
  for (DWORD i = 0; i < count; ++i) {
    const DWORD number = startSector + i;
    BYTE* out = buffer + std::size_t(i) * 512;
    switch (kind) {
      case 0:
        // The pattern buffer repeats every 4096 sectors: sector 5000 takes its sector 904.
        std::memcpy(out, patternBuffer + std::size_t(number % kPatternSectors) * 512, 512);
        break;
      case 1:
        std::memset(out, 0xFF, 512);
        break;
      default: {
        // A generator of the standard library, local so that concurrent engines do not share it.
        const DWORD seed = kind == 2 ? number % 4 : number % 4 + (number / 8) * 4;
        std::minstd_rand gen(seed);
        // The second half of each group of 8 reuses the seeds of the first half with inverted
        // bytes: sector 13 is the complement of sector 9.
        const bool complement = number % 8 >= 4;
        for (int b = 0; b < 512; ++b) {
          auto v = static_cast<BYTE>(gen() % 256);
          out[b] = complement ? static_cast<BYTE>(~v) : v;
        }
        break;
      }
    }
  }
  return true;
}

// Returns 1 even after a failed command or a difference, so the caller has to look at both flags.
// An empty range (last below first) also returns 1, with both flags clear.
int CSectorRangeTest::TestSectorRange(DWORD first, DWORD last, bool write, int kind) {
  m_state.trailer.m_rangeCommandFailed = 0;
  m_state.trailer.m_rangeDataDiffered = 0;
  // Reads compare with kind 0 whatever the caller asks for.
  const int fillKind = write ? kind : 0;
  // Rules out the cases in which FillPattern returns false, which is why its result is not tested
  // in the loop.
  if (fillKind < 0 || fillKind > 3 || (fillKind == 0 && !m_state.trailer.m_testPatternBuffer)) return 0;
  if (last < first) return 1;
  const DWORD total = last - first + 1;
  // A range of 300 sectors goes in runs of 128, 128 and 44; the buffers are sized for the longest
  // run.
  const DWORD run = total < CFlashEngine::kRangeRunSectors ? total : CFlashEngine::kRangeRunSectors;
  // The non-throwing form turns a lack of memory into a null pointer and so into result 0.
  std::unique_ptr<BYTE[]> transfer(new (std::nothrow) BYTE[std::size_t(run) * 512 + 20]);
  std::unique_ptr<BYTE[]> compare;
  if (!write) compare.reset(new (std::nothrow) BYTE[std::size_t(run) * 512]);
  if (!transfer || (!write && !compare)) return 0;
  DWORD sector = first;
  DWORD remaining = total;
  while (remaining > 0) {
    const auto n = static_cast<WORD>(remaining < run ? remaining : run);
    BYTE* target = write ? transfer.get() : compare.get();
    FillPattern(m_state.trailer.m_testPatternBuffer, sector, n, target, fillKind);
    if (write) {
      if (!m_engine.WriteSectorRun(sector, n, transfer.get())) {
        m_state.trailer.m_rangeCommandFailed = 1;
        break;
      }
    } else {
      if (!m_engine.ReadSectorRun(sector, n, transfer.get())) {
        m_state.trailer.m_rangeCommandFailed = 1;
        break;
      }
      bool differed = false;
      // Stops at the first sector that differs; the flag does not tell which one it was.
      for (WORD s = 0; s < n && !differed; ++s)
        differed = std::memcmp(transfer.get() + std::size_t(s) * 512, compare.get() + std::size_t(s) * 512, 512) != 0;
      if (differed) {
        m_state.trailer.m_rangeDataDiffered = 1;
        break;
      }
    }
    sector += n;
    remaining -= n;
  }
  return 1;
}

// The engine's names for the range test.
int CFlashEngine::TestSectorRange(DWORD first, DWORD last, bool write, int kind) {
  return CSectorRangeTest(m_state, *this).TestSectorRange(first, last, write, kind);
}
bool CFlashEngine::FillPattern(DWORD startSector, DWORD count, BYTE* buffer, int kind) const {
  return CSectorRangeTest::FillPattern(m_state.trailer.m_testPatternBuffer, startSector, count, buffer, kind);
}
