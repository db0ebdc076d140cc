// The window region of a skin picture against a plain per-pixel pass over the same 32-bit pixels
// (read them, compare each with the key): the shipped 360 x 300 dialog picture and a worst case of
// the same size whose every other pixel is key (54,000 runs). Goal: a region at most 3 times the pass;
// the counter "x_pass" is the region's time over the pass's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "qelpad/res/resources.h"
#include "qelpad/skin/bitmap_region.h"

namespace {

constexpr int kW = 360, kH = 300;

HBITMAP WorstCase() {
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(kW * kH));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) bits[static_cast<std::size_t>(y * kW + x)] = (x + y) % 2 ? 0x00FF00u : 0x4060A0u;
  return CreateBitmap(kW, kH, 1, 32, bits.data());
}

HBITMAP Shipped() {
  RegisterUtilityResources();
  return static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(139), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// What any region code must at least do: the pixels read out once and each compared with the key.
int PerPixelPass(HBITMAP bitmap) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  static std::vector<DWORD> pixels(static_cast<std::size_t>(kW * kH));
  HDC dc = CreateCompatibleDC(nullptr);
  GetDIBits(dc, bitmap, 0, kH, pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  int key = 0;
  for (DWORD p : pixels) {
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
    key += r <= 17 && g >= 238 && b <= 17;
  }
  return key;
}

void Run(benchmark::State& state, HBITMAP bitmap) {
  using Clock = std::chrono::steady_clock;
  Clock::duration region{}, pass{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    HRGN r = BitmapToRegion(bitmap, kSkinKeyColour);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(PerPixelPass(bitmap));
    auto t2 = Clock::now();
    DeleteObject(r);
    region += t1 - t0;
    pass += t2 - t1;
  }
  state.counters["x_pass"] = std::chrono::duration<double>(region).count() / std::chrono::duration<double>(pass).count();
}

void BM_ShippedPicture(benchmark::State& state) {
  platform::ui::EnsureApplication();
  HBITMAP b = Shipped();
  if (!b) {
    state.SkipWithError("the shipped picture is missing");
    return;
  }
  Run(state, b);
  DeleteObject(b);
}

void BM_WorstCase(benchmark::State& state) {
  platform::ui::EnsureApplication();
  HBITMAP b = WorstCase();
  Run(state, b);
  DeleteObject(b);
}

BENCHMARK(BM_ShippedPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorstCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
