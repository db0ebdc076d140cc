/*
 * Maps Win32-style window handles and CWnd objects onto Qt widgets. A table owns one WindowImpl
 * per handle; CreateWindowImpl fills it and DestroyWindowImpl empties it. A message goes from
 * SendMessage to the UI thread, where Deliver hands it to the attached CWnd, whose message map may
 * take it, and otherwise to WindowImpl::DefProc. Many CWnd members are thin calls to the flat
 * functions, which look the handle up and use Ui where they touch a window's state. A handler may
 * destroy its own window, so creation and destruction look the handle up again after a message.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "platform/machine/machine.h"
#include "platform/ui/machine_timer.h"
#include "platform/ui/shaped_windows.h"
#include "platform/ui/ui_internal.h"
#include "platform/ui/window_directory.h"

namespace platform::ui {

void InitUiThread();
bool HasOriginalKey();
bool ForwardOriginalKey(QWidget* w);

namespace {

// Guards the map and the handle counter, not the windows: Lookup hands out a plain pointer after
// the lock is released. It stays good only until the window is destroyed, so calls that read a
// WindowImpl, such as GetParent, do so on the UI thread.
std::mutex g_tableMutex;
std::unordered_map<HWND, std::unique_ptr<WindowImpl>>& Table() {
  static std::unordered_map<HWND, std::unique_ptr<WindowImpl>> t;
  return t;
}
std::uintptr_t g_nextHwnd = platform::ui::FirstWindowHandle();

// Messages being delivered on this thread, innermost last. Deliver nests when a handler sends
// another message, and Default needs the one its own handler was called for.
thread_local std::vector<CurrentMsg> t_msgStack;

// Frame sizes in pixels. Creating, moving and measuring a top-level window must all use them
// through NonClient, or its position would shift each time it is placed.
constexpr int kCaption = 19;
constexpr int kDlgFrame = 3;

// False for painting, timers, queries and mouse movement, which can occur without the program
// doing new work. Counting them in Deliver would keep resetting the idle time the snapshot waits
// for.
bool IsActivityMessage(UINT msg) {
  switch (msg) {
    case WM_PAINT:
    case WM_TIMER:
    case WM_ERASEBKGND:
    case WM_CTLCOLOR:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_MOUSEMOVE:
    case WM_SETCURSOR:
    case WM_NCHITTEST:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
    case WM_NOTIFY:
      return false;
    default:
      return true;
  }
}

}  // namespace

WindowImpl::~WindowImpl() = default;

WindowImpl* Lookup(HWND h) {
  if (!h) return nullptr;
  std::lock_guard lock(g_tableMutex);
  auto it = Table().find(h);
  return it == Table().end() ? nullptr : it->second.get();
}

// Takes ownership of impl. The counter only moves up, by 4, so a destroyed window's handle is not
// given to a later one and a stale handle finds nothing.
HWND RegisterWindow(WindowImpl* impl) {
  std::lock_guard lock(g_tableMutex);
  HWND h = reinterpret_cast<HWND>(g_nextHwnd);
  g_nextHwnd += 4;
  impl->hwnd = h;
  Table()[h].reset(impl);
  return h;
}

void UnregisterWindow(HWND h) {
  UnlistTopLevelWindow(h);
  // Declared outside the locked block so that the WindowImpl is deleted after the lock is
  // released: this may run a CWnd destructor, which can call Lookup, and locking a std::mutex
  // twice on one thread can hang.
  std::unique_ptr<WindowImpl> dead;
  {
    std::lock_guard lock(g_tableMutex);
    auto it = Table().find(h);
    if (it == Table().end()) return;
    dead = std::move(it->second);
    Table().erase(it);
  }
  // A null m_hWnd makes the wrapper's destructor skip its clean-up for a window that has already
  // left the table.
  if (dead->wrapper) dead->wrapper->m_hWnd = nullptr;
}

// The widget carries the handle, not a pointer, so a widget that outlives its window leads to a
// failed lookup instead of freed memory.
void TagWidget(QWidget* w, HWND h) { w->setProperty("qv_hwnd", QVariant::fromValue<qulonglong>(reinterpret_cast<std::uintptr_t>(h))); }

// Climbs the parents because Qt may report an inner widget of a control; the nearest tagged
// ancestor names the window.
WindowImpl* ImplOfWidget(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    QVariant v = w->property("qv_hwnd");
    if (v.isValid()) return Lookup(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v.toULongLong())));
  }
  return nullptr;
}

// Follows only child links, so an owned popup is its own top. If a parent has left the table, the
// walk ends at the last window found, so the result is not null.
WindowImpl* WindowImpl::TopImpl() {
  WindowImpl* w = this;
  while (w->IsChild()) {
    WindowImpl* p = Lookup(w->parent);
    if (!p) break;
    w = p;
  }
  return w;
}

QWidget* WindowImpl::TopWidget() { return TopImpl()->widget; }

// Gives the space between the window rectangle and the client area. For a top-level window this
// frame lies outside the widget; for a child it lies inside, so callers take it off the widget's
// size.
QMargins WindowImpl::NonClient() const {
  if (!IsChild() && !(style & WS_CHILD)) {
    // WS_CAPTION is made of two bits that also mean border and dialog frame, so both must be set.
    // A 200 by 100 window with a caption has margins 3, 22, 3, 3 and a client area of 194 by 75.
    if ((style & WS_CAPTION) == WS_CAPTION) return QMargins(kDlgFrame, kDlgFrame + kCaption, kDlgFrame, kDlgFrame);
    if (style & (WS_DLGFRAME | DS_MODALFRAME)) return QMargins(kDlgFrame, kDlgFrame, kDlgFrame, kDlgFrame);
    if (style & WS_BORDER) return QMargins(1, 1, 1, 1);
    return QMargins();
  }
  // A child's borders add up: a client edge with WS_BORDER gives 2 + 1 = 3 pixels on each side.
  int b = 0;
  if (exStyle & WS_EX_CLIENTEDGE) b += 2;
  if ((exStyle & WS_EX_STATICEDGE) || (kind == Kind::Static && (style & SS_SUNKEN))) b += 1;
  if (style & WS_BORDER) b += 1;
  if (exStyle & WS_EX_DLGMODALFRAME) b += 3;
  return QMargins(b, b, b, b);
}

// The top-level widget is the client area itself and starts at 0, 0. A child's widget also covers
// its border, so the margins come off. A window without a widget gives an empty rectangle.
QRect WindowImpl::ClientRectInTop() {
  WindowImpl* top = TopImpl();
  if (top == this || !widget || !top->widget) return widget ? QRect(QPoint(0, 0), widget->size()) : QRect();
  QPoint o = widget->mapTo(top->widget, QPoint(0, 0));
  QMargins m = NonClient();
  return QRect(o.x() + m.left(), o.y() + m.top(), widget->width() - m.left() - m.right(),
               widget->height() - m.top() - m.bottom());
}

void WindowImpl::ApplyFont(const QFont& f) {
  if (widget) widget->setFont(f);
}

// The overlay goes first, otherwise the next paint would put the old drawing back on top. With
// redraw off, no paint is queued.
void WindowImpl::Repaint() {
  ClearOverlay(this);
  if (widget && redraw) widget->update();
}

// Top-level windows report nothing, as their parent field holds an owner. MAKEWPARAM keeps only
// the low 16 bits of the id and puts the code above them; OnCommand takes them apart again.
LRESULT WindowImpl::NotifyCommand(UINT code) {
  if (!parent || !IsChild()) return 0;
  return SendMessage(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT WindowImpl::NotifyParent(NMHDR* hdr) {
  if (!parent || !IsChild()) return 0;
  hdr->hwndFrom = hwnd;
  hdr->idFrom = static_cast<UINT_PTR>(id);
  return SendMessage(parent, WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(hdr));
}

// What a window does with a message its program did not take. Deliver comes here directly for a
// window without an attached object, CWnd::DefWindowProc for one with an object. Unlisted messages
// answer 0.
LRESULT WindowImpl::DefProc(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_SETTEXT:
      text = l ? reinterpret_cast<const char*>(l) : "";
      SyncText();
      Repaint();
      return TRUE;
    case WM_GETTEXT: {
      std::string t = GetText();
      auto* buf = reinterpret_cast<char*>(l);
      // The size in w counts the terminator, so at most max - 1 bytes of text are copied: "probe"
      // with w = 4 stores "pro" and returns 3.
      int max = static_cast<int>(w);
      if (!buf || max <= 0) return 0;
      int n = std::min(static_cast<int>(t.size()), max - 1);
      std::memcpy(buf, t.data(), static_cast<size_t>(n));
      buf[n] = '\0';
      return n;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(GetText().size());
    case WM_SETFONT:
      font = reinterpret_cast<HFONT>(w);
      ApplyFont(FontOf(font));
      if (l) Repaint();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font);
    case WM_SETICON: {
      HICON old = w == ICON_BIG ? iconBig : iconSmall;
      (w == ICON_BIG ? iconBig : iconSmall) = reinterpret_cast<HICON>(l);
      // Only the big icon of a top-level window reaches Qt. An icon without a picture changes the
      // stored handle but leaves the widget's icon as it was.
      if (widget && !IsChild() && w == ICON_BIG) {
        QImage img = IconImage(reinterpret_cast<HICON>(l));
        if (!img.isNull()) widget->setWindowIcon(QIcon(QPixmap::fromImage(img)));
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(w == ICON_BIG ? iconBig : iconSmall);
    case WM_SETREDRAW:
      redraw = w != 0;
      if (widget) widget->setUpdatesEnabled(redraw);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (w == static_cast<WPARAM>(HTCAPTION)) NoteCaptionDrag(hwnd);
      return 0;
    case WM_CLOSE:
      // Closing a dialog becomes its Cancel command, so the dialog's own cancel handling decides
      // what happens. cancel may be null, and OnCommand then treats the command like one from a
      // menu.
      if (kind == Kind::Dialog && !IsChild()) {
        HWND cancel = FindDescendant(hwnd, IDCANCEL);
        SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      } else {
        DestroyWindowImpl(hwnd);
      }
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORSCROLLBAR:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_ERASEBKGND:
      return TRUE;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_CHAR:
      // A key that gets here was left to the default processing, so the Qt event it came from goes
      // on to the widget. WM_CHAR is left out because a Qt key event already carries its text.
      if (HasOriginalKey() && (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP))
        ForwardOriginalKey(widget);
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(iconBig);
    default:
      return 0;
  }
}

// The pointer goes into a vector that Deliver grows and shrinks, so copy what is needed before
// sending anything further.
const CurrentMsg* CurrentMessage() { return t_msgStack.empty() ? nullptr : &t_msgStack.back(); }

// Must run on the UI thread; SendMessage sees to that for other threads. An unknown handle answers
// 0 and does not count as activity.
LRESULT Deliver(HWND h, UINT msg, WPARAM w, LPARAM l) {
  WindowImpl* impl = Lookup(h);
  if (!impl) return 0;
  if (IsActivityMessage(msg)) MarkActivity();
  t_msgStack.push_back({h, msg, w, l});
  LRESULT r = 0;
  // impl is not used once the handler has run, since the handler may have destroyed the window.
  if (CWnd* target = impl->attached)
    r = target->WindowProc(msg, w, l);
  else
    r = impl->DefProc(msg, w, l);
  t_msgStack.pop_back();
  return r;
}

CWnd* AttachedOrNull(HWND h) {
  WindowImpl* impl = Lookup(h);
  return impl ? impl->attached : nullptr;
}

std::vector<HWND> Descendants(HWND root) {
  std::vector<HWND> out;
  WindowImpl* impl = Lookup(root);
  if (!impl) return out;
  for (HWND c : impl->children) {
    out.push_back(c);
    auto sub = Descendants(c);
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Looks at all direct children before going deeper, so a direct child wins over a nested one with
// the same id. GetDlgItem stays at the first level.
HWND FindDescendant(HWND root, int id) {
  WindowImpl* impl = Lookup(root);
  if (!impl) return nullptr;
  for (HWND c : impl->children)
    if (WindowImpl* ci = Lookup(c); ci && ci->id == id) return c;
  for (HWND c : impl->children)
    if (HWND f = FindDescendant(c, id)) return f;
  return nullptr;
}

// Child positions count from the parent's client area, but Qt places widgets from the parent
// widget's corner. A parent that is itself a child with a 2 pixel edge shifts its children by 2,
// 2; a top-level widget has no border inside.
static QPoint ClientOrigin(WindowImpl* parent) {
  if (!parent || !parent->IsChild()) return QPoint(0, 0);
  QMargins m = parent->NonClient();
  return QPoint(m.left(), m.top());
}

// Works in a fixed order: register, build the widget, place, style, attach, list, send WM_CREATE,
// and only then show. Returns null when no widget was built or WM_CREATE answered -1; the table,
// which owns impl from RegisterWindow on, then drops it.
HWND CreateWindowImpl(std::unique_ptr<WindowImpl> implOwned, HWND parent, const QRect& rect, const std::string& text,
                      CWnd* attach) {
  EnsureApplication();
  WindowImpl* impl = implOwned.release();
  impl->parent = parent;
  impl->text = text;
  HWND h = RegisterWindow(impl);
  WindowImpl* p = Lookup(parent);
  bool child = (impl->style & WS_CHILD) && p;
  // Without a living parent the window becomes a top-level one; clearing the bit keeps IsChild and
  // NonClient in line with that.
  if ((impl->style & WS_CHILD) && !p) impl->style &= ~WS_CHILD;
  impl->Build(child ? p->widget.data() : nullptr);
  if (!impl->widget) {
    UnregisterWindow(h);
    return nullptr;
  }
  TagWidget(impl->widget, h);
  if (child) {
    impl->widget->setGeometry(rect.translated(ClientOrigin(p)));
    p->children.push_back(h);
    impl->font = p->font;
  } else {
    QMargins m = impl->NonClient();
    // A top-level rectangle includes the frame and the widget does not: 200 by 100 at 100, 100
    // with a caption puts a 194 by 75 widget at 103, 122.
    impl->widget->setGeometry(rect.marginsRemoved(m));
    if (p) impl->font = p->font;
  }
  impl->ApplyFont(FontOf(impl->font));
  impl->SyncStyle();
  impl->SyncText();
  if (impl->style & WS_DISABLED) impl->widget->setEnabled(false);
  // Attached before WM_CREATE so that the object's own handlers get that message;
  // PreSubclassWindow runs with the handle already set.
  if (attach) {
    attach->m_hWnd = h;
    impl->attached = attach;
    attach->PreSubclassWindow();
  }
  CREATESTRUCT cs{};
  cs.hwndParent = parent;
  cs.x = rect.x();
  cs.y = rect.y();
  cs.cx = rect.width();
  cs.cy = rect.height();
  cs.style = static_cast<LONG>(impl->style);
  cs.dwExStyle = impl->exStyle;
  cs.lpszName = impl->text.c_str();
  // Enters the window in the directory that FindWindow and other processes read. #32770 is the
  // class name Windows gives to dialogs; other windows use the name CWnd::CreateEx set beforehand.
  if (!child) ListTopLevelWindow(h, impl->kind == Kind::Dialog ? "#32770" : CreatingClass(), impl->text);
  if (Deliver(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindowImpl(h);
    return nullptr;
  }
  // The WM_CREATE handler may have destroyed the window or changed its style, so both are read
  // afresh.
  if (WindowImpl* again = Lookup(h); again && (again->style & WS_VISIBLE)) again->widget->setVisible(true);
  // A child made without WS_VISIBLE stays hidden when its parent is shown.
  else if (again && again->widget && again->IsChild()) again->widget->setVisible(false);
  return h;
}

// Ends a window and its children. WM_DESTROY comes first, while the controls can still be read;
// then go the children, timers, links to parent and object, the table entry and the widget. The
// destroying flag stops a handler that destroys the same window again.
void DestroyWindowImpl(HWND h) {
  WindowImpl* impl = Lookup(h);
  if (!impl || impl->destroying) return;
  impl->destroying = true;
  if (impl->widget) impl->widget->hide();
  Deliver(h, WM_DESTROY, 0, 0);
  impl = Lookup(h);
  if (!impl) return;
  // Works on a copy because each child removes itself from impl->children as it goes.
  for (HWND c : std::vector<HWND>(impl->children)) DestroyWindowImpl(c);
  for (auto& [id, t] : impl->timers) t->Kill();
  impl->timers.clear();
  if (WindowImpl* p = Lookup(impl->parent)) {
    auto& v = p->children;
    v.erase(std::remove(v.begin(), v.end(), h), v.end());
  }
  CWnd* attached = impl->attached;
  // What is still needed is taken out of impl now, since UnregisterWindow deletes it.
  QPointer<QWidget> widget = impl->widget;
  bool topLevel = !impl->IsChild();
  impl->attached = nullptr;
  if (attached) attached->m_hWnd = nullptr;
  // A wrapper the layer made may also be the attached object; it must outlive PostNcDestroy.
  std::unique_ptr<CWnd> wrapper = std::move(impl->wrapper);
  if (wrapper) wrapper->m_hWnd = nullptr;
  UnregisterWindow(h);
  if (widget) {
    // The widget lives on until the event loop deletes it, so its tag comes off. deleteLater is
    // used as this call may come from inside one of the widget's own events.
    widget->setProperty("qv_hwnd", QVariant());
    if (topLevel || widget->parentWidget()) widget->deleteLater();
  }
  // Last, because a PostNcDestroy override is the customary place for an object to delete itself.
  if (attached) attached->PostNcDestroy();
}

// Gives a CWnd for a window that has no object of its own. The wrapper is made once and belongs to
// the WindowImpl, so callers must neither delete it nor keep it past the window. It is not set as
// attached, so messages still go straight to DefProc.
CWnd* WrapperFor(WindowImpl* impl) {
  if (impl->attached) return impl->attached;
  if (!impl->wrapper) {
    CWnd* w = nullptr;
    switch (impl->kind) {
      case Kind::Button: w = new CButton; break;
      case Kind::Edit: w = new CEdit; break;
      case Kind::Static: w = new CStatic; break;
      case Kind::Combo: w = new CComboBox; break;
      case Kind::ListBox: w = new CListBox; break;
      case Kind::ListView: w = new CListCtrl; break;
      case Kind::Slider: w = new CSliderCtrl; break;
      case Kind::Progress: w = new CProgressCtrl; break;
      case Kind::Tab: w = new CTabCtrl; break;
      case Kind::MonthCal: w = new CMonthCalCtrl; break;
      default: w = new CWnd; break;
    }
    impl->wrapper.reset(w);
    w->m_hWnd = impl->hwnd;
  }
  return impl->wrapper.get();
}

// ---- overlay ---------------------------------------------------------------------------------

void PaintOverlay(QWidget* w) {
  WindowImpl* impl = ImplOfWidget(w);
  if (!impl) return;
  WindowImpl* top = impl->TopImpl();
  if (!top || top->overlay.isNull() || !top->widget) return;
  // The overlay is stored in the top-level window's coordinates: a widget at 40, 30 copies the
  // part that starts at 40, 30 to its own 0, 0.
  QPoint o = w->mapTo(top->widget, QPoint(0, 0));
  QRect src(o, w->size());
  if (!src.intersects(top->overlay.rect())) return;
  QPainter p(w);
  p.drawImage(QPoint(0, 0), top->overlay, src);
}

void ClearOverlay(WindowImpl* impl) {
  if (!impl) return;
  WindowImpl* top = impl->TopImpl();
  if (!top || top->overlay.isNull()) return;
  QRegion region;
  // A top-level window clears its own surface but not the places of its visible children, whose
  // direct drawing stays until they repaint. A child clears just its own rectangle.
  if (top == impl) {
    region = QRegion(top->overlay.rect());
    for (HWND c : impl->children)
      if (WindowImpl* ci = Lookup(c); ci && ci->widget && ci->widget->isVisible()) region -= ci->widget->geometry();
  } else if (impl->widget) {
    region = QRegion(QRect(impl->widget->mapTo(top->widget, QPoint(0, 0)), impl->widget->size()));
  }
  QPainter p(&top->overlay);
  // Clear mode makes the pixels transparent; filling with a transparent colour the normal way
  // would leave them unchanged.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  for (const QRect& r : region) p.fillRect(r, Qt::transparent);
}

}  // namespace platform::ui

using namespace platform::ui;

// ---- CObject, CCmdTarget ------------------------------------------------------------------------

bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  // A class counts as derived from itself. Classes are compared by the address of their
  // descriptor, not by name.
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return true;
  return false;
}

const CRuntimeClass CObject::classCObject = {"CObject", nullptr};
const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", &CObject::classCObject};

// The root of the chain: it has no base map, and its first entry has no function, which is what
// ends the entry loop in DispatchToMap.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

// Searches from the most derived map to the base. Message and code must match exactly and the id
// must lie in the entry's closed range: an entry for 100 to 105 takes 105 but not 106. A handler
// that returns false declines, and the search goes on.
bool CCmdTarget::DispatchToMap(UINT nMessage, UINT nCode, UINT nID, platform::ui::MsgArgs& args) {
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
      if (e->nMessage != nMessage || e->nCode != nCode) continue;
      if (nID < e->nID || nID > e->nLastID) continue;
      if (e->pfn(this, args)) return true;
    }
    if (map->pfnGetBaseMap == nullptr) break;
  }
  return false;
}

// ---- CWnd -----------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CMonthCalCtrl, CWnd)

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }
const AFX_MSGMAP* CWnd::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
  return &map;
}

CWnd::CWnd() = default;

// Cuts the link before destroying, so WM_DESTROY goes to DefProc and not to an object whose
// derived part is already gone; PostNcDestroy is not called for the same reason. A wrapper owned
// by the window only lets go and leaves the window alone.
CWnd::~CWnd() {
  if (m_hWnd) {
    HWND h = m_hWnd;
    Ui([&] {
      WindowImpl* impl = Lookup(h);
      if (impl && impl->attached == this) {
        impl->attached = nullptr;
        if (impl->wrapper.get() != this) DestroyWindowImpl(h);
      }
    });
    m_hWnd = nullptr;
  }
}

WindowImpl* CWnd::impl() const { return Lookup(m_hWnd); }

// Makes a wrapper when the window has no object, whereas FromHandlePermanent gives null for such a
// window.
CWnd* CWnd::FromHandle(HWND h) {
  return Ui([&]() -> CWnd* {
    WindowImpl* impl = Lookup(h);
    return impl ? WrapperFor(impl) : nullptr;
  });
}

CWnd* CWnd::FromHandlePermanent(HWND h) { return AttachedOrNull(h); }

BOOL CWnd::Attach(HWND h) { return SubclassWindow(h); }

HWND CWnd::Detach() { return UnsubclassWindow(); }

// A window takes one object at a time: FALSE when another holds it, while attaching the same
// object again is accepted. The handle is set before PreSubclassWindow so an override can use the
// window.
BOOL CWnd::SubclassWindow(HWND h) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(h);
    if (!impl || (impl->attached && impl->attached != this)) return FALSE;
    impl->attached = this;
    m_hWnd = h;
    PreSubclassWindow();
    return TRUE;
  });
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

// The window stays alive, and its messages now go to DefProc. The link is cleared only if it is
// this object's, but the object's handle is dropped in any case.
HWND CWnd::UnsubclassWindow() {
  HWND h = m_hWnd;
  Ui([&] {
    if (WindowImpl* impl = Lookup(h); impl && impl->attached == this) impl->attached = nullptr;
  });
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  void*) {
  return CreateEx(0, className, windowName, style, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                    UINT id, LPVOID) {
  return Ui([&]() -> BOOL {
    auto impl = MakeControl(className ? className : "", style);
    impl->style = style;
    impl->exStyle = exStyle;
    impl->id = static_cast<int>(id);
    QRect r(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    // CreateWindowImpl has no parameter for the class name and reads it through CreatingClass when
    // it lists the window. It is reset afterwards so that a later window does not inherit the
    // name.
    SetCreatingClass(className ? className : "");
    HWND h = CreateWindowImpl(std::move(impl), parent ? parent->m_hWnd : nullptr, r, windowName ? windowName : "", this);
    SetCreatingClass("");
    return h != nullptr;
  });
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
  RECT r{x, y, x + width, y + height};
  return CreateEx(exStyle, className, windowName, style, r, CWnd::FromHandle(parent),
                  static_cast<UINT>(reinterpret_cast<UINT_PTR>(idOrMenu)), param);
}

BOOL CWnd::DestroyWindow() {
  HWND h = m_hWnd;
  if (!h) return FALSE;
  return ::DestroyWindow(h);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessage(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessage(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// The message map is asked first, and the window's own processing runs only if nothing took the
// message. A handler that wants both calls Default or its base handler.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  WindowImpl* impl = Lookup(m_hWnd);
  return impl ? impl->DefProc(message, wParam, lParam) : 0;
}

// Repeats the message being delivered with its original parameters, so values a handler changed in
// its own arguments have no effect. Outside a delivery the result is 0.
LRESULT CWnd::Default() {
  const CurrentMsg* m = CurrentMessage();
  if (!m) return 0;
  return DefWindowProc(m->msg, m->w, m->l);
}

// Offers a control the message it caused in its parent, numbered from WM_REFLECT_BASE to keep it
// apart from messages sent to the control itself. Id 0 is used, as the control is already known.
// TRUE means the control took it and the parent's turn is skipped.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  MsgArgs args{message, wParam, lParam, 0};
  UINT code = 0;
  if (message == WM_COMMAND) code = HIWORD(wParam);
  if (message == WM_NOTIFY) code = reinterpret_cast<NMHDR*>(lParam)->code;
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    // The WM_CTLCOLOR* family shares one kind of map entry, with the variant kept as an offset: by
    // the Win32 numbers WM_CTLCOLORSTATIC gives 6. args still holds the original message.
    args.extra = message - WM_CTLCOLORMSGBOX;
    message = WM_CTLCOLOR;
  }
  if (DispatchToMap(WM_REFLECT_BASE + message, code, 0, args)) {
    if (result) *result = args.result;
    return TRUE;
  }
  return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  UINT id = LOWORD(wParam);
  UINT code = HIWORD(wParam);
  HWND ctrl = reinterpret_cast<HWND>(lParam);
  if (ctrl) {
    // The control's own object comes before the parent's map. child != this keeps a window from
    // reflecting a message to itself.
    if (CWnd* child = AttachedOrNull(ctrl); child && child != this) {
      LRESULT r = 0;
      if (child->OnChildNotify(WM_COMMAND, wParam, lParam, &r)) return TRUE;
    }
  } else {
    code = 0;  // menu or accelerator commands reach the command entries
  }
  MsgArgs args{WM_COMMAND, wParam, lParam, 0};
  return DispatchToMap(WM_COMMAND, code, id, args) ? TRUE : FALSE;
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto* hdr = reinterpret_cast<NMHDR*>(lParam);
  if (!hdr) return FALSE;
  if (CWnd* child = AttachedOrNull(hdr->hwndFrom); child && child != this)
    if (child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
  MsgArgs args{WM_NOTIFY, wParam, lParam, 0};
  if (DispatchToMap(WM_NOTIFY, hdr->code, static_cast<UINT>(hdr->idFrom), args)) {
    if (result) *result = args.result;
    return TRUE;
  }
  return FALSE;
}

// Sends commands and notifications through their own virtual functions and the rest through the
// message map, with fallbacks for a few messages. FALSE leads WindowProc to the default
// processing, so result counts only with TRUE.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      if (result) *result = 1;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
  MsgArgs args{message, wParam, lParam, 0};
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
    args.extra = message - WM_CTLCOLORMSGBOX;
    // Unlike commands, colour requests ask the parent's map before the control. A parent handler
    // that calls CWnd::OnCtlColor still gives the control its turn.
    if (DispatchToMap(WM_CTLCOLOR, 0, 0, args)) {
      if (result) *result = args.result;
      return TRUE;
    }
    HWND ctrl = reinterpret_cast<HWND>(lParam);
    if (CWnd* child = AttachedOrNull(ctrl); child && child != this)
      if (child->OnChildNotify(message, wParam, lParam, result)) return TRUE;
    return FALSE;
  }
  if (DispatchToMap(message, 0, 0, args)) {
    if (result) *result = args.result;
    return TRUE;
  }
  if (message == WM_DRAWITEM && lParam != 0) {
    // Owner-drawn controls draw themselves when their class handles the reflected message.
    HWND item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
    if (CWnd* child = AttachedOrNull(item); child && child != this)
      if (child->OnChildNotify(message, wParam, lParam, result)) return TRUE;
  }
  // Reached only when no map entry took the message, so an entry for WM_INITDIALOG takes the place
  // of OnInitDialog.
  if (message == WM_INITDIALOG) {
    if (auto* dlg = dynamic_cast<CDialog*>(this)) {
      BOOL focus = dlg->OnInitDialog();
      if (result) *result = focus;
      return TRUE;
    }
  }
  // A zero lParam means the window's own scroll bar, which has no control to reflect to.
  if ((message == WM_HSCROLL || message == WM_VSCROLL) && lParam != 0) {
    if (CWnd* child = AttachedOrNull(reinterpret_cast<HWND>(lParam)); child && child != this)
      if (child->OnChildNotify(message, wParam, lParam, result)) return TRUE;
  }
  return FALSE;
}

CWnd* CWnd::GetDlgItem(int id) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  return h ? CWnd::FromHandle(h) : nullptr;
}

void CWnd::GetDlgItem(int id, HWND* out) const {
  if (out) *out = ::GetDlgItem(m_hWnd, id);
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

int CWnd::SetDlgCtrlID(int id) {
  return Ui([&] {
    WindowImpl* impl = Lookup(m_hWnd);
    if (!impl) return 0;
    int old = impl->id;
    impl->id = id;
    return old;
  });
}

CWnd* CWnd::GetParent() const {
  HWND p = ::GetParent(m_hWnd);
  return p ? CWnd::FromHandle(p) : nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
  return Ui([&]() -> CWnd* {
    WindowImpl* impl = Lookup(m_hWnd);
    return impl ? WrapperFor(impl->TopImpl()) : nullptr;
  });
}

// Siblings follow the order of the parent's list, to which CreateWindowImpl appends; SetWindowPos
// does not reorder it. The ends of the list have no neighbour and give null, as does a top-level
// window for anything but GW_CHILD.
CWnd* CWnd::GetWindow(UINT cmd) const {
  return Ui([&]() -> CWnd* {
    WindowImpl* impl = Lookup(m_hWnd);
    if (!impl) return nullptr;
    if (cmd == GW_CHILD) return impl->children.empty() ? nullptr : CWnd::FromHandle(impl->children.front());
    WindowImpl* p = Lookup(impl->parent);
    if (!p || !impl->IsChild()) return nullptr;
    auto& v = p->children;
    auto it = std::find(v.begin(), v.end(), m_hWnd);
    if (it == v.end()) return nullptr;
    if (cmd == GW_HWNDNEXT) return (it + 1) == v.end() ? nullptr : CWnd::FromHandle(*(it + 1));
    if (cmd == GW_HWNDPREV) return it == v.begin() ? nullptr : CWnd::FromHandle(*(it - 1));
    return nullptr;
  });
}

// Climbs from wnd towards the top, so deeper descendants count too. A window is not its own child,
// and an owner does not count as a parent.
BOOL CWnd::IsChild(const CWnd* wnd) const {
  if (!wnd) return FALSE;
  return Ui([&]() -> BOOL {
    for (WindowImpl* w = Lookup(wnd->m_hWnd); w && w->IsChild(); w = Lookup(w->parent))
      if (w->parent == m_hWnd) return TRUE;
    return FALSE;
  });
}

DWORD CWnd::GetStyle() const { return static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(::GetWindowLong(m_hWnd, GWL_EXSTYLE)); }

namespace {
// FALSE when the bits are already as asked.
BOOL ModifyBits(HWND h, int index, DWORD remove, DWORD add) {
  DWORD s = static_cast<DWORD>(::GetWindowLong(h, index));
  // Removal comes first, so a bit named in both ends up set: 0110 with 0010 removed and 0011 added
  // gives 0111.
  DWORD n = (s & ~remove) | add;
  if (n == s) return FALSE;
  ::SetWindowLong(h, index, static_cast<LONG>(n));
  return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) { return ModifyBits(m_hWnd, GWL_STYLE, remove, add); }
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) { return ModifyBits(m_hWnd, GWL_EXSTYLE, remove, add); }

void CWnd::SetWindowText(LPCSTR text) { ::SetWindowText(m_hWnd, text); }
int CWnd::GetWindowText(LPSTR buffer, int maxCount) const { return ::GetWindowText(m_hWnd, buffer, maxCount); }
void CWnd::GetWindowText(CString& text) const {
  int n = ::GetWindowTextLength(m_hWnd);
  // One byte more than the length, for the terminator WM_GETTEXT writes; resize cuts it off again.
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  int got = ::GetWindowText(m_hWnd, buf.data(), n + 1);
  buf.resize(static_cast<size_t>(got));
  text = CString(buf);
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemText(m_hWnd, id, text); }
int CWnd::GetDlgItemText(int id, LPSTR buffer, int maxCount) const {
  return static_cast<int>(::GetDlgItemText(m_hWnd, id, buffer, maxCount));
}
int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  // Emptied before the missing control is noticed, so no old text is left behind.
  text.Empty();
  if (!h) return 0;
  CWnd* w = CWnd::FromHandle(h);
  w->GetWindowText(text);
  return text.GetLength();
}
void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
  return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
// A checkId outside the range unchecks the whole group.
void CWnd::CheckRadioButton(int firstId, int lastId, int checkId) {
  for (int id = firstId; id <= lastId; ++id)
    ::SendDlgItemMessage(m_hWnd, id, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
}
int CWnd::GetCheckedRadioButton(int firstId, int lastId) const {
  for (int id = firstId; id <= lastId; ++id)
    if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) return id;
  return 0;
}

BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  if (rect) MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  // The special values are numbers cast to a pointer, not objects, so they must be ruled out
  // before m_hWnd is read through insertAfter.
  HWND after = insertAfter == reinterpret_cast<const CWnd*>(HWND_TOPMOST)       ? HWND_TOPMOST
               : insertAfter == reinterpret_cast<const CWnd*>(HWND_NOTOPMOST)  ? HWND_NOTOPMOST
               : insertAfter == reinterpret_cast<const CWnd*>(HWND_BOTTOM)     ? HWND_BOTTOM
               : insertAfter == nullptr                                        ? HWND_TOP
                                                                               : insertAfter->m_hWnd;
  return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
void CWnd::ScreenToClient(LPRECT r) const {
  if (!r) return;
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}
void CWnd::ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
void CWnd::ClientToScreen(LPRECT r) const {
  if (!r) return;
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->left));
  ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&r->right));
}
// A child is centred in the owner's client area, another window in its owner's rectangle or,
// without an owner, on the screen. An owner at 100 with width 400 and a window 200 wide give x =
// 100 + (400 - 200) / 2 = 200. A larger window sticks out on both sides.
void CWnd::CenterWindow(CWnd* alternateOwner) {
  CRect me;
  GetWindowRect(&me);
  CRect area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  CWnd* owner = alternateOwner ? alternateOwner : GetParent();
  if (owner && owner->m_hWnd && (GetStyle() & WS_CHILD)) owner->GetClientRect(&area);
  else if (owner && owner->m_hWnd) owner->GetWindowRect(&area);
  int x = area.left + (area.Width() - me.Width()) / 2;
  int y = area.top + (area.Height() - me.Height()) / 2;
  SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::RedrawWindow(LPCRECT rect, CRgn*, UINT flags) { return ::RedrawWindow(m_hWnd, rect, nullptr, flags); }
void CWnd::SetRedraw(BOOL redraw) { SendMessage(WM_SETREDRAW, static_cast<WPARAM>(redraw)); }
int CWnd::SetWindowRgn(HRGN rgn, BOOL redraw) { return ::SetWindowRgn(m_hWnd, rgn, redraw); }
void CWnd::SetFont(CFont* font, BOOL redraw) {
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}
CFont* CWnd::GetFont() const {
  auto h = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
  return h ? CFont::FromHandle(h) : nullptr;
}
HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
HICON CWnd::GetIcon(BOOL bigIcon) const {
  return reinterpret_cast<HICON>(SendMessage(WM_GETICON, bigIcon ? ICON_BIG : ICON_SMALL));
}
CWnd* CWnd::SetFocus() {
  HWND old = ::SetFocus(m_hWnd);
  return old ? CWnd::FromHandle(old) : nullptr;
}
CWnd* CWnd::GetFocus() {
  HWND h = ::GetFocus();
  return h ? CWnd::FromHandle(h) : nullptr;
}
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
void CWnd::BringWindowToTop() { ::SetWindowPos(m_hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }
CWnd* CWnd::GetActiveWindow() {
  HWND h = ::GetActiveWindow();
  return h ? CWnd::FromHandle(h) : nullptr;
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  return ::SetTimer(m_hWnd, id, elapse, callback);
}
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
  return ::MessageBox(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

// Default handlers: the window's own processing of the message being handled.
void CWnd::OnPaint() { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
// Gives the control its turn with the message as it was sent, then falls back to the default
// brush. The number comes from CurrentMessage because OnChildNotify works out the variant from it.
HBRUSH CWnd::OnCtlColor(CDC* dc, CWnd* wnd, UINT) {
  const CurrentMsg* m = CurrentMessage();
  if (m && wnd && wnd != this) {
    LRESULT r = 0;
    if (CWnd* child = AttachedOrNull(wnd->m_hWnd); child && child != this)
      if (child->OnChildNotify(m->msg, m->w, m->l, &r)) return reinterpret_cast<HBRUSH>(r);
  }
  return reinterpret_cast<HBRUSH>(Default());
}
void CWnd::OnHScroll(UINT, UINT, CScrollBar* bar) {
  const CurrentMsg* m = CurrentMessage();
  if (m && bar) {
    LRESULT r = 0;
    if (CWnd* child = AttachedOrNull(bar->m_hWnd); child && child != this)
      if (child->OnChildNotify(m->msg, m->w, m->l, &r)) return;
  }
  Default();
}
// Can share the code because the direction is read from the current message, not from the handler.
void CWnd::OnVScroll(UINT code, UINT pos, CScrollBar* bar) { OnHScroll(code, pos, bar); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }

CDC* CWnd::GetDC() {
  HDC dc = ::GetDC(m_hWnd);
  return dc ? CDC::FromHandle(dc) : nullptr;
}
CDC* CWnd::GetWindowDC() {
  HDC dc = ::GetWindowDC(m_hWnd);
  return dc ? CDC::FromHandle(dc) : nullptr;
}
int CWnd::ReleaseDC(CDC* dc) { return dc ? ::ReleaseDC(m_hWnd, dc->m_hDC) : 0; }

// ---- flat calls ---------------------------------------------------------------------------

LRESULT SendMessage(HWND wnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // On the UI thread the handler runs inside this call. Another thread waits until the UI thread
  // has run it; a missing window is noticed first, without waiting, and r stays 0 when the UI is
  // gone.
  if (IsUiThread()) return Deliver(wnd, message, wParam, lParam);
  if (!Lookup(wnd)) return 0;
  LRESULT r = 0;
  OnUi([&] { r = Deliver(wnd, message, wParam, lParam); });
  return r;
}

LRESULT SendDlgItemMessage(HWND dlg, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(GetDlgItem(dlg, id), message, wParam, lParam);
}

BOOL IsWindow(HWND wnd) { return Lookup(wnd) != nullptr; }

// Only direct children are searched, and the first match wins. A control inside a child dialog has
// to be asked for through that dialog.
HWND GetDlgItem(HWND dlg, int id) {
  return Ui([&]() -> HWND {
    WindowImpl* impl = Lookup(dlg);
    if (!impl) return nullptr;
    for (HWND c : impl->children)
      if (WindowImpl* ci = Lookup(c); ci && ci->id == id) return c;
    return nullptr;
  });
}

int GetDlgCtrlID(HWND wnd) {
  return Ui([&] {
    WindowImpl* impl = Lookup(wnd);
    return impl ? impl->id : 0;
  });
}

HWND GetParent(HWND wnd) {
  return Ui([&]() -> HWND {
    WindowImpl* impl = Lookup(wnd);
    return impl ? impl->parent : nullptr;
  });
}

BOOL SetWindowText(HWND wnd, LPCSTR text) {
  if (!IsWindow(wnd)) return FALSE;
  return static_cast<BOOL>(SendMessage(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowText(HWND wnd, LPSTR buffer, int maxCount) {
  return static_cast<int>(SendMessage(wnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLength(HWND wnd) { return static_cast<int>(SendMessage(wnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL SetDlgItemText(HWND dlg, int id, LPCSTR text) { return SetWindowText(GetDlgItem(dlg, id), text); }

UINT GetDlgItemText(HWND dlg, int id, LPSTR buffer, int maxCount) {
  HWND h = GetDlgItem(dlg, id);
  if (!h) {
    if (buffer && maxCount > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowText(h, buffer, maxCount));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  // The same bits read differently: 0xFFFFFFFF is written as -1 when signed and as 4294967295 when
  // not.
  char buf[32];
  if (isSigned)
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
  else
    std::snprintf(buf, sizeof buf, "%u", value);
  return SetDlgItemText(dlg, id, buf);
}

// Reads decimal digits, with a minus if isSigned and blanks allowed around them; anything else, as
// in "12a", fails. Failure returns 0, so only translated tells it from a real 0.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  char buf[64];
  HWND h = GetDlgItem(dlg, id);
  if (!h) return 0;
  GetWindowText(h, buf, sizeof buf);
  const char* p = buf;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '-' && isSigned) {
    neg = true;
    ++p;
  }
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checked at each digit, so v cannot overflow however long the text is.
    if (v > 0xFFFFFFFFull) return 0;
    ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 0;
  // The negative range reaches one further: -2147483648 is accepted and 2147483648 is not.
  if (isSigned && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  // Negated in 64 bits, where 2147483648 fits; -5 comes back as 4294967291, the same bits as the
  // int.
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  HWND h = GetDlgItem(dlg, id);
  if (!h) return FALSE;
  SendMessage(h, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dlg, int id) {
  HWND h = GetDlgItem(dlg, id);
  return h ? static_cast<UINT>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

BOOL EnableWindow(HWND wnd, BOOL enable) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    // The return value is this earlier state, TRUE for a window that was disabled, and not a sign
    // of success.
    bool wasDisabled = (impl->style & WS_DISABLED) != 0;
    if (enable)
      impl->style &= ~WS_DISABLED;
    else
      impl->style |= WS_DISABLED;
    // A disabled top-level window keeps its look; its input is blocked by the modal window instead.
    if (impl->widget && impl->IsChild()) impl->widget->setEnabled(enable != FALSE);
    // WM_ENABLE is sent only on a real change: enabling a disabled window compares true with
    // false, enabling an enabled one false with false.
    if (wasDisabled != !enable) Deliver(wnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
  });
}

BOOL IsWindowEnabled(HWND wnd) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    return impl && !(impl->style & WS_DISABLED) ? TRUE : FALSE;
  });
}

BOOL ShowWindow(HWND wnd, int cmd) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    bool was = (impl->style & WS_VISIBLE) != 0;
    // Every command but SW_HIDE shows the window. SW_MINIMIZE only adds WS_MINIMIZE, which
    // IsIconic reads; the widget itself is not minimised here.
    bool show = cmd != SW_HIDE;
    if (show)
      impl->style |= WS_VISIBLE;
    else
      impl->style &= ~WS_VISIBLE;
    if (impl->widget) {
      if (!impl->IsChild() && cmd == SW_MINIMIZE) impl->style |= WS_MINIMIZE;
      if (!impl->IsChild() && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL)) impl->style &= ~WS_MINIMIZE;
      if (was != show) {
        ClearOverlay(impl);
        impl->widget->setVisible(show);
        Deliver(wnd, WM_SHOWWINDOW, show, 0);
      }
    }
    return was ? TRUE : FALSE;
  });
}

// Asks the style bits, not Qt. A child is visible only if each parent up to the top-level window
// is too; owners are not asked.
BOOL IsWindowVisible(HWND wnd) {
  return Ui([&]() -> BOOL {
    for (WindowImpl* impl = Lookup(wnd); impl; impl = impl->IsChild() ? Lookup(impl->parent) : nullptr) {
      if (!(impl->style & WS_VISIBLE)) return FALSE;
      if (!impl->IsChild()) return TRUE;
    }
    return FALSE;
  });
}

BOOL IsIconic(HWND wnd) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    return impl && (impl->style & WS_MINIMIZE) ? TRUE : FALSE;
  });
}

// Moves and sizes in Win32 terms: parent client coordinates for a child, the outer frame on the
// screen for a top-level window. move and size tell which values count.
static void PlaceWindow(WindowImpl* impl, int x, int y, int cx, int cy, bool move, bool size) {
  if (!impl->widget) return;
  // Cleared before the move, while the widget still covers the old place.
  ClearOverlay(impl);
  if (impl->IsChild()) {
    QRect g = impl->widget->geometry();
    QPoint origin = ClientOrigin(Lookup(impl->parent));
    if (move) g.moveTopLeft(QPoint(x, y) + origin);
    if (size) {
      g.setWidth(std::max(cx, 0));
      g.setHeight(std::max(cy, 0));
    }
    impl->widget->setGeometry(g);
    impl->SyncStyle();
  } else {
    QMargins m = impl->NonClient();
    // x, y, cx and cy describe the frame, so it is added, changed and taken off again. With a
    // caption the smallest frame is 6 by 25, which leaves no client area.
    QRect client = impl->widget->geometry();
    QRect frame = client.marginsAdded(m);
    if (move) frame.moveTopLeft(QPoint(x, y));
    if (size) {
      frame.setWidth(std::max(cx, m.left() + m.right()));
      frame.setHeight(std::max(cy, m.top() + m.bottom()));
    }
    impl->widget->setGeometry(frame.marginsRemoved(m));
    if (!impl->overlay.isNull() && impl->overlay.size() != impl->widget->size()) {
      // Keeps drawing made outside WM_PAINT across a resize: new space is transparent, and what no
      // longer fits is cut off.
      QImage grown(impl->widget->size(), QImage::Format_ARGB32_Premultiplied);
      grown.fill(Qt::transparent);
      QPainter p(&grown);
      p.drawImage(0, 0, impl->overlay);
      impl->overlay = grown;
    }
  }
  if (size) {
    // WM_SIZE carries the client size, read back after the change. It is sent whenever a size was
    // given, even the same one.
    RECT r;
    ::GetClientRect(impl->hwnd, &r);
    Deliver(impl->hwnd, WM_SIZE, 0, MAKELPARAM(r.right, r.bottom));
  }
}

BOOL MoveWindow(HWND wnd, int x, int y, int width, int height, BOOL) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    PlaceWindow(impl, x, y, width, height, true, true);
    return TRUE;
  });
}

BOOL SetWindowPos(HWND wnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    // The handler may rewrite position, size and flags, and the changed values are used from here
    // on; adding SWP_NOMOVE, for instance, prevents the move.
    if (!(flags & SWP_NOSENDCHANGING)) {
      WINDOWPOS pos{wnd, insertAfter, x, y, cx, cy, flags};
      Deliver(wnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
      x = pos.x;
      y = pos.y;
      cx = pos.cx;
      cy = pos.cy;
      flags = pos.flags;
    }
    PlaceWindow(impl, x, y, cx, cy, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE));
    if (!(flags & SWP_NOZORDER) && impl->widget) {
      if (insertAfter == HWND_TOPMOST) impl->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) impl->exStyle &= ~WS_EX_TOPMOST;
      // Offscreen there is no stacking of top-level windows to change (Qt would only warn about it).
      const bool stacked =
          !impl->widget->isWindow() || QGuiApplication::platformName() != QLatin1String("offscreen");
      if (stacked && insertAfter == HWND_BOTTOM)
        impl->widget->lower();
      else if (stacked && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST))
        impl->widget->raise();
    }
    // Shown after placing, so the window appears at its new position.
    if (flags & SWP_SHOWWINDOW) ShowWindow(wnd, SW_SHOWNA);
    if (flags & SWP_HIDEWINDOW) ShowWindow(wnd, SW_HIDE);
    return TRUE;
  });
}

BOOL GetWindowRect(HWND wnd, LPRECT rect) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget || !rect) return FALSE;
    // The right and bottom of a RECT lie one past the last pixel, so they are built from left plus
    // width below. With left 10 and width 5 that is 15, where QRect::right() would say 14.
    QRect r;
    if (impl->IsChild()) {
      r = QRect(impl->widget->mapToGlobal(QPoint(0, 0)), impl->widget->size());
    } else {
      r = impl->widget->geometry().marginsAdded(impl->NonClient());
    }
    *rect = RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    return TRUE;
  });
}

BOOL GetClientRect(HWND wnd, LPRECT rect) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget || !rect) return FALSE;
    // A top-level widget is the client area already. For a child the border comes off, and a child
    // smaller than its border gives 0, not a negative size.
    QSize s = impl->widget->size();
    if (impl->IsChild()) {
      QMargins m = impl->NonClient();
      s = QSize(std::max(0, s.width() - m.left() - m.right()), std::max(0, s.height() - m.top() - m.bottom()));
    }
    *rect = RECT{0, 0, s.width(), s.height()};
    return TRUE;
  });
}

// The caller must have checked widget. A child at screen position 50, 60 with a 2 pixel edge has
// its client origin at 52, 62.
static QPoint ClientGlobalOrigin(WindowImpl* impl) {
  if (impl->IsChild()) {
    QMargins m = impl->NonClient();
    return impl->widget->mapToGlobal(QPoint(m.left(), m.top()));
  }
  return impl->widget->geometry().topLeft();
}

BOOL ScreenToClient(HWND wnd, LPPOINT p) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget || !p) return FALSE;
    QPoint o = ClientGlobalOrigin(impl);
    p->x -= o.x();
    p->y -= o.y();
    return TRUE;
  });
}

BOOL ClientToScreen(HWND wnd, LPPOINT p) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget || !p) return FALSE;
    QPoint o = ClientGlobalOrigin(impl);
    p->x += o.x();
    p->y += o.y();
    return TRUE;
  });
}

// Repaints the whole window whatever rectangle is given. The paint is only queued; UpdateWindow
// makes it happen at once.
BOOL InvalidateRect(HWND wnd, const RECT*, BOOL) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    impl->Repaint();
    return TRUE;
  });
}

BOOL UpdateWindow(HWND wnd) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget) return FALSE;
    if (impl->widget->isVisible()) impl->widget->repaint();
    return TRUE;
  });
}

BOOL RedrawWindow(HWND wnd, const RECT* rect, HRGN, UINT flags) {
  // Invalidation comes before RDW_UPDATENOW so that the immediate paint finds the overlay already
  // cleared.
  if (flags & (RDW_INVALIDATE | RDW_ERASE)) InvalidateRect(wnd, rect, TRUE);
  if (flags & RDW_ALLCHILDREN)
    for (HWND c : Ui([&] { return Descendants(wnd); })) InvalidateRect(c, nullptr, TRUE);
  if (flags & RDW_UPDATENOW) UpdateWindow(wnd);
  return TRUE;
}

BOOL DestroyWindow(HWND wnd) {
  if (!IsWindow(wnd)) return FALSE;
  Ui([&] { DestroyWindowImpl(wnd); });
  return TRUE;
}

LONG_PTR GetWindowLongPtr(HWND wnd, int index) {
  return Ui([&]() -> LONG_PTR {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return 0;
    if (index == GWL_STYLE) return static_cast<LONG_PTR>(impl->style);
    if (index == GWL_EXSTYLE) return static_cast<LONG_PTR>(impl->exStyle);
    if (index == GWL_ID) return impl->id;
    return 0;
  });
}

LONG_PTR SetWindowLongPtr(HWND wnd, int index, LONG_PTR value) {
  return Ui([&]() -> LONG_PTR {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return 0;
    LONG_PTR old = 0;
    if (index == GWL_STYLE) {
      old = static_cast<LONG_PTR>(impl->style);
      DWORD n = static_cast<DWORD>(value);
      // Compared before the style is overwritten; the XOR leaves just the bits that differ.
      bool visChange = ((impl->style ^ n) & WS_VISIBLE) != 0;
      bool enChange = ((impl->style ^ n) & WS_DISABLED) != 0;
      impl->style = n;
      if (impl->widget) {
        // Keeps the widget in line with the new bits, but without the WM_SHOWWINDOW that
        // ShowWindow delivers itself.
        if (visChange) impl->widget->setVisible((n & WS_VISIBLE) != 0);
        if (enChange && impl->IsChild()) impl->widget->setEnabled(!(n & WS_DISABLED));
      }
      impl->SyncStyle();
      impl->Repaint();
    } else if (index == GWL_EXSTYLE) {
      old = static_cast<LONG_PTR>(impl->exStyle);
      impl->exStyle = static_cast<DWORD>(value);
      impl->SyncStyle();
      impl->Repaint();
    } else if (index == GWL_ID) {
      old = impl->id;
      impl->id = static_cast<int>(value);
    }
    return old;
  });
}

LONG GetWindowLong(HWND wnd, int index) { return static_cast<LONG>(GetWindowLongPtr(wnd, index)); }
LONG SetWindowLong(HWND wnd, int index, LONG value) {
  // Goes through DWORD first, so a style with the top bit set, such as WS_POPUP, is not
  // sign-extended into the upper half of a 64-bit value.
  return static_cast<LONG>(SetWindowLongPtr(wnd, index, static_cast<LONG_PTR>(static_cast<DWORD>(value))));
}

// The focus as the program set it or the user moved it; kept here because a window without a display
// is never active, and Qt then keeps no focus widget.
static HWND g_focus = nullptr;

void platform::ui::TrackFocusChanges() {
  QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
    // Ignored when the focus goes to nothing or to a widget that belongs to no window here, so the
    // last window stays remembered.
    if (WindowImpl* impl = now ? ImplOfWidget(now) : nullptr) g_focus = impl->hwnd;
  });
}

HWND SetFocus(HWND wnd) {
  return Ui([&]() -> HWND {
    HWND old = GetFocus();
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget) return old;
    QWidget* w = impl->widget;
    // A compound widget can pass the keyboard to an inner part through a focus proxy; g_focus
    // still holds the window's own handle.
    if (w->focusProxy()) w = w->focusProxy();
    g_focus = wnd;
    w->setFocus(Qt::OtherFocusReason);
    if (old != wnd) {
      // The old window hears of the loss before the new one of the gain, each told the other's
      // handle. Setting the focus where it already is sends nothing.
      if (old) Deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(wnd), 0);
      Deliver(wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    }
    return old;
  });
}

HWND GetFocus() {
  return Ui([&]() -> HWND {
    // The remembered window counts as long as it exists; Qt is asked only when none is remembered
    // or it has been destroyed.
    if (Lookup(g_focus)) return g_focus;
    QWidget* f = QApplication::focusWidget();
    WindowImpl* impl = f ? ImplOfWidget(f) : nullptr;
    return impl ? impl->hwnd : nullptr;
  });
}

HWND GetActiveWindow() {
  return Ui([&]() -> HWND {
    QWidget* a = QApplication::activeWindow();
    WindowImpl* impl = a ? ImplOfWidget(a) : nullptr;
    return impl ? impl->TopImpl()->hwnd : nullptr;
  });
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

BOOL SetForegroundWindow(HWND wnd) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget) return FALSE;
    QWidget* top = impl->TopWidget();
    // Without a display there is no stacking or activation to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
      top->raise();
      top->activateWindow();
    }
    return TRUE;
  });
}

int SetWindowRgn(HWND wnd, HRGN rgn, BOOL) {
  return Ui([&]() -> int {
    WindowImpl* impl = Lookup(wnd);
    if (!impl || !impl->widget) return 0;
    auto obj = LookupGdi(rgn);
    // A null or non-region handle removes the shape and gives the window its full rectangle back.
    if (!obj || obj->type != GdiObj::Region) {
      impl->widget->clearMask();
      return 1;
    }
    QRegion r = obj->region;
    // Regions count from the outer corner of the window, but a top-level widget starts inside the
    // frame: with a caption the point 3, 22 becomes 0, 0.
    if (!impl->IsChild()) {
      QMargins m = impl->NonClient();
      r.translate(-m.left(), -m.top());
    }
    impl->widget->setMask(r);
    DeleteObject(rgn);  // the window owns the region from now on
    return 1;
  });
}

UINT_PTR SetTimer(HWND wnd, UINT_PTR id, UINT elapse, void (*callback)(HWND, UINT, UINT_PTR, DWORD)) {
  return Ui([&]() -> UINT_PTR {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return 0;
    // operator[] adds a null entry for a new id; a known id starts its existing timer again with
    // the new interval instead of adding a second one.
    MachineTimer*& t = impl->timers[id];
    if (!t) t = new MachineTimer(wnd, id);
    t->Start(elapse, callback);
    return id == 0 ? 1 : id;
  });
}

BOOL KillTimer(HWND wnd, UINT_PTR id) {
  return Ui([&]() -> BOOL {
    WindowImpl* impl = Lookup(wnd);
    if (!impl) return FALSE;
    auto it = impl->timers.find(id);
    if (it == impl->timers.end()) return FALSE;
    it->second->Kill();
    impl->timers.erase(it);
    return TRUE;
  });
}

BOOL MessageBeep(UINT) { return TRUE; }

BOOL IsCharAlpha(CHAR ch) {
  // isalpha is undefined for negative values other than EOF, and a char from 0x80 up can be
  // negative. Such characters are judged by Qt after ToQt's conversion.
  unsigned char c = static_cast<unsigned char>(ch);
  if (c < 0x80) return std::isalpha(c) ? TRUE : FALSE;
  return ToQt(std::string(1, ch)).at(0).isLetter() ? TRUE : FALSE;
}

BOOL IsCharAlphaNumeric(CHAR ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (c < 0x80) return std::isalnum(c) ? TRUE : FALSE;
  return ToQt(std::string(1, ch)).at(0).isLetterOrNumber() ? TRUE : FALSE;
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
  // The pointer must be a resource number in disguise, as MAKEINTRESOURCE makes; real names give
  // null.
  if (!IS_INTRESOURCE(name)) return nullptr;
  return LoadIconResource(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
}

void InitCommonControls() {}
