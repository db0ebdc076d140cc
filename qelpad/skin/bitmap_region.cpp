#include "qelpad/skin/bitmap_region.h"

#include <vector>

#include "platform/ui/shaped_windows.h"

namespace {

struct Range {
  BYTE low;
  BYTE high;
};

Range ChannelRange(BYTE c, COLORREF key) {
  if (key == 0x000000) return {0, 16};
  if (key == 0xFFFFFF) return {239, 255};
  return {static_cast<BYTE>(c >= 17 ? c - 17 : 0), static_cast<BYTE>(c <= 238 ? c + 17 : 255)};
}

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
  // Kept between calls (windows are made on one thread): a fresh megabyte each time costs more in
  // page faults than the scan itself.
  thread_local std::vector<DWORD> pixels;
  pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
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

  // The runs of pixels that stay, top row first, in one list: the same pixels as the key runs
  // taken away from the whole rectangle, without combining regions run by run. A row whose runs
  // equal the row above's extends that band, as the platform keeps regions.
  const std::size_t maxRects = static_cast<std::size_t>(height) * static_cast<std::size_t>(width / 2 + 1);
  thread_local std::vector<char> data;
  if (data.size() < sizeof(RGNDATAHEADER) + maxRects * sizeof(RECT)) data.resize(sizeof(RGNDATAHEADER) + maxRects * sizeof(RECT));
  RECT* rects = reinterpret_cast<RECT*>(data.data() + sizeof(RGNDATAHEADER));
  std::size_t count = 0, bandStart = 0, bandCount = 0;
  for (int y = 0; y < height; ++y) {
    const DWORD* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    const std::size_t rowStart = count;
    int x = 0;
    while (x < width) {
      if (matches(row[x])) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && !matches(row[x])) ++x;
      rects[count++] = RECT{x0, y, x, y + 1};
    }
    const std::size_t rowCount = count - rowStart;
    bool same = rowCount == bandCount && rowCount > 0 && rects[bandStart].bottom == y;
    for (std::size_t i = 0; same && i < rowCount; ++i)
      same = rects[bandStart + i].left == rects[rowStart + i].left && rects[bandStart + i].right == rects[rowStart + i].right;
    if (same) {
      for (std::size_t i = 0; i < bandCount; ++i) rects[bandStart + i].bottom = y + 1;
      count = rowStart;
    } else {
      bandStart = rowStart;
      bandCount = rowCount;
    }
  }
  auto* d = reinterpret_cast<RGNDATA*>(data.data());
  d->rdh = RGNDATAHEADER{sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(count),
                         static_cast<DWORD>(count * sizeof(RECT)), RECT{0, 0, width, height}};
  return ExtCreateRegion(nullptr, static_cast<DWORD>(sizeof(RGNDATAHEADER) + count * sizeof(RECT)), d);
}
