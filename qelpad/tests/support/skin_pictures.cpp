/*
 * Brings pixels from bitmap files and from live windows into one Picture form, so that the two can
 * be compared value by value. Expected pixels come from the program's bitmaps or are drawn in
 * memory, shown pixels come from a window grab saved as png, and the Expect functions count where
 * they differ. Both kinds of file are made under a private name and renamed at the end. A picture
 * that cannot be had has width 0, which the Expect functions check before they use a skin picture.
 */
#include "qelpad/tests/support/skin_pictures.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"

namespace qelpad::test {

namespace {

void Put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, unsigned v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// The folder is shared by every test process of the build, and ctest runs them side by side: a
// file is made under a name of this process's own and then renamed into place, so that a reader
// sees the whole old file or the whole new one, never one another process has just cut short.
std::string PrivateName(const std::string& path, const char* suffix) {
  // The process id tells processes apart and the counter tells calls within one process apart,
  // even from several threads: "a.bmp.812-0.part", then "a.bmp.812-1.part".
  static std::atomic<unsigned> next{0};
  return path + "." + std::to_string(getpid()) + "-" + std::to_string(next++) + suffix;
}

// The private name is built from the final path, so both lie in one folder and the rename replaces
// the old file in one step. If it fails, the new file is removed and the old one stays.
void PutInPlace(const std::string& made, const std::string& path) {
  if (std::rename(made.c_str(), path.c_str()) != 0) std::remove(made.c_str());
}

}  // namespace

void WriteBmp(const std::string& path, int width, int height, const PixelFn& pixel, int depth) {
  const int bytes = depth / 8;
  // Each row is padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15 +
  // 3) & ~3 gives 16.
  const int stride = (width * bytes + 3) & ~3;
  std::string data;
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      row += static_cast<char>(p & 0xFF);
      row += static_cast<char>((p >> 8) & 0xFF);
      row += static_cast<char>((p >> 16) & 0xFF);
      if (bytes == 4) row += static_cast<char>(0xFF);
    }
    row.resize(static_cast<std::size_t>(stride), '\0');
    data += row;
  }
  std::string file = "BM";
  Put32(file, static_cast<unsigned>(54 + data.size()));
  Put32(file, 0);
  Put32(file, 54);
  Put32(file, 40);
  Put32(file, static_cast<unsigned>(width));
  Put32(file, static_cast<unsigned>(height));
  Put16(file, 1);
  Put16(file, static_cast<unsigned>(depth));
  Put32(file, 0);
  Put32(file, static_cast<unsigned>(data.size()));
  Put32(file, 2835);
  Put32(file, 2835);
  Put32(file, 0);
  Put32(file, 0);
  const std::string made = PrivateName(path, ".part");
  {
    std::ofstream out(made, std::ios::binary);
    out << file << data;
    // The flush brings out write errors before the file is put in place; on failure the part file
    // goes and whatever stood under the final name stays. The block closes the stream ahead of the
    // rename.
    if (!out.flush()) {
      out.close();
      std::remove(made.c_str());
      return;
    }
  }
  PutInPlace(made, path);
}

Picture ReadBmp24(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture p;
  if (s.size() < 54) return p;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
                                      static_cast<unsigned char>(s[at + 2]) << 16 |
                                      static_cast<unsigned char>(s[at + 3]) << 24);
  };
  const std::uint32_t offset = u32(10);
  p.width = static_cast<int>(u32(18));
  p.height = static_cast<int>(u32(22));
  const int stride = (p.width * 3 + 3) & ~3;
  p.pixels.resize(static_cast<std::size_t>(p.width * p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // In a 5 x 2 picture the stride is 16 and the top row is stored last, so pixel (2, 0) starts
      // at offset + 1 * 16 + 2 * 3 = offset + 22.
      const std::size_t at = offset + static_cast<std::size_t>((p.height - 1 - y) * stride + x * 3);
      p.pixels[static_cast<std::size_t>(y * p.width + x)] = static_cast<unsigned char>(s[at]) |
                                                            static_cast<unsigned char>(s[at + 1]) << 8 |
                                                            static_cast<unsigned char>(s[at + 2]) << 16;
    }
  return p;
}

Picture GrabClient(CWnd* wnd, const std::string& pngPath) {
  Picture p;
  const std::string made = PrivateName(pngPath, ".png");
  if (!platform::ui::GrabWindowPng(wnd, made)) return p;
  // Loaded from the private name before the rename, so these pixels are this call's own grab even
  // if another process saves the same picture at that moment.
  QImage image(QString::fromStdString(made));
  PutInPlace(made, pngPath);
  image = image.convertToFormat(QImage::Format_RGB32);
  // A control's border is in the grab: keep what lies inside it.
  CRect window, client;
  wnd->GetWindowRect(&window);
  wnd->GetClientRect(&client);
  // The crop applies when the grab has the size of the whole window and the client area is
  // narrower. The border is taken as equal on opposite sides: a window 104 wide with a client of
  // 100 is cut from x = 2.
  if (image.width() == window.Width() && image.height() == window.Height() && client.Width() < window.Width())
    image = image.copy((window.Width() - client.Width()) / 2, (window.Height() - client.Height()) / 2, client.Width(),
                       client.Height());
  p.width = image.width();
  p.height = image.height();
  p.pixels.resize(static_cast<std::size_t>(p.width * p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.pixels[static_cast<std::size_t>(y * p.width + x)] = image.pixel(x, y) & 0xFFFFFF;
  return p;
}

// The rectangles are clipped to the mask, so parts of the region outside width x height are
// dropped. Their right and bottom edges are exclusive.
std::vector<bool> RegionMask(HRGN region, int width, int height) {
  std::vector<bool> mask(static_cast<std::size_t>(width * height), false);
  for (const RECT& r : RegionRects(region))
    for (int y = std::max<int>(0, r.top); y < std::min<int>(height, r.bottom); ++y)
      for (int x = std::max<int>(0, r.left); x < std::min<int>(width, r.right); ++x)
        mask[static_cast<std::size_t>(y * width + x)] = true;
  return mask;
}

// Worked out once per process and then kept, so a process's pictures land together. Without
// QV_BINARY_DIR, or when mkdir fails, a new folder under /tmp serves, and /tmp itself if that
// cannot be made.
std::string TestFolder() {
  static const std::string folder = [] {
    // Beside the build, so that the pictures can be looked at afterwards.
    if (const char* binary = std::getenv("QV_BINARY_DIR")) {
      const std::string f = std::string(binary) + "/test-pictures/qelpad";
      if (std::system(("mkdir -p '" + f + "'").c_str()) == 0) return f;
    }
    char templ[] = "/tmp/qelpad-skin-XXXXXX";
    const char* made = mkdtemp(templ);
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}


Picture SkinBitmap(UINT id) {
#ifdef QV_QELPAD_BITMAP_DIR
  return ReadBmp24(std::string(QV_QELPAD_BITMAP_DIR) + "/" + std::to_string(id) + ".bmp");
#else
  return {};
#endif
}

void ExpectSkinned(CWnd* wnd, const SkinLook& look, const std::string& name) {
  SCOPED_TRACE(name);
  constexpr std::uint32_t kKey = 0x00FF00;
  const Picture background = SkinBitmap(look.background);
  ASSERT_GT(background.width, 0) << "picture " << look.background;
  const Picture shown = GrabClient(wnd, TestFolder() + "/" + name + ".png");
  ASSERT_GT(shown.width, 0);
  // The copy belongs to this function and is deleted after use; null means that the window has no
  // region.
  HRGN region = CopyWindowRegion(wnd->m_hWnd);
  EXPECT_EQ(region != nullptr, look.region);
  if (region) {
    const std::vector<bool> mask = RegionMask(region, background.width, background.height);
    // A pixel counts as wrong when it is in the region but has the key colour, or the other way
    // round. One count gives one failure instead of thousands.
    int wrong = 0;
    for (int y = 0; y < background.height; ++y)
      for (int x = 0; x < background.width; ++x)
        wrong += mask[static_cast<std::size_t>(y * background.width + x)] != (background.At(x, y) != kKey);
    EXPECT_EQ(wrong, 0) << "region pixels that differ from the picture's non-key pixels";
    DeleteObject(region);
  }
  // Background: every pixel of the top band above the controls, and of the bottom row's middle.
  platform::ui::TestDriver t(wnd);
  int top = shown.height;
  for (CWnd* c = wnd->GetWindow(GW_CHILD); c; c = c->GetWindow(GW_HWNDNEXT)) {
    if (!c->IsWindowVisible()) continue;
    const CRect g = t.Geometry(c->GetDlgCtrlID());
    top = std::min<int>(top, static_cast<int>(g.top));
  }
  int differ = 0, seen = 0;
  // The first four rows and the outer quarters are left out: at a width of 400 for both pictures,
  // x runs from 100 to 299.
  for (int y = 4; y < std::min(top, std::min(shown.height, background.height)); ++y)
    for (int x = shown.width / 4; x < std::min(shown.width, background.width) * 3 / 4; ++x, ++seen)
      differ += shown.At(x, y) != background.At(x, y);
  EXPECT_GT(seen, 0) << "no background above the controls";
  EXPECT_EQ(differ, 0) << "background pixels that differ from picture " << look.background;
  for (const auto& [id, pictureId] : look.buttons) {
    SCOPED_TRACE("button " + std::to_string(id));
    const Picture picture = SkinBitmap(pictureId);
    ASSERT_GT(picture.width, 0) << "picture " << pictureId;
    const CRect g = t.Geometry(id);
    ASSERT_GT(g.Width(), 0);
    // Plain division rounds toward zero, this rounds down. A picture 24 wide on a control 21 wide
    // gives -3, hence -2 and not -1, so it starts two pixels left of the control.
    auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
    const int px = static_cast<int>(g.left) + floorHalf(static_cast<int>(g.Width()) - picture.width);
    const int py = static_cast<int>(g.top) + floorHalf(static_cast<int>(g.Height()) - picture.height);
    int wrongRow = 0, keyless = 0;
    const int y = picture.height / 2;
    for (int x = 0; x < picture.width; ++x) {
      // Key pixels show what lies behind and pixels off the grab cannot be read, so neither is
      // compared; keyless counts those that were.
      if (picture.At(x, y) == kKey || px + x < 0 || px + x >= shown.width || py + y >= shown.height) continue;
      ++keyless;
      wrongRow += shown.At(px + x, py + y) != picture.At(x, y);
    }
    EXPECT_GT(keyless, 0);
    EXPECT_EQ(wrongRow, 0) << "pixels of the button's picture not shown";
    EXPECT_TRUE(g.left >= 0 && g.top >= 0 && g.right <= background.width && g.bottom <= background.height)
        << "button at " << g.left << "," << g.top << "-" << g.right << "," << g.bottom << " leaves the "
        << background.width << " x " << background.height << " picture";
    if (HRGN cut = CopyWindowRegion(wnd->m_hWnd)) {
      const std::vector<bool> mask = RegionMask(cut, background.width, background.height);
      int outside = 0;
      for (int y = std::max<int>(0, g.top); y < std::min<int>(background.height, g.bottom); ++y)
        for (int x = std::max<int>(0, g.left); x < std::min<int>(background.width, g.right); ++x)
          outside += !mask[static_cast<std::size_t>(y * background.width + x)];
      EXPECT_EQ(outside, 0) << "button pixels cut away by the window region";
      DeleteObject(cut);
    }
  }
}

// Draws in layers: face, edge, then picture, so a picture that reaches the border covers the edge.
// Writes outside w x h are dropped, which lets the picture overhang.
std::vector<std::uint32_t> ButtonLook(int w, int h, int edge, const Picture& picture, int px, int py) {
  constexpr std::uint32_t kKey = 0x00FF00;
  const std::uint32_t face = Rgb(GetSysColor(COLOR_BTNFACE)), light = Rgb(GetSysColor(COLOR_BTNHIGHLIGHT)),
                      shadow = Rgb(GetSysColor(COLOR_BTNSHADOW));
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w * h), face);
  auto set = [&](int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) out[static_cast<std::size_t>(y * w + x)] = c;
  };
  if (edge != 0) {
    // Top and left lines first, then right and bottom over the corners.
    const std::uint32_t tl = edge > 0 ? light : shadow, br = edge > 0 ? shadow : light;
    // With edge 1 on a 10 x 10 button the light lines stop at 8, so (0, 0) is the one light corner
    // and the other three come out in shadow.
    for (int x = 0; x < w - 1; ++x) set(x, 0, tl);
    for (int y = 0; y < h - 1; ++y) set(0, y, tl);
    for (int y = 0; y < h; ++y) set(w - 1, y, br);
    for (int x = 0; x < w; ++x) set(x, h - 1, br);
  }
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      if (picture.At(x, y) != kKey) set(px + x, py + y, picture.At(x, y));
  return out;
}

// A failed grab has no pixels and gives -1 against a real button, so it does not pass for a match.
int Mismatches(const Picture& shown, const std::vector<std::uint32_t>& expected) {
  if (shown.pixels.size() != expected.size()) return -1;
  int wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) wrong += shown.pixels[i] != expected[i];
  return wrong;
}

CPoint TimesDialogPoint(int x, int y) {
  // Half the divisor is added before the division, which rounds to nearest for values from zero
  // up: x = 10 gives (140 + 4) / 8 = 18, where 17.5 is exact.
  auto scale = [](int v, int base, int units) { return (2 * v * base + units) / (2 * units); };
  return CPoint(scale(x, 7, 4), scale(y, 14, 8));
}

void ExpectButtonLooks(CWnd* dialog, int id, UINT pictureId, const std::string& name) {
  SCOPED_TRACE(name);
  const Picture picture = SkinBitmap(pictureId);
  ASSERT_GT(picture.width, 0) << "picture " << pictureId;
  CWnd* button = dialog->GetDlgItem(id);
  ASSERT_NE(button, nullptr);
  CRect r;
  button->GetClientRect(&r);
  const int w = static_cast<int>(r.Width()), h = static_cast<int>(r.Height());
  ASSERT_GE(w, picture.width) << "the picture does not fit the button";
  ASSERT_GE(h, picture.height) << "the picture does not fit the button";
  auto expected = [&](int edge) {
    const int shift = edge < 0 ? 1 : 0;
    return ButtonLook(w, h, edge, picture, (w - picture.width) / 2 + shift, (h - picture.height) / 2 + shift);
  };
  auto mismatches = [&](const char* look, int edge) {
    return Mismatches(GrabClient(button, TestFolder() + "/" + name + "-" + look + ".png"), expected(edge));
  };
  platform::ui::SetActiveWindowForTest(nullptr);
  EXPECT_EQ(mismatches("rest", 0), 0) << "at rest";
  platform::ui::SetActiveWindowForTest(dialog->m_hWnd);
  platform::ui::MouseMove(button->m_hWnd, 2, 2);
  EXPECT_EQ(mismatches("hover", 1), 0) << "hovered";
  // The pointer leaves before the press, so the sunken look is judged without the hover state.
  platform::ui::MouseLeave(button->m_hWnd);
  button->SendMessage(BM_SETSTATE, TRUE);
  EXPECT_EQ(mismatches("pressed", -1), 0) << "pressed";
  button->SendMessage(BM_SETSTATE, FALSE);
  EXPECT_EQ(mismatches("rest", 0), 0) << "at rest again";
}

}  // namespace qelpad::test
