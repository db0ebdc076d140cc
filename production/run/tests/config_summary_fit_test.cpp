// The configuration summary of the main dialog shows its values whole: the LED setting, seven hex
// pairs, fits its box in the dialog's own font.
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/gdi.h"
#include "production/run/tests/support/scan_fixture.h"

namespace {

using namespace scantest;

class ConfigSummaryFitTest : public ScanTest {};

TEST_F(ConfigSummaryFitTest, TheLedSettingFitsItsBox) {
  Load(nlohmann::json::array());
  Run([&](CProductionToolDlg& dlg, TestDriver&) {
    for (const char* text : {"32-04-32-32-07-07-00", "FF-FF-FF-FF-FF-FF-FF"}) {
      SCOPED_TRACE(text);
      CWnd* box = dlg.GetDlgItem(IDC_LED);
      ASSERT_NE(box, nullptr);
      box->SetWindowText(text);
      CRect rect;
      box->GetClientRect(&rect);
      // The box's own font, selected into a device context of the box.
      HDC dc = ::GetDC(box->m_hWnd);
      const auto font = reinterpret_cast<HGDIOBJ>(box->SendMessage(WM_GETFONT));
      ASSERT_NE(font, nullptr);
      HGDIOBJ previous = ::SelectObject(dc, font);
      const int width = CDC::FromHandle(dc)->GetTextExtent(text, 20).cx;
      ::SelectObject(dc, previous);
      ::ReleaseDC(box->m_hWnd, dc);
      EXPECT_LE(width, rect.Width());
      // "(Hex)" does not lie over the value.
      CRect hex, led;
      dlg.GetDlgItem(IDC_HEX_TEXT)->GetWindowRect(&hex);
      box->GetWindowRect(&led);
      EXPECT_TRUE(hex.right <= led.left || hex.left >= led.right || hex.bottom <= led.top || hex.top >= led.bottom);
    }
  });
}

}  // namespace
