// Dialog templates, CDialog, CPropertyPage and CPropertySheet.
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ui/resource_bundle.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Guards the template map. Registering an id again destroys the stored copy, so it should not
// happen while a dialog is being built from it.
std::mutex g_templateMutex;
std::map<UINT, std::unique_ptr<DialogTemplate>>& Templates() {
  static std::map<UINT, std::unique_ptr<DialogTemplate>> m;
  return m;
}

// A one-shot action, removed when it runs. Template id 0 matches whichever dialog is shown next.
struct ShownHook {
  UINT templateId;
  std::function<void(CWnd*)> action;
};
std::mutex g_hookMutex;
std::vector<ShownHook>& Hooks() {
  static std::vector<ShownHook> v;
  return v;
}

struct KindInfo {
  const char* className;
  DWORD style;
};

// Gives the window class and the default styles of a template control; the template can add to the
// styles or remove them. Radio buttons get no WS_TABSTOP here. Text labels carry WS_GROUP, so a
// label placed after radio buttons ends their group for DDX_Radio.
KindInfo InfoOf(CtlKind k) {
  switch (k) {
    case CtlKind::PushButton: return {"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
    case CtlKind::DefPushButton: return {"BUTTON", BS_DEFPUSHBUTTON | WS_TABSTOP};
    case CtlKind::CheckBox: return {"BUTTON", BS_CHECKBOX | WS_TABSTOP};
    case CtlKind::AutoCheckBox: return {"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP};
    case CtlKind::RadioButton: return {"BUTTON", BS_RADIOBUTTON};
    case CtlKind::AutoRadioButton: return {"BUTTON", BS_AUTORADIOBUTTON};
    case CtlKind::GroupBox: return {"BUTTON", BS_GROUPBOX};
    case CtlKind::Edit: return {"EDIT", ES_LEFT | WS_BORDER | WS_TABSTOP};
    case CtlKind::ComboBox: return {"COMBOBOX", WS_TABSTOP};
    case CtlKind::ListBox: return {"LISTBOX", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP};
    case CtlKind::ListView: return {"SysListView32", WS_BORDER | WS_TABSTOP};
    case CtlKind::Slider: return {"msctls_trackbar32", WS_TABSTOP};
    case CtlKind::Progress: return {"msctls_progress32", WS_BORDER};
    case CtlKind::LText: return {"STATIC", SS_LEFT | WS_GROUP};
    case CtlKind::CText: return {"STATIC", SS_CENTER | WS_GROUP};
    case CtlKind::RText: return {"STATIC", SS_RIGHT | WS_GROUP};
    case CtlKind::Picture: return {"STATIC", SS_BITMAP};
    case CtlKind::Icon: return {"STATIC", SS_ICON};
    case CtlKind::Frame: return {"STATIC", 0};
    case CtlKind::Tab: return {"SysTabControl32", WS_TABSTOP};
    case CtlKind::Custom: return {"QvCustom", 0};
    case CtlKind::MonthCal: return {"SysMonthCal32", WS_TABSTOP};
  }
  return {"STATIC", 0};
}

HFONT DialogFont(const DialogTemplate& t) {
  LOGFONT lf{};
  // Points to pixels at 96 dpi, negative to mean character height: 8 points give 8 * 96 / 72 =
  // 10.67, rounded to -11.
  lf.lfHeight = -MulDivRound(t.pointSize > 0 ? t.pointSize : 8, 96, 72);
  lf.lfWeight = FW_NORMAL;
  std::strncpy(lf.lfFaceName, t.fontFace ? t.fontFace : "MS Shell Dlg", LF_FACESIZE - 1);
  return CreateFontIndirect(&lf);
}

}  // namespace

// Multiplies in 64 bits and rounds halves away from zero: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives
// -3. The sign is taken off before the division because integer division truncates towards zero. A
// zero denominator gives -1.
int MulDivRound(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long p = static_cast<long long>(value) * numerator;
  long long half = std::llabs(static_cast<long long>(denominator)) / 2;
  bool neg = (p < 0) != (denominator < 0);
  long long q = (std::llabs(p) + half) / std::llabs(static_cast<long long>(denominator));
  return static_cast<int>(neg ? -q : q);
}

void RegisterDialogTemplate(const DialogTemplate& t) {
  std::lock_guard lock(g_templateMutex);
  Templates()[t.id] = std::make_unique<DialogTemplate>(t);
}

void RegisterDialogTemplates(const std::vector<DialogTemplate>& list) {
  for (const auto& t : list) RegisterDialogTemplate(t);
}

// Returns null for an unknown id, which the callers treat as failure to create the dialog.
const DialogTemplate* FindDialogTemplate(UINT id) {
  std::lock_guard lock(g_templateMutex);
  auto it = Templates().find(id);
  return it == Templates().end() ? nullptr : BundleDialogTemplate(it->second.get());
}

// Measures the average character width and the height that dialog units are based on. Qt needs its
// application object before fonts can be measured, hence the call to EnsureApplication.
DialogBaseUnits BaseUnitsOf(const char* face, int pointSize) {
  EnsureApplication();
  QFont f = MakeFont(face ? face : "MS Shell Dlg", MulDivRound(pointSize > 0 ? pointSize : 8, 96, 72), FW_NORMAL,
                     false, false, false);
  QFontMetrics fm(f);
  int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Averages the 52 letters with rounding: a width of 318 gives 318 / 26 = 12, then (12 + 1) / 2 =
  // 6.
  return DialogBaseUnits{(width / 26 + 1) / 2, fm.height()};
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. With base units 6 by 13, a 50 by 14 button becomes 75 by 23 pixels.
CRect DialogUnitsToPixels(const RECT& dlu, DialogBaseUnits u) {
  return CRect(MulDivRound(dlu.left, u.cx, 4), MulDivRound(dlu.top, u.cy, 8), MulDivRound(dlu.right, u.cx, 4),
               MulDivRound(dlu.bottom, u.cy, 8));
}

// Builds the dialog window and then its controls, and returns null if the window cannot be made.
// The dialog is left hidden even if the template asks for WS_VISIBLE, so that the callers can send
// WM_INITDIALOG before anything appears.
HWND CreateDialogFromTemplate(const DialogTemplate& t, HWND owner, CDialog* object, bool asChild) {
  DialogBaseUnits units = BaseUnitsOf(t.fontFace, t.pointSize);
  CRect client = DialogUnitsToPixels(RECT{0, 0, t.cx, t.cy}, units);
  auto impl = NewSurface(Kind::Dialog);
  DWORD style = t.style;
  // A property page sits inside its sheet, so the popup style, caption and frame of its template
  // are removed.
  if (asChild) style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_THICKFRAME)) | WS_CHILD;
  impl->style = style & ~WS_VISIBLE;
  impl->exStyle = t.exStyle;
  impl->units = units;
  impl->font = DialogFont(t);
  impl->dialogObject = object;
  QRect rect;
  if (asChild) {
    CRect pos = DialogUnitsToPixels(RECT{t.x, t.y, t.x + t.cx, t.y + t.cy}, units);
    rect = QRect(pos.left, pos.top, pos.Width(), pos.Height());
  } else {
    // The template gives the client size, so the frame margins are added. The result is centred
    // over the owner's outer frame, else over the primary screen, else over a nominal 1024 by 768
    // area.
    QMargins m = impl->NonClient();
    int w = client.Width() + m.left() + m.right(), h = client.Height() + m.top() + m.bottom();
    QRect area(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) area = s->geometry();
    if (WindowImpl* o = Lookup(owner); o && o->widget) area = o->widget->geometry().marginsAdded(o->NonClient());
    rect = QRect(area.x() + (area.width() - w) / 2, area.y() + (area.height() - h) / 2, w, h);
  }
  // The handle is read now because impl is empty once it has been moved into CreateWindowImpl.
  HFONT font = impl->font;
  HWND h = CreateWindowImpl(std::move(impl), owner, rect, t.caption ? t.caption : "", object);
  if (!h) return nullptr;
  WindowImpl* dlg = Lookup(h);
  dlg->font = font;
  dlg->ApplyFont(FontOf(font));
  for (const ControlTemplate& c : t.controls) {
    KindInfo info = InfoOf(c.kind);
    // notStyle is applied last, so a template can take away defaults such as WS_VISIBLE or
    // WS_TABSTOP.
    DWORD cs = (WS_CHILD | WS_VISIBLE | info.style | c.style) & ~c.notStyle;
    DWORD ex = c.exStyle;
    // The low two bits hold the combo box type; a template that names none gets a drop-down list.
    if (c.kind == CtlKind::ComboBox && (cs & 0x3) == 0) cs |= CBS_DROPDOWNLIST;
    if ((cs & WS_BORDER) && c.kind != CtlKind::GroupBox) {
      // Three-dimensional dialogs draw a bordered control with a sunken edge.
      cs &= ~WS_BORDER;
      ex |= WS_EX_CLIENTEDGE;
    }
    // Remembered for the Enter key, see PreTranslateMessage. If there are several default buttons,
    // the last one wins.
    if (c.kind == CtlKind::DefPushButton) dlg->defId = static_cast<UINT>(c.id);
    auto ctl = MakeControl(info.className, cs);
    ctl->style = cs;
    ctl->exStyle = ex;
    ctl->id = c.id;
    CRect px = DialogUnitsToPixels(RECT{c.x, c.y, c.x + c.cx, c.y + c.cy}, units);
    std::string text = c.text ? c.text : "";
    bool picture = c.kind == CtlKind::Picture || c.kind == CtlKind::Icon;
    HWND ch = CreateWindowImpl(std::move(ctl), h, QRect(px.left, px.top, px.Width(), px.Height()), picture ? "" : text,
                               nullptr);
    // The text of a picture or icon names a resource: "#130" loads resource 130. It was withheld
    // from the window text above. If the resource cannot be loaded, the control stays blank.
    if (ch && picture && text.size() > 1 && text[0] == '#') {
      UINT rid = static_cast<UINT>(std::strtoul(text.c_str() + 1, nullptr, 10));
      if (c.kind == CtlKind::Picture) {
        if (HBITMAP bmp = LoadBitmapResource(rid)) Deliver(ch, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bmp));
      } else if (HICON icon = LoadIconResource(rid)) {
        Deliver(ch, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
      }
    }
  }
  return h;
}

// A standing action, which stays registered until it is removed by id.
struct ShownHandler {
  int id;
  UINT templateId;
  std::function<void(CWnd*)> action;
};
std::vector<ShownHandler>& Handlers() {
  static std::vector<ShownHandler> v;
  return v;
}

// Runs at most one action for a dialog just shown: the oldest matching one-shot hook, else a
// standing handler. Property sheets pass template id 0, so only hooks and handlers registered with
// 0 reach them. The action is called after the lock is released, so it may register further hooks
// or open another dialog.
void RunDialogShownHooks(CWnd* dialog, UINT templateId) {
  std::vector<std::function<void(CWnd*)>> run;
  {
    std::lock_guard lock(g_hookMutex);
    auto& v = Hooks();
    for (auto it = v.begin(); it != v.end();) {
      if (it->templateId == 0 || it->templateId == templateId) {
        run.push_back(std::move(it->action));
        it = v.erase(it);
        break;
      }
      ++it;
    }
    // No one-shot hook took it: the newest standing handler of the template does.
    if (run.empty()) {
      auto& h = Handlers();
      for (auto it = h.rbegin(); it != h.rend(); ++it)
        if (it->templateId == templateId) {
          // Copied, not moved, because the handler must serve later dialogs too.
          run.push_back(it->action);
          break;
        }
    }
  }
  for (auto& f : run) f(dialog);
}

// The counter is changed and returned under the lock, so ids are unique across threads. They start
// at 1.
int AddDialogShownHandler(UINT templateId, std::function<void(CWnd* dialog)> action) {
  static int next = 0;
  std::lock_guard lock(g_hookMutex);
  Handlers().push_back({++next, templateId, std::move(action)});
  return next;
}

void RemoveDialogShownHandler(int id) {
  std::lock_guard lock(g_hookMutex);
  auto& h = Handlers();
  std::erase_if(h, [id](const ShownHandler& s) { return s.id == id; });
}

// Hooks queue up: two for the same template serve two successive openings, one each.
void WhenDialogShown(UINT templateId, std::function<void(CWnd* dialog)> action) {
  std::lock_guard lock(g_hookMutex);
  Hooks().push_back({templateId, std::move(action)});
}

// Sets the focus to the first control that takes it, as the dialog manager does after WM_INITDIALOG.
static void FocusFirst(HWND dlg) {
  WindowImpl* impl = Lookup(dlg);
  if (!impl) return;
  for (HWND c : impl->children) {
    WindowImpl* ci = Lookup(c);
    // Controls that are hidden or disabled are passed over. If none qualifies, the focus stays
    // where it is.
    if (ci && (ci->style & WS_TABSTOP) && (ci->style & WS_VISIBLE) && !(ci->style & WS_DISABLED)) {
      SetFocus(c);
      return;
    }
  }
}

namespace {
// The windows of the modal loops under way, innermost last; UI thread only.
std::vector<HWND>& OpenModalWindows() {
  static std::vector<HWND> open;
  return open;
}
// DoModal calls this before testing whether creation succeeded, so null is ignored here.
void ModalOpened(HWND h) {
  if (h) OpenModalWindows().push_back(h);
}
// Removes by value instead of popping the last entry, so it does not matter if the windows close
// out of order.
void ModalClosed(HWND h) {
  auto& open = OpenModalWindows();
  open.erase(std::remove(open.begin(), open.end(), h), open.end());
}
}  // namespace

void CancelOpenModalDialogs() {
  CWnd* main = AfxGetMainWnd();
  const HWND mainWindow = main ? main->m_hWnd : nullptr;
  // Works on a copy, innermost first, because cancelling a dialog can change the list while it is
  // being walked. The IsWindow test covers a window that an earlier cancel has already destroyed.
  const std::vector<HWND> open = OpenModalWindows();
  for (auto it = open.rbegin(); it != open.rend(); ++it)
    if (*it != mainWindow && IsWindow(*it)) SendMessage(*it, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

}  // namespace platform::ui

using namespace platform::ui;

// Lives on the stack of DoModal, with modal_ pointing to it for as long as the dialog runs. A
// dialog started on the UI thread is ended through the loop; one started on another thread is
// ended through the condition variable.
struct CDialog::ModalState {
  bool ended = false;
  int result = 0;
  QEventLoop* loop = nullptr;
  std::mutex mutex;
  std::condition_variable done;
};

IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;
CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}
CDialog::~CDialog() {
  if (m_hWnd) DestroyWindow();
}

bool CDialog::IsModalRunning() const { return modal_ && !modal_->ended; }

// Sends WM_INITDIALOG. A nonzero result asks for the default focus, while zero means the handler
// has set its own. The handler may destroy the window, so its existence is tested again and
// returned.
static BOOL InitDialog(CDialog* dlg) {
  HWND h = dlg->m_hWnd;
  LRESULT focus = Deliver(h, WM_INITDIALOG, 0, 0);
  if (focus && IsWindow(h)) FocusFirst(h);
  return IsWindow(h);
}

// Runs the dialog and returns the value given to EndDialog, or -1 if the template or the window is
// missing. There are two routes: on the UI thread a nested event loop keeps messages flowing,
// while another thread has the UI thread build the dialog and then blocks. In both, modal_ is set
// before creation, because OnInitDialog may already call EndDialog, and is cleared before the
// state goes out of scope.
INT_PTR CDialog::DoModal() {
  const DialogTemplate* t = FindDialogTemplate(m_nIDTemplate);
  if (!t) return -1;
  EnsureApplication();
  ModalState state;
  if (!IsUiThread()) {
    // A dialog of another thread: it runs on the UI thread, and this thread waits for its end.
    bool created = false;
    modal_ = &state;
    // Depends on OnUi returning only after the lambda has run, since created is read right
    // afterwards.
    OnUi([&] {
      HWND h = CreateDialogFromTemplate(*t, nullptr, this, false);
      if (!h) return;
      ModalOpened(h);
      created = InitDialog(this);
      if (created && !state.ended) {
        ShowWindow(SW_SHOW);
        SetForegroundWindow();
        // Deferred so that the hook runs from the message loop, once the dialog is up. A hook may
        // press a button and so end the dialog.
        RunLater([this, id = m_nIDTemplate, h] {
          if (IsWindow(h)) RunDialogShownHooks(this, id);
        });
      }
    });
    if (created) {
      std::unique_lock lock(state.mutex);
      // The predicate covers a dialog that ended before this thread began to wait.
      state.done.wait(lock, [&] { return state.ended; });
    }
    // Windows belong to the UI thread, so the clean-up goes back there.
    OnUi([&] {
      ModalClosed(m_hWnd);
      if (m_hWnd) DestroyWindowImpl(m_hWnd);
    });
    modal_ = nullptr;
    return created ? state.result : -1;
  }

  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  if (!owner) {
    CWnd* main = AfxGetMainWnd();
    // Without a parent the main window is the owner, unless this dialog is itself the main window.
    if (main && main != this && main->m_hWnd) owner = main->m_hWnd;
  }
  // Raised to the top-level window, because disabling just a child would leave the rest of its
  // window usable.
  if (WindowImpl* o = Lookup(owner)) owner = o->TopImpl()->hwnd;
  // Remembered so that an owner already disabled, for instance by an outer modal dialog, is not
  // enabled when this one ends.
  bool disableOwner = owner && ::IsWindowEnabled(owner);
  if (disableOwner) ::EnableWindow(owner, FALSE);
  modal_ = &state;
  HWND h = CreateDialogFromTemplate(*t, owner, this, false);
  ModalOpened(h);
  // A dialog ended during WM_INITDIALOG is never shown, but its result is still returned.
  if (h && InitDialog(this) && !state.ended) {
    if (WindowImpl* impl = Lookup(h)) impl->widget->setWindowModality(Qt::ApplicationModal);
    ShowWindow(SW_SHOW);
    SetForegroundWindow();
    QEventLoop loop;
    state.loop = &loop;
    RunLater([this, id = m_nIDTemplate, h] {
      if (IsWindow(h) && modal_ && !modal_->ended) RunDialogShownHooks(this, id);
    });
    // Tested again because showing the window may have ended the dialog, and quitting a Qt loop
    // before exec has no effect: the loop would then run on with nothing to stop it.
    if (!state.ended) loop.exec();
    state.loop = nullptr;
  }
  ModalClosed(h);
  // The owner is enabled before the dialog's window is destroyed, so that there is an enabled
  // window to take the activation.
  if (disableOwner) ::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindowImpl(m_hWnd);
  modal_ = nullptr;
  return h ? state.result : -1;
}

// Makes a modeless dialog. It becomes a child only if the template says WS_CHILD and there is a
// parent. As modal_ is not set, EndDialog merely hides it; the window lasts until it is destroyed,
// at the latest by the destructor.
BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  const DialogTemplate* t = FindDialogTemplate(templateId);
  if (!t) return FALSE;
  BOOL ok = FALSE;
  OnUi([&] {
    bool child = (t->style & WS_CHILD) != 0 && parent;
    HWND h = CreateDialogFromTemplate(*t, parent ? parent->m_hWnd : nullptr, this, child);
    if (!h) return;
    ok = InitDialog(this);
    // Creation strips WS_VISIBLE, so the template's wish is honoured here, after initialization.
    if (ok && (t->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  });
  return ok;
}

// Loads the controls from the members. An override that skips this has to call UpdateData itself.
// TRUE asks InitDialog for the default focus.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed validation leaves the dialog open, with the focus on the control at fault.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Stores the result and wakes whichever wait DoModal is in. The result is written before ended,
// under the mutex the waiting thread uses. The loop is null if the dialog ends during
// initialization or was started by another thread. The window is only hidden here; DoModal
// destroys it.
void CDialog::EndDialog(int result) {
  OnUi([&] {
    if (modal_) {
      std::lock_guard lock(modal_->mutex);
      modal_->result = result;
      modal_->ended = true;
      if (modal_->loop) modal_->loop->quit();
      modal_->done.notify_all();
    }
    if (m_hWnd) ::ShowWindow(m_hWnd, SW_HIDE);
  });
}

// Moves the default-button look along with the id. Only real push buttons are restyled, so a check
// box keeps its style even though its id is recorded. If the id is unchanged, the button is
// demoted and then promoted again.
void CDialog::SetDefID(UINT id) {
  OnUi([&] {
    WindowImpl* impl = Lookup(m_hWnd);
    if (!impl) return;
    UINT old = impl->defId;
    impl->defId = id;
    if (HWND o = FindDescendant(m_hWnd, static_cast<int>(old)))
      if (WindowImpl* oi = Lookup(o); oi && oi->kind == Kind::Button && (oi->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
        Deliver(o, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (HWND n = FindDescendant(m_hWnd, static_cast<int>(id)))
      if (WindowImpl* ni = Lookup(n); ni && ni->kind == Kind::Button && (ni->style & BS_TYPEMASK) == BS_PUSHBUTTON)
        Deliver(n, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
  });
}

DWORD CDialog::GetDefID() const {
  // Stays 0 if there is no window; otherwise the low word holds the id.
  DWORD id = 0;
  OnUi([&] {
    if (WindowImpl* impl = Lookup(m_hWnd)) id = MAKELONG(impl->defId, 0x534B);  // DC_HASDEFID
  });
  return id;
}

void CDialog::GotoDlgCtrl(CWnd* control) {
  if (control) control->SetFocus();
}

// Moves the focus among the reachable tab stops, including those in nested windows, and wraps at
// both ends. With three stops, going back from index 0 gives (0 + 3 - 1) % 3 = 2. If the focus is
// on none of them, the first is taken in either direction.
static void MoveFocus(HWND dlg, bool forward) {
  std::vector<HWND> order = Descendants(dlg);
  std::vector<HWND> stops;
  for (HWND h : order)
    if (WindowImpl* w = Lookup(h); w && (w->style & WS_TABSTOP) && UserCanReach(w)) stops.push_back(h);
  if (stops.empty()) return;
  HWND cur = GetFocus();
  auto it = std::find(stops.begin(), stops.end(), cur);
  size_t i = it == stops.end() ? 0 : static_cast<size_t>(it - stops.begin());
  size_t n = stops.size();
  size_t next = it == stops.end() ? 0 : forward ? (i + 1) % n : (i + n - 1) % n;
  SetFocus(stops[next]);
}

void CDialog::NextDlgCtrl() const { OnUi([&] { MoveFocus(m_hWnd, true); }); }
void CDialog::PrevDlgCtrl() const { OnUi([&] { MoveFocus(m_hWnd, false); }); }

void CDialog::MapDialogRect(LPRECT rect) const {
  if (!rect) return;
  DialogBaseUnits u{};
  OnUi([&] {
    // Uses the units measured when the dialog was created, so the result agrees with the placement
    // of its controls.
    if (WindowImpl* impl = Lookup(m_hWnd)) u = impl->units;
  });
  *rect = DialogUnitsToPixels(*rect, u);
}

// The dialog manager's keys: Esc is Cancel, Enter the default button (or the focused push button),
// Tab moves the focus.
BOOL CDialog::PreTranslateMessage(MSG* msg) {
  // A child dialog, such as a property page, handles none of these keys itself.
  if (!msg || !m_hWnd || (GetStyle() & WS_CHILD)) return FALSE;
  if (msg->message == WM_KEYDOWN) {
    HWND focus = msg->hwnd;
    WindowImpl* fi = Lookup(focus);
    if (msg->wParam == VK_ESCAPE) {
      HWND cancel = FindDescendant(m_hWnd, IDCANCEL);
      // A disabled Cancel button blocks Esc. With no such button at all, IDCANCEL is still sent,
      // with a null control handle.
      if (cancel && !::IsWindowEnabled(cancel)) return TRUE;
      ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return TRUE;
    }
    if (msg->wParam == VK_RETURN) {
      // Enter starts a new line only in an edit that has both ES_MULTILINE and ES_WANTRETURN;
      // elsewhere it belongs to the dialog.
      if (fi && fi->kind == Kind::Edit && (fi->style & ES_MULTILINE) && (fi->style & ES_WANTRETURN)) return FALSE;
      // A focused push button is clicked itself, whichever button is the default.
      if (fi && fi->kind == Kind::Button && ((fi->style & BS_TYPEMASK) == BS_PUSHBUTTON ||
                                             (fi->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)) {
        fi->UserClick();
        return TRUE;
      }
      UINT def = IDOK;
      if (WindowImpl* di = Lookup(m_hWnd)) def = di->defId;
      HWND btn = FindDescendant(m_hWnd, static_cast<int>(def));
      // As with Esc, a disabled default button uses up the key without acting.
      if (btn && !::IsWindowEnabled(btn)) return TRUE;
      ::SendMessage(m_hWnd, WM_COMMAND, MAKEWPARAM(def, BN_CLICKED), reinterpret_cast<LPARAM>(btn));
      return TRUE;
    }
    if (msg->wParam == VK_TAB) {
      MoveFocus(m_hWnd, !(GetKeyState(VK_SHIFT) & 0x8000));
      return TRUE;
    }
  }
  // These characters accompany the keys handled above. They are swallowed so that the focused
  // control does not receive them as input; the exception is Enter in an edit that wants it.
  if (msg->message == WM_CHAR && (msg->wParam == '\r' || msg->wParam == 0x1B || msg->wParam == '\t')) {
    WindowImpl* fi = Lookup(msg->hwnd);
    bool wantsReturn = fi && fi->kind == Kind::Edit && (fi->style & ES_MULTILINE) && (fi->style & ES_WANTRETURN);
    return (msg->wParam == '\r' && wantsReturn) ? FALSE : TRUE;
  }
  return FALSE;
}

// ---- property pages and sheets -----------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
END_MESSAGE_MAP()

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId), m_nCaptionId(captionId) {}
// Reloads the controls at each activation, so a page shows changes that another page made to
// shared data.
BOOL CPropertyPage::OnSetActive() {
  UpdateData(FALSE);
  return TRUE;
}
// Saves the page when it is left. FALSE, after a failed validation, keeps the sheet on this page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
BOOL CPropertyPage::OnApply() {
  modified_ = false;
  return TRUE;
}
// Empty on purpose in effect: the CDialog versions would call EndDialog and hide the page, while
// closing is the business of the sheet.
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
END_MESSAGE_MAP()

constexpr int kSheetTabId = 0x3020;

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), active_(static_cast<int>(selectPage)), caption_(caption ? caption : "") {}
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : m_pParentWnd(parent), active_(static_cast<int>(selectPage)), caption_(LoadStringRes(captionId)) {}
CPropertySheet::~CPropertySheet() {
  if (m_hWnd) DestroyWindow();
}

// The sheet keeps the pointer without taking ownership, so the page must outlive it. Build makes
// the tabs from this list, so pages are added before DoModal or Create.
void CPropertySheet::AddPage(CPropertyPage* page) {
  if (!page) return;
  page->sheet_ = this;
  pages_.push_back(page);
}

void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage* p = pages_[static_cast<size_t>(index)];
  if (p->m_hWnd) p->DestroyWindow();
  pages_.erase(pages_.begin() + index);
  if (tab_) tab_->DeleteItem(index);
  if (active_ >= GetPageCount()) active_ = GetPageCount() - 1;
}

// Returns null outside the range. Build relies on this when it sets active_ to -1.
CPropertyPage* CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}
CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }
int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
  for (int i = 0; i < GetPageCount(); ++i)
    if (pages_[static_cast<size_t>(i)] == page) return i;
  return -1;
}
CTabCtrl* CPropertySheet::GetTabControl() const { return tab_; }
void CPropertySheet::SetTitle(LPCSTR title) {
  caption_ = title ? title : "";
  if (m_hWnd) SetWindowText(caption_);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

// Switches pages in a fixed order: the old page saves and may refuse, the new one is created if
// needed and placed, the old is hidden, the new shown and loaded. Before the window exists the
// index is just noted, for Build to use.
BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  if (!m_hWnd) {
    active_ = index;
    return TRUE;
  }
  BOOL ok = TRUE;
  OnUi([&] {
    CPropertyPage* old = GetActivePage();
    if (old && old->m_hWnd && index != active_ && !old->OnKillActive()) {
      ok = FALSE;
      // The user's click has already moved the tab, so it is set back to the page that refused to
      // close.
      if (tab_) tab_->SetCurSel(active_);
      return;
    }
    CPropertyPage* page = pages_[static_cast<size_t>(index)];
    // A page window is made on the first visit. Pages that were not visited have no window, which
    // is why other methods test m_hWnd before using one.
    if (!page->m_hWnd) {
      const DialogTemplate* t = FindDialogTemplate(page->m_nIDTemplate);
      if (!t) {
        ok = FALSE;
        return;
      }
      HWND h = CreateDialogFromTemplate(*t, m_hWnd, page, true);
      if (!h) {
        ok = FALSE;
        return;
      }
      InitDialog(page);
    }
    RECT tr{};
    tab_->GetWindowRect(&tr);
    ScreenToClient(&tr);
    QFontMetrics fm(FontOf(Lookup(m_hWnd)->font));
    // Must match the strip height in Build, which sizes the sheet with the same calculation.
    int tabH = fm.height() + 10;
    page->SetWindowPos(nullptr, tr.left + 4, tr.top + tabH + 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (old && old != page && old->m_hWnd) old->ShowWindow(SW_HIDE);
    active_ = index;
    if (tab_) tab_->SetCurSel(index);
    page->ShowWindow(SW_SHOW);
    page->OnSetActive();
  });
  return ok;
}

// Creates the sheet window, the tab control, the OK and Cancel buttons unless it is a child, and
// then the first page. A page whose template is missing adds nothing to the size.
void CPropertySheet::Build(CWnd* parent, bool child) {
  // Size: the largest page plus the tab strip; with OK and Cancel below when modal.
  DialogBaseUnits u{};
  int w = 0, h = 0;
  for (CPropertyPage* p : pages_) {
    const DialogTemplate* t = FindDialogTemplate(p->m_nIDTemplate);
    if (!t) continue;
    u = BaseUnitsOf(t->fontFace, t->pointSize);
    CRect px = DialogUnitsToPixels(RECT{0, 0, t->cx, t->cy}, u);
    w = std::max(w, static_cast<int>(px.Width()));
    h = std::max(h, static_cast<int>(px.Height()));
  }
  QFont font = MakeFont("MS Shell Dlg", MulDivRound(8, 96, 72), FW_NORMAL, false, false, false);
  int tabH = QFontMetrics(font).height() + 10;
  // Leaves 4 pixels on each side of the page, 2 above and 4 below. A 300 by 200 page with a
  // 23-pixel strip gives 308 by 229; a modal sheet adds 14 both ways for margins and 30 for the
  // buttons, making a client area of 322 by 273.
  int sheetW = w + 8, sheetH = h + tabH + 6;
  int buttons = child ? 0 : 30;
  DWORD style = child ? (WS_CHILD | WS_VISIBLE | WS_TABSTOP) : (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
  auto impl = NewSurface(Kind::Window);
  impl->style = child ? style : style & ~WS_VISIBLE;
  impl->exStyle = child ? WS_EX_CONTROLPARENT : 0;
  LOGFONT lf{};
  lf.lfHeight = -MulDivRound(8, 96, 72);
  std::strncpy(lf.lfFaceName, "MS Shell Dlg", LF_FACESIZE - 1);
  impl->font = CreateFontIndirect(&lf);
  QRect rect(0, 0, sheetW + (child ? 0 : 14), sheetH + buttons + (child ? 0 : 14));
  if (!child) {
    QMargins m = impl->NonClient();
    rect.setSize(rect.size() + QSize(m.left() + m.right(), m.top() + m.bottom()));
    QRect area(0, 0, 1024, 768);
    if (QScreen* s = QGuiApplication::primaryScreen()) area = s->geometry();
    rect.moveTopLeft(area.center() - QPoint(rect.width() / 2, rect.height() / 2));
  }
  HWND hs = CreateWindowImpl(std::move(impl), parent ? parent->m_hWnd : nullptr, rect, caption_.str(), this);
  if (!hs) return;
  int origin = child ? 0 : 7;
  tab_ = new CTabCtrl;
  tab_->Create(WS_CHILD | WS_VISIBLE, CRect(origin, origin, origin + sheetW, origin + sheetH), this, kSheetTabId);
  for (int i = 0; i < GetPageCount(); ++i) {
    CPropertyPage* p = pages_[static_cast<size_t>(i)];
    // The tab text is the page's own caption, else its string resource, else the caption of its
    // template.
    CString text = p->m_strCaption;
    if (text.IsEmpty() && p->m_nCaptionId) text = LoadStringRes(p->m_nCaptionId);
    if (text.IsEmpty())
      if (const DialogTemplate* t = FindDialogTemplate(p->m_nIDTemplate)) text = t->caption ? t->caption : "";
    tab_->InsertItem(i, text);
  }
  if (!child) {
    CButton* ok = new CButton;
    CButton* cancel = new CButton;
    int y = origin + sheetH + 6;
    ok->Create("OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, CRect(sheetW - 150, y, sheetW - 75, y + 23), this, IDOK);
    cancel->Create("Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP, CRect(sheetW - 70, y, sheetW + 5, y + 23), this, IDCANCEL);
    // From here the control's window owns the C++ object, so it must not be deleted elsewhere. The
    // same holds for tab_ below.
    Lookup(ok->m_hWnd)->wrapper.reset(ok);
    Lookup(cancel->m_hWnd)->wrapper.reset(cancel);
  }
  Lookup(tab_->m_hWnd)->wrapper.reset(tab_);
  int first = active_;
  // With no active page, SetActivePage asks none to save. The starting index is clamped: 5 with
  // three pages becomes 2. Without pages the call returns FALSE and active_ stays -1.
  active_ = -1;
  SetActivePage(std::clamp(first, 0, std::max(0, GetPageCount() - 1)));
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr && hdr->idFrom == kSheetTabId) {
      // The change is allowed at this point; SetActivePage does the validation afterwards and puts
      // the tab back if it fails.
      if (hdr->code == TCN_SELCHANGING) return FALSE;
      if (hdr->code == TCN_SELCHANGE) {
        SetActivePage(tab_ ? tab_->GetCurSel() : 0);
        return 0;
      }
    }
  }
  if (message == WM_COMMAND && lParam != 0) {
    UINT id = LOWORD(wParam);
    if (id == IDOK || id == IDCANCEL) {
      if (id == IDOK) {
        CPropertyPage* p = GetActivePage();
        // Only the active page needs saving here, as the others were saved when they were left. If
        // it fails to validate, the sheet stays open.
        if (p && p->m_hWnd && !p->OnKillActive()) return 0;
        for (CPropertyPage* page : pages_)
          if (page->m_hWnd) page->OnOK(), page->OnApply();
      } else {
        for (CPropertyPage* page : pages_)
          if (page->m_hWnd) page->OnCancel();
      }
      EndDialog(static_cast<int>(id));
      return 0;
    }
  }
  if (message == WM_CLOSE) {
    EndDialog(IDCANCEL);
    return 0;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// Sets the flag that the loop in DoModal polls, and hides the window. The result is stored first.
void CPropertySheet::EndDialog(int result) {
  modalResult_ = result;
  modalDone_ = true;
  if (m_hWnd) ShowWindow(SW_HIDE);
}

INT_PTR CPropertySheet::DoModal() {
  EnsureApplication();
  INT_PTR result = -1;
  OnUi([&] {
    // Cleared at each run, so that a sheet can be shown again after it has ended.
    modalDone_ = false;
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    HWND ownerH = owner ? owner->m_hWnd : nullptr;
    bool disable = ownerH && ::IsWindowEnabled(ownerH);
    if (disable) ::EnableWindow(ownerH, FALSE);
    Build(owner, false);
    if (!m_hWnd) {
      if (disable) ::EnableWindow(ownerH, TRUE);
      return;
    }
    Lookup(m_hWnd)->widget->setWindowModality(Qt::ApplicationModal);
    ShowWindow(SW_SHOW);
    // Kept separately, so that the loop can still test the window if m_hWnd changes when it is
    // destroyed.
    HWND h = m_hWnd;
    ModalOpened(h);
    RunLater([this, h] {
      if (IsWindow(h)) RunDialogShownHooks(this, 0);
    });
    while (!modalDone_ && IsWindow(h)) WaitForMessages(50);
    ModalClosed(h);
    if (disable) ::EnableWindow(ownerH, TRUE);
    // The pages' windows go before the sheet's. The page objects remain, so their data can be read
    // after DoModal returns.
    for (CPropertyPage* p : pages_)
      if (p->m_hWnd) p->DestroyWindow();
    if (m_hWnd) ::DestroyWindow(m_hWnd);
    // The tab object belonged to the window just destroyed, so the pointer must not be used again.
    tab_ = nullptr;
    result = modalResult_;
  });
  return result;
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle) {
  (void)exStyle;
  // A style of -1 has every bit set, WS_CHILD included, so it is excluded first and means a
  // top-level sheet.
  bool child = style != static_cast<DWORD>(-1) && (style & WS_CHILD);
  OnUi([&] { Build(parent, child); });
  return m_hWnd != nullptr;
}
