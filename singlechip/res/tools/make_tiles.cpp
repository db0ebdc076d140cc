// Draws the single-chip tool's tile pictures into res/bitmaps/<id>.png: the drive picture (96 x 96)
// and the five status pictures (96 x 32). Run after changing the drawings: make_tiles <folder>.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

// Set in main() before the first Save(), which builds its paths from it.
QString g_dir;

// Reports a failed write and returns false instead of ending the program, so main() can go on with
// the other pictures.
bool Save(const QImage& image, int id) {
  const QString path = g_dir + "/" + QString::number(id) + ".png";
  if (image.save(path, "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
  return false;
}

QFont Bold(int px) {
  QFont f("DejaVu Sans");
  // A pixel size, unlike a point size, does not depend on the screen's resolution, so the words
  // keep fitting the fixed pictures.
  f.setPixelSize(px);
  f.setBold(true);
  return f;
}

// A USB plug: the metal shell with its two windows, and the grey body behind it.
QImage DrawDrive() {
  QImage img(96, 96, QImage::Format_ARGB32);
  img.fill(QColor(0xF0, 0xF0, 0xF0));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient body(0, 40, 0, 88);
  body.setColorAt(0, QColor(0x50, 0x5A, 0x66));
  body.setColorAt(1, QColor(0x22, 0x28, 0x30));
  p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1.5));
  p.setBrush(body);
  // The body is painted before the shell: the shell reaches down to 8 + 38 = 46, past the body's
  // top at 44, and has to cover it there.
  p.drawRoundedRect(QRectF(26, 44, 44, 46), 6, 6);
  QLinearGradient shell(26, 0, 70, 0);
  shell.setColorAt(0, QColor(0xB8, 0xBC, 0xC2));
  shell.setColorAt(0.5, QColor(0xF4, 0xF6, 0xF8));
  shell.setColorAt(1, QColor(0x9A, 0x9E, 0xA4));
  p.setBrush(shell);
  p.drawRect(QRectF(30, 8, 36, 38));
  p.setBrush(QColor(0x30, 0x30, 0x30));
  p.drawRect(QRectF(37, 16, 8, 7));
  p.drawRect(QRectF(51, 16, 8, 7));
  p.setPen(QColor(0xE0, 0xE4, 0xE8));
  p.setFont(Bold(10));
  p.drawText(QRectF(26, 62, 44, 16), Qt::AlignCenter, "USB");
  return img;
}

// A status panel: its colour, a sign at the left and the word.
QImage DrawStatus(const QColor& colour, const QString& word, int sign) {
  QImage img(96, 32, QImage::Format_ARGB32);
  img.fill(QColor(0x30, 0x30, 0x30));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 2, 0, 30);
  // 130 stands for a factor of 1.3, up for lighter() and down for darker(), so one base colour
  // gives both ends of the gradient.
  g.setColorAt(0, colour.lighter(130));
  g.setColorAt(1, colour.darker(130));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(2, 2, 92, 28), 4, 4);
  p.setPen(QPen(Qt::black, 2.5));
  p.setBrush(Qt::NoBrush);
  const QRectF s(7, 7, 18, 18);
  switch (sign) {
    case 1: {  // hourglass
      QPainterPath h;
      // The corners are visited top left, top right, bottom left, bottom right, so two sides cross
      // in the middle and form two triangles.
      h.moveTo(s.topLeft());
      h.lineTo(s.topRight());
      h.lineTo(s.bottomLeft());
      h.lineTo(s.bottomRight());
      h.closeSubpath();
      p.drawPath(h);
      break;
    }
    case 2:  // ring
      p.drawEllipse(s);
      break;
    case 3:  // cross
      p.drawLine(s.topLeft(), s.bottomRight());
      p.drawLine(s.topRight(), s.bottomLeft());
      break;
    case 4:  // prohibition sign
      p.drawEllipse(s);
      // Moving the ends in by 3 keeps the bar inside the ring: (10, 10) lies about 8.5 from the
      // centre (16, 16), and the radius is 9.
      p.drawLine(QPointF(s.left() + 3, s.top() + 3), QPointF(s.right() - 3, s.bottom() - 3));
      break;
    default:
      break;
  }
  p.setPen(Qt::black);
  // Without a sign the word gets a larger font and the panel's full width; with one it starts at
  // 28, clear of the sign's right edge at 25.
  p.setFont(Bold(sign ? 13 : 15));
  p.drawText(QRectF(sign ? 28 : 2, 2, sign ? 64 : 92, 28), Qt::AlignCenter, word);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // Painting text needs a QGuiApplication, so it exists before the first drawing.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tiles <res/bitmaps folder>\n");
    return 2;
  }
  g_dir = QString::fromLocal8Bit(argv[1]);
  bool ok = Save(DrawDrive(), 140);
  // Save() stands before && so that it runs even after an earlier failure; with ok in front, one
  // failure would skip the remaining pictures.
  ok = Save(DrawStatus(QColor(0xF2, 0xD0, 0x24), "BUSY", 1), 141) && ok;
  ok = Save(DrawStatus(QColor(0x38, 0xB0, 0x48), "PASS", 2), 142) && ok;
  ok = Save(DrawStatus(QColor(0xD8, 0x30, 0x30), "FAIL", 3), 143) && ok;
  ok = Save(DrawStatus(QColor(0xD8, 0x30, 0x30), "EMPTY", 4), 144) && ok;
  ok = Save(DrawStatus(QColor(0x38, 0xB0, 0x48), "SAMPLE", 0), 145) && ok;
  // The program's icon: the drive picture.
  ok = DrawDrive().scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(g_dir + "/icon128.png") && ok;
  return ok ? 0 : 1;
}
