// The whole-screen picture: its size, the desktop, the taskbar and menus placed as the system would.
#include "platform/ui/screen_picture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/ui/afx.h"
#include "platform/ui/app.h"

namespace {

// Uses TMPDIR or else /tmp, and adds the process id so that parallel runs do not share a file:
// process 1234 gets /tmp/screen_1234.png.
std::string TempPng(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/" + name + "_" + std::to_string(::getpid()) + ".png";
}

platform::ui::PopupMenuRecord Menu(int x, int y) {
  platform::ui::PopupMenuRecord menu;
  menu.x = x;
  menu.y = y;
  menu.items = {{1, "About", false, false, false}, {0, "", false, false, true}, {2, "Exit", true, false, false}};
  return menu;
}

class ScreenPictureTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ui::EnsureApplication(); }
  // QImage reads the pixels while it is constructed, so the file can be removed before the image
  // is returned. If saving or reading fails the image is null, so callers check it before asking
  // for pixels.
  QImage Take(const std::vector<platform::ui::PopupMenuRecord>& menus) {
    const std::string path = TempPng("screen");
    EXPECT_TRUE(platform::ui::SaveScreenPicture(path, menus));
    QImage image(QString::fromStdString(path));
    std::remove(path.c_str());
    return image;
  }
  int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
};

TEST_F(ScreenPictureTest, ThePictureIsTheScreenWithItsTaskbar) {
  const QImage image = Take({});
  ASSERT_EQ(image.width(), width);
  ASSERT_EQ(image.height(), height);
  const QRgb desktop = image.pixel(width / 2, height / 2);
  // Half the bar's height above the bottom edge lies inside the taskbar; the next check reads just
  // above its top edge, where the desktop must show again.
  EXPECT_NE(image.pixel(width / 2, height - platform::ui::kTaskbarHeight / 2), desktop);
  EXPECT_EQ(image.pixel(width / 2, height - platform::ui::kTaskbarHeight - 2), desktop);
}

TEST_F(ScreenPictureTest, AMenuShowsWhereItOpenedAndStaysOnTheScreen) {
  // In the first case the probe lies 5 pixels inside the requested corner and the clear point 5
  // pixels left of it. In the second the menu must cover the row 40 pixels above the bottom but
  // not reach the one at 80. The third asks for a place 40 pixels past the right edge and expects
  // the menu 5 pixels inside it.
  const struct {
    const char* name;
    int x, y;
    int probeX, probeY;  // a point inside the menu as placed (above the taskbar)
    int clearX, clearY;  // a point the menu must leave alone
  } cases[] = {
      {"opens down and right", 100, 50, 105, 55, 95, 55},
      {"too low: opens above", 100, height - 5, 105, height - 40, 105, height - 80},
      {"too far right: moves left", width + 40, 50, width - 5, 55, 0, 55},
  };
  // The desktop colour comes from a picture without menus, so no menu can be mistaken for the
  // background.
  const QRgb desktop = Take({}).pixel(width / 2, height / 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage image = Take({Menu(c.x, c.y)});
    ASSERT_FALSE(image.isNull());
    EXPECT_NE(image.pixel(c.probeX, c.probeY), desktop);
    EXPECT_EQ(image.pixel(c.clearX, c.clearY), desktop);
  }
}

}  // namespace
