// The dialog font must have the metrics the dialog units were laid out for, or the production
// tool's longest texts wrap or are cut.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>

#include "platform/ui/afx.h"
#include "platform/ui/ui_internal.h"

namespace {

TEST(DialogFont, TheMainWindowsLongestTextsFitTheirControls) {
  platform::ui::EnsureApplication();
  // The main window's font: MS Shell Dlg, 9 pt at 96 dpi.
  QFont font = platform::ui::MakeFont("MS Shell Dlg", 12, FW_NORMAL, false, false, false);
  EXPECT_EQ(QFontInfo(font).family().toStdString(), "Tahoma") << "fonts-wine provides the dialog font";
  QFontMetrics fm(font);
  // Windows' horizontal dialog base unit: the average width of the 52 letters, rounded.
  const int baseX = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  struct Case {
    const char* text;
    int widthDlu;   // the control's width in the main window
    int marginsPx;  // what its borders and margins take
  } cases[] = {
      {"QV29F4G08SLA", 56, 2 * 2},               // a port's information field (multi-line edit)
      {"32-04-32-3", 40, 2 * 1},                 // the LED read-out (sunken static)
      {"Error Code Description ==>", 157, 0},  // the label before the description list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int room = c.widthDlu * baseX / 4 - c.marginsPx;
    EXPECT_LE(fm.horizontalAdvance(QString::fromLatin1(c.text)), room) << "base unit " << baseX;
  }
}

// Times New Roman at 9 pt, 96 dpi, has base units 7 x 14 by Windows' rule (its 52 letters advance
// 351 px, its cell is 11 + 3 px): skinned dialogs of 205 units across sit on pictures 360 px wide.
TEST(DialogFont, TimesNewRomanGetsItsOwnBaseUnits) {
  platform::ui::EnsureApplication();
  QFont font = platform::ui::MakeFont("Times New Roman", 12, FW_NORMAL, false, false, false);
  EXPECT_EQ(QFontInfo(font).family().toStdString(), "Liberation Serif") << "fonts-liberation provides the font";
  const platform::ui::DialogBaseUnits units = platform::ui::BaseUnitsOf("Times New Roman", 9);
  EXPECT_EQ(units.cx, 7);
  EXPECT_EQ(units.cy, 14);
  const CRect dialog = platform::ui::DialogUnitsToPixels(RECT{0, 0, 205, 160}, units);
  EXPECT_LE(dialog.Width(), 360);
  EXPECT_GE(dialog.Width(), 355);
}

}  // namespace
