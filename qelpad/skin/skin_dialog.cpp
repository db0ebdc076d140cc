/*
 * Gives dialogs a picture as their surface. The constructor loads the picture and derives its
 * region before any window exists; the protected helpers need the window and are for derived
 * classes to call once it is there. After that the message handlers paint the picture, let labels
 * show it and make the background act as a title bar.
 */
#include "qelpad/skin/skin_dialog.h"

#include "qelpad/drive_access.h"
#include "qelpad/skin/bitmap_region.h"
#include "qelpad/utility_text.h"

BEGIN_MESSAGE_MAP(CSkinDialog, CDialog)
  ON_WM_ERASEBKGND()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CSkinDialog::CSkinDialog(UINT templateId, UINT bitmapId, CWnd* parent) : CDialog(templateId, parent) {
  m_skinBitmap =
      static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(bitmapId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  m_skinRegion = BitmapToRegion(m_skinBitmap, kSkinKeyColour);
  m_hollowBrush = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
}

// The region is still held here only if ApplySkinRegion never handed it to the window. The hollow
// brush is a stock object and is not deleted.
CSkinDialog::~CSkinDialog() {
  if (m_skinRegion) DeleteObject(m_skinRegion);
  if (m_skinBitmap) DeleteObject(m_skinBitmap);
}

void CSkinDialog::ApplySkinRegion() {
  if (!m_skinRegion) return;
  SetWindowRgn(m_skinRegion, TRUE);
  // The system owns the region after SetWindowRgn, so the handle is forgotten; the destructor
  // would otherwise delete it, and a second call does nothing.
  m_skinRegion = nullptr;
}

void CSkinDialog::DressButton(CSkinButton& button, UINT bitmapId, UINT tipTextId) {
  button.LoadSkinBitmaps(bitmapId, kSkinKeyColour, 0, 0);
  button.SetTipText(UtilityText(tipTextId), TRUE);
}

void CSkinDialog::CentreAndOrder() {
  CRect r;
  GetWindowRect(&r);
  // Rounds down for negative values too: a dialog one pixel wider than the screen starts at -1,
  // not 0.
  auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
  const int x = floorHalf(GetSystemMetrics(SM_CXSCREEN) - r.Width());
  const int y = floorHalf(GetSystemMetrics(SM_CYSCREEN) - r.Height());
  ::SetWindowPos(m_hWnd, g_driveAccess.m_alwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, x, y, 0, 0,
                 SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOSENDCHANGING);
}

// TRUE tells the system the background is done. The picture is copied at its own size, without
// stretching; with no picture or no memory DC the normal erasing is used.
BOOL CSkinDialog::OnEraseBkgnd(CDC* dc) {
  if (!m_skinBitmap || !dc) return CDialog::OnEraseBkgnd(dc);
  CDC memory;
  if (!memory.CreateCompatibleDC(dc)) return CDialog::OnEraseBkgnd(dc);
  BITMAP bm{};
  GetObject(m_skinBitmap, sizeof bm, &bm);
  CBitmap* old = memory.SelectObject(CBitmap::FromHandle(m_skinBitmap));
  dc->BitBlt(0, 0, bm.bmWidth, bm.bmHeight, &memory, 0, 0, SRCCOPY);
  memory.SelectObject(old);
  return TRUE;
}

HBRUSH CSkinDialog::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  // Read-only and disabled edit controls send the static colour message too, so they also get the
  // transparent background.
  if (ctlColor != CTLCOLOR_STATIC) return brush;
  dc->SetBkMode(TRANSPARENT);
  return m_hollowBrush;
}

LRESULT CSkinDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Calling every point a caption lets the system move the window, but presses on the background
  // then no longer arrive as client clicks.
  if (message == WM_NCHITTEST && m_dragByBackground) return HTCAPTION;
  return CDialog::WindowProc(message, wParam, lParam);
}

int BrowseFolderCallback(platform::ui::FolderBrowseWindow& browser, UINT event, LPARAM eventData, LPARAM) {
  if (event != BFFM_SELCHANGED) return 0;
  const auto* item = reinterpret_cast<const FOLDER_ITEM*>(eventData);
  // Items outside the file system have no path to show, so the status text stays as it was.
  if (item && item->fileSystem && !item->path.empty())
    browser.Send(BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(item->path.c_str()));
  return 0;
}
