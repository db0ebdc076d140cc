// The shaded progress bar: every pixel of the gauge at both ends of its range and between, lying
// and standing, against a drawing of the bar's line tables made here with the shades of 0x00FF32.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "qelpad/res/resources.h"
#include "qelpad/skin/skin_progress.h"
#include "qelpad/tests/support/skin_pictures.h"

namespace {

using qelpad::test::Picture;
using qelpad::test::Rgb;

constexpr UINT kHostDialog = 9101;
constexpr int kBar = 501, kColumn = 502;
constexpr DWORD kVertical = 0x04;

// The shades of bar colour 0x00FF32 (red 50, green 255, blue 0), as 0xRRGGBB.
constexpr std::uint32_t kRed = 0xFF0000, kBarColour = 0x32FF00, kLight = 0x65FF33, kLighter = 0x98FF66,
                        kLightest = 0xCBFF99, kDark = 0x32CC00, kDarker = 0x329900;

// The colour halfway from the button shadow to the dark shadow, worked out channel by channel. The
// shift rounds a negative difference down: from 160 to 105, -55 >> 1 is -28 and gives 132, where
// dividing by 2 would give 133.
std::uint32_t MidShadow() {
  const std::uint32_t shadow = Rgb(GetSysColor(COLOR_BTNSHADOW)), dark = Rgb(GetSysColor(COLOR_3DDKSHADOW));
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const int s = static_cast<int>((shadow >> shift) & 0xFF), d = static_cast<int>((dark >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>(s + ((d - s) >> 1)) << shift;
  }
  return out;
}

// The pixel grid the expected bar is painted on. Later strokes cover earlier ones, so the order of
// the calls in the two drawings is part of the expected look.
struct Canvas {
  Canvas(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(w * h), 0) {}
  int w, h;
  std::vector<std::uint32_t> px;
  // Points off the canvas are dropped, which lets a drawing run past the edge, as the two shadow
  // columns of a full bar do.
  void Pixel(int x, int y, std::uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[static_cast<std::size_t>(y * w + x)] = c;
  }
  void Fill(int l, int t, int r, int b, std::uint32_t c) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) Pixel(x, y, c);
  }
  // From the first point toward the second, the end point left out (the lines here are straight).
  void Line(int x0, int y0, int x1, int y1, std::uint32_t c) {
    // Each step is -1, 0 or 1, and the loop ends only when both coordinates meet the end point, so
    // a slanted line with unequal sides would never stop. Equal points draw nothing.
    const int dx = (x1 > x0) - (x1 < x0), dy = (y1 > y0) - (y1 < y0);
    for (int x = x0, y = y0; x != x1 || y != y1; x += dx, y += dy) Pixel(x, y, c);
  }
  // Each joint is left out by one line and painted by the next, so only the last point stays
  // unpainted. The list needs at least one point.
  void Chain(std::initializer_list<std::pair<int, int>> points, std::uint32_t c) {
    const auto* p = points.begin();
    for (const auto* q = p + 1; q != points.end(); p = q, ++q) Line(p->first, p->second, q->first, q->second, c);
  }
};

Canvas Horizontal(int w, int h, int right) {
  Canvas c(w, h);
  c.Fill(0, 0, w, h, kRed);
  const int L = 0, T = 0, R = right, B = h;
  c.Fill(L, T, R, B, kLightest);
  // An empty fill has painted nothing so far; without this return the edge lines would still mark
  // a bar at its lower end.
  if (L == R) return c;
  c.Line(L + 2, B - 4, R - 2, B - 4, kLight);
  c.Line(L + 2, T + 2, R - 2, T + 2, kLight);
  c.Pixel(L + 1, B - 3, kLight);
  c.Pixel(L + 1, T + 1, kLight);
  c.Chain({{L + 2, B - 5}, {R - 3, B - 5}, {R - 3, T + 3}, {L + 1, T + 3}}, kLighter);
  c.Pixel(L + 1, B - 4, kLighter);
  c.Pixel(L + 1, T + 2, kLighter);
  c.Chain({{L, B - 1}, {L, T}, {L + 2, T}}, kBarColour);
  c.Pixel(L + 1, B - 2, kBarColour);
  c.Line(L + 2, B - 3, R - 2, B - 3, kBarColour);
  c.Line(L + 2, T + 1, R - 1, T + 1, kBarColour);
  // The end point (R - 2, T + 1) is left out, so it keeps the bar colour from the line before.
  c.Chain({{L + 2, B - 2}, {R - 2, B - 2}, {R - 2, T + 1}}, kDark);
  c.Line(L + 2, T, R, T, kDark);
  c.Pixel(L + 1, B - 1, kDark);
  c.Chain({{L + 2, B - 1}, {R - 1, B - 1}, {R - 1, T}}, kDarker);
  // The shadow falls on the two columns just past the fill, over the red; with right equal to w
  // both lie off the canvas.
  c.Line(R, T, R, B, MidShadow());
  c.Line(R + 1, T, R + 1, B, Rgb(GetSysColor(COLOR_BTNSHADOW)));
  return c;
}

Canvas Vertical(int w, int h, int top) {
  Canvas c(w, h);
  c.Fill(0, 0, w, h, kRed);
  const int L = 0, T = top, R = w, B = h;
  c.Fill(L, T, R, B, kLightest);
  if (T == B) return c;
  // Too thin for the shaded lines: a dark frame round the bar colour. At heights 1 and 2 the frame
  // covers everything; at 3 one row of bar colour shows inside.
  if (B - T <= 3) {
    c.Fill(L, T, R, B, kBarColour);
    c.Line(L, T, R, T, kDark);
    c.Line(L, B - 1, R, B - 1, kDark);
    c.Line(L, T, L, B, kDark);
    c.Line(R - 1, T, R - 1, B, kDark);
    return c;
  }
  c.Chain({{L, T + 1}, {L, T}, {R, T}}, kBarColour);
  // The upright lines climb and stop short of row T + 1, which single pixels fill. At height 4, B
  // - 3 equals T + 1, so the lines starting there draw nothing and this one paints a single pixel.
  c.Line(L + 1, B - 2, L + 1, T + 1, kBarColour);
  c.Line(R - 3, B - 3, R - 3, T + 1, kBarColour);
  c.Pixel(R - 2, T + 1, kBarColour);
  c.Line(L + 2, B - 3, L + 2, T + 1, kLight);
  c.Line(R - 4, B - 3, R - 4, T + 1, kLight);
  c.Pixel(L + 1, T + 1, kLight);
  c.Pixel(R - 3, T + 1, kLight);
  c.Line(L + 3, B - 3, L + 3, T + 1, kLighter);
  c.Line(R - 5, B - 3, R - 5, T + 1, kLighter);
  c.Pixel(L + 2, T + 1, kLighter);
  c.Pixel(R - 4, T + 1, kLighter);
  c.Line(L, B - 1, L, T + 1, kDark);
  c.Chain({{L + 2, B - 2}, {R - 2, B - 2}, {R - 2, T + 1}}, kDark);
  c.Pixel(R - 1, T + 1, kDark);
  c.Chain({{L + 1, B - 1}, {R - 1, B - 1}, {R - 1, T + 1}}, kDarker);
  return c;
}

// Counts differing pixels. A size mismatch returns -1, which also fails the callers' comparison
// with 0, and it skips the loop, whose index is valid only for equal sizes.
int Mismatches(const Picture& p, const Canvas& c) {
  if (p.width != c.w || p.height != c.h) {
    ADD_FAILURE() << "picture " << p.width << "x" << p.height << ", client " << c.w << "x" << c.h;
    return -1;
  }
  int wrong = 0;
  for (std::size_t i = 0; i < c.px.size(); ++i) wrong += p.pixels[i] != c.px[i];
  return wrong;
}

class SkinProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterUtilityResources();
    platform::ui::DialogTemplate t;
    t.id = kHostDialog;
    t.cx = 200;
    t.cy = 100;
    t.style = WS_POPUP | DS_SETFONT;
    t.controls = {{platform::ui::CtlKind::Progress, kBar, "", 0, 10, 10, 120, 12},
                  {platform::ui::CtlKind::Progress, kColumn, "", kVertical, 150, 10, 14, 70}};
    platform::ui::RegisterDialogTemplate(t);
  }

  // Runs check on the shown host with both bars subclassed and coloured as the dialogs do.
  void Run(const std::function<void(CSkinProgress& bar, CSkinProgress& column)>& check) {
    CDialog host(kHostDialog);
    CSkinProgress bar, column;
    // DoModal runs this hook while the dialog is up. A fatal assertion inside check leaves check
    // alone, so EndDialog still closes the host.
    platform::ui::WhenDialogShown(kHostDialog, [&](CWnd* w) {
      bar.SubclassDlgItem(kBar, w);
      column.SubclassDlgItem(kColumn, w);
      bar.SetBarColour(0x00FF32);
      column.SetBarColour(0x00FF32);
      check(bar, column);
      static_cast<CDialog*>(w)->EndDialog(IDOK);
    });
    host.DoModal();
  }
};

TEST_F(SkinProgressTest, TheShadesOfTheProgramsBarColour) {
  CSkinProgress bar;
  bar.SetBarColour(0x00FF32);
  // Shades lie 51 apart: red 50 rises to 101, 152 and 203, blue 0 to 51, 102 and 153, and green
  // 255 cannot rise. Going down, green gives 204 and 153, while red 50 and blue 0 stay.
  EXPECT_EQ(Rgb(bar.m_light), kLight);
  EXPECT_EQ(Rgb(bar.m_lighter), kLighter);
  EXPECT_EQ(Rgb(bar.m_lightest), kLightest);
  EXPECT_EQ(Rgb(bar.m_dark), kDark);
  EXPECT_EQ(Rgb(bar.m_darker), kDarker);
  // Channels that would leave 0..255 stay as they are.
  EXPECT_EQ(BrightenColour(RGB(230, 10, 204), 51), RGB(230, 61, 255));
  EXPECT_EQ(DimColour(RGB(30, 51, 50), 51), RGB(30, 0, 50));
}

TEST_F(SkinProgressTest, LyingBarAtBothEndsAndBetween) {
  Run([](CSkinProgress& bar, CSkinProgress&) {
    CRect client;
    bar.GetClientRect(&client);
    ASSERT_GT(client.Width(), 20);
    struct Case {
      int lower, upper, pos;
    };
    for (const Case c : {Case{0, 100, 0}, Case{0, 100, 37}, Case{0, 100, 100}, Case{20, 60, 41}, Case{5, 5, 5}}) {
      SCOPED_TRACE(testing::Message() << c.lower << ".." << c.upper << " at " << c.pos);
      bar.SetRange(static_cast<short>(c.lower), static_cast<short>(c.upper));
      bar.SetPos(c.pos);
      const std::string png = qelpad::test::TestFolder() + "/progress-h-" + std::to_string(c.pos) + ".png";
      const Picture p = qelpad::test::GrabClient(&bar, png);
      // The share of the range, cut to whole pixels: 20..60 at 41 in a width of 195 is 21 * 195 /
      // 40 = 102.375, so 102. An empty range such as 5..5 counts as no fill and avoids dividing by
      // zero.
      const int right = c.upper == c.lower
                            ? 0
                            : static_cast<int>(static_cast<double>(c.pos - c.lower) * client.Width() / (c.upper - c.lower));
      EXPECT_EQ(Mismatches(p, Horizontal(client.Width(), client.Height(), right)), 0);
    }
  });
}

TEST_F(SkinProgressTest, StandingBarAtBothEndsBetweenAndThinFills) {
  Run([](CSkinProgress&, CSkinProgress& column) {
    CRect client;
    column.GetClientRect(&client);
    const int h = client.Height();
    ASSERT_GT(h, 40);
    // Range 0..h: the filled height is the position, so 1 to 3 give the thin plain rectangle.
    for (int pos : {0, 1, 2, 3, 4, h / 2, h}) {
      SCOPED_TRACE(testing::Message() << "filled " << pos << " of " << h);
      column.SetRange(0, static_cast<short>(h));
      column.SetPos(pos);
      const std::string png = qelpad::test::TestFolder() + "/progress-v-" + std::to_string(pos) + ".png";
      const Picture p = qelpad::test::GrabClient(&column, png);
      EXPECT_EQ(Mismatches(p, Vertical(client.Width(), h, h - pos)), 0);
    }
  });
}

}  // namespace
