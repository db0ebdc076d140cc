/*
 * Turns a push button into an owner-drawn picture button. AssignBitmaps makes a picture and mask
 * pair, which DrawItem lays over the face colour. WindowProc follows the mouse, focus, activation
 * and default-button messages, and a change of hover invalidates the button. The drawing request
 * goes to the parent window and comes back through OnChildNotify to DrawItem. The button owns its
 * bitmaps and its tooltip window.
 */
#include "qelpad/skin/skin_button.h"

namespace {

// The low five style bits, handled as the button type: BS_DEFPUSHBUTTON is 1 and BS_OWNERDRAW is
// 11, so one replaces the other.
constexpr DWORD kTypeBits = 0x1F;
constexpr int kMaxTipWidth = 400;

}  // namespace

CSkinButton::CSkinButton() : m_faceColour(GetSysColor(COLOR_BTNFACE)) {}

CSkinButton::~CSkinButton() {
  ReleasePictures();
  m_tip.DestroyToolTipCtrl();
}

// The reset to an empty SkinPicture keeps a second call from deleting the same handles again, and
// DrawItem takes a null bitmap as no picture.
void CSkinButton::ReleasePictures() {
  if (m_images.bitmap) DeleteObject(m_images.bitmap);
  if (m_images.mask) DeleteObject(m_images.mask);
  m_images = SkinPicture{};
}

void CSkinButton::PreSubclassWindow() {
  // The type is read before ModifyStyle overwrites it. Afterwards only m_isDefault remembers that
  // this was the default button.
  const DWORD type = GetStyle() & kTypeBits;
  if (type == BS_DEFPUSHBUTTON) m_isDefault = true;
  ModifyStyle(kTypeBits, BS_OWNERDRAW, SWP_FRAMECHANGED);
  CButton::PreSubclassWindow();
}

// A picture that fails to load is passed on as null, which AssignBitmaps answers with 1. A
// secondId of 0 means no second picture.
int CSkinButton::LoadSkinBitmaps(UINT id, COLORREF key, UINT secondId, COLORREF secondKey) {
  HBITMAP first = static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(id), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  HBITMAP second = secondId ? static_cast<HBITMAP>(LoadImage(nullptr, MAKEINTRESOURCE(secondId), IMAGE_BITMAP, 0, 0,
                                                             LR_DEFAULTCOLOR))
                            : nullptr;
  return AssignBitmaps(first, key, second, secondKey);
}

// Takes over both handles whatever the result, so the caller must not delete them. The old picture
// goes first: a failure leaves the button without one, and the handle already held must not be
// passed in again.
int CSkinButton::AssignBitmaps(HBITMAP bitmap, COLORREF key, HBITMAP second, COLORREF) {
  ReleasePictures();
  // Only one picture is shown; a second one is accepted and let go.
  if (second) DeleteObject(second);
  BITMAP bm{};
  if (!bitmap || !GetObject(bitmap, sizeof bm, &bm)) {
    if (bitmap) DeleteObject(bitmap);
    return 1;
  }
  // The picture is stored before its mask is made, so that ReleasePictures also frees it when
  // MakeMask fails.
  m_images.bitmap = bitmap;
  m_images.width = bm.bmWidth;
  m_images.height = bm.bmHeight;
  m_images.key = key;
  m_images.mask = MakeMask(bitmap, bm.bmWidth, bm.bmHeight, key);
  if (!m_images.mask) {
    ReleasePictures();
    return 2;
  }
  if (m_hWnd) Invalidate(TRUE);
  return 0;
}

HBITMAP CSkinButton::MakeMask(HBITMAP bitmap, int width, int height, COLORREF key) {
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  if (!mask) return nullptr;
  HDC picture = CreateCompatibleDC(nullptr);
  HDC mono = CreateCompatibleDC(nullptr);
  HGDIOBJ oldPicture = SelectObject(picture, bitmap);
  HGDIOBJ oldMono = SelectObject(mono, mask);
  // A copy from colour to monochrome sets a bit to 1 where the source pixel equals the source's
  // background colour, so the key as background gives the mask. Only the exact key counts, with no
  // tolerance as in BitmapToRegion.
  const COLORREF oldBk = SetBkColor(picture, key);
  BitBlt(mono, 0, 0, width, height, picture, 0, 0, SRCCOPY);
  // Copying back, 0 bits take the text colour and 1 bits the background colour. White text and
  // black background make the AND keep the picture's pixels and turn the key pixels black, as the
  // OR in DrawItem needs.
  const COLORREF oldText = SetTextColor(picture, RGB(255, 255, 255));
  SetBkColor(picture, RGB(0, 0, 0));
  BitBlt(picture, 0, 0, width, height, mono, 0, 0, SRCAND);
  SetBkColor(picture, oldBk);
  SetTextColor(picture, oldText);
  // Both bitmaps leave their DCs before the DCs go, because a bitmap still selected cannot be
  // deleted or selected into another DC.
  SelectObject(mono, oldMono);
  SelectObject(picture, oldPicture);
  DeleteDC(mono);
  DeleteDC(picture);
  return mask;
}

// Creates the tooltip once, on first need, and inactive; SetTipText decides whether it shows.
void CSkinButton::EnsureTip() {
  if (m_tip.GetSafeHwnd()) return;
  m_tip.Create(this);
  m_tip.Activate(FALSE);
  m_tip.SetMaxTipWidth(kMaxTipWidth);
}

void CSkinButton::SetTipText(LPCSTR text, BOOL activate) {
  if (!text) return;
  EnsureTip();
  // The button is registered once as tool 1, with the client rectangle of that moment. Later calls
  // only change the text.
  if (m_tip.GetToolCount() == 0) {
    CRect r;
    GetClientRect(&r);
    m_tip.AddTool(this, text, &r, 1);
  }
  m_tip.UpdateTipText(text, this, 1);
  m_tip.Activate(activate);
}

// The tooltip sees mouse messages only when they are relayed, and EnsureTip makes sure there is a
// window to relay them to.
BOOL CSkinButton::PreTranslateMessage(MSG* msg) {
  EnsureTip();
  m_tip.RelayEvent(msg);
  return CButton::PreTranslateMessage(msg);
}

LRESULT CSkinButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A double click is a second press, so two quick clicks are two clicks.
  if (message == WM_LBUTTONDBLCLK) message = WM_LBUTTONDOWN;
  return CButton::DefWindowProc(message, wParam, lParam);
}

void CSkinButton::EndHover() {
  if (!m_hover) return;
  m_hover = false;
  Invalidate(TRUE);
}

void CSkinButton::TrackHover(WPARAM keys, LPARAM point) {
  // The coordinates are signed: with the mouse captured they can lie left of or above the button,
  // where a low word of 0xFFFB means -5.
  POINT p{static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))};
  ClientToScreen(&p);
  const HWND under = WindowFromPoint(p);
  // A mouse button pressed elsewhere and dragged here starts no hover. A hover already on goes
  // through to the test below, so dragging off the button ends it.
  if ((keys & MK_LBUTTON) && !m_hover) return;
  if (under == m_hWnd && ::GetActiveWindow() != nullptr) {
    if (!m_hover) {
      m_hover = true;
      Invalidate(TRUE);
      // A leave request is used up by one WM_MOUSELEAVE, so it is made anew each time the hover
      // starts.
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, 0};
      _TrackMouseEvent(&track);
    }
    return;
  }
  EndHover();
}

LRESULT CSkinButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEMOVE: {
      const LRESULT r = CButton::WindowProc(message, wParam, lParam);
      TrackHover(wParam, lParam);
      return r;
    }
    case WM_MOUSELEAVE:
      EndHover();
      return 0;
    case WM_KILLFOCUS:
    case WM_CANCELMODE: {
      const LRESULT r = CButton::WindowProc(message, wParam, lParam);
      EndHover();
      return r;
    }
    case WM_ACTIVATE: {
      const LRESULT r = CButton::WindowProc(message, wParam, lParam);
      if (LOWORD(wParam) == WA_INACTIVE) EndHover();
      return r;
    }
    case WM_ENABLE: {
      const LRESULT r = CButton::WindowProc(message, wParam, lParam);
      // A disabled window gets no keyboard input, so the focus moves to the next sibling that is a
      // visible, enabled tab stop. The search runs forward without wrapping round; if it finds
      // none, the parent gets the focus.
      if (!wParam) {
        CWnd* parent = GetParent();
        CWnd* next = GetWindow(GW_HWNDNEXT);
        while (next && !((next->GetStyle() & WS_TABSTOP) && next->IsWindowEnabled() && next->IsWindowVisible()))
          next = next->GetWindow(GW_HWNDNEXT);
        if (next)
          next->SetFocus();
        else if (parent)
          parent->SetFocus();
        EndHover();
      }
      return r;
    }
    // The type bits now say owner-drawn, so the default state is answered from m_isDefault, with
    // exactly one of the two flags set.
    case WM_GETDLGCODE:
      return (CButton::WindowProc(message, wParam, lParam) & ~(DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) |
             (m_isDefault ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
    // The dialog manager sends this when the default button changes. Passing the type on unchanged
    // would end the owner drawing, so it is noted and replaced: type 1 sets m_isDefault and goes
    // on as 11.
    case BM_SETSTYLE: {
      const DWORD type = static_cast<DWORD>(wParam) & kTypeBits;
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) m_isDefault = type == BS_DEFPUSHBUTTON;
      return CButton::WindowProc(message, (wParam & ~kTypeBits) | BS_OWNERDRAW, lParam);
    }
    default:
      return CButton::WindowProc(message, wParam, lParam);
  }
}

BOOL CSkinButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_DRAWITEM) {
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (result) *result = TRUE;
    return TRUE;
  }
  // The colour messages have consecutive numbers, so one range test covers them.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    if (result) *result = reinterpret_cast<LRESULT>(GetStockObject(HOLLOW_BRUSH));
    return TRUE;
  }
  return CButton::OnChildNotify(message, wParam, lParam, result);
}

void CSkinButton::PaintFace(CDC* dc, const CRect& r) { dc->FillSolidRect(&r, m_faceColour); }

void CSkinButton::PaintEdge(CDC* dc, const CRect& r) {
  if (m_pressed)
    dc->Draw3dRect(&r, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
  else
    dc->Draw3dRect(&r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
}

void CSkinButton::DrawItem(LPDRAWITEMSTRUCT item) {
  if (!item) return;
  CDC* dc = CDC::FromHandle(item->hDC);
  const CRect r(item->rcItem);
  m_pressed = (item->itemState & ODS_SELECTED) != 0;
  m_focused = (item->itemState & ODS_FOCUS) != 0;
  m_disabled = (item->itemState & ODS_DISABLED) != 0;
  dc->SetBkMode(TRANSPARENT);
  PaintFace(dc, r);
  if (m_pressed || m_hover) PaintEdge(dc, r);
  if (!m_images.bitmap) return;
  // In the mask copy 1 bits become white and 0 bits the DC's text colour, black by default. The
  // AND then keeps the face under key pixels and clears it under the picture, and the OR fills the
  // cleared part.
  const COLORREF oldBk = dc->SetBkColor(RGB(255, 255, 255));
  // Halves rounded down: a picture larger than its button is centred and clipped.
  auto floorHalf = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); };
  // For a width of 20 and a picture of 25, the difference -5 gives -3, where plain division would
  // give -2.
  int x = r.left + floorHalf(r.Width() - m_images.width);
  int y = r.top + floorHalf(r.Height() - m_images.height);
  if (m_pressed) {
    ++x;
    ++y;
  }
  CDC memory;
  memory.CreateCompatibleDC(dc);
  CBitmap* old = memory.SelectObject(CBitmap::FromHandle(m_images.mask));
  dc->BitBlt(x, y, m_images.width, m_images.height, &memory, 0, 0, SRCAND);
  memory.SelectObject(CBitmap::FromHandle(m_images.bitmap));
  dc->BitBlt(x, y, m_images.width, m_images.height, &memory, 0, 0, SRCPAINT);
  // Puts the first bitmap back so that the picture and mask are free for ReleasePictures to
  // delete.
  memory.SelectObject(old);
  dc->SetBkColor(oldBk);
}
