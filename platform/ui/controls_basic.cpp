// Plain windows (dialogs, custom windows), statics and buttons.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <utility>

#include "platform/ui/owner_draw_internal.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

// Draws and operates dialogs, custom windows, statics and buttons with Qt widgets while speaking
// window messages to the program. A control is a pair: a WindowImpl subclass that holds style and
// state and answers messages in DefProc, and a widget that paints it and passes Qt's events on.
// Widgets find their partner with ImplOfWidget and callbacks use Lookup on the handle, since a
// message handler may destroy the window. MapHandles walks a window's message map and its base
// maps to learn whether the program paints a control itself. MakeControl picks the pair for a
// class name.
bool MapHandles(const CWnd* w, UINT msg) {
  if (!w) return false;
  for (const AFX_MSGMAP* map = static_cast<const CCmdTarget*>(w)->GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    // An entry with a null pfn ends each table, so the loop needs no length.
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e)
      if (e->nMessage == msg) return true;
    if (!map->pfnGetBaseMap) break;
  }
  return false;
}

// Walks from the window up through its parents and fails at the first one that is hidden or
// disabled. The walk ends at the first window that is not a child, so the state of a dialog's
// owner has no effect on the controls in the dialog.
bool UserCanReach(WindowImpl* impl) {
  for (WindowImpl* w = impl; w; w = w->IsChild() ? Lookup(w->parent) : nullptr) {
    if (!(w->style & WS_VISIBLE) || (w->style & WS_DISABLED)) return false;
    if (!w->IsChild()) break;
  }
  return true;
}

// Lets the program paint the control: the messages run with paintTarget pointing at an image
// filled with the background, and the finished image is then drawn on the widget in one step.
// WM_ERASEBKGND goes first, and only when the map handles it, because the fill already stands for
// the default background.
void PaintThroughMessages(WindowImpl* impl, QWidget* w, const QRect& dirty, const QColor& background) {
  QImage back(w->size(), QImage::Format_RGB32);
  back.fill(background);
  // Taken before any message goes out: a handler may destroy the window and impl with it, so the
  // steps after the deliveries use the handle.
  HWND h = impl->hwnd;
  impl->paintTarget = &back;
  impl->paintRect = dirty;
  if (impl->attached && MapHandles(impl->attached, WM_ERASEBKGND)) {
    HDC dc = GetDC(h);
    Deliver(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    ReleaseDC(h, dc);
  }
  Deliver(h, WM_PAINT, 0, 0);
  // The image is a local of this call, so the pointer to it must be cleared before returning,
  // provided the window still exists.
  if (WindowImpl* again = Lookup(h)) again->paintTarget = nullptr;
  QPainter p(w);
  p.drawImage(0, 0, back);
}

namespace {

QColor BtnFace() { return ToQColor(GetSysColor(COLOR_BTNFACE)); }

// Mouse input of a window as its messages.
void SendMouse(WindowImpl* impl, QMouseEvent* e, UINT msg) {
  // A child's client area starts inside its border, so with 2-pixel margins a press at widget
  // point (10, 7) is sent as (8, 5). Top-level windows send widget coordinates unchanged.
  QMargins m = impl->IsChild() ? impl->NonClient() : QMargins();
  QPoint p = e->position().toPoint() - QPoint(m.left(), m.top());
  WPARAM keys = 0;
  // buttons() holds what is still down after the event, so a left release arrives with bit 0x1
  // clear.
  if (e->buttons() & Qt::LeftButton) keys |= 0x1;
  if (e->buttons() & Qt::RightButton) keys |= 0x2;
  if (e->modifiers() & Qt::ShiftModifier) keys |= 0x4;
  if (e->modifiers() & Qt::ControlModifier) keys |= 0x8;
  Deliver(impl->hwnd, msg, keys, MAKELPARAM(p.x(), p.y()));
}

UINT PressMessage(QMouseEvent* e) { return e->button() == Qt::RightButton ? WM_RBUTTONDOWN : WM_LBUTTONDOWN; }
UINT ReleaseMessage(QMouseEvent* e) { return e->button() == Qt::RightButton ? WM_RBUTTONUP : WM_LBUTTONUP; }

// ---- plain windows and dialogs ----------------------------------------------------------------

class SurfaceWidget : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Picks the background first: the button-face colour, unless the WM_CTLCOLORDLG query gives a
  // brush. The message route is taken when the program handles either painting message; otherwise
  // a plain fill is enough. PaintOverlay comes last so that it stays on top of both.
  void paintEvent(QPaintEvent* e) override {
    WindowImpl* impl = ImplOfWidget(this);
    if (!impl) return;
    QColor bg = BtnFace();
    CtlColors c = QueryCtlColors(impl, WM_CTLCOLORDLG);
    if (c.hasBrush) bg = c.brush;
    if (impl->attached && (MapHandles(impl->attached, WM_PAINT) || MapHandles(impl->attached, WM_ERASEBKGND))) {
      PaintThroughMessages(impl, this, e->rect(), bg);
    } else {
      QPainter p(this);
      p.fillRect(rect(), bg);
    }
    PaintOverlay(this);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, PressMessage(e));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, ReleaseMessage(e));
  }
  // Qt sends the second press here instead of to mousePressEvent, so the messages run down, up,
  // double click, up.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, WM_LBUTTONDBLCLK);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, WM_MOUSEMOVE);
  }
  // Qt must not close the widget itself, so the event is refused and the request goes out as
  // SC_CLOSE, which DefProc turns into WM_CLOSE. Only spontaneous events, those from the window
  // system, count; a close() call made in code sends nothing.
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    WindowImpl* impl = ImplOfWidget(this);
    if (impl && !impl->destroying && e->spontaneous()) Deliver(impl->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  }
  // Keeps the overlay's content when a top-level window changes size: the old image is copied to
  // the top-left corner, added area is transparent, and a smaller size crops it.
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    WindowImpl* impl = ImplOfWidget(this);
    if (impl && !impl->IsChild() && !impl->overlay.isNull() && impl->overlay.size() != size()) {
      QImage grown(size(), QImage::Format_ARGB32_Premultiplied);
      grown.fill(Qt::transparent);
      QPainter p(&grown);
      p.drawImage(0, 0, impl->overlay);
      impl->overlay = grown;
    }
  }
};

// One class for dialogs and plain windows: here the kind decides only the name that KindName
// reports, while a null parentWidget in Build makes the widget a frameless top-level one.
class SurfaceImpl : public WindowImpl {
 public:
  explicit SurfaceImpl(Kind k) : WindowImpl(k) {}
  void Build(QWidget* parentWidget) override {
    auto* w = new SurfaceWidget(parentWidget);
    w->setFocusPolicy(Qt::NoFocus);
    // Qt must not delete the widget when it closes, as this object still refers to it.
    if (!parentWidget) w->setAttribute(Qt::WA_DeleteOnClose, false);
    // The frame and caption are ours (NonClient): Qt's own frame would keep windows off the screen's edge.
    if (!parentWidget) w->setWindowFlag(Qt::FramelessWindowHint, true);
    widget = w;
  }
  void SyncText() override {
    if (widget && !IsChild()) widget->setWindowTitle(ToQt(text));
  }
  const char* KindName() const override { return kind == Kind::Dialog ? "dialog" : "window"; }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    // The system uses the low four bits of a system command for itself, so they are masked off:
    // 0xF062 & 0xFFF0 gives 0xF060, which is SC_CLOSE.
    if (msg == WM_SYSCOMMAND && (w & 0xFFF0) == SC_CLOSE) return Deliver(hwnd, WM_CLOSE, 0, 0);
    if (msg == WM_SYSCOMMAND && (w & 0xFFF0) == SC_MINIMIZE) {
      ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    }
    return WindowImpl::DefProc(msg, w, l);
  }
};

// ---- statics ------------------------------------------------------------------------------------

class StaticWidget : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Defined after StaticImpl, because the body calls its Paint.
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, ReleaseMessage(e));
  }
};

// State and painting of a static. The bitmap and icon handles stay the caller's: setting a new one
// returns the old one, and nothing in this class frees either.
class StaticImpl : public WindowImpl {
 public:
  StaticImpl() : WindowImpl(Kind::Static) {}
  HBITMAP bitmap = nullptr;
  HICON icon = nullptr;

  DWORD Type() const { return style & SS_TYPEMASK; }
  void Build(QWidget* parentWidget) override {
    auto* w = new StaticWidget(parentWidget);
    w->setFocusPolicy(Qt::NoFocus);
    widget = w;
    SyncStyle();
  }
  void SyncStyle() override {
    // Without SS_NOTIFY the static is transparent to the mouse, so clicks go to the widget beneath
    // it.
    if (widget) widget->setAttribute(Qt::WA_TransparentForMouseEvents, !(style & SS_NOTIFY));
  }
  const char* KindName() const override {
    switch (Type()) {
      case SS_BITMAP: return "picture";
      case SS_ICON: return "icon";
      case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT: case SS_BLACKFRAME: case SS_GRAYFRAME:
      case SS_WHITEFRAME: case SS_ETCHEDHORZ: case SS_ETCHEDVERT: case SS_ETCHEDFRAME: return "frame";
      default: return "static";
    }
  }
  // Resizes the widget to the image plus its border, so 32 by 32 with 1-pixel margins becomes 34
  // by 34. A centred image, the 0x40 style or an empty image keeps the size as it is.
  void FitToImage(const QSize& s) {
    if (!widget || (style & SS_CENTERIMAGE) || (style & 0x40 /*SS_REALSIZECONTROL*/) || s.isEmpty()) return;
    QMargins m = NonClient();
    widget->resize(s.width() + m.left() + m.right(), s.height() + m.top() + m.bottom());
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case STM_SETIMAGE:
        if (w == IMAGE_BITMAP) {
          HBITMAP old = bitmap;
          bitmap = reinterpret_cast<HBITMAP>(l);
          // A handle without an image leaves the size alone, but the repaint still takes the old
          // picture away.
          if (auto img = BitmapImage(bitmap)) FitToImage(img->size());
          Repaint();
          return reinterpret_cast<LRESULT>(old);
        }
        // STM_SETICON takes the handle in wParam while this message brings it in lParam, so it
        // moves across.
        if (w == IMAGE_ICON) return DefProc(STM_SETICON, static_cast<WPARAM>(l), 0);
        return 0;
      case STM_GETIMAGE:
        return w == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(bitmap) : reinterpret_cast<LRESULT>(icon);
      case STM_SETICON: {
        HICON old = icon;
        icon = reinterpret_cast<HICON>(w);
        FitToImage(IconImage(icon).size());
        Repaint();
        return reinterpret_cast<LRESULT>(old);
      }
      case STM_GETICON:
        return reinterpret_cast<LRESULT>(icon);
      // The notification goes out on the press, so a press and release pair gives one STN_CLICKED.
      case WM_LBUTTONDOWN:
        if (style & SS_NOTIFY) NotifyCommand(STN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (style & SS_NOTIFY) NotifyCommand(STN_DBLCLK);
        return 0;
      case WM_ENABLE:
        if (style & SS_NOTIFY) NotifyCommand(w ? STN_ENABLE : STN_DISABLE);
        Repaint();
        return 0;
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Plays a user's click as messages, so that subclass handlers see it too. The press may destroy
  // the window, hence the check before the release; the click still counts as done.
  bool UserClick() override {
    if (!(style & SS_NOTIFY) || !UserCanReach(this)) return false;
    Deliver(hwnd, WM_LBUTTONDOWN, 1, 0);
    if (IsWindow(hwnd)) Deliver(hwnd, WM_LBUTTONUP, 0, 0);
    return true;
  }
  // Sends down, up, double click, up, so the parent gets STN_CLICKED before STN_DBLCLK.
  bool UserDoubleClick() override {
    if (!UserClick()) return false;
    if (IsWindow(hwnd)) Deliver(hwnd, WM_LBUTTONDBLCLK, 1, 0);
    if (IsWindow(hwnd)) Deliver(hwnd, WM_LBUTTONUP, 0, 0);
    return true;
  }
  // Draws the border and then the client area by type. The colour query runs first because both
  // routes use its brush. If the program's map handles WM_PAINT, its picture covers the whole
  // widget and none of the drawing below runs.
  void Paint(QWidget* w, const QRect& dirty) {
    CtlColors c = QueryCtlColors(this, WM_CTLCOLORSTATIC);
    if (attached && MapHandles(attached, WM_PAINT)) {
      PaintThroughMessages(this, w, dirty, c.hasBrush ? c.brush : BtnFace());
      PaintOverlay(w);
      return;
    }
    QPainter p(w);
    QRect r = w->rect();
    QMargins m = NonClient();
    // The left margin stands for the border's width: 1 pixel or more draws the grey and white
    // outer edge, and 2 or more adds a dark line inside it at the top and left for a sunken look.
    if (m.left() > 0) {
      p.setPen(QColor(128, 128, 128));
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(Qt::white);
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
      if (m.left() > 1) {
        p.setPen(QColor(64, 64, 64));
        p.drawLine(r.topLeft() + QPoint(1, 1), r.topRight() + QPoint(-1, 1));
        p.drawLine(r.topLeft() + QPoint(1, 1), r.bottomLeft() + QPoint(1, -1));
      }
    }
    QRect client = r.marginsRemoved(m);
    switch (Type()) {
      case SS_BITMAP: {
        if (c.hasBrush) p.fillRect(client, c.brush);
        if (auto img = BitmapImage(bitmap)) {
          QPoint at = client.topLeft();
          // The centre of a 100 by 100 client area at the origin is (49, 49), so a 40 by 20 image
          // starts at (29, 39).
          if (style & SS_CENTERIMAGE) at = client.center() - QPoint(img->width() / 2, img->height() / 2);
          // An image larger than the client area must not run over the border.
          p.setClipRect(client);
          p.drawImage(at, *img);
        }
        break;
      }
      case SS_ICON: {
        QImage img = IconImage(icon);
        if (!img.isNull()) p.drawImage(client.topLeft(), img);
        break;
      }
      case SS_BLACKRECT: p.fillRect(client, Qt::black); break;
      case SS_GRAYRECT: p.fillRect(client, QColor(128, 128, 128)); break;
      case SS_WHITERECT: p.fillRect(client, Qt::white); break;
      // With a 1-pixel pen drawRect covers one pixel more than the rectangle's width and height,
      // so it is shrunk by one to keep the right and bottom lines inside.
      case SS_BLACKFRAME: p.setPen(Qt::black); p.drawRect(client.adjusted(0, 0, -1, -1)); break;
      case SS_GRAYFRAME: p.setPen(QColor(128, 128, 128)); p.drawRect(client.adjusted(0, 0, -1, -1)); break;
      case SS_WHITEFRAME: p.setPen(Qt::white); p.drawRect(client.adjusted(0, 0, -1, -1)); break;
      // A white line right beside a grey one gives the engraved look; the vertical and frame types
      // use the same pair.
      case SS_ETCHEDHORZ:
        p.setPen(QColor(128, 128, 128));
        p.drawLine(client.topLeft(), client.topRight());
        p.setPen(Qt::white);
        p.drawLine(client.topLeft() + QPoint(0, 1), client.topRight() + QPoint(0, 1));
        break;
      case SS_ETCHEDVERT:
        p.setPen(QColor(128, 128, 128));
        p.drawLine(client.topLeft(), client.bottomLeft());
        p.setPen(Qt::white);
        p.drawLine(client.topLeft() + QPoint(1, 0), client.bottomLeft() + QPoint(1, 0));
        break;
      case SS_ETCHEDFRAME:
        p.setPen(QColor(128, 128, 128));
        // In a 10 by 10 client area the grey frame covers pixels 0 to 8 and the white one 1 to 9,
        // so the two are offset by one and still fit.
        p.drawRect(client.adjusted(0, 0, -2, -2));
        p.setPen(Qt::white);
        p.drawRect(client.adjusted(1, 1, -1, -1));
        break;
      default: {
        if (c.hasBrush) p.fillRect(client, c.brush);
        QString t = ToQt(text);
        if (!(style & SS_NOPREFIX)) t = StripMnemonic(t);
        int flags = Qt::AlignTop;
        DWORD type = Type();
        if (type == SS_CENTER) flags |= Qt::AlignHCenter;
        else if (type == SS_RIGHT) flags |= Qt::AlignRight;
        else flags |= Qt::AlignLeft;
        // Only these three types wrap; other text types break just where the text itself does.
        if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) flags |= Qt::TextWordWrap;
        if (style & SS_CENTERIMAGE) flags = (flags & ~Qt::AlignTop) | Qt::AlignVCenter;
        p.setFont(w->font());
        QColor fg = c.set ? c.text : Qt::black;
        if (style & WS_DISABLED) fg = QColor(128, 128, 128);
        // The text's background is filled only when it would show: it was set, is opaque and
        // differs from what already lies behind the text.
        if (c.set && !c.transparent && c.background != (c.hasBrush ? c.brush : BtnFace())) {
          QRect br = p.boundingRect(client, flags, t);
          p.fillRect(br.intersected(client), c.background);
        }
        p.setPen(fg);
        p.drawText(client, flags, t);
        break;
      }
    }
    // A widget can have one active painter at a time, so this one ends before PaintOverlay.
    p.end();
    PaintOverlay(w);
  }
};

void StaticWidget::paintEvent(QPaintEvent* e) {
  if (auto* impl = dynamic_cast<StaticImpl*>(ImplOfWidget(this))) impl->Paint(this, e->rect());
}
void StaticWidget::mousePressEvent(QMouseEvent* e) {
  if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, PressMessage(e));
}
void StaticWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (WindowImpl* impl = ImplOfWidget(this)) SendMouse(impl, e, WM_LBUTTONDBLCLK);
}

// ---- buttons ---------------------------------------------------------------------------------------

class ButtonImpl;

// Adds message-driven check states, colours and owner drawing to a Qt check box, radio button or
// push button. The longer bodies follow ButtonImpl because they use its members.
template <class Base>
class ButtonWidget : public Base {
 public:
  explicit ButtonWidget(QWidget* parent) : Base(parent) {}

 protected:
  // Qt calls this during a click before it emits clicked, so ClickState has updated the check by
  // the time the parent gets BN_CLICKED.
  void nextCheckState() override;
  void paintEvent(QPaintEvent* e) override {
    // Colours come first so that Base paints with them. Base also paints an owner-drawn button
    // when PaintOwnerDrawButton returns false.
    SyncColors();
    if (!OwnerDrawn() || !PaintOwnerDrawButton(ImplOfWidget(this), this, this->isDown(), this->hasFocus()))
      Base::paintEvent(e);
    PaintOverlay(this);
  }
  void SyncColors();
  bool OwnerDrawn() const;
};

// Holds the real check state in check, which the Qt widget mirrors through SyncCheck. Push
// buttons, check boxes, radio buttons and group boxes share this class and are told apart by the
// type bits of style.
class ButtonImpl : public WindowImpl {
 public:
  ButtonImpl() : WindowImpl(Kind::Button) {}
  int check = BST_UNCHECKED;
  HBITMAP image = nullptr;
  bool highlighted = false;
  // Set by WM_LBUTTONDOWN and consumed by WM_LBUTTONUP in DefProc; clicks that Qt handles itself
  // do not touch it.
  bool mousePressed = false;
  static constexpr WPARAM MK_LBUTTON_BIT = 0x0001;

  DWORD Type() const { return style & BS_TYPEMASK; }
  bool IsCheck() const { return Type() == BS_CHECKBOX || Type() == BS_AUTOCHECKBOX || Type() == BS_3STATE || Type() == BS_AUTO3STATE; }
  bool IsRadio() const { return Type() == BS_RADIOBUTTON || Type() == BS_AUTORADIOBUTTON; }
  bool IsGroup() const { return Type() == BS_GROUPBOX; }
  bool IsAuto() const { return Type() == BS_AUTOCHECKBOX || Type() == BS_AUTO3STATE || Type() == BS_AUTORADIOBUTTON; }

  void Build(QWidget* parentWidget) override {
    // The click callback captures the handle instead of this, so a signal that comes after the
    // window is gone finds nothing in Lookup.
    HWND h = hwnd;
    if (IsGroup()) {
      auto* g = new QGroupBox(parentWidget);
      // A group box surrounds other controls, and without this it could catch clicks meant for
      // those inside its rectangle.
      g->setAttribute(Qt::WA_TransparentForMouseEvents, true);
      g->setFocusPolicy(Qt::NoFocus);
      widget = g;
      return;
    }
    QAbstractButton* b = nullptr;
    if (IsCheck()) {
      auto* c = new ButtonWidget<QCheckBox>(parentWidget);
      c->setTristate(Type() == BS_3STATE || Type() == BS_AUTO3STATE);
      b = c;
    } else if (IsRadio()) {
      auto* r = new ButtonWidget<QRadioButton>(parentWidget);
      // Qt would otherwise allow one checked radio button per parent widget, whatever WS_GROUP
      // says; Group and ClickState do this work instead.
      r->setAutoExclusive(false);
      b = r;
    } else {
      auto* pb = new ButtonWidget<QPushButton>(parentWidget);
      pb->setAutoDefault(false);
      pb->setDefault(Type() == BS_DEFPUSHBUTTON);
      b = pb;
    }
    // StrongFocus accepts Tab and clicks, ClickFocus only clicks, which matches what WS_TABSTOP
    // means.
    b->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    QObject::connect(b, &QAbstractButton::clicked, [h] {
      if (auto* impl = dynamic_cast<ButtonImpl*>(Lookup(h))) impl->NotifyCommand(BN_CLICKED);
    });
    widget = b;
  }
  void SyncText() override {
    if (auto* g = qobject_cast<QGroupBox*>(widget.data()))
      g->setTitle(ToQt(text));
    else if (auto* b = qobject_cast<QAbstractButton*>(widget.data()))
      b->setText(ToQt(text));
  }
  void SyncCheck() {
    auto* b = qobject_cast<QAbstractButton*>(widget.data());
    if (!b) return;
    // A state set from code must not raise the signals of a user's toggle.
    QSignalBlocker block(b);
    if (auto* c = qobject_cast<QCheckBox*>(b))
      c->setCheckState(check == BST_CHECKED ? Qt::Checked : check == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
    else
      b->setChecked(check == BST_CHECKED);
  }
  void SyncStyle() override {
    if (auto* pb = qobject_cast<QPushButton*>(widget.data())) pb->setDefault(Type() == BS_DEFPUSHBUTTON);
  }
  const char* KindName() const override {
    if (IsGroup()) return "groupbox";
    if (IsCheck()) return "checkbox";
    if (IsRadio()) return "radio";
    return Type() == BS_DEFPUSHBUTTON ? "defbutton" : "button";
  }
  // The radio buttons of this button's group: from the nearest WS_GROUP at or before it to the next.
  std::vector<ButtonImpl*> Group() {
    // For children R1 (WS_GROUP), R2, R3 (WS_GROUP), R4, a call on R2 walks back to R1 and forward
    // to R3, giving R1 and R2. With no WS_GROUP before the button, the walk back ends at the
    // parent's first child.
    std::vector<ButtonImpl*> out;
    WindowImpl* p = Lookup(parent);
    if (!p) return out;
    auto& v = p->children;
    auto it = std::find(v.begin(), v.end(), hwnd);
    if (it == v.end()) return out;
    auto first = it;
    while (first != v.begin()) {
      WindowImpl* w = Lookup(*first);
      if (w && (w->style & WS_GROUP)) break;
      --first;
    }
    for (auto i = first; i != v.end(); ++i) {
      WindowImpl* w = Lookup(*i);
      if (!w) continue;
      // The group's first control normally carries WS_GROUP itself, so it must not end the loop.
      if (i != first && (w->style & WS_GROUP)) break;
      if (auto* b = dynamic_cast<ButtonImpl*>(w); b && b->IsRadio()) out.push_back(b);
    }
    return out;
  }
  // The state change a click makes (auto styles only).
  void ClickState() {
    // Other styles leave the check to the parent, which sets it with BM_SETCHECK.
    if (!IsAuto()) return;
    if (IsRadio()) {
      // Only auto radio buttons that are set change here; manual ones in the group keep their
      // state.
      for (ButtonImpl* b : Group())
        if (b != this && b->Type() == BS_AUTORADIOBUTTON && b->check != BST_UNCHECKED) {
          b->check = BST_UNCHECKED;
          b->SyncCheck();
        }
      check = BST_CHECKED;
    } else if (Type() == BS_AUTO3STATE) {
      // Cycles 0, 1, 2, 0: unchecked, checked, indeterminate.
      check = (check + 1) % 3;
    } else {
      check = check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    }
    SyncCheck();
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case BM_GETCHECK:
        return (IsCheck() || IsRadio()) ? check : BST_UNCHECKED;
      case BM_SETCHECK:
        if (IsCheck() || IsRadio()) {
          check = static_cast<int>(w);
          // A button without a third state cannot hold it, so indeterminate becomes checked.
          if (check == BST_INDETERMINATE && Type() != BS_3STATE && Type() != BS_AUTO3STATE) check = BST_CHECKED;
          SyncCheck();
        }
        return 0;
      case BM_GETSTATE:
        // The check sits in the low two bits, so checked and highlighted gives 1 | 4 = 5.
        return check | (highlighted ? 0x4 : 0);
      case BM_SETSTATE:
        highlighted = w != 0;
        if (auto* b = qobject_cast<QAbstractButton*>(widget.data())) b->setDown(highlighted);
        return 0;
      case BM_SETSTYLE:
        // The low 16 bits are the button's own styles and the high 16 the window's, so only the
        // low half is replaced: 0x50010000 with w = 1 becomes 0x50010001.
        style = (style & ~0xFFFFu) | (static_cast<DWORD>(w) & 0xFFFFu);
        SyncStyle();
        if (l) Repaint();
        return 0;
      case BM_CLICK:
        UserClick();
        return 0;
      // Swaps the handles and returns the old one without freeing it. A handle without an image
      // clears the icon.
      case BM_SETIMAGE: {
        HBITMAP old = image;
        image = reinterpret_cast<HBITMAP>(l);
        if (auto* b = qobject_cast<QAbstractButton*>(widget.data())) {
          auto img = BitmapImage(image);
          b->setIcon(img ? QIcon(QPixmap::fromImage(*img)) : QIcon());
          if (img) b->setIconSize(img->size());
        }
        return reinterpret_cast<LRESULT>(old);
      }
      case BM_GETIMAGE:
        return reinterpret_cast<LRESULT>(image);
      case WM_KEYDOWN:
        if (w == VK_SPACE && !HasOriginalKey()) {
          UserClick();
          return 0;
        }
        return WindowImpl::DefProc(msg, w, l);
      case WM_GETDLGCODE:
        return Type() == BS_DEFPUSHBUTTON ? 0x10 : 0x20;
      // Mouse messages that reach the button's own processing (a user's double click): a press and
      // its release click; a double click on an owner-drawn button tells the parent.
      case WM_LBUTTONDOWN:
        mousePressed = true;
        return 0;
      case WM_LBUTTONUP:
        // exchange clears the flag before the notification, so a release without a press is no
        // click and a second release cannot repeat one.
        if (std::exchange(mousePressed, false) && UserCanReach(this)) NotifyCommand(BN_CLICKED);
        return 0;
      case WM_LBUTTONDBLCLK:
        if (Type() == BS_OWNERDRAW || (style & BS_NOTIFY)) NotifyCommand(BN_DOUBLECLICKED);
        return 0;
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Goes through Qt's click(), which runs nextCheckState and then emits clicked, so the check
  // state and BN_CLICKED come out as for a real click. The handler may destroy this object, so
  // nothing of it is read afterwards.
  bool UserClick() override {
    if (IsGroup() || !UserCanReach(this)) return false;
    if (auto* b = qobject_cast<QAbstractButton*>(widget.data())) {
      b->setFocus(Qt::MouseFocusReason);
      b->click();
      return true;
    }
    return false;
  }
  // Starts with a full click. An owner-drawn button then gets the second press as messages;
  // WM_LBUTTONDBLCLK does not set mousePressed, so DefProc adds no second BN_CLICKED on the
  // release. Other buttons notify directly, and only with BS_NOTIFY or a radio type.
  bool UserDoubleClick() override {
    if (!UserClick()) return false;
    if (IsWindow(hwnd) && Type() == BS_OWNERDRAW) {
      // The second press arrives as a double click, through the button's messages.
      Deliver(hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON_BIT, 0);
      if (IsWindow(hwnd)) Deliver(hwnd, WM_LBUTTONUP, 0, 0);
      return true;
    }
    if (IsWindow(hwnd) && ((style & BS_NOTIFY) || Type() == BS_RADIOBUTTON || Type() == BS_AUTORADIOBUTTON))
      NotifyCommand(BN_DOUBLECLICKED);
    return true;
  }
};

template <class Base>
void ButtonWidget<Base>::nextCheckState() {
  if (auto* impl = dynamic_cast<ButtonImpl*>(ImplOfWidget(this))) impl->ClickState();
}

template <class Base>
bool ButtonWidget<Base>::OwnerDrawn() const {
  auto* impl = dynamic_cast<ButtonImpl*>(ImplOfWidget(this));
  return impl && impl->Type() == BS_OWNERDRAW;
}

template <class Base>
void ButtonWidget<Base>::SyncColors() {
  auto* impl = dynamic_cast<ButtonImpl*>(ImplOfWidget(this));
  if (!impl || !(impl->IsCheck() || impl->IsRadio())) return;
  CtlColors c = QueryCtlColors(impl, WM_CTLCOLORSTATIC);
  if (!c.set) return;
  QPalette pal = this->palette();
  // setPalette makes the widget paint again, which comes back here, so it is called only when a
  // colour differs; otherwise painting would never settle.
  if (pal.color(QPalette::WindowText) != c.text || pal.color(QPalette::ButtonText) != c.text) {
    pal.setColor(QPalette::WindowText, c.text);
    pal.setColor(QPalette::ButtonText, c.text);
    this->setPalette(pal);
  }
}

}  // namespace

std::unique_ptr<WindowImpl> NewSurface(Kind kind) { return std::make_unique<SurfaceImpl>(kind); }
std::unique_ptr<WindowImpl> NewButton() { return std::make_unique<ButtonImpl>(); }
std::unique_ptr<WindowImpl> NewStatic() { return std::make_unique<StaticImpl>(); }

// Names match in any letter case, so "Button" and "BUTTON" are the same. A name not listed becomes
// a plain window, not a null result.
std::unique_ptr<WindowImpl> MakeControl(const std::string& className, DWORD) {
  QString c = QString::fromStdString(className).toLower();
  if (c == "button") return NewButton();
  if (c == "static") return NewStatic();
  if (c == "edit") return NewEdit();
  if (c == "combobox") return NewCombo();
  if (c == "listbox") return NewListBox();
  if (c == "syslistview32") return NewListView();
  if (c == "msctls_trackbar32") return NewSlider();
  if (c == "msctls_progress32") return NewProgress();
  if (c == "systabcontrol32") return NewTab();
  if (c == "sysmonthcal32") return NewMonthCal();
  if (c == "#32770") return NewSurface(Kind::Dialog);
  return NewSurface(Kind::Window);
}

}  // namespace platform::ui
