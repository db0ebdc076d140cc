// Internals of the window layer shared by its sources (Qt-facing; not for programs).
#pragma once

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/ui/afx.h"

class QKeyEvent;

namespace platform::ui {

class MachineTimer;

// ---- text -----------------------------------------------------------------------------------
QString ToQt(const std::string& ansi);
QString ToQt(const char* ansi);
std::string FromQt(const QString& s);
// "&File" -> "File" (the mnemonic marker), "&&" -> "&".
QString StripMnemonic(const QString& s);
// Qt buttons read "&" as the mnemonic too; only "&&" needs no change.
QString ButtonText(const std::string& ansi);

// ---- the UI thread --------------------------------------------------------------------------
// Runs fn on the UI thread and waits for it (a sent message). Runs at once on the UI thread.
// Returns false when the UI is gone and fn did not run.
bool OnUi(const std::function<void()>& fn);
// OnUi for a call with a result: the result, or a value-initialised one when the UI is gone.
template <class F>
auto Ui(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if constexpr (std::is_void_v<R>) {
    OnUi(std::function<void()>(f));
  } else {
    R r{};
    OnUi([&] { r = f(); });
    return r;
  }
}
// Queues fn for the UI thread without waiting.
void RunLater(std::function<void()> fn);
void ServeSentCalls();
void DrainPosted();
// Marks that the program did something (for the snapshot's idle time).
void MarkActivity();
std::int64_t MsSinceActivity();
void ShutdownUi();

// ---- message delivery -----------------------------------------------------------------------
// Delivers a message to a window on the UI thread: through the attached object's WindowProc, else
// the window's own procedure.
LRESULT Deliver(HWND h, UINT msg, WPARAM w, LPARAM l);
struct CurrentMsg {
  HWND hwnd;
  UINT msg;
  WPARAM w;
  LPARAM l;
};
const CurrentMsg* CurrentMessage();
// Keyboard path: PreTranslateMessage chain, then dispatch. Returns true when the key reached the
// control's default processing and Qt should handle the original event.
bool RouteKey(HWND target, UINT vk, const std::string& chars, bool down, QKeyEvent* original);
// Walks PreTranslateMessage from msg->hwnd up to its top-level window.
bool WalkPreTranslate(MSG* msg);
void SetSyntheticModifiers(bool ctrl, bool shift, bool alt);
void ClearSyntheticModifiers();

// ---- windows ------------------------------------------------------------------------------
enum class Kind { Window, Dialog, Button, Edit, Static, Combo, ListBox, ListView, Slider, Progress, Tab, MonthCal };

class WindowImpl {
 public:
  explicit WindowImpl(Kind k) : kind(k) {}
  virtual ~WindowImpl();

  Kind kind;
  HWND hwnd = nullptr;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // parent of a child window, owner of a popup
  std::vector<HWND> children;
  CWnd* attached = nullptr;
  std::unique_ptr<CWnd> wrapper;
  QPointer<QWidget> widget;
  std::string text;
  HFONT font = nullptr;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  std::map<UINT_PTR, MachineTimer*> timers;
  bool destroying = false;
  bool redraw = true;
  // Top-level windows: what was drawn outside WM_PAINT, in client coordinates of this window.
  QImage overlay;
  // Dialogs: base units of the dialog font and the default button.
  DialogBaseUnits units{0, 0};
  UINT defId = IDOK;
  CDialog* dialogObject = nullptr;
  // The picture being painted during WM_PAINT.
  QImage* paintTarget = nullptr;
  QRect paintRect;

  bool IsChild() const { return (style & WS_CHILD) != 0 && parent != nullptr; }
  WindowImpl* TopImpl();
  QWidget* TopWidget();
  // Border width inside the window rectangle of a child, or the frame of a top-level window.
  QMargins NonClient() const;
  QRect ClientRectInTop();  // this window's client area in its top-level window's client coordinates

  virtual void Build(QWidget* parentWidget) = 0;
  virtual LRESULT DefProc(UINT msg, WPARAM w, LPARAM l);
  virtual void SyncText() {}
  virtual std::string GetText() const { return text; }
  virtual std::string DumpText() const { return GetText(); }
  virtual const char* KindName() const = 0;
  virtual void ApplyFont(const QFont& f);
  virtual void SyncStyle() {}
  // A user's click or selection, as the test driver performs it. False when the control does not take it.
  virtual bool UserClick() { return false; }
  virtual bool UserDoubleClick() { return false; }
  virtual bool UserSelect(int index) { return false; }
  virtual bool UserSlide(int pos) { return false; }
  virtual bool UserPickDate(int year, int month, int day) { return false; }
  // The window repaints: drops whatever was drawn on it outside WM_PAINT.
  void Repaint();

  // Notifications to the parent.
  LRESULT NotifyCommand(UINT code);
  LRESULT NotifyParent(NMHDR* hdr);
};

WindowImpl* Lookup(HWND h);
HWND RegisterWindow(WindowImpl* impl);
void UnregisterWindow(HWND h);
WindowImpl* ImplOfWidget(const QWidget* w);
void TagWidget(QWidget* w, HWND h);
std::unique_ptr<WindowImpl> MakeControl(const std::string& className, DWORD style);
// Creates the window of `impl` under parent (a child when WS_CHILD); geometry in parent client pixels
// (screen pixels of the window rectangle for top-level windows).
HWND CreateWindowImpl(std::unique_ptr<WindowImpl> impl, HWND parent, const QRect& rect, const std::string& text,
                      CWnd* attach);
void DestroyWindowImpl(HWND h);
// Creates a dialog window and its controls from a template; sends WM_INITDIALOG when `init`.
HWND CreateDialogFromTemplate(const DialogTemplate& t, HWND owner, CDialog* object, bool asChild);
CWnd* WrapperFor(WindowImpl* impl);
// Pixel size of a window's font, and the font itself.
QFont FontOf(HFONT h);
QFont DefaultDialogFont();
// The face installed for a Windows face name.
QString MapFaceName(const std::string& face);
QFont MakeFont(const std::string& face, int pixelHeight, int weight, bool italic, bool underline, bool strike);

// Style helpers.
CWnd* AttachedOrNull(HWND h);
std::vector<HWND> Descendants(HWND root);
HWND FindDescendant(HWND root, int id);

std::unique_ptr<WindowImpl> NewSurface(Kind kind);
std::unique_ptr<WindowImpl> NewButton();
std::unique_ptr<WindowImpl> NewStatic();
std::unique_ptr<WindowImpl> NewEdit();
std::unique_ptr<WindowImpl> NewCombo();
std::unique_ptr<WindowImpl> NewListBox();
std::unique_ptr<WindowImpl> NewListView();
std::unique_ptr<WindowImpl> NewSlider();
std::unique_ptr<WindowImpl> NewProgress();
std::unique_ptr<WindowImpl> NewMonthCal();
std::unique_ptr<WindowImpl> NewTab();
// True when the object's message map has an entry for the message.
bool MapHandles(const CWnd* w, UINT msg);
// Paints a window through WM_ERASEBKGND/WM_PAINT into a picture, then onto the widget.
void PaintThroughMessages(WindowImpl* impl, QWidget* w, const QRect& dirty, const QColor& background);
// Whether a user could reach the window now (it and its ancestors visible and enabled).
bool UserCanReach(WindowImpl* impl);
// Routes Qt mouse input of a plain window to its messages.
bool ForwardOriginalKey(QWidget* w);
bool HasOriginalKey();

// ---- drawing ------------------------------------------------------------------------------
struct GdiObj {
  enum Type { Pen, Brush, Font, Bitmap, Region } type;
  int penStyle = 0;
  int penWidth = 1;
  COLORREF color = 0;
  bool nullBrush = false;
  LOGFONT logFont{};
  QFont font;
  std::shared_ptr<QImage> image;  // RGB32 pixels of a bitmap
  bool mono = false;
  QRegion region;
  bool stock = false;
};
std::shared_ptr<GdiObj> LookupGdi(HGDIOBJ h);
HGDIOBJ RegisterGdi(std::shared_ptr<GdiObj> obj);
HBITMAP BitmapFromImage(const QImage& image);
std::shared_ptr<QImage> BitmapImage(HBITMAP h);
HBITMAP LoadBitmapResource(UINT id);
HICON LoadIconResource(UINT id);
QImage IconImage(HICON h);
QColor ToQColor(COLORREF c);
COLORREF FromQColor(const QColor& c);
void ApplyRop(QImage& dst, const QRect& dstRect, const QImage* src, const QRect& srcRect, QRgb pattern,
              DWORD rop, bool srcMono, bool dstMono, COLORREF textColor, COLORREF bkColor, COLORREF srcBkColor);

// Paints the top-level overlay over a widget (end of every paint).
void PaintOverlay(QWidget* w);
// Drops the overlay under a window's rectangle.
void ClearOverlay(WindowImpl* impl);
// Runs WM_CTLCOLOR* for a control; fills text/background colours when the parent answered.
struct CtlColors {
  bool set = false;
  QColor text;
  QColor background;
  bool transparent = false;
  QColor brush;
  bool hasBrush = false;
};
CtlColors QueryCtlColors(WindowImpl* impl, UINT ctlMsg);

// ---- resources ----------------------------------------------------------------------------
bool FindStringResource(UINT id, std::string& out);
std::string ResourceFile(UINT id, bool icon);
const std::vector<ACCEL>* FindAccelerators(UINT id);

// ---- dialogs -------------------------------------------------------------------------------
void RunDialogShownHooks(CWnd* dialog, UINT templateId);

// ---- message boxes ---------------------------------------------------------------------------
// The button a box gives when nobody chooses (its default button).
int DefaultAnswer(UINT type);

// ---- app --------------------------------------------------------------------------------------
void StartSnapshotMonitor();
// The snapshot of a window (null: only the open message boxes), with the message boxes open over it.
std::string SnapshotDump(HWND root);
QImage SnapshotPicture(HWND root);
bool WriteSnapshot(HWND root, const std::string& pngPath);
// Writes a picture and a dump already taken.
bool WriteSnapshot(const QImage& picture, const std::string& dump, const std::string& pngPath);
bool AnyMessageBoxOpen();
// True once SIGTERM or SIGINT has asked the program to end: message boxes are answered at once, as Esc
// would answer them, since no one is there to read them (their text goes to stderr).
bool EndingOnSignal();
// Presses Cancel (as Esc does) in every open modal dialog but the main window, innermost first.
void CancelOpenModalDialogs();
void InitUiThread();
void TrackFocusChanges();
bool QuitRequested(int* code);
void PostToQueue(const MSG& m);

}  // namespace platform::ui
