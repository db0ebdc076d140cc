/*
 * Stands in for a set of Win32 window and drawing calls with Qt images, regions and widgets. New
 * bitmaps and regions are built as shared GdiObj values and become handles through RegisterGdi,
 * while work that touches widgets runs inside Ui or OnUi. The state shared by the mouse, layering
 * and drag calls sits behind g_mutex, which is released before a message is delivered, so a
 * handler may call back into these functions. The driver functions at the end feed that state:
 * MouseMove sets the window WindowFromPoint prefers, and MouseLeave uses up what TrackMouseEvent
 * asked for.
 */
#include "platform/ui/shaped_windows.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/machine/machine.h"
#include "platform/ui/owner_draw_internal.h"
#include "platform/ui/ui_internal.h"

using namespace platform::ui;

namespace {

// Not recursive: holding it across Deliver would deadlock as soon as a handler called
// TrackMouseEvent or WindowFromPoint.
std::mutex g_mutex;
std::vector<LayeredCall> g_layeredCalls;
std::map<HWND, BYTE> g_alpha;
// One-shot requests: MouseLeave removes the entry, so a window must ask again after each leave.
std::set<HWND> g_leaveTracked;
// The counts only grow; DragWindow compares the value before and after a press instead of
// resetting it.
std::map<HWND, int> g_captionDrags;
HWND g_pointerWindow = nullptr;
bool g_userLibrary = true;


}  // namespace

HANDLE LoadImage(HINSTANCE, LPCSTR name, UINT type, int, int, UINT) {
  // Only bitmaps named by an integer id are served; a string name gives null. The requested size
  // and the flags have no effect.
  if (type != IMAGE_BITMAP || !IS_INTRESOURCE(name)) return nullptr;
  EnsureApplication();
  const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  return Ui([&] { return static_cast<HANDLE>(LoadBitmapResource(id)); });
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  // Cleared first, so that a caller sees a null pixel pointer on every failure path below.
  if (bits) *bits = nullptr;
  if (!info || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0)
    return nullptr;
  // Qt keeps rows top first, so only a top-down section can share its pixels with the bitmap.
  if (info->bmiHeader.biHeight > 0) return nullptr;
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Bitmap;
  // The height is negative here, so -20 makes an image of 20 rows. At 32 bits a pixel the rows
  // need no padding, which matches the layout the caller expects behind *bits.
  obj->image = std::make_shared<QImage>(info->bmiHeader.biWidth, -info->bmiHeader.biHeight, QImage::Format_RGB32);
  obj->image->fill(0);
  // This points into the image's own buffer, so it holds only while the image lives and keeps that
  // buffer; replacing the image would leave the caller with a stale pointer.
  if (bits) *bits = obj->image->bits();
  return static_cast<HBITMAP>(RegisterGdi(obj));
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto image = BitmapImage(bitmap);
  if (!image || !info) return 0;
  BITMAPINFOHEADER& h = info->bmiHeader;
  // The query form: a depth of 24 or 32 set by the caller is kept, and any other becomes 32, so
  // the same header can be passed back for the copy.
  if (!bits) {
    const bool keepDepth = h.biBitCount == 24 || h.biBitCount == 32;
    h.biWidth = image->width();
    h.biHeight = image->height();
    h.biPlanes = 1;
    if (!keepDepth) h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(((image->width() * h.biBitCount + 31) / 32) * 4 * image->height());
    return image->height();
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return 0;
  const int width = std::min<int>(h.biWidth, image->width());
  const int rows = std::abs(h.biHeight);
  const bool topDown = h.biHeight < 0;
  // Rows are rounded up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes. The header's width counts here, not the image's, because it describes
  // the caller's buffer.
  const int stride = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
  const int bytes = h.biBitCount / 8;
  int copied = 0;
  for (UINT i = 0; i < lines; ++i) {
    const int dibRow = static_cast<int>(start + i);
    if (dibRow >= rows) break;
    // A bottom-up row counts from the image's last row: with 10 image rows, row 0 is image row 9.
    const int imageRow = topDown ? dibRow : image->height() - 1 - dibRow;
    if (imageRow < 0 || imageRow >= image->height()) break;
    // Indexed by i and not by dibRow: the buffer begins with row `start`, however far into the
    // bitmap that is.
    auto* out = static_cast<BYTE*>(bits) + static_cast<std::ptrdiff_t>(i) * stride;
    const auto* in = reinterpret_cast<const QRgb*>(image->constScanLine(imageRow));
    for (int x = 0; x < width; ++x) {
      out[x * bytes] = static_cast<BYTE>(qBlue(in[x]));
      out[x * bytes + 1] = static_cast<BYTE>(qGreen(in[x]));
      out[x * bytes + 2] = static_cast<BYTE>(qRed(in[x]));
      if (bytes == 4) out[x * bytes + 3] = 0;
    }
    ++copied;
  }
  return copied;
}

HRGN ExtCreateRegion(const XFORM* transform, DWORD size, const RGNDATA* data) {
  // The size test comes before the first read of the header, so a buffer too short for it is never
  // looked into; the next test does the same for the rectangles.
  if (transform || !data || size < sizeof(RGNDATAHEADER) || data->rdh.iType != RDH_RECTANGLES) return nullptr;
  if (size < sizeof(RGNDATAHEADER) + data->rdh.nCount * sizeof(RECT)) return nullptr;
  // Kept between calls: large regions would otherwise pay a fresh allocation's page faults each time.
  thread_local std::vector<QRect> rects;
  rects.clear();
  rects.reserve(data->rdh.nCount);
  const auto* r = reinterpret_cast<const RECT*>(data->Buffer);
  // A RECT excludes its right and bottom edges while a QRect built from two points includes both,
  // hence the - 1: {0, 0, 10, 1} becomes (0,0)-(9,0), ten pixels wide and one high. Empty or
  // inverted rectangles are dropped.
  for (DWORD i = 0; i < data->rdh.nCount; ++i)
    if (r[i].right > r[i].left && r[i].bottom > r[i].top)
      rects.emplace_back(QPoint(r[i].left, r[i].top), QPoint(r[i].right - 1, r[i].bottom - 1));
  auto obj = std::make_shared<GdiObj>();
  obj->type = GdiObj::Region;
  obj->region.setRects(rects.data(), static_cast<int>(rects.size()));
  return static_cast<HRGN>(RegisterGdi(obj));
}

std::vector<RECT> RegionRects(HRGN region) {
  std::vector<RECT> out;
  auto obj = LookupGdi(region);
  if (!obj || obj->type != GdiObj::Region) return out;
  // Turns the inclusive QRect edges back into exclusive ones, the reverse of ExtCreateRegion: a
  // right edge of 9 becomes 10.
  for (const QRect& q : obj->region) out.push_back({q.left(), q.top(), q.right() + 1, q.bottom() + 1});
  return out;
}

HRGN CopyWindowRegion(HWND wnd) {
  return Ui([&]() -> HRGN {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget || impl->widget->mask().isEmpty()) return nullptr;
    QRegion r = impl->widget->mask();
    // The mask is relative to the widget, which for a top-level window begins inside the frame.
    // Adding the margins gives window coordinates: with a left margin of 3 and a top one of 22,
    // (0,0) becomes (3,22).
    if (!impl->IsChild()) {
      QMargins m = impl->NonClient();
      r.translate(m.left(), m.top());
    }
    auto obj = std::make_shared<GdiObj>();
    obj->type = GdiObj::Region;
    obj->region = r;
    return static_cast<HRGN>(RegisterGdi(obj));
  });
}

namespace platform::ui {

// Lets the parent draw the button: WM_DRAWITEM goes out with a DC opened while paintTarget points
// at an off-screen image, and the finished image is then painted onto the widget. Without a parent
// nobody could answer the message, so the result is false.
bool PaintOwnerDrawButton(WindowImpl* impl, QWidget* w, bool down, bool focus) {
  if (!impl || !impl->parent) return false;
  QImage back(w->size(), QImage::Format_RGB32);
  back.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
  const HWND h = impl->hwnd;
  impl->paintTarget = &back;
  impl->paintRect = w->rect();
  HDC dc = GetDC(h);
  DRAWITEMSTRUCT d{};
  d.CtlType = ODT_BUTTON;
  d.CtlID = static_cast<UINT>(impl->id);
  d.itemAction = ODA_DRAWENTIRE;
  // The states combine as bits: a pressed button with the focus gets 0x0001 | 0x0010 = 0x0011.
  d.itemState = (down ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) | ((impl->style & WS_DISABLED) ? ODS_DISABLED : 0);
  d.hwndItem = h;
  d.hDC = dc;
  d.rcItem = {0, 0, w->width(), w->height()};
  Deliver(impl->parent, WM_DRAWITEM, static_cast<WPARAM>(impl->id), reinterpret_cast<LPARAM>(&d));
  ReleaseDC(h, dc);
  // The handler may have destroyed the button, so impl is not used again without a fresh lookup.
  // The pointer has to be cleared because `back` is a local that ends with this call.
  if (WindowImpl* again = Lookup(h)) again->paintTarget = nullptr;
  QPainter p(w);
  p.drawImage(0, 0, back);
  return true;
}

}  // namespace platform::ui

BOOL TrackMouseEvent(TRACKMOUSEEVENT* event) {
  if (!event || event->cbSize != sizeof(TRACKMOUSEEVENT) || !IsWindow(event->hwndTrack)) return FALSE;
  std::lock_guard lock(g_mutex);
  // Without TME_LEAVE the call still succeeds but records nothing.
  if (event->dwFlags & TME_LEAVE) g_leaveTracked.insert(event->hwndTrack);
  return TRUE;
}

BOOL _TrackMouseEvent(TRACKMOUSEEVENT* event) { return TrackMouseEvent(event); }

// The window last given to MouseMove wins while the point lies in its rectangle, whatever Qt would
// find there. Otherwise the search climbs from Qt's widget to the nearest ancestor that belongs to
// a WindowImpl, since inner Qt widgets have no handle of their own.
HWND WindowFromPoint(POINT p) {
  return Ui([&]() -> HWND {
    HWND pointer = nullptr;
    {
      std::lock_guard lock(g_mutex);
      pointer = g_pointerWindow;
    }
    if (pointer && IsWindow(pointer)) {
      RECT r{};
      ::GetWindowRect(pointer, &r);
      if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return pointer;
    }
    QWidget* w = QApplication::widgetAt(p.x, p.y);
    for (; w; w = w->parentWidget())
      if (WindowImpl* impl = ImplOfWidget(w)) return impl->hwnd;
    return nullptr;
  });
}

BOOL SetLayeredWindowAttributes(HWND wnd, COLORREF, BYTE alpha, DWORD flags) {
  if (!IsWindow(wnd) || !(GetWindowLong(wnd, GWL_EXSTYLE) & WS_EX_LAYERED)) return FALSE;
  {
    std::lock_guard lock(g_mutex);
    // Logged whatever the flags are, whereas the stored alpha and the widget's opacity change only
    // with LWA_ALPHA.
    g_layeredCalls.push_back({wnd, alpha, flags, platform::Machine::Current().clock().NowMs()});
    if (flags & LWA_ALPHA) g_alpha[wnd] = alpha;
  }
  if (flags & LWA_ALPHA)
    OnUi([&] {
      // Qt takes opacity from 0 to 1, so an alpha of 128 becomes about 0.5.
      if (WindowImpl* impl = Lookup(wnd); impl && impl->widget) impl->widget->setWindowOpacity(alpha / 255.0);
    });
  return TRUE;
}

namespace {

bool UserLibraryPresent() {
  std::lock_guard lock(g_mutex);
  return g_userLibrary;
}

// Only SetLayeredWindowAttributes is looked up late: systems before Windows 2000 lack it.
FARPROC UserExport(const char* name) {
  return std::strcmp(name, "SetLayeredWindowAttributes") == 0 ? reinterpret_cast<FARPROC>(&SetLayeredWindowAttributes)
                                                                : nullptr;
}

const platform::LibraryStandIn kUserLibrary{"USER32.DLL", UserLibraryPresent, UserExport, nullptr};

}  // namespace

// Named in the library's link options, so that every program linking it keeps this registration.
extern "C" const bool qv_platform_ui_libraries = (platform::RegisterLibraryStandIn(kUserLibrary), true);

namespace platform::ui {

std::vector<LayeredCall> LayeredCalls() {
  std::lock_guard lock(g_mutex);
  return g_layeredCalls;
}

void ClearLayeredCalls() {
  std::lock_guard lock(g_mutex);
  g_layeredCalls.clear();
}

BYTE WindowAlpha(HWND wnd) {
  std::lock_guard lock(g_mutex);
  auto it = g_alpha.find(wnd);
  return it == g_alpha.end() ? 255 : it->second;
}

void MouseMove(HWND wnd, int x, int y) {
  {
    std::lock_guard lock(g_mutex);
    // Set before the delivery, so a WM_MOUSEMOVE handler that calls WindowFromPoint already finds
    // this window.
    g_pointerWindow = wnd;
  }
  Deliver(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
}

void MouseLeave(HWND wnd) {
  bool tracked = false;
  {
    std::lock_guard lock(g_mutex);
    if (g_pointerWindow == wnd) g_pointerWindow = nullptr;
    // Taken out before the message goes out, so a request the handler makes anew is kept for the
    // next leave.
    tracked = g_leaveTracked.erase(wnd) > 0;
  }
  if (tracked) Deliver(wnd, WM_MOUSELEAVE, 0, 0);
}

bool DragWindow(HWND wnd, int x, int y, int dx, int dy) {
  POINT p{x, y};
  ClientToScreen(wnd, &p);
  for (HWND h = wnd; h;) {
    const LRESULT hit = Deliver(h, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    // Looked up only after the hit test, whose handler may have destroyed the window.
    WindowImpl* impl = Lookup(h);
    if (!impl) return false;
    if (hit == HTCAPTION) {
      // The press reaches the window as a non-client press; only its default processing moves it.
      HWND top = impl->TopImpl()->hwnd;
      // Default processing reports itself through NoteCaptionDrag. An unchanged count after the
      // press means the window handled the message itself, and then nothing moves.
      const int before = CaptionDrags(h);
      Deliver(h, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
      if (CaptionDrags(h) == before || !Lookup(top)) return false;
      RECT r{};
      ::GetWindowRect(top, &r);
      ::SetWindowPos(top, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      return true;
    }
    // A plain label passes the point on whatever its hit test said, except for HTCAPTION, which
    // was dealt with above. The climb ends with false at the first window that is not transparent
    // or is not a child.
    const bool transparent = hit == HTTRANSPARENT || (impl->kind == Kind::Static && !(impl->style & SS_NOTIFY));
    if (!transparent || !impl->IsChild()) return false;
    h = impl->parent;
  }
  return false;
}

void NoteCaptionDrag(HWND wnd) {
  std::lock_guard lock(g_mutex);
  ++g_captionDrags[wnd];
}

int CaptionDrags(HWND wnd) {
  std::lock_guard lock(g_mutex);
  auto it = g_captionDrags.find(wnd);
  return it == g_captionDrags.end() ? 0 : it->second;
}

void SetActiveWindowForTest(HWND wnd) {
  OnUi([&] {
    WindowImpl* impl = Lookup(wnd);
    QApplication::setActiveWindow(impl ? impl->TopWidget() : nullptr);
  });
}

void SetUserLibraryAvailable(bool available) {
  std::lock_guard lock(g_mutex);
  g_userLibrary = available;
}

}  // namespace platform::ui
