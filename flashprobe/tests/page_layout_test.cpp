// The Flash Test page's frames in the page's font at 96 dpi: every group box's title fits its
// frame, so none is cut.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "flashprobe/res/dialogs.h"
#include "flashprobe/res/resource.h"
#include "platform/ui/afx.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_internal.h"

namespace {

TEST(PageLayout, EveryGroupBoxTitleFitsItsFrame) {
  platform::ui::EnsureApplication();
  RegisterFlashProbeResources();
  const platform::ui::DialogTemplate* page = platform::ui::FindDialogTemplate(IDD_FLASH_TEST);
  ASSERT_NE(page, nullptr);
  const platform::ui::DialogBaseUnits units = platform::ui::BaseUnitsOf(page->fontFace, page->pointSize);
  const int pixelHeight = platform::ui::MulDivRound(page->pointSize, 96, 72);
  QFontMetrics fm(platform::ui::MakeFont(page->fontFace, pixelHeight, FW_NORMAL, false, false, false));
  int frames = 0;
  for (const auto& c : page->controls) {
    if (c.kind != platform::ui::CtlKind::GroupBox) continue;
    ++frames;
    SCOPED_TRACE(c.text);
    const CRect px = platform::ui::DialogUnitsToPixels(CRect(c.x, c.y, c.x + c.cx, c.y + c.cy), units);
    // The title stands over the frame's top line, inside its two side lines.
    EXPECT_LE(fm.horizontalAdvance(QString::fromLatin1(c.text)) + 2 * 2, px.Width()) << "base unit " << units.cx;
  }
  EXPECT_GE(frames, 12);
}

}  // namespace
