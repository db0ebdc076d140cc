// Drawing: raster operations, shapes, text, and drawing on windows outside WM_PAINT.
#include <gtest/gtest.h>

#include <QEvent>
#include <functional>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/ui_internal.h"

using platform::ui::CtlKind;

namespace {

// A memory context with a fresh 4x1 bitmap of the given colours.
struct Canvas {
  CDC dc;
  CBitmap bmp;
  // What the context held before. The destructor selects it again, because bmp is destroyed before
  // dc and must not still be selected then.
  CBitmap* old = nullptr;
  // Colours are given row by row, starting with the top row.
  explicit Canvas(std::vector<COLORREF> px, int w = 4, int h = 1) {
    std::vector<DWORD> bits;
    // A COLORREF keeps red in its lowest byte, a 32-bit bitmap pixel keeps blue there. RGB(1, 2,
    // 3) is 0x030201 and has to be stored as 0x010203.
    for (COLORREF c : px) bits.push_back((GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c));
    // Pixels not given are black. CreateBitmap reads w * h values, so a shorter vector would be
    // read past its end.
    bits.resize(static_cast<size_t>(w * h), 0);
    EXPECT_TRUE(bmp.CreateBitmap(w, h, 1, 32, bits.data()));
    EXPECT_TRUE(dc.CreateCompatibleDC(nullptr));
    old = dc.SelectObject(&bmp);
  }
  ~Canvas() { dc.SelectObject(old); }
};

}  // namespace

// Each operation is checked against the same formula written on whole colours, which works because
// it acts on each bit alone. For SRCAND the red byte is 0xF0 & 0xCC = 0xC0. The copy covers pixels
// 1 and 2 of four, leaving one on each side to show that nothing spills over.
TEST(UiGdi, BitBltAppliesTheTernaryRasterOperations) {
  const COLORREF s = RGB(0xF0, 0x0F, 0x33), d = RGB(0xCC, 0xAA, 0x55), brush = RGB(0x12, 0x34, 0x56);
  struct Case {
    const char* name;
    DWORD rop;
    // The inverted colours are masked with 0xFFFFFF because the top byte of an RGB colour is zero,
    // and ~ would set it.
    COLORREF want;
  } cases[] = {
      {"SRCCOPY", SRCCOPY, s},
      {"SRCAND", SRCAND, s & d},
      {"SRCPAINT", SRCPAINT, s | d},
      {"SRCINVERT", SRCINVERT, s ^ d},
      {"NOTSRCCOPY", NOTSRCCOPY, ~s & 0xFFFFFF},
      {"SRCERASE", SRCERASE, s & ~d & 0xFFFFFF},
      {"DSTINVERT", DSTINVERT, ~d & 0xFFFFFF},
      {"BLACKNESS", BLACKNESS, 0},
      {"WHITENESS", WHITENESS, 0xFFFFFF},
      {"PATCOPY", PATCOPY, brush},
      {"PATINVERT", PATINVERT, brush ^ d},
      {"MERGECOPY", MERGECOPY, brush & s},
      {"index byte 0 (0x14)", 0x14, 0},
  };
  for (const auto& c : cases) {
    Canvas src({s, s, s, s});
    Canvas dst({d, d, d, d});
    // Only the PATCOPY, PATINVERT and MERGECOPY cases use the brush; the others must ignore it.
    CBrush b(brush);
    dst.dc.SelectObject(&b);
    ASSERT_TRUE(dst.dc.BitBlt(1, 0, 2, 1, &src.dc, 0, 0, c.rop)) << c.name;
    EXPECT_EQ(dst.dc.GetPixel(1, 0), c.want) << c.name;
    EXPECT_EQ(dst.dc.GetPixel(2, 0), c.want) << c.name;
    EXPECT_EQ(dst.dc.GetPixel(0, 0), d) << c.name << ": outside the rectangle";
    EXPECT_EQ(dst.dc.GetPixel(3, 0), d) << c.name << ": outside the rectangle";
  }
}

TEST(UiGdi, ACopyTakesEachSourcePixelAtItsOffset) {
  // A 4x3 source of distinct colours copied with offsets on both sides; a rectangle running past
  // the destination's edges is cut there, and the pixels outside the rectangle keep their colour.
  std::vector<COLORREF> px;
  // Red follows x and green follows y, so no two pixels match and a wrong offset shows up. Pixel
  // (3, 2) is RGB(49, 66, 69).
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) px.push_back(RGB(16 * x + 1, 32 * y + 2, 0x40 + x + y));
  const COLORREF d = RGB(0x55, 0x66, 0x77);
  struct Case {
    // In the third case, destination (1, 1) must come from source (3, 2), which is px[11]. The
    // last case asks for 4x3 at (3, 2), but only 2x2 pixels of the 5x4 destination remain there.
    int x, y, w, h, xSrc, ySrc;
  } cases[] = {{0, 0, 4, 3, 0, 0}, {1, 1, 3, 2, 0, 0}, {0, 0, 2, 2, 2, 1}, {2, 0, 3, 3, 1, 0}, {3, 2, 4, 3, 0, 0}};
  for (const auto& c : cases) {
    Canvas src(px, 4, 3);
    Canvas dst(std::vector<COLORREF>(20, d), 5, 4);
    ASSERT_TRUE(dst.dc.BitBlt(c.x, c.y, c.w, c.h, &src.dc, c.xSrc, c.ySrc, SRCCOPY));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Outside the rectangle these can be negative or past the source, so they may index px
        // only when inRect holds.
        const int sx = x - c.x + c.xSrc, sy = y - c.y + c.ySrc;
        const bool inRect = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        const COLORREF want = inRect ? px[static_cast<size_t>(sy * 4 + sx)] : d;
        EXPECT_EQ(dst.dc.GetPixel(x, y), want) << "case at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
  }
}

TEST(UiGdi, MonochromeBlitsMapThroughTextAndBackgroundColours) {
  // 1 bpp rows padded to 16 bits: pixels 1,0,1,0.
  const BYTE bits[2] = {0xA0, 0x00};
  // 0xA0 is 1010 0000 in binary, and the leftmost pixel is the highest bit.
  CBitmap mono;
  ASSERT_TRUE(mono.CreateBitmap(4, 1, 1, 1, bits));
  CDC monoDc;
  monoDc.CreateCompatibleDC(nullptr);
  CBitmap* old = monoDc.SelectObject(&mono);
  Canvas dst({0, 0, 0, 0});
  // From monochrome to colour, the two colours are taken from the destination context. In the
  // opposite direction below, the background colour is taken from the source context.
  dst.dc.SetTextColor(RGB(10, 20, 30));
  dst.dc.SetBkColor(RGB(200, 100, 50));
  dst.dc.BitBlt(0, 0, 4, 1, &monoDc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.dc.GetPixel(0, 0), RGB(200, 100, 50)) << "white bits take the background colour";
  EXPECT_EQ(dst.dc.GetPixel(1, 0), RGB(10, 20, 30)) << "black bits take the text colour";
  // Colour to mono: the background colour becomes white, everything else black.
  Canvas colour({RGB(1, 2, 3), RGB(9, 9, 9), RGB(1, 2, 3), RGB(0, 0, 0)});
  colour.dc.SetBkColor(RGB(1, 2, 3));
  monoDc.BitBlt(0, 0, 4, 1, &colour.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(monoDc.GetPixel(0, 0), RGB(255, 255, 255));
  EXPECT_EQ(monoDc.GetPixel(1, 0), RGB(0, 0, 0));
  monoDc.SelectObject(old);
  BITMAP bm{};
  // GetBitmap returns the number of bytes it filled in, so the full structure size means success.
  ASSERT_EQ(mono.GetBitmap(&bm), static_cast<int>(sizeof(BITMAP)));
  EXPECT_EQ(bm.bmBitsPixel, 1);
  EXPECT_EQ(bm.bmWidth, 4);
}

TEST(UiGdi, ShapesKeepThePlatformsPixelRules) {
  Canvas c(std::vector<COLORREF>(100, RGB(255, 255, 255)), 10, 10);
  CBrush red(RGB(255, 0, 0));
  c.dc.SelectObject(&red);
  // A rectangle already leaves out its right and bottom edges. Without a pen, one more column and
  // row go, so 2 to 6 fills 2, 3 and 4. The later tests that draw bars with NULL_PEN depend on
  // this.
  c.dc.SelectStockObject(NULL_PEN);
  c.dc.Rectangle(2, 2, 6, 6);  // without an outline: [2,5) x [2,5)
  EXPECT_EQ(c.dc.GetPixel(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(c.dc.GetPixel(4, 4), RGB(255, 0, 0));
  EXPECT_EQ(c.dc.GetPixel(5, 5), RGB(255, 255, 255));
  CPen blue(PS_SOLID, 1, RGB(0, 0, 255));
  c.dc.SelectObject(&blue);
  c.dc.MoveTo(0, 8);
  c.dc.LineTo(5, 8);  // the end point is not drawn
  EXPECT_EQ(c.dc.GetPixel(0, 8), RGB(0, 0, 255));
  EXPECT_EQ(c.dc.GetPixel(4, 8), RGB(0, 0, 255));
  EXPECT_EQ(c.dc.GetPixel(5, 8), RGB(255, 255, 255));
  // The last two numbers are a width and a height, not edges: columns 7 and 8 of rows 0 and 1 are
  // filled, and (8, 1) is the last of them.
  c.dc.FillSolidRect(7, 0, 2, 2, RGB(0, 255, 0));
  EXPECT_EQ(c.dc.GetPixel(8, 1), RGB(0, 255, 0));
  EXPECT_EQ(c.dc.GetBkColor(), RGB(0, 255, 0)) << "FillSolidRect sets the background colour";
  CSize ext = c.dc.GetTextExtent("Auto-LLF");
  // The exact extent depends on the installed font, so only a lower bound is checked.
  EXPECT_GT(ext.cx, 20);
  EXPECT_GT(ext.cy, 8);
}

TEST(UiGdi, FontsFromLogFontRecords) {
  LOGFONT lf{};
  // The sign matters: a positive height asks for the whole cell including internal leading, a
  // negative one for the character height without it.
  lf.lfHeight = 28;
  lf.lfWeight = FW_BOLD;
  lf.lfItalic = 1;
  lf.lfPitchAndFamily = 0x20;
  std::strcpy(lf.lfFaceName, "Arial");
  CFont f;
  ASSERT_TRUE(f.CreateFontIndirect(&lf));
  LOGFONT back{};
  ASSERT_EQ(f.GetLogFont(&back), static_cast<int>(sizeof(LOGFONT)));
  EXPECT_EQ(back.lfHeight, 28);
  EXPECT_STREQ(back.lfFaceName, "Arial");
  Canvas c({0, 0, 0, 0});
  c.dc.SelectObject(&f);
  TEXTMETRIC tm{};
  ASSERT_TRUE(c.dc.GetTextMetrics(&tm));
  // The font in use may not hit the cell height exactly, so two pixels either way are allowed.
  EXPECT_NEAR(tm.tmHeight, 28, 2) << "a positive height is the cell height";
  EXPECT_EQ(tm.tmWeight, 700);
  // Faces are replaced by name with ones of the same kind: a fixed-pitch face stays fixed-pitch, a
  // sans serif stays sans serif.
  EXPECT_EQ(platform::ui::MapFaceName("Courier New"), "DejaVu Sans Mono");
  EXPECT_EQ(platform::ui::MapFaceName("Microsoft Sans Serif"), "DejaVu Sans");
}

// The bar is drawn through a screen context, not by the control. It must show up in the control's
// own image, survive message handling, and go away when the picture is set again.
TEST(UiGdi, DrawingOnTheScreenStaysUntilTheControlIsRepainted) {
  platform::ui::RegisterDialogTemplate({.id = 9601, .caption = "Tiles", .cx = 120, .cy = 90,
                                        .controls = {{CtlKind::Picture, 1050, "", SS_SUNKEN, 10, 10, 57, 57}}});
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(9601));
  dlg.ShowWindow(SW_SHOW);
  auto* tile = static_cast<CStatic*>(dlg.GetDlgItem(1050));
  CBitmap picture;
  std::vector<DWORD> grey(96 * 96, 0x808080);
  ASSERT_TRUE(picture.CreateBitmap(96, 96, 1, 32, grey.data()));
  tile->SetBitmap(picture);
  CRect w, c;
  tile->GetWindowRect(&w);
  tile->GetClientRect(&c);
  EXPECT_EQ(c.Width(), 96) << "a bitmap static takes the size of its picture";
  EXPECT_EQ(w.Width() - c.Width(), 2) << "SS_SUNKEN draws a one-pixel edge";
  // The window is 2 px wider than its client area, so b is 1. It converts client positions to
  // positions in the window and in the grabbed image.
  int b = (w.Width() - c.Width()) / 2;
  {
    // A context made with a null window covers the screen, so the rectangle is given in the screen
    // coordinates that GetWindowRect returned.
    CWindowDC screen(nullptr);
    CBrush red(RGB(255, 0, 0));
    screen.SelectObject(&red);
    screen.SelectStockObject(NULL_PEN);
    // 50% of 96 is 48, so the bar ends before b + 48. Without a pen it fills rows bottom - 14 to
    // bottom - 10. The samples below use row height - 12, with b + 10 inside the bar and b + 60 to
    // its right.
    screen.Rectangle(w.left + b, w.bottom - 14, w.left + b + 50 * c.Width() / 100, w.bottom - 8);
  }
  platform::ui::TestDriver::Pump(20);
  QImage shot = tile->impl()->widget->grab().toImage();
  EXPECT_EQ(shot.pixelColor(b + 10, shot.height() - 12), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(b + 60, shot.height() - 12), QColor(128, 128, 128)) << "half the width";
  tile->SetBitmap(picture);  // ResetPortLamps: showing the picture again erases the bar
  platform::ui::TestDriver::Pump(20);
  shot = tile->impl()->widget->grab().toImage();
  EXPECT_EQ(shot.pixelColor(b + 10, shot.height() - 12), QColor(128, 128, 128));
}

namespace {
class CLabelDlg : public CDialog {
 public:
  // A member and not a local of the handler, because the handle returned from OnCtlColor is used
  // after the handler has returned.
  CBrush white{RGB(255, 255, 255)};
  int asked = 0;
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT type) {
    // The default answer is fetched first, and returned unchanged for every control except label
    // 1357.
    HBRUSH hbr = CDialog::OnCtlColor(dc, wnd, type);
    if (wnd->GetDlgCtrlID() == 1357 && type == CTLCOLOR_STATIC) {
      ++asked;
      dc->SetTextColor(RGB(255, 0, 0));
      dc->SetBkColor(RGB(255, 255, 255));
      // The brush fills the label's background, while the colours set on the context apply to its
      // text. Both are white here, so no box shows behind the letters.
      return white;
    }
    return hbr;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CLabelDlg, CDialog)
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()
}  // namespace

TEST(UiGdi, TheParentColoursItsLabelsThroughWmCtlColor) {
  platform::ui::RegisterDialogTemplate({.id = 9602, .caption = "Labels", .cx = 120, .cy = 60,
                                        .controls = {{CtlKind::LText, 1357, "88%", 0, 10, 10, 34, 17},
                                                     {CtlKind::LText, 1358, "plain", 0, 50, 10, 34, 17}}});
  CLabelDlg dlg;
  ASSERT_TRUE(dlg.Create(9602));
  dlg.ShowWindow(SW_SHOW);
  // Grabbing draws the widget into an image, so the colour request is made even if the window has
  // not been painted yet.
  QImage label = dlg.GetDlgItem(1357)->impl()->widget->grab().toImage();
  QImage plain = dlg.GetDlgItem(1358)->impl()->widget->grab().toImage();
  EXPECT_GT(dlg.asked, 0);
  // A pixel near the bottom right corner lies clear of the short text and shows the background
  // alone.
  EXPECT_EQ(label.pixelColor(label.width() - 2, label.height() - 2), QColor(255, 255, 255));
  // Where the strokes fall depends on the font, and their edges may be blended, so any clearly red
  // pixel in the label is enough.
  bool red = false;
  for (int y = 0; y < label.height() && !red; ++y)
    for (int x = 0; x < label.width() && !red; ++x) red = label.pixelColor(x, y).red() > 200 && label.pixelColor(x, y).green() < 80;
  EXPECT_TRUE(red) << "the text is drawn in the colour the parent chose";
  EXPECT_EQ(plain.pixelColor(plain.width() - 2, plain.height() - 2), QColor(212, 208, 200)) << "others keep the face colour";
}

namespace {
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on. The counter only watches, and the widget still paints
    // itself.
    return false;
  }
};
}  // namespace

// Progress bars drawn over one tile while fifteen others sit still: the drawing shows, and the window
// is repainted under it only, not whole.
TEST(UiGdi, DrawingOverAWindowRepaintsOnlyThePartDrawnOver) {
  // The tiles span units 10 to 67 and 150 to 207. The wide gap keeps drawing on the first from
  // touching the second.
  platform::ui::RegisterDialogTemplate({.id = 9603, .caption = "Two tiles", .cx = 220, .cy = 90,
                                        .controls = {{CtlKind::Picture, 1050, "", SS_SUNKEN, 10, 10, 57, 57},
                                                     {CtlKind::Picture, 1051, "", SS_SUNKEN, 150, 10, 57, 57}}});
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(9603));
  auto* tile = static_cast<CStatic*>(dlg.GetDlgItem(1050));
  auto* far = static_cast<CStatic*>(dlg.GetDlgItem(1051));
  CBitmap picture;
  std::vector<DWORD> grey(96 * 96, 0x808080);
  ASSERT_TRUE(picture.CreateBitmap(96, 96, 1, 32, grey.data()));
  tile->SetBitmap(picture);
  far->SetBitmap(picture);
  PaintCounter nearPaints, farPaints;
  tile->impl()->widget->installEventFilter(&nearPaints);
  far->impl()->widget->installEventFilter(&farPaints);
  dlg.ShowWindow(SW_SHOW);
  // Showing the window paints both tiles. Waiting for that here keeps those first paints out of
  // the counts of the cases.
  ASSERT_TRUE(platform::ui::TestDriver::PumpUntil([&] { return nearPaints.paints > 0 && farPaints.paints > 0; }));
  CRect w, c;
  tile->GetWindowRect(&w);
  tile->GetClientRect(&c);
  const int b = (w.Width() - c.Width()) / 2;
  const COLORREF red = RGB(255, 0, 0);
  // Each draws red from client x 6 to 46 over rows bottom-12 .. bottom-8 of the near tile.
  struct Case {
    const char* name;
    std::function<void()> draw;
  } cases[] = {
      {"a rectangle on the screen",
       [&] {
         CWindowDC screen(nullptr);
         CBrush brush(red);
         screen.SelectObject(&brush);
         screen.SelectStockObject(NULL_PEN);
         // With NULL_PEN one more column and row are lost, so the edges 47 and 7 stand for 46 and
         // 8. This fills the same 40 by 4 pixels as the blit and the fill below.
         screen.Rectangle(w.left + b + 6, w.bottom - b - 12, w.left + b + 47, w.bottom - b - 7);
       }},
      {"a pattern blit on the tile",
       [&] {
         CClientDC dc(tile);
         CBrush brush(red);
         dc.SelectObject(&brush);
         dc.PatBlt(6, c.bottom - 12, 40, 4, PATCOPY);
       }},
      {"a solid fill on the tile", [&] { CClientDC(tile).FillSolidRect(6, c.bottom - 12, 40, 4, red); }},
      {"a line on the tile",
       [&] {
         CClientDC dc(tile);
         CPen pen(PS_SOLID, 1, red);
         dc.SelectObject(&pen);
         // The line is one pixel high, so it has to run along row bottom - 10, the row that every
         // case samples.
         dc.MoveTo(6, c.bottom - 10);
         dc.LineTo(46, c.bottom - 10);
       }},
  };
  for (const auto& k : cases) {
    tile->SetBitmap(picture);  // erases what the previous case drew
    // Polls until the sampled pixel is grey again. Otherwise red left by the previous case could
    // pass for the result of this one.
    ASSERT_TRUE(platform::ui::TestDriver::PumpUntil([&] {
      QImage shot = tile->impl()->widget->grab().toImage();
      return shot.pixelColor(b + 20, b + c.bottom - 10) == QColor(128, 128, 128);
    })) << k.name;
    // Zeroed only once the restored picture has been seen, so that repaints caused by SetBitmap
    // and by the polling are not counted.
    nearPaints.paints = farPaints.paints = 0;
    k.draw();
    // The far tile's count means something only after the near tile has been repainted; read
    // earlier, it would be zero in any case.
    ASSERT_TRUE(platform::ui::TestDriver::PumpUntil([&] { return nearPaints.paints > 0; })) << k.name;
    EXPECT_EQ(farPaints.paints, 0) << k.name << ": a tile away from the drawing is not repainted";
    QImage shot = tile->impl()->widget->grab().toImage();
    EXPECT_EQ(shot.pixelColor(b + 20, b + c.bottom - 10), QColor(255, 0, 0)) << k.name;
    // The drawing starts at row bottom - 12, so this pixel is 8 rows above it and must still show
    // the picture.
    EXPECT_EQ(shot.pixelColor(b + 20, b + c.bottom - 20), QColor(128, 128, 128)) << k.name << ": above the drawing";
  }
  // The counters are declared after the dialog and are destroyed before it, so the filters come
  // off while both still exist.
  far->impl()->widget->removeEventFilter(&farPaints);
  tile->impl()->widget->removeEventFilter(&nearPaints);
}

// The caller owns the returned handle and has to delete it.
static HFONT ArialFont() {
  LOGFONT lf{};
  lf.lfHeight = 20;
  std::strcpy(lf.lfFaceName, "Arial");
  return CreateFontIndirect(&lf);
}

// A wrapper got from a handle (a window's font, a context's previous font) belongs to the library and
// never deletes the object it wraps: the program, its owner, still does, also when it ends without
// deleting it.
TEST(UiGdi, AWrapperFromAHandleNeverDeletesTheObject) {
  // In this style the child process starts the test program anew instead of going on from a fork,
  // which matters once other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 2 if the wrapper does not hold the handle, and with 3 if the font is gone
  // after being selected and deselected. std::exit also runs the destructors of static objects, so
  // code 0 further means that cleanup at the end went through with the font never deleted.
  EXPECT_EXIT(
      {
        const HFONT h = ArialFont();
        CFont* temp = CFont::FromHandle(h);
        if (!temp || temp->m_hObject != h) std::_Exit(2);
        Canvas c({0, 0, 0, 0});
        CFont* before = c.dc.SelectObject(temp);
        c.dc.SelectObject(before);
        std::exit(platform::ui::LookupGdi(h) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  const HFONT h = ArialFont();
  ASSERT_NE(CFont::FromHandle(h), nullptr);
  // The deletion succeeds because the wrapper left the object alone. Afterwards the handle is
  // unknown, and asking for a wrapper gives null instead of a stale one.
  EXPECT_TRUE(DeleteObject(h));
  EXPECT_EQ(CFont::FromHandle(h), nullptr);
}
