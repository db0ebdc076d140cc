// Draws the production tool's lamp, tile and port-number pictures into res/bitmaps/<id>.png.
// Run once after changing the drawings: make_images <res/bitmaps folder> (offscreen is enough).
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>

namespace {

// One lamp picture: `id` becomes the file name, `colour` the panel, `ink` the text. `cjk` selects
// the font family and the starting size, so it must be set for texts with Chinese characters.
struct Lamp {
  int id;
  QString text;
  QColor colour;
  QColor ink;
  bool cjk;
};

// Target folder for Save, set by main from the command line before the first picture is written.
QString g_dir;

// Writes `<folder>/<id>.png`. A failure is reported on stderr and returned, which lets the caller
// go on with the remaining pictures.
bool Save(const QImage& image, int id) {
  const QString path = g_dir + "/" + QString::number(id) + ".png";
  if (!image.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.toUtf8().constData());
    return false;
  }
  return true;
}

// Sizes are in pixels, not points, so the lettering does not depend on the screen's DPI setting.
QFont LabelFont(bool cjk, int pixelSize) {
  QFont f(cjk ? "WenQuanYi Micro Hei" : "DejaVu Sans");
  f.setPixelSize(pixelSize);
  f.setBold(true);
  return f;
}

// A lamp: a lit panel in a dark bezel with a soft highlight, the state written across it.
QImage DrawLamp(const Lamp& lamp) {
  QImage img(96, 32, QImage::Format_ARGB32);
  // A new QImage holds undefined pixels. This opaque fill defines them all and leaves the bezel
  // colour visible around the rounded face.
  img.fill(QColor(0x20, 0x24, 0x2A));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF face(2.5, 2.5, 91, 27);
  QLinearGradient body(face.topLeft(), face.bottomLeft());
  // QColor's lighter and darker take percentages: 135 is a third brighter, 140 divides the
  // brightness by 1.4. The pure colour sits slightly above the middle, which makes the panel look
  // lit from above.
  body.setColorAt(0.0, lamp.colour.lighter(135));
  body.setColorAt(0.45, lamp.colour);
  body.setColorAt(1.0, lamp.colour.darker(140));
  p.setPen(QPen(QColor(0x0C, 0x0E, 0x11), 1.5));
  p.setBrush(body);
  p.drawRoundedRect(face, 5, 5);
  // White fading from alpha 110 to 0 over the top 12 pixels. The strip is inset by 3 pixels on
  // each side so that it stays within the rounded corners.
  QLinearGradient gloss(face.topLeft(), QPointF(face.left(), face.top() + 12));
  gloss.setColorAt(0.0, QColor(255, 255, 255, 110));
  gloss.setColorAt(1.0, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(gloss);
  p.drawRoundedRect(QRectF(face.left() + 3, face.top() + 1.5, face.width() - 6, 11), 4, 4);

  // The text starts at 17 or 15 pixels and shrinks one pixel at a time until it is at most 84
  // wide, which leaves 3.5 pixels on each side of the 91-pixel face. The loop stops at 8 pixels
  // even if the text is still wider.
  int size = lamp.cjk ? 17 : 15;
  QFont font = LabelFont(lamp.cjk, size);
  while (size > 8 && QFontMetrics(font).horizontalAdvance(lamp.text) > 84) font = LabelFont(lamp.cjk, --size);
  p.setFont(font);
  // A translucent black copy, shifted by less than a pixel or so, goes down first as a shadow; the
  // real text must follow to lie on top.
  p.setPen(QColor(0, 0, 0, 90));
  p.drawText(face.translated(0.8, 1.0), Qt::AlignCenter, lamp.text);
  p.setPen(lamp.ink);
  p.drawText(face, Qt::AlignCenter, lamp.text);
  return img;
}

// The port tile: a dark well with a USB-A receptacle; progress strips are drawn over its bottom edge.
QImage DrawTile() {
  QImage img(96, 96, QImage::Format_ARGB32);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient well(0, 0, 0, 96);
  well.setColorAt(0.0, QColor(0x3A, 0x42, 0x4C));
  well.setColorAt(1.0, QColor(0x1E, 0x23, 0x29));
  // Covers the whole image, so the undefined pixels of the new QImage need no separate fill.
  p.fillRect(img.rect(), well);
  p.setPen(QPen(QColor(0x10, 0x13, 0x17), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(1, 1, 94, 94));
  p.setPen(QPen(QColor(0x5A, 0x64, 0x70), 1));
  p.drawLine(QPointF(2.5, 2.5), QPointF(93.5, 2.5));

  // Receptacle shell, tongue and contacts.
  const QRectF shell(22, 26, 52, 28);
  QLinearGradient metal(shell.topLeft(), shell.bottomLeft());
  metal.setColorAt(0.0, QColor(0xE8, 0xEC, 0xF0));
  metal.setColorAt(1.0, QColor(0x9A, 0xA3, 0xAD));
  p.setPen(QPen(QColor(0x14, 0x17, 0x1B), 1.5));
  p.setBrush(metal);
  p.drawRoundedRect(shell, 2, 2);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x15, 0x18, 0x1C));
  p.drawRect(QRectF(26, 30, 44, 20));
  p.setBrush(QColor(0x2F, 0x6F, 0xD6));
  p.drawRect(QRectF(28, 33, 40, 8));
  p.setBrush(QColor(0xD9, 0xB2, 0x4C));
  // Four contacts spaced 9.5 apart start at x = 31, 40.5, 50 and 59.5. The last ends at 65.5,
  // inside the blue tongue that reaches to 68.
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(31 + i * 9.5, 41, 6, 3));

  // USB trident below the receptacle.
  p.setPen(QPen(QColor(0xC8, 0xD0, 0xD8), 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QPointF base(48, 76);
  p.drawLine(base, QPointF(48, 60));
  p.drawLine(QPointF(48, 70), QPointF(40, 65));
  p.drawLine(QPointF(40, 65), QPointF(40, 62));
  p.drawLine(QPointF(48, 68), QPointF(56, 64));
  // The stem and branches are lines and need only the pen. The circle, dot and square at their
  // ends need this fill as well.
  p.setBrush(QColor(0xC8, 0xD0, 0xD8));
  p.drawEllipse(QPointF(48, 77), 2.5, 2.5);
  p.drawEllipse(QPointF(40, 61), 2, 2);
  p.drawRect(QRectF(55, 61, 3.5, 3.5));
  p.setPen(Qt::NoPen);
  QPainterPath arrow;
  // The arrow head has its tip at y = 56 and its base at 61, overlapping the stem's top end at 60
  // so that no gap shows.
  arrow.moveTo(48, 56);
  arrow.lineTo(44.5, 61);
  arrow.lineTo(51.5, 61);
  arrow.closeSubpath();
  p.drawPath(arrow);

  // Track of the progress strip.
  p.setBrush(QColor(0x0A, 0x0C, 0x0E));
  // An 84 by 6 pixel groove at x 6 to 90 and y 84 to 90. Strips drawn over the tile must use the
  // same rectangle to line up with it.
  p.drawRect(QRectF(6, 84, 84, 6));
  return img;
}

// Port-number badge shown above each tile.
QImage DrawPortNumber(int port) {
  QImage img(24, 22, QImage::Format_ARGB32);
  // Clears the undefined pixels to full transparency, so the area outside the rounded corners lets
  // the background through.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient body(0, 0, 0, 22);
  body.setColorAt(0.0, QColor(0x2B, 0x5C, 0xA8));
  body.setColorAt(1.0, QColor(0x16, 0x34, 0x66));
  p.setPen(QPen(QColor(0x0B, 0x1A, 0x33), 1));
  p.setBrush(body);
  // The half-pixel offsets centre the 1-pixel outline on whole pixels and keep it sharp.
  p.drawRoundedRect(QRectF(0.5, 0.5, 23, 21), 4, 4);
  // Two digits need more width, so ports 10 to 16 get the smaller size.
  p.setFont(LabelFont(false, port < 10 ? 14 : 12));
  p.setPen(Qt::white);
  p.drawText(QRectF(0, 0, 24, 22), Qt::AlignCenter, QString::number(port));
  return img;
}

// The program icon: a flash drive in the maker's blue.
QImage DrawIcon() {
  QImage img(32, 32, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  // Moves the origin to the centre before turning, so the drive rotates about the middle of the
  // icon. All coordinates below are relative to that centre, in the turned system.
  p.translate(16, 16);
  p.rotate(-35);
  p.setPen(QPen(QColor(0x0B, 0x1A, 0x33), 1));
  p.setBrush(QColor(0xC8, 0xD0, 0xD8));
  p.drawRect(QRectF(-4.5, -15, 9, 8));
  p.setBrush(QColor(0x15, 0x18, 0x1C));
  p.drawRect(QRectF(-2.5, -13, 2, 2));
  p.drawRect(QRectF(0.5, -13, 2, 2));
  QLinearGradient body(-7, 0, 7, 0);
  body.setColorAt(0.0, QColor(0x3B, 0x7D, 0xE0));
  body.setColorAt(1.0, QColor(0x16, 0x3F, 0x86));
  p.setBrush(body);
  // Drawn after the plug and starting at y = -7.5, it overlaps the plug's lower edge at -7, which
  // makes the two look joined.
  p.drawRoundedRect(QRectF(-7, -7.5, 14, 22), 3, 3);
  p.setBrush(QColor(0x7C, 0xF0, 0x9A));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(0, 10), 1.8, 1.8);
  return img;
}

}  // namespace

// Exit codes: 2 for a wrong argument count, 1 when at least one picture could not be written, 0
// when all were.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_images <res/bitmaps folder>\n");
    return 2;
  }
  // Must come before the QGuiApplication is constructed, because that is when Qt chooses its
  // platform plugin. The application object in turn must exist before fonts are used.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  g_dir = QString::fromLocal8Bit(argv[1]);

  const QColor white(0xFF, 0xFF, 0xFF);
  const QColor dark(0x1A, 0x1A, 0x1A);
  const QColor grey(0x6B, 0x71, 0x78);
  const QColor amber(0xF2, 0xB1, 0x1B);
  const QColor green(0x1E, 0xA4, 0x46);
  const QColor red(0xD3, 0x22, 0x2C);
  const QColor slate(0x4A, 0x50, 0x58);
  const QColor blue(0x1F, 0x6F, 0xD1);
  const QColor orange(0xE0, 0x5A, 0x12);
  const QColor violet(0x86, 0x3B, 0xB5);
  const QColor teal(0x0E, 0x9C, 0x8C);
  const QColor dim(0xC9, 0xCE, 0xD4);

  // Index:     0 idle       1 running   2 pass      3 fail      4 no device  5 ready     7 disk error 8 driver  9 ready (flag)
  const Lamp lamps[] = {
      {145, "IDLE", grey, dim, false},       {140, "RUNNING", amber, dark, false},
      {144, "PASS", green, white, false},    {143, "FAIL", red, white, false},
      {142, "NO DEVICE", slate, dim, false}, {147, "READY", blue, white, false},
      {183, "DISK ERROR", orange, white, false}, {186, "DRIVER ERR", violet, white, false},
      {233, "READY \u25CF", teal, white, false},
      // Traditional Chinese
      {214, "閒置", grey, dim, true},        {211, "執行中", amber, dark, true},
      {213, "通過", green, white, true},     {212, "失敗", red, white, true},
      {204, "無裝置", slate, dim, true},     {215, "就緒", blue, white, true},
      {230, "驅動錯誤", violet, white, true}, {234, "就緒 \u25CF", teal, white, true},
      // Simplified Chinese
      {227, "空闲", grey, dim, true},        {223, "运行中", amber, dark, true},
      {226, "通过", green, white, true},     {225, "失败", red, white, true},
      {228, "无设备", slate, dim, true},     {224, "就绪", blue, white, true},
      {231, "驱动错误", violet, white, true}, {235, "就绪 \u25CF", teal, white, true},
      // Shared by both Chinese sets: disk access error.
      {216, "DISK ERROR", orange, white, false},
  };
  bool ok = true;
  // Save stands to the left of `&& ok`, so it still runs after an earlier failure; with the
  // operands swapped, the first failure would skip all later pictures.
  for (const Lamp& lamp : lamps) ok = Save(DrawLamp(lamp), lamp.id) && ok;
  ok = Save(DrawTile(), 150) && ok;
  // Ports 1 to 16 become ids 167 to 182. The next id, 183, is the disk error lamp, so a 17th badge
  // would overwrite that picture.
  for (int port = 1; port <= 16; ++port) ok = Save(DrawPortNumber(port), 166 + port) && ok;
  const QString icon = g_dir + "/icon128.png";
  if (!DrawIcon().save(icon, "PNG")) ok = false;
  return ok ? 0 : 1;
}
