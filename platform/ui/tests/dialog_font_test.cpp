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

}  // namespace
