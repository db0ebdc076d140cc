/*
 * Turns a window and the open message boxes into a picture and a text dump, and writes the two
 * side by side. WriteSnapshot gets the picture first and then the dump, each in its own trip
 * through OnUi, so the window may change between them. Program windows are reached through Lookup,
 * message boxes through Qt's list of top-level widgets.
 */
#include "platform/ui/snapshot.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

// Keeps each window on one line of the dump and its fields apart. A carriage return before a line
// feed is skipped, so "a\r\nb" yields a single break mark, and a lone carriage return yields one
// as well.
std::string Escape(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if (c == '\r') {
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') continue;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

// Both windows must have a widget; the callers check this. Positions are mapped to the root's
// widget, which itself sits at (0, 0).
std::string Line(WindowImpl* w, WindowImpl* root) {
  QRect r;
  if (w == root) {
    r = QRect(QPoint(0, 0), w->widget->size());
  } else {
    r = QRect(w->widget->mapTo(root->widget, QPoint(0, 0)), w->widget->size());
  }
  std::string text = Escape(AnsiToUtf8(w->DumpText()));
  char head[160];
  // Only the short fixed fields go through the buffer; the text is appended afterwards, so its
  // length is not limited by it.
  std::snprintf(head, sizeof head, "%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t", w->id, w->KindName(),
                IsWindowVisible(w->hwnd) ? 1 : 0, (w->style & WS_DISABLED) ? 0 : 1, r.x(), r.y(), r.width(),
                r.height());
  return head + text + "\n";
}

// Grabbing the widget yields the client area alone, so the border and caption are painted by hand
// around it. Children and windows without margins are returned as grabbed.
QImage WithFrame(WindowImpl* impl) {
  QImage client = impl->widget->grab().toImage();
  QMargins m = impl->NonClient();
  if (m.isNull() || impl->IsChild()) return client;
  QImage out(client.width() + m.left() + m.right(), client.height() + m.top() + m.bottom(), QImage::Format_RGB32);
  out.fill(ToQColor(GetSysColor(COLOR_BTNFACE)));
  QPainter p(&out);
  QRect all = out.rect();
  p.setPen(ToQColor(GetSysColor(COLOR_3DLIGHT)));
  p.drawLine(all.topLeft(), all.topRight());
  p.drawLine(all.topLeft(), all.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_3DDKSHADOW)));
  p.drawLine(all.bottomLeft(), all.bottomRight());
  p.drawLine(all.topRight(), all.bottomRight());
  // A top margin larger than the left one means there is a caption. With left 3 and top 22 it
  // starts at y = 3 and is 22 - 3 - 1 = 18 high, which leaves one row free above the client area.
  if (m.top() > m.left()) {
    QRect caption(m.left(), m.left(), client.width(), m.top() - m.left() - 1);
    QLinearGradient g(caption.topLeft(), caption.topRight());
    g.setColorAt(0, QColor(10, 36, 106));
    g.setColorAt(1, QColor(166, 202, 240));
    p.fillRect(caption, g);
    QFont f = DefaultDialogFont();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(caption.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, impl->widget->windowTitle());
  }
  p.drawImage(m.left(), m.top(), client);
  return out;
}

std::vector<QMessageBox*> OpenBoxes() {
  std::vector<QMessageBox*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) out.push_back(box);
  return out;
}

std::string Utf8Line(int id, const char* kind, const QRect& r, const QString& text) {
  char head[160];
  std::snprintf(head, sizeof head, "%d\t%s\t1\t1\t%d\t%d\t%d\t%d\t", id, kind, r.x(), r.y(), r.width(), r.height());
  return head + Escape(text.toStdString()) + "\n";
}

// A message box as lines of the dump: the box with its caption, its text, its buttons (by result id).
std::string BoxLines(QMessageBox* box, const QPoint& origin) {
  QRect r(box->geometry().topLeft() - origin, box->size());
  std::string out = Utf8Line(0, "messagebox", r, box->windowTitle());
  out += Utf8Line(0xFFFF, "static", r, box->text());
  for (QAbstractButton* b : box->buttons()) {
    // Stays 0 for a button that is not one of the standard ones below.
    int id = 0;
    switch (box->standardButton(b)) {
      case QMessageBox::Ok: id = IDOK; break;
      case QMessageBox::Cancel: id = IDCANCEL; break;
      case QMessageBox::Yes: id = IDYES; break;
      case QMessageBox::No: id = IDNO; break;
      case QMessageBox::Retry: id = IDRETRY; break;
      case QMessageBox::Abort: id = IDABORT; break;
      case QMessageBox::Ignore: id = IDIGNORE; break;
      default: break;
    }
    // The button's place inside the box is shifted by the box's own, so all lines share one
    // origin.
    out += Utf8Line(id, "button", QRect(b->mapTo(box, QPoint(0, 0)) + r.topLeft(), b->size()), b->text());
  }
  return out;
}

}  // namespace

std::string SnapshotDump(HWND root) {
  std::string out;
  OnUi([&] {
    WindowImpl* impl = Lookup(root);
    QPoint origin = impl && impl->widget ? impl->widget->geometry().topLeft() : QPoint();
    if (impl) out = DumpControlTree(CWnd::FromHandle(root));
    // Without a root window each box is measured from its own corner and so starts at (0, 0).
    for (QMessageBox* box : OpenBoxes()) out += BoxLines(box, impl ? origin : box->geometry().topLeft());
  });
  return out;
}

QImage SnapshotPicture(HWND root) {
  QImage out;
  OnUi([&] {
    WindowImpl* impl = Lookup(root);
    auto boxes = OpenBoxes();
    if (!impl || !impl->widget) {
      // With no window to draw on, the last box in the list becomes the whole picture.
      if (!boxes.empty()) out = boxes.back()->grab().toImage();
      return;
    }
    out = WithFrame(impl);
    QMargins m = impl->NonClient();
    // The picture begins at the frame's corner, not the client's. A client area at (100, 100) with
    // margins 3 and 22 gives (97, 78), so a box at (120, 130) is drawn at (23, 52).
    QPoint frameOrigin = impl->widget->geometry().topLeft() - QPoint(m.left(), m.top());
    QPainter p(&out);
    for (QMessageBox* box : boxes) p.drawImage(box->geometry().topLeft() - frameOrigin, box->grab().toImage());
  });
  return out;
}

bool WriteSnapshot(HWND root, const std::string& pngPath) {
  QImage picture = SnapshotPicture(root);
  if (picture.isNull()) return false;
  return WriteSnapshot(picture, SnapshotDump(root), pngPath);
}

bool WriteSnapshot(const QImage& picture, const std::string& dump, const std::string& pngPath) {
  if (picture.isNull() || !picture.save(QString::fromStdString(pngPath), "PNG")) return false;
  QFile f(QString::fromStdString(pngPath + ".txt"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // Comparing the count catches a short write; the PNG saved before it stays on disk in that case.
  return f.write(dump.data(), static_cast<qint64>(dump.size())) == static_cast<qint64>(dump.size());
}

bool AnyMessageBoxOpen() {
  bool open = false;
  OnUi([&] { open = !OpenBoxes().empty(); });
  return open;
}

std::string DumpControlTree(CWnd* rootWnd) {
  std::string out;
  if (!rootWnd) return out;
  OnUi([&] {
    WindowImpl* root = Lookup(rootWnd->m_hWnd);
    if (!root || !root->widget) return;
    out += Line(root, root);
    for (HWND h : Descendants(root->hwnd))
      if (WindowImpl* w = Lookup(h); w && w->widget) out += Line(w, root);
  });
  return out;
}

bool GrabWindowPng(CWnd* wnd, const std::string& pngPath) {
  bool ok = false;
  if (!wnd) return false;
  OnUi([&] {
    WindowImpl* impl = Lookup(wnd->m_hWnd);
    if (!impl || !impl->widget) return;
    ok = impl->widget->grab().toImage().save(QString::fromStdString(pngPath), "PNG");
  });
  return ok;
}

bool SaveSnapshot(CWnd* root, const std::string& pngPath) {
  // A dead window is refused here, because WriteSnapshot would otherwise picture an open message
  // box in its place.
  if (!root || !IsWindow(root->m_hWnd)) return false;
  return WriteSnapshot(root->m_hWnd, pngPath);
}

}  // namespace platform::ui
