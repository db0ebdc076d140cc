/*
 * Shows a picture as a shaped, top-most window that closes after a set time. The constructor loads
 * one copy of the bitmap for painting, while ShapeToPicture loads another for the moment it needs
 * to build the window region. PlaceAndStartTimer shapes the window if no WM_SIZE has done so,
 * centres it and starts the timer, whose tick posts WM_CLOSE. The splash also closes on a click;
 * the prompt can be dragged instead and fades out while closing.
 */
#include "qelpad/picture_window.h"

#include <vector>

#include "platform/ui/shaped_windows.h"
#include "platform/win/threads.h"
#include "qelpad/res/skin_resource.h"

namespace {

constexpr UINT_PTR kCloseTimer = 1;
constexpr BYTE kPromptAlpha = 200;
constexpr BYTE kFadeEnd = 100;
constexpr DWORD kFadeStepMs = 10;
using SetLayeredFn = BOOL (*)(HWND, COLORREF, BYTE, DWORD);

// Halves rounding down, where plain division rounds toward zero: -3 gives -((1 + 3) / 2) = -2, not
// -1. Negative values arise when the window is larger than the screen.
int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

}  // namespace

// Scans each row for runs of pixels that are not pure green and joins them into one region. In a
// row of green, green, red, red, green the run starts at x0 = 2 and stops at x = 4, giving the
// rectangle from 2 up to but not including 4. An all-green picture yields an empty region, an
// unreadable one null. The caller owns the result.
HRGN ExactPictureRegion(HBITMAP picture) {
  BITMAP bm{};
  if (!picture || !GetObject(picture, sizeof bm, &bm)) return nullptr;
  const int w = bm.bmWidth, h = bm.bmHeight;
  CDC memory;
  if (!memory.CreateCompatibleDC(nullptr)) return nullptr;
  CBitmap* old = memory.SelectObject(CBitmap::FromHandle(picture));
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && memory.GetPixel(x, y) == 0x00FF00) ++x;
      if (x >= w) break;
      const int x0 = x;
      while (x < w && memory.GetPixel(x, y) != 0x00FF00) ++x;
      HRGN run = CreateRectRgn(x0, y, x, y + 1);
      CombineRgn(region, region, run, RGN_OR);
      // CombineRgn has copied the run into the region, so it can go at once; keeping one per run
      // would use up GDI handles.
      DeleteObject(run);
    }
  }
  // The picture must leave the DC before the caller can delete it.
  memory.SelectObject(old);
  return region;
}

BEGIN_MESSAGE_MAP(CPictureWindowDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

CPictureWindowDlg::CPictureWindowDlg(UINT templateId, UINT bitmapId) : CDialog(templateId), m_bitmapId(bitmapId) {
  m_picture =
      static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP bm{};
  // If loading fails, both sizes stay 0 and OnPaint draws nothing.
  if (m_picture && GetObject(m_picture, sizeof bm, &bm)) {
    m_pictureWidth = bm.bmWidth;
    m_pictureHeight = bm.bmHeight;
  }
}

CPictureWindowDlg::~CPictureWindowDlg() {
  if (m_picture) DeleteObject(m_picture);
}

void CPictureWindowDlg::PlaceAndStartTimer(UINT milliseconds) {
  if (!m_shaped) ShapeToPicture();
  CRect r;
  GetWindowRect(&r);
  // On a screen 1024 wide, a window of 300 lands at 724 / 2 - 1 = 361.
  const int x = FloorHalf(GetSystemMetrics(SM_CXSCREEN) - r.Width()) - 1;
  const int y = FloorHalf(GetSystemMetrics(SM_CYSCREEN) - r.Height()) - 1;
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOSENDCHANGING);
  SetTimer(kCloseTimer, milliseconds);
}

void CPictureWindowDlg::OnPaint() {
  CPaintDC dc(this);
  if (!m_picture) return;
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CBitmap* old = memory.SelectObject(CBitmap::FromHandle(m_picture));
  dc.BitBlt(0, 0, m_pictureWidth, m_pictureHeight, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
}

void CPictureWindowDlg::OnSize(UINT type, int cx, int cy) {
  CDialog::OnSize(type, cx, cy);
  ShapeToPicture();
}

void CPictureWindowDlg::ShapeToPicture() {
  m_shaped = true;
  // Without its picture the window keeps the template's rectangle.
  HBITMAP picture =
      static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(m_bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  BITMAP bm{};
  if (!picture || !GetObject(picture, sizeof bm, &bm)) {
    if (picture) DeleteObject(picture);
    return;
  }
  // The region does not depend on the bitmap once built, so this copy is deleted straight away.
  HRGN region = ExactPictureRegion(picture);
  DeleteObject(picture);
  // After a successful call the system owns the region, so it must not be deleted here.
  if (region) SetWindowRgn(region, TRUE);
  // Sizing the window sends WM_SIZE again; the nested one has nothing left to do.
  if (m_placing) return;
  m_placing = true;
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, GetSystemMetrics(SM_CXSCREEN) / 2 - bm.bmWidth / 2,
                 GetSystemMetrics(SM_CYSCREEN) / 2 - bm.bmHeight / 2, bm.bmWidth, bm.bmHeight, 0);
  m_placing = false;
}

void CPictureWindowDlg::OnTimer(UINT_PTR id) {
  if (id != kCloseTimer) return;
  // Stopped first, so that a slow close does not get a second WM_CLOSE from the same timer.
  KillTimer(kCloseTimer);
  PostMessage(WM_CLOSE);
}

BEGIN_MESSAGE_MAP(CAboutDlg, CPictureWindowDlg)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CPictureWindowDlg(IDD_ABOUT, IDB_ABOUT) {}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  PlaceAndStartTimer(3000);
  return TRUE;
}

void CAboutDlg::OnLButtonDown(UINT flags, CPoint p) {
  PostMessage(WM_CLOSE);
  CDialog::OnLButtonDown(flags, p);
}

BEGIN_MESSAGE_MAP(CPlugPromptDlg, CPictureWindowDlg)
  ON_WM_LBUTTONDOWN()
  ON_WM_CLOSE()
END_MESSAGE_MAP()

CPlugPromptDlg::CPlugPromptDlg() : CPictureWindowDlg(IDD_PLUG_PROMPT, IDB_PROMPT) {}

// Frees the library only if OnClose has not already done so.
CPlugPromptDlg::~CPlugPromptDlg() {
  if (m_user32) FreeLibrary(m_user32);
}

BOOL CPlugPromptDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  PlaceAndStartTimer(1000);
  // SetLayeredWindowAttributes is looked up at run time; where it is not found, the prompt is
  // still shown, just without translucency.
  m_user32 = LoadLibrary("USER32.dll");
  if (m_user32) {
    ModifyStyleEx(0, WS_EX_LAYERED);
    if (auto set = reinterpret_cast<SetLayeredFn>(GetProcAddress(m_user32, "SetLayeredWindowAttributes")))
      set(m_hWnd, 0, kPromptAlpha, LWA_ALPHA);
  }
  return TRUE;
}

void CPlugPromptDlg::OnLButtonDown(UINT flags, CPoint p) {
  // A click starts a drag of the prompt; it still closes on its timer.
  PostMessage(WM_NCLBUTTONDOWN, static_cast<WPARAM>(HTCAPTION), MAKELPARAM(p.x, p.y));
  CDialog::OnLButtonDown(flags, p);
}

void CPlugPromptDlg::OnClose() {
  if (m_user32) {
    if (auto set = reinterpret_cast<SetLayeredFn>(GetProcAddress(m_user32, "SetLayeredWindowAttributes"))) {
      // Runs from 200 down to 101: 100 steps of 10 ms, so about a second during which this thread
      // handles no other messages.
      for (BYTE alpha = kPromptAlpha; alpha > kFadeEnd; --alpha) {
        set(m_hWnd, 0, alpha, LWA_ALPHA);
        Sleep(kFadeStepMs);
      }
    }
    FreeLibrary(m_user32);
    // Cleared so that the destructor does not free the library a second time.
    m_user32 = nullptr;
  }
  CDialog::OnClose();
}
