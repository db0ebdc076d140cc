/*
 * Turns test steps on control ids into the clicks, keys and messages a user would cause, and reads
 * the controls' state back. A step resolves its id to a window handle below the driver's root,
 * then works inside Ui on the implementation that Lookup gives, or sends the control a message.
 * Typed text and single keys both end in RouteKey as a key down and a key up. The two script
 * classes hook message boxes and dialogs on construction and unhook on destruction, and their
 * answers go through the one mutex-guarded AnswerLog::Log. Each puts back the handler it replaced,
 * so nested scripts must end in reverse order.
 */
#include "platform/ui/test_driver.h"

#include "platform/ui/machine_timer.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QThread>

#include "platform/ui/message_loop.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Both cases of a letter give one key, because the virtual key of a letter is its uppercase code:
// 'q' gives 'Q', 0x51. A character without a key here gives 0; TypeKeys still routes it, with the
// character itself as the text.
UINT VirtualKeyForChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<UINT>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
  switch (c) {
    case ' ': return VK_SPACE;
    case '.': return VK_OEM_PERIOD;
    case '-': return VK_OEM_MINUS;
    case ',': return VK_OEM_COMMA;
    case '+': case '=': return VK_OEM_PLUS;
    case '\r': case '\n': return VK_RETURN;
    case '\b': return VK_BACK;
    case '\t': return VK_TAB;
    case 0x1B: return VK_ESCAPE;
    default: return 0;
  }
}

// The text a key press yields, empty for keys that type nothing here. With Ctrl a letter becomes
// its control code: Ctrl+C gives 'C' - 'A' + 1 = 3. Shift changes letters only, so Shift with a
// digit still yields the digit.
std::string CharsForKey(UINT vk, bool ctrl, bool shift) {
  if (vk == VK_RETURN) return "\r";
  if (vk == VK_ESCAPE) return "\x1b";
  if (vk == VK_BACK) return "\b";
  if (vk == VK_TAB) return "\t";
  if (vk == VK_SPACE) return " ";
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return std::string(1, static_cast<char>(vk - 'A' + 1));
    return std::string(1, static_cast<char>(shift ? vk : vk - 'A' + 'a'));
  }
  if (vk >= '0' && vk <= '9' && !ctrl) return std::string(1, static_cast<char>(vk));
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return std::string(1, static_cast<char>('0' + (vk - VK_NUMPAD0)));
  if (vk == VK_OEM_PERIOD || vk == VK_DECIMAL) return ".";
  if (vk == VK_OEM_MINUS || vk == VK_SUBTRACT) return "-";
  return {};
}

}  // namespace

void AnswerLog::Add(int answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

// Returns a copy taken under the lock, so a caller can walk it while other threads log further
// boxes.
std::vector<MessageBoxRecord> AnswerLog::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

size_t AnswerLog::Count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

int AnswerLog::Log(MessageBoxRecord r, int fallback) {
  // Taking the answer and storing the record happen under one lock, so boxes from several threads
  // appear in the list in the order in which they used up the script. With the script {IDNO} and
  // the fallback IDOK, the first box gets IDNO and the second IDOK.
  std::lock_guard lock(mutex_);
  r.answer = fallback;
  if (!answers_.empty()) {
    r.answer = answers_.front();
    answers_.pop_front();
  }
  records_.push_back(r);
  return r.answer;
}

MessageBoxScript::MessageBoxScript(std::vector<int> answers) : AnswerLog(std::move(answers)) {
  // The handler captures this, so it must not stay installed beyond the script's life; the
  // destructor sees to that.
  previous_ = SetMessageBoxHandler([this](const MessageBoxRecord& r) { return Log(r, DefaultAnswer(r.type)); });
}

MessageBoxScript::~MessageBoxScript() { SetMessageBoxHandler(previous_); }

DialogScript::DialogScript(UINT templateId, int textControl, std::vector<int> answers, bool systemBoxes)
    : AnswerLog(std::move(answers)), textControl_(textControl), systemBoxes_(systemBoxes) {
  handler_ = AddDialogShownHandler(templateId, [this](CWnd* dialog) { Answer(dialog); });
  if (systemBoxes_)
    previous_ = SetMessageBoxHandler([this](const MessageBoxRecord& r) { return Log(r, DefaultAnswer(r.type)); });
}

DialogScript::~DialogScript() {
  RemoveDialogShownHandler(handler_);
  // previous_ was taken only with systemBoxes_ set. Without this test the destructor would replace
  // a handler the script had not touched.
  if (systemBoxes_) SetMessageBoxHandler(previous_);
}

void DialogScript::Answer(CWnd* dialog) {
  TestDriver t(dialog);
  MessageBoxRecord r;
  // The text is read before the press, because pressing a button may end the dialog and take its
  // controls with it.
  r.text = t.Text(textControl_);
  const int answer = Log(r, IDOK);
  // Press is false when no control has the answer as its id or the control refuses the click. The
  // close is posted rather than sent, so this handler returns before the dialog handles it.
  if (!t.Press(answer) && ::IsWindow(dialog->m_hWnd)) dialog->PostMessage(WM_CLOSE);
}

CWnd* TestDriver::Control(int id) const {
  HWND h = Hwnd(id);
  return h ? CWnd::FromHandle(h) : nullptr;
}

// The id is looked up again for each step, so a control that was destroyed and made anew between
// two steps is found under its new handle.
HWND TestDriver::Hwnd(int id) const {
  return root_ ? Ui([&] { return FindDescendant(root_->m_hWnd, id); }) : nullptr;
}

bool TestDriver::Press(int id) {
  HWND h = Hwnd(id);
  return Ui([&] {
    WindowImpl* impl = Lookup(h);
    return impl ? impl->UserClick() : false;
  });
}

bool TestDriver::DoubleClick(int id) {
  HWND h = Hwnd(id);
  return Ui([&] {
    WindowImpl* impl = Lookup(h);
    return impl ? impl->UserDoubleClick() : false;
  });
}

bool TestDriver::Focus(int id) {
  HWND h = Hwnd(id);
  if (!h) return false;
  SetFocus(h);
  return true;
}

bool TestDriver::TypeKeys(int id, const std::string& text) {
  HWND h = Hwnd(id);
  if (!h || !Ui([&] { return UserCanReach(Lookup(h)); })) return false;
  SetFocus(h);
  for (unsigned char c : text) {
    Ui([&] {
      RouteKey(h, VirtualKeyForChar(c), std::string(1, static_cast<char>(c)), true, nullptr);
      // The key down may destroy the window, for example when Return closes a dialog, so the key
      // up is sent only if the window still exists.
      if (IsWindow(h)) RouteKey(h, VirtualKeyForChar(c), {}, false, nullptr);
    });
  }
  return true;
}

// Selects the whole old text and then types, so the first character accepted replaces it. The
// result tells whether typing could take place, not whether each character was accepted:
// digits-only edits and text limits may drop some and it is still true.
bool TestDriver::Type(int id, const std::string& text) {
  HWND h = Hwnd(id);
  bool ok = Ui([&] {
    WindowImpl* impl = Lookup(h);
    if (!impl || !UserCanReach(impl)) return false;
    if (impl->kind == Kind::Edit && (impl->style & ES_READONLY)) return false;
    if (impl->kind != Kind::Edit && impl->kind != Kind::Combo) return false;
    SetFocus(h);
    if (impl->kind == Kind::Edit) {
      Deliver(h, EM_SETSEL, 0, -1);
    } else if (auto* box = qobject_cast<QComboBox*>(impl->widget.data()); box && box->lineEdit()) {
      // Only a combo box with an edit line can be typed into; a plain drop-down list fails here.
      box->lineEdit()->selectAll();
    } else {
      return false;
    }
    // Empty text has no first character to replace the selection, so a Backspace deletes it.
    if (text.empty()) {
      RouteKey(h, VK_BACK, "\b", true, nullptr);
      if (IsWindow(h)) RouteKey(h, VK_BACK, {}, false, nullptr);
    }
    return true;
  });
  if (!ok) return false;
  return text.empty() || TypeKeys(id, text);
}

bool TestDriver::Key(UINT virtualKey, bool ctrl, bool shift, bool alt) {
  // The modifiers must be set before the routing and cleared after it, or later keys would still
  // count as pressed with Ctrl, Shift or Alt.
  SetSyntheticModifiers(ctrl, shift, alt);
  Ui([&] {
    HWND target = GetFocus();
    // Without a usable focus window the key goes to the root. With no root either, nothing is
    // sent, yet Key still returns true.
    if (!target || (root_ && !IsWindow(target))) target = root_ ? root_->m_hWnd : nullptr;
    if (!target) return;
    RouteKey(target, virtualKey, CharsForKey(virtualKey, ctrl, shift), true, nullptr);
    if (IsWindow(target)) RouteKey(target, virtualKey, {}, false, nullptr);
  });
  ClearSyntheticModifiers();
  return true;
}

bool TestDriver::Select(int id, int index) {
  HWND h = Hwnd(id);
  return Ui([&] {
    WindowImpl* impl = Lookup(h);
    return impl ? impl->UserSelect(index) : false;
  });
}

bool TestDriver::Select(int id, const std::string& text) {
  // Compares whole texts with case, and of equal items takes the first. Control kinds for which
  // Items is empty give false.
  auto items = Items(id);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return Select(id, static_cast<int>(i));
  return false;
}

bool TestDriver::MoveSlider(int id, int pos) {
  HWND h = Hwnd(id);
  return Ui([&] {
    WindowImpl* impl = Lookup(h);
    return impl ? impl->UserSlide(pos) : false;
  });
}

bool TestDriver::PickDate(int id, int year, int month, int day) {
  HWND h = Hwnd(id);
  return Ui([&] {
    WindowImpl* impl = Lookup(h);
    return impl ? impl->UserPickDate(year, month, day) : false;
  });
}

std::string TestDriver::Text(int id) const {
  HWND h = Hwnd(id);
  if (!h) return {};
  int n = GetWindowTextLength(h);
  // One byte more than the text, for the terminator, which the resize below cuts off: "station"
  // needs 8 bytes and keeps 7.
  std::string buf(static_cast<size_t>(n) + 1, '\0');
  int got = GetWindowText(h, buf.data(), n + 1);
  buf.resize(static_cast<size_t>(std::max(got, 0)));
  return buf;
}

int TestDriver::Check(int id) const {
  HWND h = Hwnd(id);
  // A missing control gives 0, the same value as BST_UNCHECKED.
  return h ? static_cast<int>(SendMessage(h, BM_GETCHECK, 0, 0)) : 0;
}

bool TestDriver::Enabled(int id) const { return IsWindowEnabled(Hwnd(id)) != FALSE; }
bool TestDriver::Visible(int id) const { return IsWindowVisible(Hwnd(id)) != FALSE; }

int TestDriver::CurSel(int id) const {
  HWND h = Hwnd(id);
  return Ui([&]() -> int {
    WindowImpl* impl = Lookup(h);
    if (!impl) return -1;
    switch (impl->kind) {
      case Kind::Combo: return static_cast<int>(Deliver(h, CB_GETCURSEL, 0, 0));
      case Kind::ListBox: return static_cast<int>(Deliver(h, LB_GETCURSEL, 0, 0));
      // Starting at -1 makes the search begin with row 0, so this is the first selected row. With
      // nothing selected it is -1, as for control kinds without a selection.
      case Kind::ListView: return static_cast<int>(Deliver(h, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
      case Kind::Tab: return static_cast<int>(Deliver(h, TCM_GETCURSEL, 0, 0));
      default: return -1;
    }
  });
}

std::vector<std::string> TestDriver::Items(int id) const {
  HWND h = Hwnd(id);
  return Ui([&] {
    std::vector<std::string> out;
    WindowImpl* impl = Lookup(h);
    if (!impl) return out;
    char buf[4096];
    if (impl->kind == Kind::Combo || impl->kind == Kind::ListBox) {
      bool combo = impl->kind == Kind::Combo;
      int n = static_cast<int>(Deliver(h, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        // Sized from the item's own length plus a terminator, so list texts of any length come
        // back whole; list view and tab texts below are bounded by buf.
        std::string s(static_cast<size_t>(Deliver(h, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, '\0');
        Deliver(h, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
        s.resize(s.size() - 1);
        out.push_back(s);
      }
    } else if (impl->kind == Kind::ListView) {
      int n = static_cast<int>(Deliver(h, LVM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        // Zeroed, so iSubItem is 0 and the first column is read.
        LVITEM it{};
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        Deliver(h, LVM_GETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        out.emplace_back(buf);
      }
    } else if (impl->kind == Kind::Tab) {
      int n = static_cast<int>(Deliver(h, TCM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < n; ++i) {
        TCITEM it{};
        it.mask = TCIF_TEXT;
        it.pszText = buf;
        it.cchTextMax = sizeof buf;
        Deliver(h, TCM_GETITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
        out.emplace_back(buf);
      }
    }
    return out;
  });
}

CRect TestDriver::Geometry(int id) const {
  HWND h = Hwnd(id);
  RECT r{};
  if (!h || !root_) return CRect();
  // The window rectangle is in screen coordinates; mapping it to the root's client area makes it
  // independent of where the root stands.
  GetWindowRect(h, &r);
  CRect c(r);
  root_->ScreenToClient(&c);
  return c;
}

void TestDriver::Pump(int ms) {
  QElapsedTimer t;
  t.start();
  // The body runs before the time is checked, so Pump(0) still handles what is pending once.
  do {
    PumpMessages();
    if (ms > 0) QThread::msleep(1);
  } while (t.elapsed() < ms);
}

bool TestDriver::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    // The condition gets a last test at the time limit. It is called several times a round, so it
    // should be cheap and free of side effects.
    if (t.elapsed() > timeoutMs) return done();
    PumpMessages();
    // Tested again before the timers are advanced, so a condition that the messages just met ends
    // the wait without firing another timer.
    if (done()) break;
    AdvanceToNextTimer();
    // Asleep until a worker's call arrives, served at once: a plain rest here held every call a
    // worker sends to the window for up to a millisecond.
    platform::ui::WaitForMessages(1);
  }
  return true;
}

bool TestDriver::Grab(const std::string& pngPath) const { return GrabWindowPng(root_, pngPath); }

}  // namespace platform::ui
