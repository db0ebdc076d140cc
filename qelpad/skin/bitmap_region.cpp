#include "qelpad/skin/bitmap_region.h"

#include <vector>

#include "platform/ui/shaped_windows.h"

namespace {

// Rectangles per region built at once; larger batches are combined into the result.
constexpr DWORD kBatch = 3000;

struct Range {
  BYTE low;
  BYTE high;
};

Range ChannelRange(BYTE c, COLORREF key) {
  if (key == 0x000000) return {0, 16};
  if (key == 0xFFFFFF) return {239, 255};
  return {static_cast<BYTE>(c >= 17 ? c - 17 : 0), static_cast<BYTE>(c <= 238 ? c + 17 : 255)};
}

class RectBatch {
 public:
  RectBatch() : data_(sizeof(RGNDATAHEADER) + kBatch * sizeof(RECT)) {}

  void Add(int x0, int x1, int y, HRGN result) {
    Rects()[count_++] = RECT{x0, y, x1, y + 1};
    if (count_ == kBatch) Flush(result);
  }
  // Builds the batch's region and ORs it into the result; an empty batch gives an empty region.
  void Flush(HRGN result) {
    auto* d = reinterpret_cast<RGNDATA*>(data_.data());
    d->rdh.dwSize = sizeof(RGNDATAHEADER);
    d->rdh.iType = RDH_RECTANGLES;
    d->rdh.nCount = count_;
    d->rdh.nRgnSize = count_ * sizeof(RECT);
    d->rdh.rcBound = RECT{0, 0, 0, 0};
    HRGN part = ExtCreateRegion(nullptr, sizeof(RGNDATAHEADER) + count_ * sizeof(RECT), d);
    if (part) {
      CombineRgn(result, result, part, RGN_OR);
      DeleteObject(part);
    }
    count_ = 0;
  }

 private:
  RECT* Rects() { return reinterpret_cast<RECT*>(data_.data() + sizeof(RGNDATAHEADER)); }
  std::vector<char> data_;
  DWORD count_ = 0;
};

}  // namespace

HRGN BitmapToRegion(HBITMAP bitmap, COLORREF key) {
  if (!bitmap) return nullptr;
  BITMAP bm{};
  if (!GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return nullptr;
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return nullptr;
  const int width = bm.bmWidth, height = bm.bmHeight;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<DWORD> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const int rows = GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteDC(memory);
  if (rows != height) return nullptr;

  const Range r = ChannelRange(GetRValue(key), key);
  const Range g = ChannelRange(GetGValue(key), key);
  const Range b = ChannelRange(GetBValue(key), key);
  auto matches = [&](DWORD p) {
    const BYTE pb = static_cast<BYTE>(p), pg = static_cast<BYTE>(p >> 8), pr = static_cast<BYTE>(p >> 16);
    return pr >= r.low && pr <= r.high && pg >= g.low && pg <= g.high && pb >= b.low && pb <= b.high;
  };

  HRGN result = CreateRectRgn(0, 0, 0, 0);
  if (!result) return nullptr;
  RectBatch batch;
  for (int y = 0; y < height; ++y) {
    const DWORD* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int x = 0;
    while (x < width) {
      if (!matches(row[x])) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && matches(row[x])) ++x;
      batch.Add(x0, x, y, result);
    }
  }
  batch.Flush(result);
  HRGN whole = CreateRectRgn(0, 0, width, height);
  if (!whole) {
    DeleteObject(result);
    return nullptr;
  }
  CombineRgn(result, result, whole, RGN_XOR);
  DeleteObject(whole);
  return result;
}
