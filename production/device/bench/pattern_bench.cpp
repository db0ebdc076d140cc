// Test-pattern fills of one read/write-test chunk (128 sectors) and the sector-by-sector compare
// of a read-back chunk with its expected pattern, on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "production/device/sector_access.h"

namespace {

constexpr WORD kChunk = 128;
constexpr std::size_t kBytes = std::size_t(kChunk) * kSectorSize;

// Owns everything a fill needs. The context holds plain pointers to the lock, the counter and the
// pattern bytes of this same object, so it must stay where it was built and outlive each fill that
// uses the context.
struct Patterns {
  Patterns() : ports(std::make_unique<PORT_TABLE>()), testPattern(2097152, 0x6B) {
    PORT_RECORD& r = (*ports)[1];
    r.FlashParamBlock[2] = 2, r.FlashParamBlock[4] = 6;
    context.patternLock = &lock;
    context.sectorCounter = &counter;
    context.testPattern = testPattern.data();
  }
  std::unique_ptr<PORT_TABLE> ports;
  std::vector<BYTE> testPattern;
  // One permit, free at the start, so a fill on this single thread does not wait for another
  // holder.
  CSemaphore lock{1, 1};
  DWORD counter = 0;
  TEST_PATTERN_CONTEXT context;
};

void BM_FillPattern(benchmark::State& state) {
  Patterns p;
  std::vector<BYTE> buffer(kBytes);
  const BYTE pattern = static_cast<BYTE>(state.range(0));
  DWORD lba = 0;
  FillTestPattern(lba, kChunk, buffer.data(), pattern, (*p.ports)[1], p.context);  // draws pattern 0's bytes
  for (auto _ : state) {
    FillTestPattern(lba, kChunk, buffer.data(), pattern, (*p.ports)[1], p.context);
    // The timed fills cover sectors 0, 128, 256 and so on; after 2^25 iterations the DWORD wraps
    // to 0.
    lba += kChunk;
    // These two calls make the compiler treat the buffer as used; without them it could drop the
    // fills.
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_FillPattern)->ArgName("pattern")->Arg(0)->Arg(1)->Arg(3)->Arg(4)->Arg(5);

// The longest fill, 65535 sectors (32 MB): out of the caches.
void BM_FillPatternZeroLongest(benchmark::State& state) {
  Patterns p;
  // The largest sector count a WORD can carry.
  constexpr WORD kLongest = 0xFFFF;
  std::vector<BYTE> buffer(std::size_t(kLongest) * kSectorSize);
  FillTestPattern(0, kLongest, buffer.data(), 0, (*p.ports)[1], p.context);
  for (auto _ : state) {
    FillTestPattern(0, kLongest, buffer.data(), 0, (*p.ports)[1], p.context);
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * buffer.size());
}
BENCHMARK(BM_FillPatternZeroLongest);

// The read-back chunk against the expected one, sector by sector as the test reports a difference.
void BM_ComparePattern(benchmark::State& state) {
  Patterns p;
  std::vector<BYTE> expected(kBytes), read(kBytes);
  FillTestPattern(4096, kChunk, expected.data(), 0, (*p.ports)[1], p.context);
  // Equal buffers make the loop below visit all 128 sectors, so the full compare is measured and
  // not an early exit.
  std::memcpy(read.data(), expected.data(), kBytes);
  for (auto _ : state) {
    int differing = -1;
    for (WORD s = 0; s < kChunk && differing < 0; ++s)
      if (std::memcmp(read.data() + std::size_t(s) * kSectorSize, expected.data() + std::size_t(s) * kSectorSize,
                      kSectorSize) != 0)
        differing = s;
    benchmark::DoNotOptimize(differing);
    benchmark::ClobberMemory();
  }
  // Counts the chunk once per iteration, although two buffers of that size are read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ComparePattern);

}  // namespace

BENCHMARK_MAIN();
