/*
 * Paints a progress bar with a bevelled fill in shades of one colour. ComputeShades derives the
 * shades and BuildPens turns them into pens, in that order, whenever the bar colour is set.
 * OnPaint scales the position to pixels, draws ground and fill into a memory bitmap and copies it
 * to the window in one go.
 */
#include "qelpad/skin/skin_progress.h"

namespace {

constexpr int kShadeStep = 51;
// COLORREF holds red in its lowest byte, so this is pure red.
constexpr COLORREF kUnfilled = 0x0000FF;
constexpr DWORD kVerticalStyle = 0x04;

// A channel that would pass 255 stays as it is instead of stopping at 255: with step 51, 204
// becomes 255 but 205 stays 205.
BYTE Brighten(BYTE c, int step) { return c + step <= 255 ? static_cast<BYTE>(c + step) : c; }
// The same rule downwards: with step 51, 51 becomes 0 but 50 stays 50.
BYTE Dim(BYTE c, int step) { return c >= step ? static_cast<BYTE>(c - step) : c; }

// shadow + ((dark - shadow) >> 1), the shift keeping the sign: the midpoint rounded down.
BYTE Mid(BYTE shadow, BYTE dark) { return static_cast<BYTE>(shadow + ((dark - shadow) >> 1)); }

// LineTo leaves out its end point, so a line from x 0 to 5 covers 0 to 4. The coordinates in both
// fill painters count on this.
void Line(CDC& dc, int x0, int y0, int x1, int y1) {
  dc.MoveTo(x0, y0);
  dc.LineTo(x1, y1);
}

}  // namespace

// Channels move independently, so the hue can shift: RGB(0, 120, 215) with step 51 gives RGB(51,
// 171, 215).
COLORREF BrightenColour(COLORREF c, int step) {
  return RGB(Brighten(GetRValue(c), step), Brighten(GetGValue(c), step), Brighten(GetBValue(c), step));
}

COLORREF DimColour(COLORREF c, int step) {
  return RGB(Dim(GetRValue(c), step), Dim(GetGValue(c), step), Dim(GetBValue(c), step));
}

BEGIN_MESSAGE_MAP(CSkinProgress, CProgressCtrl)
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSkinProgress::CSkinProgress()
    : m_barColour(GetSysColor(COLOR_HIGHLIGHT)),
      m_darkShadow(GetSysColor(COLOR_3DDKSHADOW)),
      m_shadow(GetSysColor(COLOR_BTNSHADOW)) {
  ComputeShades();
  BuildPens();
}

CSkinProgress::~CSkinProgress() = default;

// Each shade builds on the one before, so the order matters. A channel of 100 gives 151, 202 and
// 253 upwards, and 49 downwards, where the second step leaves it at 49.
void CSkinProgress::ComputeShades() {
  m_light = BrightenColour(m_barColour, kShadeStep);
  m_lighter = BrightenColour(m_light, kShadeStep);
  m_lightest = BrightenColour(m_lighter, kShadeStep);
  m_dark = DimColour(m_barColour, kShadeStep);
  m_darker = DimColour(m_dark, kShadeStep);
  m_midShadow = RGB(Mid(GetRValue(m_shadow), GetRValue(m_darkShadow)), Mid(GetGValue(m_shadow), GetGValue(m_darkShadow)),
                    Mid(GetBValue(m_shadow), GetBValue(m_darkShadow)));
}

void CSkinProgress::BuildPens() {
  // Pens and colours pair up by index, so both lists and the count of 7 must change together.
  // m_lightest has no pen because it is only used as a fill.
  CPen* pens[] = {&m_barPen, &m_lightPen, &m_lighterPen, &m_darkPen, &m_darkerPen, &m_midShadowPen, &m_shadowPen};
  const COLORREF colours[] = {m_barColour, m_light, m_lighter, m_dark, m_darker, m_midShadow, m_shadow};
  for (int i = 0; i < 7; ++i) {
    // SetBarColour runs this again, and a pen must let go of its old handle before it is created
    // anew.
    pens[i]->DeleteObject();
    pens[i]->CreatePen(PS_SOLID, 1, colours[i]);
  }
}

void CSkinProgress::SetBarColour(COLORREF colour) {
  m_barColour = colour;
  ComputeShades();
  BuildPens();
  if (m_hWnd) RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// OnPaint covers the whole client area, so erasing first would only add flicker.
BOOL CSkinProgress::OnEraseBkgnd(CDC*) { return TRUE; }

void CSkinProgress::OnPaint() {
  CPaintDC paint(this);
  CRect c;
  GetClientRect(&c);
  CDC memory;
  memory.CreateCompatibleDC(&paint);
  CBitmap picture;
  picture.CreateCompatibleBitmap(&paint, c.Width(), c.Height());
  CBitmap* old = memory.SelectObject(&picture);
  memory.FillSolidRect(&c, kUnfilled);
  int lower = 0, upper = 0;
  GetRange(lower, upper);
  const int pos = GetPos();
  // An empty range has nothing to fill (and no share to divide by).
  if (upper != lower) {
    if (GetStyle() & kVerticalStyle) {
      // The fill grows up from the bottom: at position 25 of 0 to 100 in a height of 200 it is 50
      // pixels high and top is 150. Working in double keeps the product from overflowing an int.
      const int top = c.bottom - static_cast<int>(static_cast<double>(pos - lower) * (c.bottom - c.top) / (upper - lower));
      CRect f(c.left, top, c.right, c.bottom);
      memory.FillSolidRect(&f, m_lightest);
      PaintVerticalFill(memory, f);
    } else {
      const int right = static_cast<int>(static_cast<double>(pos - lower) * (c.right - c.left) / (upper - lower));
      CRect f(c.left, c.top, right, c.bottom);
      memory.FillSolidRect(&f, m_lightest);
      PaintHorizontalFill(memory, f);
    }
  }
  paint.BitBlt(c.left, c.top, c.Width(), c.Height(), &memory, 0, 0, SRCCOPY);
  // The bitmap is taken out of the DC before both are destroyed at the end of the function.
  memory.SelectObject(old);
}

void CSkinProgress::PaintHorizontalFill(CDC& dc, const CRect& f) {
  const int L = f.left, T = f.top, R = f.right, B = f.bottom;
  // An empty fill must stop here, or the two shadow columns would still appear at the left edge.
  if (L == R) return;
  CPen* old = dc.SelectObject(&m_lightPen);
  Line(dc, L + 2, B - 4, R - 2, B - 4);
  Line(dc, L + 2, T + 2, R - 2, T + 2);
  dc.SetPixel(L + 1, B - 3, m_light);
  dc.SetPixel(L + 1, T + 1, m_light);
  dc.SelectObject(&m_lighterPen);
  dc.MoveTo(L + 2, B - 5);
  dc.LineTo(R - 3, B - 5);
  dc.LineTo(R - 3, T + 3);
  dc.LineTo(L + 1, T + 3);
  dc.SetPixel(L + 1, B - 4, m_lighter);
  dc.SetPixel(L + 1, T + 2, m_lighter);
  // The outer left and top edge. With L, T, R, B of 0, 0, 50, 20 it covers x 0 from row 19 up to
  // row 1, then x 0 and 1 of row 0.
  dc.SelectObject(&m_barPen);
  dc.MoveTo(L, B - 1);
  dc.LineTo(L, T);
  dc.LineTo(L + 2, T);
  dc.SetPixel(L + 1, B - 2, m_barColour);
  Line(dc, L + 2, B - 3, R - 2, B - 3);
  Line(dc, L + 2, T + 1, R - 1, T + 1);
  dc.SelectObject(&m_darkPen);
  dc.MoveTo(L + 2, B - 2);
  dc.LineTo(R - 2, B - 2);
  dc.LineTo(R - 2, T + 1);
  Line(dc, L + 2, T, R, T);
  dc.SetPixel(L + 1, B - 1, m_dark);
  dc.SelectObject(&m_darkerPen);
  dc.MoveTo(L + 2, B - 1);
  dc.LineTo(R - 1, B - 1);
  dc.LineTo(R - 1, T);
  // The shadow falls on columns R and R + 1, just past the fill. When the bar is full they lie
  // outside the bitmap and are clipped.
  dc.SelectObject(&m_midShadowPen);
  Line(dc, R, T, R, B);
  dc.SelectObject(&m_shadowPen);
  Line(dc, R + 1, T, R + 1, B);
  dc.SelectObject(old);
}

void CSkinProgress::PaintVerticalFill(CDC& dc, const CRect& f) {
  const int L = f.left, T = f.top, R = f.right, B = f.bottom;
  if (T == B) return;
  CPen* old = dc.SelectObject(&m_darkPen);
  // Three rows or fewer leave no room for the bevel. Rectangle outlines with the selected dark pen
  // and fills the inside with the bar colour, so at three rows only the middle one shows that
  // colour.
  if (B - T <= 3) {
    CBrush fill(m_barColour);
    CBrush* oldBrush = dc.SelectObject(&fill);
    dc.Rectangle(L, T, R, B);
    dc.SelectObject(oldBrush);
    dc.SelectObject(old);
    return;
  }
  // The shades run inwards from both sides. With L 0 and R 14, columns 0 and 12 are dark, 1 and 11
  // bar, 2 and 10 light, 3 and 9 lighter and 13 darker, while 4 to 8 keep the lightest fill. The
  // upward lines stop at row T + 2, and single pixels set most of row T + 1.
  dc.SelectObject(&m_barPen);
  dc.MoveTo(L, T + 1);
  dc.LineTo(L, T);
  dc.LineTo(R, T);
  Line(dc, L + 1, B - 2, L + 1, T + 1);
  Line(dc, R - 3, B - 3, R - 3, T + 1);
  dc.SetPixel(R - 2, T + 1, m_barColour);
  dc.SelectObject(&m_lightPen);
  Line(dc, L + 2, B - 3, L + 2, T + 1);
  Line(dc, R - 4, B - 3, R - 4, T + 1);
  dc.SetPixel(L + 1, T + 1, m_light);
  dc.SetPixel(R - 3, T + 1, m_light);
  dc.SelectObject(&m_lighterPen);
  Line(dc, L + 3, B - 3, L + 3, T + 1);
  Line(dc, R - 5, B - 3, R - 5, T + 1);
  dc.SetPixel(L + 2, T + 1, m_lighter);
  dc.SetPixel(R - 4, T + 1, m_lighter);
  dc.SelectObject(&m_darkPen);
  Line(dc, L, B - 1, L, T + 1);
  dc.MoveTo(L + 2, B - 2);
  dc.LineTo(R - 2, B - 2);
  dc.LineTo(R - 2, T + 1);
  dc.SetPixel(R - 1, T + 1, m_dark);
  dc.SelectObject(&m_darkerPen);
  // The darkest edge runs along the bottom row and up the right column, stopping below the dark
  // pixel set at R - 1, T + 1.
  dc.MoveTo(L + 1, B - 1);
  dc.LineTo(R - 1, B - 1);
  dc.LineTo(R - 1, T + 1);
  dc.SelectObject(old);
}
