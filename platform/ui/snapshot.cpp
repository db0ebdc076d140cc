#include "platform/ui/snapshot.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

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

std::string Line(WindowImpl* w, WindowImpl* root) {
  QRect r;
  if (w == root) {
    r = QRect(QPoint(0, 0), w->widget->size());
  } else {
    r = QRect(w->widget->mapTo(root->widget, QPoint(0, 0)), w->widget->size());
  }
  std::string text = Escape(AnsiToUtf8(w->DumpText()));
  char head[160];
  std::snprintf(head, sizeof head, "%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t", w->id, w->KindName(),
                IsWindowVisible(w->hwnd) ? 1 : 0, (w->style & WS_DISABLED) ? 0 : 1, r.x(), r.y(), r.width(),
                r.height());
  return head + text + "\n";
}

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

}  // namespace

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
  bool ok = false;
  if (!root) return false;
  OnUi([&] {
    WindowImpl* impl = Lookup(root->m_hWnd);
    if (!impl || !impl->widget) return;
    ok = WithFrame(impl).save(QString::fromStdString(pngPath), "PNG");
  });
  if (!ok) return false;
  std::string dump = DumpControlTree(root);
  QFile f(QString::fromStdString(pngPath + ".txt"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(dump.data(), static_cast<qint64>(dump.size())) == static_cast<qint64>(dump.size());
}

}  // namespace platform::ui
