// Edit controls, combo boxes and list boxes.
#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Lets a Qt widget class draw itself first and then calls PaintOverlay, so whatever that paints
// lies on top. Reversing the two calls would let the widget paint over it. The single-line edit
// and the combo box are built from it.
template <class Base>
class Overlaid : public Base {
 public:
  explicit Overlaid(QWidget* parent) : Base(parent) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    Base::paintEvent(e);
    PaintOverlay(this);
  }
};

// Tells TypeChar whether to hold a byte until its second half arrives. Under code pages other than
// these four every byte is taken as a whole character.
bool IsLeadByte(unsigned char c) {
  UINT cp = DisplayCodePage();
  if (cp != 950 && cp != 936 && cp != 932 && cp != 949) return false;
  return c >= 0x81 && c <= 0xFE;
}

// Both strings become Qt text first, so case is folded on characters. Folding raw bytes could
// alter the second byte of a double-byte character that happens to look like a letter.
int CompareNoCase(const std::string& a, const std::string& b) {
  return ToQt(a).compare(ToQt(b), Qt::CaseInsensitive);
}

// An empty prefix matches every item.
bool PrefixNoCase(const std::string& item, const std::string& prefix) {
  return ToQt(item).startsWith(ToQt(prefix), Qt::CaseInsensitive);
}

struct Item {
  std::string text;
  DWORD_PTR data = 0;
};

// Copies the terminating null too but does not count it: "abc" writes four bytes and returns 3.
// The message carries no buffer size, so the caller must provide room for the text plus one byte.
// A null buffer gives -1.
LRESULT CopyText(const std::string& t, LPARAM buffer) {
  auto* out = reinterpret_cast<char*>(buffer);
  if (!out) return -1;
  std::memcpy(out, t.c_str(), t.size() + 1);
  return static_cast<LRESULT>(t.size());
}

// The list behaviour combo boxes and list boxes share. The messages' error result is -1 for both
// (CB_ERR, LB_ERR); w and l are the messages' own parameters.
struct ItemList {
  // Position here is the item's index in every message and also its row in the Qt widget. Each
  // insert, delete or clear must therefore be made in both places, or later indices will name
  // different items.
  std::vector<Item> items;
  // Set once from the window style in Build. It affects only the add messages; an insert at an
  // explicit index can break the order.
  bool sorted = false;

  // Sorted lists are scanned for the first item greater than the text, so equal items keep the
  // order they were added in. With "a" and "C" present, "A" compares equal to "a", stops at "C"
  // and gets index 1. An unsorted list appends.
  int InsertPos(const std::string& text) const {
    if (!sorted) return static_cast<int>(items.size());
    int i = 0;
    while (i < static_cast<int>(items.size()) && CompareNoCase(items[static_cast<size_t>(i)].text, text) <= 0) ++i;
    return i;
  }
  // Searches every item once, beginning after startAfter and wrapping round, so the starting item
  // is tried last. With five items and startAfter 2 the order is 3, 4, 0, 1, 2. A startAfter of -1
  // begins at the top, and so does one out of range. Case is ignored in both modes; exact compares
  // the whole text, otherwise only the beginning.
  int Find(int startAfter, const std::string& text, bool exact) const {
    int n = static_cast<int>(items.size());
    if (n == 0) return -1;
    int start = (startAfter < -1 || startAfter >= n) ? 0 : startAfter + 1;
    for (int k = 0; k < n; ++k) {
      int i = (start + k) % n;
      const std::string& t = items[static_cast<size_t>(i)].text;
      if (exact ? CompareNoCase(t, text) == 0 : PrefixNoCase(t, text)) return i;
    }
    return -1;
  }
  bool Valid(int i) const { return i >= 0 && i < static_cast<int>(items.size()); }

  // ADDSTRING (add) or INSERTSTRING: the index the text went in at, or -1.
  int Insert(bool add, WPARAM w, LPARAM l) {
    std::string t = l ? reinterpret_cast<const char*>(l) : "";
    int n = static_cast<int>(items.size());
    int at = add ? InsertPos(t) : static_cast<int>(w);
    // Index -1 in an insert message means the end of the list, and that place is not sorted.
    if (!add && at == -1) at = n;
    // An index equal to the count is allowed and appends; anything further is refused before the
    // list changes.
    if (at < 0 || at > n) return -1;
    items.insert(items.begin() + at, Item{t, 0});
    return at;
  }
  int FindParam(WPARAM w, LPARAM l, bool exact) const {
    return Find(static_cast<int>(w), l ? reinterpret_cast<const char*>(l) : "", exact);
  }
  LRESULT GetText(WPARAM w, LPARAM l) const {
    int i = static_cast<int>(w);
    if (!Valid(i)) return -1;
    return CopyText(items[static_cast<size_t>(i)].text, l);
  }
  // The length leaves out the terminating null, so a buffer for GetText needs one byte more.
  LRESULT TextLength(WPARAM w) const {
    int i = static_cast<int>(w);
    return Valid(i) ? static_cast<LRESULT>(items[static_cast<size_t>(i)].text.size()) : -1;
  }
  // An item whose stored data is -1 looks the same as a bad index.
  LRESULT Data(WPARAM w) const {
    int i = static_cast<int>(w);
    return Valid(i) ? static_cast<LRESULT>(items[static_cast<size_t>(i)].data) : -1;
  }
  bool SetData(WPARAM w, LPARAM l) {
    int i = static_cast<int>(w);
    if (!Valid(i)) return false;
    items[static_cast<size_t>(i)].data = static_cast<DWORD_PTR>(l);
    return true;
  }
};

// ---- edit -------------------------------------------------------------------------------------

constexpr int kMultiLineMargin = 1;

// The lines a multi-line edit shows, each wrapped line counted, as the system's control counts them.
int LaidOutLines(QPlainTextEdit* p) {
  QTextDocument* doc = p->document();
  auto* layout = qobject_cast<QPlainTextDocumentLayout*>(doc->documentLayout());
  // Without wrapping each block is exactly one line, so the block count is the answer and no
  // layout is needed.
  if (p->lineWrapMode() == QPlainTextEdit::NoWrap || !layout) return doc->blockCount();
  // A hidden edit gets its resize only when shown; the document must be laid out at its width now.
  if (p->testAttribute(Qt::WA_PendingResizeEvent)) {
    QResizeEvent resize(p->size(), QSize());
    QCoreApplication::sendEvent(p, &resize);
    // The resize has just been delivered by hand, so the flag is cleared to keep Qt from sending
    // it again on show.
    p->setAttribute(Qt::WA_PendingResizeEvent, false);
  }
  int lines = 0;
  for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
    // Plain text documents lay blocks out lazily, and a block not yet laid out would report no
    // lines.
    layout->ensureBlockLayout(b);
    // Each block counts at least once, even when empty. Blocks that wrap to 1, 3 and 0 lines add
    // up to 1 + 3 + 1 = 5.
    lines += std::max(1, b.layout()->lineCount());
  }
  return lines;
}

// An edit control over one of two widgets: QPlainTextEdit when the style has ES_MULTILINE,
// QLineEdit otherwise. Line() and Plain() return null for the widget not in use, and most methods
// branch on that. Typed characters, paste and EM_REPLACESEL meet in InsertText, deletions in
// DeleteSelectionOrPrevious, and changes Qt makes itself arrive through its signals at
// UserChanged. All three paths drop the cached bytes and end in Changed, which notifies the
// parent.
class EditImpl : public WindowImpl {
 public:
  EditImpl() : WindowImpl(Kind::Edit) {}
  // Counted in bytes of the converted text, with a multi-line break usually counting as two.
  UINT limit = 32767;
  bool modified = false;
  // True while this class changes the widget itself, so that the connected signal handlers do not
  // report the change a second time.
  bool selfEdit = false;
  // First byte of a double-byte character still waiting for its second, or -1 when there is none.
  int pendingLead = -1;
  // The bytes last set, returned as long as the widget still shows exactly that text.
  bool cacheValid = false;
  std::string cacheAnsi;
  QString cacheQt;

  bool Multi() const { return (style & ES_MULTILINE) != 0; }
  QLineEdit* Line() const { return qobject_cast<QLineEdit*>(widget.data()); }
  QPlainTextEdit* Plain() const { return qobject_cast<QPlainTextEdit*>(widget.data()); }

  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    if (Multi()) {
      auto* e = new QPlainTextEdit(parentWidget);
      e->setTabChangesFocus(true);
      // Lines wrap only if neither a horizontal scroll bar nor automatic horizontal scrolling is
      // asked for.
      bool wrap = !(style & WS_HSCROLL) && !(style & ES_AUTOHSCROLL);
      e->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
      e->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      e->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
      // The handler captures the handle, not the object, and looks it up each time, so a signal
      // that arrives after the window is gone finds nothing instead of a dangling pointer.
      QObject::connect(e, &QPlainTextEdit::textChanged, [h] {
        auto* impl = dynamic_cast<EditImpl*>(Lookup(h));
        if (impl && !impl->selfEdit) impl->UserChanged();
      });
      widget = e;
    } else {
      auto* e = new Overlaid<QLineEdit>(parentWidget);
      e->setFrame((exStyle & WS_EX_CLIENTEDGE) || (style & WS_BORDER));
      QObject::connect(e, &QLineEdit::textEdited, [h] {
        auto* impl = dynamic_cast<EditImpl*>(Lookup(h));
        if (impl && !impl->selfEdit) impl->UserChanged();
      });
      widget = e;
    }
    widget->setFocusPolicy(Qt::StrongFocus);
    // Must follow the assignment to widget, because SyncStyle finds the control through Line() and
    // Plain().
    SyncStyle();
  }
  // Applies the style bits that can change during the control's life. EM_SETREADONLY and
  // EM_SETPASSWORDCHAR edit the bits and call it again. If both alignment bits are set, ES_RIGHT
  // wins over ES_CENTER.
  void SyncStyle() override {
    bool ro = (style & ES_READONLY) != 0;
    if (auto* e = Line()) {
      e->setReadOnly(ro);
      e->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
      Qt::Alignment a = (style & ES_RIGHT) ? Qt::AlignRight : (style & ES_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
      e->setAlignment(a | Qt::AlignVCenter);
    } else if (auto* p = Plain()) {
      p->setReadOnly(ro);
      // The system's multi-line edit draws no frame inside its window: a border is the window's own
      // edge. Its text sits a pixel in from the sides of the client area, not Qt's four.
      if (NonClient().isNull()) p->setFrameShape(QFrame::NoFrame);
      p->document()->setDocumentMargin(kMultiLineMargin);
    }
  }
  const char* KindName() const override { return "edit"; }

  QString QtText() const {
    if (auto* e = Line()) return e->text();
    if (auto* p = Plain()) return p->toPlainText();
    return {};
  }
  // Prefers the exact bytes last set, since a round trip through Qt text can lose some of them.
  // Once the shown text differs or an edit has cleared the cache, it converts afresh and, in a
  // multi-line edit, writes each line feed as CR LF. "a\nb" set by the program comes back
  // unchanged; the same text typed comes back as four bytes.
  std::string GetText() const override {
    QString q = QtText();
    if (cacheValid && q == cacheQt) return cacheAnsi;
    std::string a = FromQt(q);
    if (Multi()) {
      std::string crlf;
      for (char c : a) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      return crlf;
    }
    return a;
  }
  std::string DumpText() const override {
    // A password is dumped as one asterisk per byte, so its length shows but its content does not.
    if (style & ES_PASSWORD) return std::string(GetText().size(), '*');
    return GetText();
  }
  // Replaces the whole text without notifying. Callers that owe the parent a notification, as
  // WM_SETTEXT does, send it themselves.
  void SetQtText(const std::string& ansi) {
    std::string plain;
    for (size_t i = 0; i < ansi.size(); ++i) {
      // Qt wants a bare line feed, so the CR of a CR LF pair is dropped. A CR on its own is kept.
      if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') continue;
      plain += ansi[i];
    }
    QString q = ToQt(plain);
    selfEdit = true;
    if (auto* e = Line()) {
      QSignalBlocker b(e);
      e->setText(q);
    } else if (auto* p = Plain()) {
      p->setPlainText(q);
    }
    selfEdit = false;
    // Read back from the widget instead of using q, because the widget may alter what it is given
    // and GetText compares against what it shows.
    cacheQt = QtText();
    cacheAnsi = ansi;
    cacheValid = true;
  }
  void SyncText() override { SetQtText(text); }
  // EN_UPDATE goes first, and its handler may destroy the window, so EN_CHANGE is sent only if the
  // handle still names one.
  void Changed() {
    modified = true;
    NotifyCommand(EN_UPDATE);
    if (IsWindow(hwnd)) NotifyCommand(EN_CHANGE);
  }
  void UserChanged() {
    cacheValid = false;
    Changed();
  }
  // With nothing selected, start and end are both the caret position. Positions count Qt
  // characters, unlike the limit, which counts bytes.
  int SelStart() const {
    if (auto* e = Line()) return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
    if (auto* p = Plain()) return p->textCursor().selectionStart();
    return 0;
  }
  int SelEnd() const {
    if (auto* e = Line()) return e->hasSelectedText() ? e->selectionEnd() : e->cursorPosition();
    if (auto* p = Plain()) return p->textCursor().selectionEnd();
    return 0;
  }
  int Length() const { return static_cast<int>(GetText().size()); }
  // Inserts as typed or as EM_REPLACESEL; the limit cuts what does not fit.
  bool InsertText(const std::string& ansi, bool notify) {
    // The selection is about to be replaced, so its bytes count as free. With a limit of 10, a
    // length of 8 and 3 bytes selected, room is 10 - (8 - 3) = 5.
    int room = static_cast<int>(limit) - (Length() - static_cast<int>(FromQt(SelectedQt()).size()));
    std::string s = ansi;
    if (room < static_cast<int>(s.size())) {
      // EN_MAXTEXT is sent when nothing at all fits, and the selection then stays as it was.
      if (room <= 0) {
        NotifyCommand(EN_MAXTEXT);
        return false;
      }
      s.resize(static_cast<size_t>(room));
    }
    std::string plain;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
      plain += s[i];
    }
    selfEdit = true;
    if (auto* e = Line())
      e->insert(ToQt(plain));
    else if (auto* p = Plain())
      p->insertPlainText(ToQt(plain));
    selfEdit = false;
    cacheValid = false;
    // Sent after selfEdit is lowered and the cache dropped, so a handler that reads the text gets
    // the new one.
    if (notify) Changed();
    return true;
  }
  QString SelectedQt() const {
    if (auto* e = Line()) return e->selectedText();
    if (auto* p = Plain()) return p->textCursor().selectedText();
    return {};
  }
  // Removes the selection or, if there is none and previous is set, the character before the
  // caret. Backspace passes true; cut, clear and Delete pass false, so without a selection they
  // remove nothing here. In a single-line edit the text is compared before and after, so Backspace
  // at the very start notifies nobody.
  bool DeleteSelectionOrPrevious(bool previous) {
    bool changed = false;
    selfEdit = true;
    if (auto* e = Line()) {
      QString before = e->text();
      if (e->hasSelectedText())
        e->del();
      else if (previous)
        e->backspace();
      changed = e->text() != before;
    } else if (auto* p = Plain()) {
      QTextCursor c = p->textCursor();
      if (c.hasSelection())
        c.removeSelectedText();
      else if (previous)
        c.deletePreviousChar();
      p->setTextCursor(c);
      changed = true;
    }
    selfEdit = false;
    if (changed) {
      cacheValid = false;
      Changed();
    }
    return changed;
  }
  // Handles one WM_CHAR byte. Control codes come first: 0x08 is Backspace, and 0x03, 0x16 and 0x18
  // are Ctrl+C, Ctrl+V and Ctrl+X, which WM_COPY, WM_PASTE and WM_CUT reuse. What remains is text,
  // which is joined into a whole character, filtered by style and inserted.
  void TypeChar(unsigned char ch) {
    bool ro = (style & ES_READONLY) != 0;
    if (ch == 0x08) {
      if (!ro) DeleteSelectionOrPrevious(true);
      return;
    }
    if (ch == 0x16 && !ro) {
      InsertText(FromQt(QApplication::clipboard()->text()), true);
      return;
    }
    if (ch == 0x03 || ch == 0x18) {
      QApplication::clipboard()->setText(SelectedQt());
      // Cutting from a read-only edit only copies.
      if (ch == 0x18 && !ro) DeleteSelectionOrPrevious(false);
      return;
    }
    if (ch == '\r') {
      // Enter adds a line only with ES_WANTRETURN; otherwise it is swallowed.
      if (Multi() && (style & ES_WANTRETURN) && !ro) InsertText("\r\n", true);
      return;
    }
    if (ch < 0x20 || ch == 0x7F || ro) return;
    std::string s;
    // This byte completes the character whatever its own value. Second bytes can fall in the ASCII
    // range, so testing it alone would insert a stray letter or sign.
    if (pendingLead >= 0) {
      s.push_back(static_cast<char>(pendingLead));
      s.push_back(static_cast<char>(ch));
      pendingLead = -1;
    } else if (IsLeadByte(ch)) {
      pendingLead = ch;
      return;
    } else {
      s.push_back(static_cast<char>(ch));
    }
    // Only a single byte from '0' to '9' passes, so "7" is inserted while a letter or any
    // double-byte character beeps.
    if ((style & ES_NUMBER) && !(s.size() == 1 && s[0] >= '0' && s[0] <= '9')) {
      MessageBeep(0);
      return;
    }
    if (style & ES_UPPERCASE) s = FromQt(ToQt(s).toUpper());
    if (style & ES_LOWERCASE) s = FromQt(ToQt(s).toLower());
    InsertText(s, true);
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case WM_SETFOCUS:
      case WM_KILLFOCUS: {
        const LRESULT r = WindowImpl::DefProc(msg, w, l);
        // The base class handles focus first, and the window may be gone by the time it returns.
        if (IsWindow(hwnd)) NotifyCommand(msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
        return r;
      }
      case WM_SETTEXT:
        text = l ? reinterpret_cast<const char*>(l) : "";
        SetQtText(text);
        modified = false;
        Repaint();
        Changed();
        // Changed() raised the flag, but text set by message must leave the control unmodified.
        modified = false;
        return TRUE;
      case WM_CHAR:
        TypeChar(static_cast<unsigned char>(w));
        return 0;
      case WM_KEYDOWN:
        // A key that came from a real Qt event is passed to the widget, which moves or deletes by
        // its own rules; the signals from Build then report any change. Keys not listed are
        // dropped here because their text arrives as WM_CHAR, and so does Backspace.
        if (HasOriginalKey()) {
          if (w == VK_BACK) return 0;
          if (w == VK_DELETE || w == VK_LEFT || w == VK_RIGHT || w == VK_HOME || w == VK_END || w == VK_UP ||
              w == VK_DOWN || w == VK_PRIOR || w == VK_NEXT || w == VK_TAB || w == VK_INSERT)
            ForwardOriginalKey(widget);
          return 0;
        }
        if (auto* e = Line()) {
          if (w == VK_DELETE && !(style & ES_READONLY)) {
            // Without a selection, Delete first selects the character to the right. At the end of
            // the text nothing gets selected, so nothing is deleted or reported.
            if (!e->hasSelectedText()) e->cursorForward(true);
            DeleteSelectionOrPrevious(false);
          } else if (w == VK_HOME) {
            e->home(false);
          } else if (w == VK_END) {
            e->end(false);
          } else if (w == VK_LEFT) {
            e->cursorBackward(false);
          } else if (w == VK_RIGHT) {
            e->cursorForward(false);
          }
        }
        return 0;
      case EM_LIMITTEXT:
        // Zero means the largest limit, 0x7FFFFFFE, which still fits the signed arithmetic in
        // InsertText.
        limit = w == 0 ? 0x7FFFFFFEu : static_cast<UINT>(w);
        return 0;
      case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(limit);
      case EM_SETSEL: {
        int start = static_cast<int>(w), end = static_cast<int>(l);
        QString q = QtText();
        int n = static_cast<int>(q.size());
        // A start of -1 removes the selection in a single-line edit.
        if (start == -1) {
          if (auto* e = Line()) e->deselect();
          return 0;
        }
        // A negative end means the end of the text, so with five characters (0, -1) selects 0 to
        // 5.
        if (end < 0 || end > n) end = n;
        if (start > n) start = n;
        if (auto* e = Line()) {
          e->setSelection(start, end - start);
        } else if (auto* p = Plain()) {
          QTextCursor c = p->textCursor();
          // The first call drops the anchor at start and the second drags the caret to end, which
          // leaves the range between them selected.
          c.setPosition(std::min(start, n));
          c.setPosition(std::min(end, n), QTextCursor::KeepAnchor);
          p->setTextCursor(c);
        }
        return 0;
      }
      case EM_GETSEL:
        return MAKELRESULT(SelStart(), SelEnd());
      case EM_REPLACESEL:
        InsertText(l ? reinterpret_cast<const char*>(l) : "", true);
        return 0;
      case EM_SCROLLCARET:
        if (auto* p = Plain()) p->ensureCursorVisible();
        return TRUE;
      case EM_SETREADONLY:
        if (w)
          style |= ES_READONLY;
        else
          style &= ~ES_READONLY;
        SyncStyle();
        return TRUE;
      case EM_SETPASSWORDCHAR:
        // The parameter only switches masking on or off; the mask character is the one Qt chooses.
        if (w)
          style |= ES_PASSWORD;
        else
          style &= ~ES_PASSWORD;
        SyncStyle();
        return 0;
      case EM_GETLINECOUNT:
        if (auto* p = Plain()) return LaidOutLines(p);
        return 1;
      case EM_GETMODIFY:
        return modified ? TRUE : FALSE;
      case EM_SETMODIFY:
        modified = w != 0;
        return 0;
      case WM_CLEAR:
        if (!(style & ES_READONLY)) DeleteSelectionOrPrevious(false);
        return 0;
      case WM_CUT:
        TypeChar(0x18);
        return 0;
      case WM_COPY:
        TypeChar(0x03);
        return 0;
      case WM_PASTE:
        TypeChar(0x16);
        return 0;
      case WM_GETDLGCODE:
        return Multi() ? 0x8D : 0x89;
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
};

// ---- combo box ----------------------------------------------------------------------------------

class ComboImpl : public WindowImpl {
 public:
  ComboImpl() : WindowImpl(Kind::Combo) {}
  ItemList list;
  int droppedHeight = 0;
  UINT limit = 0x7FFFFFFE;
  bool selfEdit = false;

  // The low two style bits hold one value, not two flags, so they are compared as a whole. A plain
  // drop-down list shares bits with both editable kinds.
  bool Editable() const { return (style & 0x3) == CBS_DROPDOWN || (style & 0x3) == CBS_SIMPLE; }
  QComboBox* Box() const { return qobject_cast<QComboBox*>(widget.data()); }

  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    auto* c = new Overlaid<QComboBox>(parentWidget);
    c->setEditable(Editable());
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(30);
    list.sorted = (style & CBS_SORT) != 0;
    // Qt emits activated only for a choice the user makes. CBN_SELENDOK follows only if the
    // CBN_SELCHANGE handler left the window alive.
    QObject::connect(c, QOverload<int>::of(&QComboBox::activated), [h](int) {
      auto* impl = dynamic_cast<ComboImpl*>(Lookup(h));
      if (!impl) return;
      impl->NotifyCommand(CBN_SELCHANGE);
      if (IsWindow(h)) impl->NotifyCommand(CBN_SELENDOK);
    });
    if (c->lineEdit()) {
      QObject::connect(c->lineEdit(), &QLineEdit::textEdited, [h] {
        auto* impl = dynamic_cast<ComboImpl*>(Lookup(h));
        if (!impl || impl->selfEdit) return;
        impl->NotifyCommand(CBN_EDITUPDATE);
        if (IsWindow(h)) impl->NotifyCommand(CBN_EDITCHANGE);
      });
    }
    c->setFocusPolicy(Qt::StrongFocus);
    widget = c;
  }
  // Makes the closed box as tall as the font plus 8 pixels: a font height of 16 gives 24. The
  // height before the first such resize is kept in droppedHeight, so it must be read before the
  // resize.
  void ApplyFont(const QFont& f) override {
    WindowImpl::ApplyFont(f);
    if (!widget) return;
    int closed = QFontMetrics(f).height() + 8;
    if (droppedHeight == 0) droppedHeight = widget->height();
    widget->resize(widget->width(), closed);
  }
  const char* KindName() const override { return "combobox"; }
  // A plain drop-down list returns the stored bytes of the current item, or nothing if none is
  // selected. An editable one returns what its edit field shows, which need not match any item.
  std::string GetText() const override {
    QComboBox* c = Box();
    if (!c) return {};
    if (Editable()) return c->lineEdit() ? FromQt(c->lineEdit()->text()) : std::string();
    int i = c->currentIndex();
    return list.Valid(i) ? list.items[static_cast<size_t>(i)].text : std::string();
  }
  // Selects without notifying. An index that is not in the list, such as -1, clears the selection
  // and empties the edit field.
  void SetCur(int i) {
    QComboBox* c = Box();
    QSignalBlocker b(c);
    selfEdit = true;
    c->setCurrentIndex(i);
    if (Editable() && c->lineEdit()) c->lineEdit()->setText(list.Valid(i) ? ToQt(list.items[static_cast<size_t>(i)].text) : QString());
    selfEdit = false;
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    QComboBox* c = Box();
    switch (msg) {
      case CB_ADDSTRING:
      case CB_INSERTSTRING: {
        int at = list.Insert(msg == CB_ADDSTRING, w, l);
        if (at < 0) return CB_ERR;
        const std::string& t = list.items[static_cast<size_t>(at)].text;
        QSignalBlocker b(c);
        // Inserting and reselecting can overwrite the edit field, so what the user typed is saved
        // here and put back afterwards.
        QString editText = c->lineEdit() ? c->lineEdit()->text() : QString();
        // The new item is already in the list, so a count above 1 means there were items before
        // and a selection is possible.
        int cur = list.Valid(c->currentIndex()) && static_cast<int>(list.items.size()) > 1 ? c->currentIndex() : -1;
        c->insertItem(at, ToQt(t));
        // Qt selects the first item added; the platform's list keeps no selection until one is made.
        c->setCurrentIndex(cur < 0 ? -1 : (at <= cur ? cur + 1 : cur));
        if (c->lineEdit()) c->lineEdit()->setText(editText);
        return at;
      }
      case CB_DELETESTRING: {
        int i = static_cast<int>(w);
        if (!list.Valid(i)) return CB_ERR;
        list.items.erase(list.items.begin() + i);
        QSignalBlocker b(c);
        int cur = c->currentIndex();
        QString editText = c->lineEdit() ? c->lineEdit()->text() : QString();
        c->removeItem(i);
        // Qt would move on to a neighbour when the current item goes; here the box is left with no
        // selection. cur had to be read before the removal.
        if (cur == i) c->setCurrentIndex(-1);
        if (c->lineEdit()) c->lineEdit()->setText(editText);
        return static_cast<LRESULT>(list.items.size());
      }
      case CB_RESETCONTENT: {
        list.items.clear();
        QSignalBlocker b(c);
        c->clear();
        if (c->lineEdit()) c->lineEdit()->clear();
        return CB_OKAY;
      }
      case CB_GETCOUNT:
        return static_cast<LRESULT>(list.items.size());
      case CB_GETCURSEL:
        return list.Valid(c->currentIndex()) ? c->currentIndex() : CB_ERR;
      case CB_SETCURSEL: {
        int i = static_cast<int>(w);
        // Passing -1 is the usual way to clear the selection, and it too returns CB_ERR.
        if (!list.Valid(i)) {
          SetCur(-1);
          return CB_ERR;
        }
        SetCur(i);
        return i;
      }
      case CB_GETLBTEXT:
        return list.GetText(w, l);
      case CB_GETLBTEXTLEN:
        return list.TextLength(w);
      case CB_FINDSTRING:
      case CB_FINDSTRINGEXACT:
        return list.FindParam(w, l, msg == CB_FINDSTRINGEXACT);
      case CB_SELECTSTRING: {
        int i = list.FindParam(w, l, false);
        if (i < 0) return CB_ERR;
        SetCur(i);
        return i;
      }
      case CB_GETITEMDATA:
        return list.Data(w);
      case CB_SETITEMDATA:
        return list.SetData(w, l) ? CB_OKAY : CB_ERR;
      case CB_LIMITTEXT:
        limit = w == 0 ? 0x7FFFFFFEu : static_cast<UINT>(w);
        return TRUE;
      case CB_SHOWDROPDOWN:
        return TRUE;
      case WM_SETTEXT:
        // Only an edit field can take free text; a plain drop-down list refuses it.
        if (!Editable() || !c->lineEdit()) return CB_ERR;
        text = l ? reinterpret_cast<const char*>(l) : "";
        selfEdit = true;
        c->lineEdit()->setText(ToQt(text));
        selfEdit = false;
        return TRUE;
      case WM_CHAR:
        // The widget performs the real keystroke, and the textEdited handler from Build sends the
        // notifications.
        if (HasOriginalKey()) {
          ForwardOriginalKey(widget);
          return 0;
        }
        if (Editable() && c->lineEdit()) {
          QLineEdit* e = c->lineEdit();
          unsigned char ch = static_cast<unsigned char>(w);
          if (ch == 0x08) {
            e->backspace();
          } else if (ch >= 0x20 && ch != 0x7F) {
            // Selected text will be replaced, so its bytes do not count. With a limit of 4 and
            // "abcd" in the field, a character is refused unless something is selected.
            if (FromQt(e->text()).size() - FromQt(e->selectedText()).size() >= limit) return 0;
            e->insert(ToQt(std::string(1, static_cast<char>(ch))));
          } else {
            return 0;
          }
          NotifyCommand(CBN_EDITUPDATE);
          if (IsWindow(hwnd)) NotifyCommand(CBN_EDITCHANGE);
        }
        return 0;
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  // Acts as the user choosing an item. SetCur blocks the signals, so the notifications are sent
  // here, in the order a real choice gives. It returns false and changes nothing if UserCanReach
  // refuses or the index is bad.
  bool UserSelect(int index) override {
    if (!UserCanReach(this) || !list.Valid(index)) return false;
    SetCur(index);
    NotifyCommand(CBN_SELCHANGE);
    if (IsWindow(hwnd)) NotifyCommand(CBN_SELENDOK);
    return true;
  }
  std::string DumpText() const override { return GetText(); }
};

// ---- list box -------------------------------------------------------------------------------------

class ListBoxImpl : public WindowImpl {
 public:
  ListBoxImpl() : WindowImpl(Kind::ListBox) {}
  ItemList list;
  QListWidget* List() const { return qobject_cast<QListWidget*>(widget.data()); }

  void Build(QWidget* parentWidget) override {
    HWND h = hwnd;
    auto* lw = new QListWidget(parentWidget);
    list.sorted = (style & LBS_SORT) != 0;
    lw->setSelectionMode((style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) ? QAbstractItemView::ExtendedSelection
                                                                       : QAbstractItemView::SingleSelection);
    lw->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    QObject::connect(lw, &QListWidget::itemSelectionChanged, [h] {
      auto* impl = dynamic_cast<ListBoxImpl*>(Lookup(h));
      if (impl && (impl->style & LBS_NOTIFY)) impl->NotifyCommand(LBN_SELCHANGE);
    });
    QObject::connect(lw, &QListWidget::itemDoubleClicked, [h] {
      auto* impl = dynamic_cast<ListBoxImpl*>(Lookup(h));
      if (impl && (impl->style & LBS_NOTIFY)) impl->NotifyCommand(LBN_DBLCLK);
    });
    lw->setFocusPolicy(Qt::StrongFocus);
    widget = lw;
  }
  const char* KindName() const override { return "listbox"; }
  std::string DumpText() const override {
    std::string out;
    for (size_t i = 0; i < list.items.size(); ++i) {
      if (i) out += "\n";
      out += list.items[i].text;
    }
    return out;
  }
  // Qt's current row is the one with the focus and need not be selected, so it counts only if it
  // is. Otherwise the first selected item Qt returns is used, and -1 means nothing is selected.
  int Cur() const {
    QListWidget* lw = List();
    int r = lw->currentRow();
    if (r >= 0 && lw->item(r) && lw->item(r)->isSelected()) return r;
    auto sel = lw->selectedItems();
    return sel.isEmpty() ? -1 : lw->row(sel.front());
  }
  // The old selection is cleared first, so exactly one row is left selected, or none for a bad
  // index. Signals are blocked, so no LBN_SELCHANGE goes out.
  void SetCur(int i) {
    QListWidget* lw = List();
    QSignalBlocker b(lw);
    lw->clearSelection();
    if (list.Valid(i)) {
      lw->setCurrentRow(i);
      lw->item(i)->setSelected(true);
    } else {
      lw->setCurrentRow(-1);
    }
  }
  LRESULT DefProc(UINT msg, WPARAM w, LPARAM l) override {
    QListWidget* lw = List();
    switch (msg) {
      case LB_ADDSTRING:
      case LB_INSERTSTRING: {
        int at = list.Insert(msg == LB_ADDSTRING, w, l);
        if (at < 0) return LB_ERR;
        const std::string& t = list.items[static_cast<size_t>(at)].text;
        QSignalBlocker b(lw);
        lw->insertItem(at, ToQt(t));
        return at;
      }
      case LB_DELETESTRING: {
        int i = static_cast<int>(w);
        if (!list.Valid(i)) return LB_ERR;
        list.items.erase(list.items.begin() + i);
        QSignalBlocker b(lw);
        // takeItem hands the row over to the caller, who must delete it.
        delete lw->takeItem(i);
        return static_cast<LRESULT>(list.items.size());
      }
      case LB_RESETCONTENT: {
        list.items.clear();
        QSignalBlocker b(lw);
        lw->clear();
        return 0;
      }
      case LB_GETCOUNT:
        return static_cast<LRESULT>(list.items.size());
      case LB_GETCURSEL:
        return Cur();
      case LB_SETCURSEL: {
        int i = static_cast<int>(w);
        // An index outside the list still clears the selection before LB_ERR is returned.
        SetCur(i);
        return list.Valid(i) ? i : LB_ERR;
      }
      case LB_SETSEL: {
        // Here the index is in l and w says whether to select or deselect. An index of -1 applies
        // to every row.
        int i = static_cast<int>(l);
        QSignalBlocker b(lw);
        if (i == -1) {
          for (int k = 0; k < lw->count(); ++k) lw->item(k)->setSelected(w != 0);
        } else if (list.Valid(i)) {
          lw->item(i)->setSelected(w != 0);
        } else {
          return LB_ERR;
        }
        return 0;
      }
      case LB_GETSEL: {
        int i = static_cast<int>(w);
        return list.Valid(i) ? (lw->item(i)->isSelected() ? 1 : 0) : LB_ERR;
      }
      case LB_GETSELCOUNT:
        return static_cast<LRESULT>(lw->selectedItems().size());
      case LB_GETTEXT:
        return list.GetText(w, l);
      case LB_GETTEXTLEN:
        return list.TextLength(w);
      case LB_FINDSTRING:
      case LB_FINDSTRINGEXACT:
        return list.FindParam(w, l, msg == LB_FINDSTRINGEXACT);
      case LB_SELECTSTRING: {
        int i = list.FindParam(w, l, false);
        if (i < 0) return LB_ERR;
        SetCur(i);
        return i;
      }
      case LB_GETTOPINDEX: {
        // The top row is whichever item lies two pixels in from the corner of the view; an empty
        // list has none and reports 0.
        QListWidgetItem* it = lw->itemAt(2, 2);
        return it ? lw->row(it) : 0;
      }
      case LB_SETTOPINDEX: {
        int i = static_cast<int>(w);
        if (!list.Valid(i)) return LB_ERR;
        lw->scrollToItem(lw->item(i), QAbstractItemView::PositionAtTop);
        return 0;
      }
      case LB_GETITEMDATA:
        return list.Data(w);
      case LB_SETITEMDATA:
        return list.SetData(w, l) ? 0 : LB_ERR;
      default:
        return WindowImpl::DefProc(msg, w, l);
    }
  }
  bool UserSelect(int index) override {
    if (!UserCanReach(this) || !list.Valid(index)) return false;
    SetCur(index);
    if (style & LBS_NOTIFY) NotifyCommand(LBN_SELCHANGE);
    return true;
  }
  // Sends only the double-click notification and leaves the selection as it is. It returns true
  // even if the style keeps the parent from being told.
  bool UserDoubleClick() override {
    if (!UserCanReach(this)) return false;
    if (style & LBS_NOTIFY) NotifyCommand(LBN_DBLCLK);
    return true;
  }
};

}  // namespace

// The control classes are private to this file, so other files create them through these
// functions. The object has no widget until Build is called.
std::unique_ptr<WindowImpl> NewEdit() { return std::make_unique<EditImpl>(); }
std::unique_ptr<WindowImpl> NewCombo() { return std::make_unique<ComboImpl>(); }
std::unique_ptr<WindowImpl> NewListBox() { return std::make_unique<ListBoxImpl>(); }

}  // namespace platform::ui
