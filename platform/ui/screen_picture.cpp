/*
 * Composes a picture of the whole screen from separate snapshots, since no real desktop is read.
 * SaveScreenPicture lists the visible windows on the UI thread, takes their positions and
 * snapshots, then goes back to the UI thread to paint desktop, windows, taskbar and menus in that
 * order. Later layers cover earlier ones, so menus end up on top. The PNG is written once painting
 * is over.
 */
#include "platform/ui/screen_picture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "platform/ui/afx.h"
#include "platform/ui/ui_internal.h"

namespace platform::ui {

namespace {

const QColor kDesktop(0, 128, 128);
const QColor kFace(212, 208, 200);
const QColor kShadow(128, 128, 128);

void DrawTaskbar(QPainter& p, int width, int height) {
  const QRect bar(0, height - kTaskbarHeight, width, kTaskbarHeight);
  p.fillRect(bar, kFace);
  p.setPen(Qt::white);
  p.drawLine(bar.topLeft(), bar.topRight());
  const auto icons = TrayIcons();
  // Each icon takes a 20-pixel slot. With three icons on a 1024-pixel screen the tray is 68 wide
  // and starts at 953, and the first icon is drawn at 958.
  const int trayWidth = 8 + 20 * static_cast<int>(icons.size());
  const QRect tray(width - trayWidth - 3, bar.top() + 4, trayWidth, kTaskbarHeight - 7);
  // Dark lines at the top and left with white ones at the bottom and right make the tray look
  // sunken.
  p.setPen(kShadow);
  p.drawLine(tray.topLeft(), tray.topRight());
  p.drawLine(tray.topLeft(), tray.bottomLeft());
  p.setPen(Qt::white);
  p.drawLine(tray.bottomLeft(), tray.bottomRight());
  p.drawLine(tray.topRight(), tray.bottomRight());
  int x = tray.left() + 5;
  for (const TrayIconRecord& icon : icons) {
    const QRect place(x, tray.top() + (tray.height() - 16) / 2, 16, 16);
    QImage image = IconImage(icon.icon);
    if (image.isNull()) {
      // A missing picture leaves a grey square, so the icon still shows and the others keep their
      // places.
      p.fillRect(place, kShadow);
    } else {
      p.drawImage(place, image.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    x += 20;
  }
}

// Measures all items first, then draws them. Both loops must use the same heights, 8 for a
// separator and itemHeight for the rest, or the rows would not fit the box. The starting 4 is a
// margin of 2 above and 2 below.
void DrawMenu(QPainter& p, const PopupMenuRecord& menu, int width, int height) {
  const QFontMetrics metrics(QApplication::font());
  const int itemHeight = std::max(18, metrics.height() + 4);
  int textWidth = 0, menuHeight = 4;
  for (const MenuItemRecord& item : menu.items) {
    textWidth = std::max(textWidth, metrics.horizontalAdvance(QString::fromStdString(item.text)));
    menuHeight += item.separator ? 8 : itemHeight;
  }
  // Text starts 22 pixels inside the box, after the 2-pixel edge and a 20-pixel column for the
  // tick, which leaves 22 on the right of the longest item.
  const int menuWidth = textWidth + 44;
  // Kept on the screen, as the system places a menu that would leave it.
  const int left = std::clamp(menu.x, 0, std::max(0, width - menuWidth));
  // A menu that would cross the bottom opens upwards from its point: y 580 and height 100 on a
  // 600-pixel screen give a top of 480.
  const int top = menu.y + menuHeight > height ? std::max(0, menu.y - menuHeight) : menu.y;
  const QRect box(left, top, menuWidth, menuHeight);
  p.fillRect(box, kFace);
  p.setPen(Qt::white);
  p.drawLine(box.topLeft(), box.topRight());
  p.drawLine(box.topLeft(), box.bottomLeft());
  p.setPen(Qt::black);
  p.drawLine(box.bottomLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomRight());
  int y = box.top() + 2;
  for (const MenuItemRecord& item : menu.items) {
    if (item.separator) {
      p.setPen(kShadow);
      // A dark line with a white one directly below it looks like an engraved groove.
      p.drawLine(box.left() + 2, y + 3, box.right() - 2, y + 3);
      p.setPen(Qt::white);
      p.drawLine(box.left() + 2, y + 4, box.right() - 2, y + 4);
      y += 8;
      continue;
    }
    const QRect row(box.left() + 2, y, menuWidth - 4, itemHeight);
    p.setPen(item.grayed ? kShadow : QColor(Qt::black));
    if (item.checked) {
      const int cy = row.center().y();
      // The tick is two strokes: down to the right, then a longer one up.
      p.drawLine(row.left() + 5, cy, row.left() + 8, cy + 3);
      p.drawLine(row.left() + 8, cy + 3, row.left() + 13, cy - 2);
    }
    p.drawText(row.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(item.text));
    y += itemHeight;
  }
}

}  // namespace

bool SaveScreenPicture(const std::string& pngPath, const std::vector<PopupMenuRecord>& menus) {
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  if (width <= 0 || height <= 0) return false;
  std::vector<HWND> windows;
  // Qt widgets may only be touched on the UI thread. Widgets without a WindowImpl are passed over.
  // Handles are kept rather than widget pointers, so a window that closes in the meantime is
  // skipped below.
  OnUi([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (WindowImpl* impl = ImplOfWidget(w); impl && w->isVisible()) windows.push_back(impl->hwnd);
  });
  std::vector<std::pair<QPoint, QImage>> pictures;
  for (HWND window : windows) {
    RECT at{};
    if (!GetWindowRect(window, &at)) continue;
    QImage picture = SnapshotPicture(window);
    if (!picture.isNull()) pictures.emplace_back(QPoint(at.left, at.top), std::move(picture));
  }
  QImage screen(width, height, QImage::Format_RGB32);
  // Fonts belong to the UI thread.
  OnUi([&] {
    screen.fill(kDesktop);
    // The painter ends with this block, before `screen` is saved.
    QPainter p(&screen);
    for (const auto& [at, picture] : pictures) p.drawImage(at, picture);
    DrawTaskbar(p, width, height);
    for (const PopupMenuRecord& menu : menus) DrawMenu(p, menu, width, height);
  });
  return screen.save(QString::fromStdString(pngPath), "PNG");
}

}  // namespace platform::ui
