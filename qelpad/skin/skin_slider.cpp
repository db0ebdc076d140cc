/*
 * Custom-draws a track bar over a copy of its parent's pixels. The prepaint notice asks for item
 * notices; at the channel's turn the background is captured if there is none yet and put in place
 * of the non-white pixels, and the control then draws the channel itself. A non-null memory DC is
 * the sign that a capture exists, so it gates capture, painting and cleanup.
 */
#include "qelpad/skin/skin_slider.h"

BEGIN_MESSAGE_MAP(CSkinSlider, CSliderCtrl)
  ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CSkinSlider::OnCustomDraw)
  ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CSkinSlider::~CSkinSlider() {
  if (!m_backgroundDC) return;
  // A bitmap cannot be deleted while selected into a DC, so the DC's first bitmap goes back in
  // beforehand.
  m_backgroundDC->SelectObject(m_replacedBitmap);
  m_backgroundBitmap.DeleteObject();
  m_backgroundDC->DeleteDC();
  delete m_backgroundDC;
}

BOOL CSkinSlider::OnEraseBkgnd(CDC*) { return FALSE; }

void CSkinSlider::TakeBackground(const CRect& client) {
  CWnd* parent = GetParent();
  if (!parent) return;
  CClientDC parentDC(parent);
  m_backgroundDC = new CDC;
  m_backgroundDC->CreateCompatibleDC(&parentDC);
  m_backgroundBitmap.CreateCompatibleBitmap(&parentDC, client.Width(), client.Height());
  m_replacedBitmap = m_backgroundDC->SelectObject(&m_backgroundBitmap);
  CRect under;
  GetWindowRect(&under);
  parent->ScreenToClient(&under);
  m_backgroundDC->BitBlt(0, 0, client.Width(), client.Height(), &parentDC, under.left, under.top, SRCCOPY);
}

void CSkinSlider::ShowBackground(CDC* dc, const CRect& client) {
  const int w = client.Width(), h = client.Height();
  // Copying the one-bit mask onto this DC turns 1 bits into the background colour and 0 bits into
  // the text colour, so black and white give AND a mask of zeros and ones.
  const COLORREF oldBk = dc->SetBkColor(RGB(0, 0, 0));
  const COLORREF oldText = dc->SetTextColor(RGB(255, 255, 255));
  // S: what the control has painted so far; M: where S is white.
  CDC painted, mask;
  painted.CreateCompatibleDC(dc);
  mask.CreateCompatibleDC(dc);
  CBitmap paintedBitmap, maskBitmap;
  paintedBitmap.CreateCompatibleBitmap(dc, w, h);
  maskBitmap.CreateBitmap(w, h, 1, 1, nullptr);
  CBitmap* oldPainted = painted.SelectObject(&paintedBitmap);
  CBitmap* oldMask = mask.SelectObject(&maskBitmap);
  painted.BitBlt(0, 0, w, h, dc, 0, 0, SRCCOPY);
  painted.SetBkColor(RGB(255, 255, 255));
  mask.BitBlt(0, 0, w, h, &painted, 0, 0, SRCCOPY);
  // The parent's pixels wherever S is not white; S's white pixels stay.
  dc->BitBlt(0, 0, w, h, m_backgroundDC, 0, 0, SRCCOPY);
  // Where S is not white the mask is all ones and (parent ^ S) ^ S leaves the parent's pixel;
  // where S is white the mask is zero and 0 ^ S leaves S.
  dc->BitBlt(0, 0, w, h, &painted, 0, 0, SRCINVERT);
  dc->BitBlt(0, 0, w, h, &mask, 0, 0, SRCAND);
  dc->BitBlt(0, 0, w, h, &painted, 0, 0, SRCINVERT);
  dc->SetBkColor(oldBk);
  dc->SetTextColor(oldText);
  painted.SelectObject(oldPainted);
  mask.SelectObject(oldMask);
}

void CSkinSlider::OnCustomDraw(NMHDR* hdr, LRESULT* result) {
  auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(hdr);
  *result = CDRF_DODEFAULT;
  if (draw->dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return;
  }
  if (draw->dwDrawStage != CDDS_ITEMPREPAINT || draw->dwItemSpec != TBCD_CHANNEL) return;
  CRect client;
  GetClientRect(&client);
  if (!m_backgroundDC) TakeBackground(client);
  if (m_backgroundDC) ShowBackground(CDC::FromHandle(draw->hdc), client);
}
