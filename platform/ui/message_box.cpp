/*
 * Answers message boxes from whichever source applies first: an installed handler, a default when
 * the program is ending on a signal, or a real Qt box. Each request is first packed into a record,
 * which the handler, the unshown answer and the box builder all work from. On the UI thread the
 * box runs its own event loop until it is closed. On another thread it is shown through OnUi, and
 * the caller sleeps until the box's finished signal delivers the answer. The button table drives
 * the layout, the default button and the translation back to Windows ids.
 */
#include "platform/ui/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Guards the handler below, which may be replaced on one thread while another is about to show a
// box.
std::mutex g_handlerMutex;
MessageBoxHandler& Handler() {
  static MessageBoxHandler h;
  return h;
}

struct ButtonSpec {
  QMessageBox::StandardButton qt;
  int id;
  const char* text;
};

// The order matters: the default-button flags select by index into this list.
std::vector<ButtonSpec> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK, "OK"}, {QMessageBox::Cancel, IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE:
      return {{QMessageBox::Abort, IDABORT, "&Abort"}, {QMessageBox::Retry, IDRETRY, "&Retry"}, {QMessageBox::Ignore, IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL:
      return {{QMessageBox::Yes, IDYES, "&Yes"}, {QMessageBox::No, IDNO, "&No"}, {QMessageBox::Cancel, IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES, "&Yes"}, {QMessageBox::No, IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY, "&Retry"}, {QMessageBox::Cancel, IDCANCEL, "Cancel"}};
    default: return {{QMessageBox::Ok, IDOK, "OK"}};
  }
}

// The answer Esc or the close box gives: Cancel when there is one, OK for a lone OK.
int EscapeAnswer(UINT type) {
  for (const auto& b : ButtonsOf(type))
    if (b.id == IDCANCEL) return IDCANCEL;
  // Zero means that Esc has no answer, as with Yes/No and Abort/Retry/Ignore.
  return (type & MB_TYPEMASK) == MB_OK ? IDOK : 0;
}

// The caller must delete the box. It gets a parent only if the owner has a widget.
QMessageBox* BuildBox(HWND owner, const MessageBoxRecord& r) {
  WindowImpl* o = Lookup(owner);
  auto* box = new QMessageBox(o && o->widget ? o->TopWidget() : nullptr);
  box->setWindowTitle(ToQt(r.caption));
  box->setText(ToQt(r.text));
  switch (r.icon) {
    case MB_ICONHAND: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONASTERISK: box->setIcon(QMessageBox::Information); break;
    default: box->setIcon(QMessageBox::NoIcon); break;
  }
  auto buttons = ButtonsOf(r.type);
  for (const auto& b : buttons) box->addButton(b.qt)->setText(b.text);
  // The default-button flag is an index in bits 8 to 11: MB_YESNO with MB_DEFBUTTON2 gives 0x100
  // >> 8 = 1, which is No. An index past the last button sets no default here.
  size_t def = (r.type & MB_DEFMASK) >> 8;
  if (def < buttons.size()) box->setDefaultButton(buttons[def].qt);
  int esc = EscapeAnswer(r.type);
  for (const auto& b : buttons)
    if (b.id == esc) box->setEscapeButton(b.qt);
  return box;
}

// Maps the clicked button back to its id. If none was clicked, the Esc answer is used, or IDCANCEL
// for a type without one, so the result is never 0.
int AnswerOf(QMessageBox* box, UINT type) {
  QAbstractButton* clicked = box->clickedButton();
  for (const auto& b : ButtonsOf(type))
    if (clicked && box->standardButton(clicked) == b.qt) return b.id;
  return EscapeAnswer(type) ? EscapeAnswer(type) : IDCANCEL;
}

// A box no one will read: the program ends on a signal. Its text goes where the signal's sender looks.
int AnswerUnshown(const MessageBoxRecord& r) {
  std::fprintf(stderr, "%s: %s\n", r.caption.c_str(), r.text.c_str());
  const int esc = EscapeAnswer(r.type);
  return esc ? esc : IDCANCEL;
}

}  // namespace

int DefaultAnswer(UINT type) {
  auto buttons = ButtonsOf(type);
  size_t def = (type & MB_DEFMASK) >> 8;
  // An index past the end falls back to the first button: MB_OK with MB_DEFBUTTON2 still gives
  // IDOK.
  return buttons[def < buttons.size() ? def : 0].id;
}

// Returns the previous handler, so that a caller can put it back afterwards.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_handlerMutex);
  MessageBoxHandler old = std::move(Handler());
  Handler() = std::move(handler);
  return old;
}

int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  EnsureApplication();
  MessageBoxRecord r;
  r.caption = caption ? caption : "Error";
  r.text = text ? text : "";
  r.type = type;
  r.buttons = type & MB_TYPEMASK;
  r.icon = type & MB_ICONMASK;
  r.uiThread = IsUiThread();
  MessageBoxHandler h;
  {
    std::lock_guard lock(g_handlerMutex);
    // Copied so that it runs outside the lock. A handler may then install another one without
    // deadlock, though a replaced handler may still be finishing a call.
    h = Handler();
  }
  MarkActivity();
  if (h) return h(r);
  if (EndingOnSignal()) return AnswerUnshown(r);
  EnsureApplication();
  if (IsUiThread()) {
    QMessageBox* box = BuildBox(owner, r);
    box->exec();
    int answer = AnswerOf(box, type);
    delete box;
    MarkActivity();
    return answer;
  }
  // From another thread: the box runs on the UI thread and only this thread waits for it.
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int answer = IDCANCEL;
  };
  // Shared because the finished handler keeps its own copy, which must stay valid until the box is
  // closed.
  auto wait = std::make_shared<Wait>();
  bool shown = OnUi([&] {
    // Checked again, as the signal may have come between the first check and this code's turn on
    // the UI thread.
    if (EndingOnSignal()) {
      std::lock_guard lock(wait->m);
      wait->answer = AnswerUnshown(r);
      wait->done = true;
      return;
    }
    QMessageBox* box = BuildBox(owner, r);
    // Show returns at once, and the other windows stay usable while the box is open.
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QMessageBox::finished, [box, wait, type](int) {
      int answer = AnswerOf(box, type);
      // Deleted later because the box is still emitting the signal that led here.
      box->deleteLater();
      std::lock_guard lock(wait->m);
      wait->answer = answer;
      wait->done = true;
      wait->cv.notify_all();
    });
    box->show();
  });
  // The box was not shown, so nothing would ever set done; waiting would hang this thread.
  if (!shown) return IDCANCEL;
  std::unique_lock lock(wait->m);
  // The condition is tested before sleeping, so an answer already stored is not missed.
  wait->cv.wait(lock, [&] { return wait->done; });
  return wait->answer;
}

}  // namespace platform::ui

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  return platform::ui::ShowMessageBox(owner, text, caption, type);
}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
  // Without a main window the box has no owner.
  CWnd* main = AfxGetMainWnd();
  return platform::ui::ShowMessageBox(main ? main->m_hWnd : nullptr, text, AfxGetAppName(), type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT) {
  // The local string must outlive the call, which takes only a pointer to its text.
  CString s = LoadStringRes(stringId);
  return AfxMessageBox(s.GetString(), type, 0);
}
