// Pictures for the skinned windows' tests: bitmap files written from pixel functions, pictures of
// windows read back pixel by pixel, and the test's own copy of pixels (0xRRGGBB).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"
#include "platform/ui/ui_types.h"

class CWnd;

namespace qelpad::test {

using PixelFn = std::function<std::uint32_t(int x, int y)>;  // 0xRRGGBB

// A bottom-up Windows bitmap file of 24 or 32 bits per pixel.
void WriteBmp(const std::string& path, int width, int height, const PixelFn& pixel, int depth = 24);

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, top row first
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
// The client area of a window as the screen shows it; also saved as png for review.
Picture GrabClient(CWnd* wnd, const std::string& pngPath);
// A bitmap file read back (24-bit, uncompressed).
Picture ReadBmp24(const std::string& path);
// The pixels a region covers, as a width x height mask.
std::vector<bool> RegionMask(HRGN region, int width, int height);

// A COLORREF (0x00BBGGRR) as 0xRRGGBB.
constexpr std::uint32_t Rgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// A folder for a test's files, and where pictures for review go.
std::string TestFolder();

// One of the program's own skin pictures, as the build drew it.
Picture SkinBitmap(UINT id);

// What a skinned window shows: its background picture from its client origin, its window region
// cut from the picture's key colour (or none), and each skin button's picture centred on it.
struct SkinLook {
  UINT background = 0;
  bool region = true;
  std::vector<std::pair<int, UINT>> buttons;  // control id, picture id
};
// Checks `wnd` against its pictures: the region against the picture's non-key pixels, background
// pixels beside the controls, and the middle row of each button's picture. Saves `name`.png.
// Each skin button must also lie wholly on the picture and, with a region, inside it.
void ExpectSkinned(CWnd* wnd, const SkinLook& look, const std::string& name);

// A skin button's face as drawn: w x h of the system button face, a one-pixel edge (1 raised, -1
// sunken, 0 none) and the picture's non-key pixels at (px, py).
std::vector<std::uint32_t> ButtonLook(int w, int h, int edge, const Picture& picture, int px, int py);

// Pixels that differ from `expected` (row by row), or -1 when the sizes differ.
int Mismatches(const Picture& shown, const std::vector<std::uint32_t>& expected);

// Where dialog units (x, y) fall in a dialog of Times New Roman 9 pt at 96 dpi: that font's base
// units are 7 across and 14 down, and x * 7 / 4, y * 14 / 8 round half away from zero as MulDiv does.
CPoint TimesDialogPoint(int x, int y);

// A skin button's three looks as the screen shows them: at rest its whole picture centred on the
// system button face (key pixels show the face), hovered a raised one-pixel edge, pressed a sunken
// edge and the picture one pixel right and down. Saves name-rest/hover/pressed.png.
void ExpectButtonLooks(CWnd* dialog, int id, UINT picture, const std::string& name);

}  // namespace qelpad::test
