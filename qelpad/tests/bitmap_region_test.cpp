// The window region of a skin picture: every pixel whose channels all lie within 17 of the key
// colour's (0-16 for a black key, 239-255 for a white one) is cut out, whatever the number of runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/shaped_windows.h"
#include "qelpad/res/resources.h"
#include "qelpad/skin/bitmap_region.h"
#include "qelpad/tests/support/skin_pictures.h"

namespace {

using qelpad::test::RegionMask;

// A 32-bit bitmap from 0x00RRGGBB pixels.
HBITMAP MakeBitmap(int w, int h, const std::function<std::uint32_t(int, int)>& pixel) {
  // Rows lie one after another from the top without padding, as 32-bit pixels need none.
  // CreateBitmap copies them, so the vector may go out of scope.
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bits[static_cast<std::size_t>(y * w + x)] = pixel(x, y);
  return CreateBitmap(w, h, 1, 32, bits.data());
}

class BitmapRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::EnsureApplication(); }
};

// Separates three outcomes: a full rectangle, a valid region that is empty, and no region at all
// for a null bitmap.
TEST_F(BitmapRegionTest, APictureWithoutKeyPixelsKeepsItsWholeRectangleAndAnAllKeyPictureNone) {
  // The sum x + y is at most 29 + 19 = 48, so blue rises from 0xA0 to 0xD0 at most and never
  // carries into green, which stays at 0x60, far from the key.
  HBITMAP plain = MakeBitmap(30, 20, [](int x, int y) { return 0x3060A0u + static_cast<std::uint32_t>(x + y); });
  HRGN whole = BitmapToRegion(plain, kSkinKeyColour);
  ASSERT_NE(whole, nullptr);
  RECT box{};
  EXPECT_EQ(CRgn::FromHandle(whole)->GetRgnBox(&box), SIMPLEREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.right, 30);
  EXPECT_EQ(box.bottom, 20);

  HBITMAP key = MakeBitmap(30, 20, [](int, int) { return 0x00FF00u; });
  HRGN none = BitmapToRegion(key, kSkinKeyColour);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(CRgn::FromHandle(none)->GetRgnBox(&box), NULLREGION);
  EXPECT_EQ(BitmapToRegion(nullptr, kSkinKeyColour), nullptr);
  // FromHandle only wraps the regions without owning them, so their handles are deleted here along
  // with the bitmaps.
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(plain), static_cast<HGDIOBJ>(key), static_cast<HGDIOBJ>(whole),
                    static_cast<HGDIOBJ>(none)})
    DeleteObject(o);
}

// 210 x 40 pixels with a key pixel every other column: 105 runs a row, 4200 in all, more than one batch.
TEST_F(BitmapRegionTest, ManyRunsGiveExactlyThePixelsThatAreNotKey) {
  const int w = 210, h = 40;
  // A chequerboard: the key columns shift by one on each row, so no run is longer than one pixel
  // or lines up with one directly below it.
  auto pixel = [](int x, int y) { return (x + y) % 2 ? 0x00FF00u : 0x8040C0u; };
  HBITMAP bitmap = MakeBitmap(w, h, pixel);
  HRGN region = BitmapToRegion(bitmap, kSkinKeyColour);
  ASSERT_NE(region, nullptr);
  const std::vector<bool> mask = RegionMask(region, w, h);
  // Mismatches are counted and checked once, so a broken region gives one failure instead of up to
  // 8400.
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) wrong += mask[static_cast<std::size_t>(y * w + x)] != (pixel(x, y) != 0x00FF00u);
  EXPECT_EQ(wrong, 0);
  DeleteObject(region);
  DeleteObject(bitmap);
}

// The key is a COLORREF, with red in the low byte, while the pixel has blue there; the asymmetric
// RGB(10, 240, 100) rows would expose a mix-up.
struct ToleranceCase {
  COLORREF key;
  std::uint32_t pixel;  // 0xRRGGBB
  bool cut;
};

// Probes both sides of each limit. For key 0x808080, 0x6F is 17 away and cut, 0x6E is 18 away and
// kept. Black and white keys reach only 16: 0x10 is cut and 0x11 kept. In the last row red alone,
// 28 against 10, saves the pixel.
TEST_F(BitmapRegionTest, EachChannelMatchesWithinSeventeenOfTheKey) {
  const ToleranceCase cases[] = {
      {0x000000, 0x101010, true},   {0x000000, 0x111111, false}, {0x000000, 0x001100, false},
      {0xFFFFFF, 0xEFEFEF, true},   {0xFFFFFF, 0xEEEEEE, false}, {0xFFFFFF, 0xFFEEFF, false},
      {0x00FF00, 0x11EE11, true},   {0x00FF00, 0x12FF00, false}, {0x00FF00, 0x00ED00, false},
      {0x00FF00, 0x00FF01, true},   {0x808080, 0x6F6F6F, true},  {0x808080, 0x919191, true},
      {0x808080, 0x6E8080, false},  {0x808080, 0x808092, false}, {RGB(10, 240, 100), 0x00FF75, true},
      {RGB(10, 240, 100), 0x1CFF53, false},
  };
  for (const ToleranceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "key " << c.key << " pixel " << c.pixel);
    // The pixel beside a plain one, so that a cut leaves a region of one pixel.
    HBITMAP bitmap = MakeBitmap(2, 1, [&](int x, int) { return x == 0 ? c.pixel : 0x7F3F1Fu; });
    HRGN region = BitmapToRegion(bitmap, c.key);
    ASSERT_NE(region, nullptr);
    const std::vector<bool> mask = RegionMask(region, 2, 1);
    EXPECT_EQ(mask[0], !c.cut);
    // The neighbour 0x7F3F1F is outside the tolerance of every key in the table, so it must
    // survive in each row.
    EXPECT_TRUE(mask[1]);
    DeleteObject(region);
    DeleteObject(bitmap);
  }
}

// The shipped dialog picture: the region is its per-pixel mask, read from the file by the test.
TEST_F(BitmapRegionTest, TheShippedDialogPictureIsCutAlongItsKeySurround) {
  const char* binary = std::getenv("QV_BINARY_DIR");
  if (!binary) GTEST_SKIP() << "QV_BINARY_DIR is not set";
  RegisterUtilityResources();
  const std::string file = std::string(binary) + "/qelpad/res/bitmaps/139.bmp";
  // The expected mask comes from the file itself and the region from the loaded resource, so the
  // two reach the comparison by separate routes.
  const qelpad::test::Picture picture = qelpad::test::ReadBmp24(file);
  // The mask and the loops below use 360 x 300 as fixed numbers, so another size has to stop the
  // test here.
  ASSERT_EQ(picture.width, 360);
  ASSERT_EQ(picture.height, 300);
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(139), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(bitmap, nullptr);
  HRGN region = BitmapToRegion(bitmap, kSkinKeyColour);
  ASSERT_NE(region, nullptr);
  const std::vector<bool> mask = RegionMask(region, 360, 300);
  int wrong = 0, cut = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 360; ++x) {
      const std::uint32_t p = picture.At(x, y);
      const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
      // The tolerance of 17 written out for a key of 0, 255, 0: green may fall to 255 - 17 = 238.
      const bool key = r <= 17 && g >= 238 && b <= 17;
      cut += key;
      // A pixel belongs to the region exactly when it is not key, so equal values are the
      // mismatch.
      wrong += mask[static_cast<std::size_t>(y * 360 + x)] == key;
    }
  EXPECT_EQ(wrong, 0);
  // Without this check a picture with no key pixels and an uncut region would pass.
  EXPECT_GT(cut, 0) << "the picture has a key-coloured surround";
  DeleteObject(region);
  DeleteObject(bitmap);
}

}  // namespace
