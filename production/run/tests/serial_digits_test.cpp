// The random serial mode draws hexadecimal digits: over many draws every one of the sixteen shows up.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "testing/production/run/dialog_access.h"

namespace {

TEST(SerialDigits, RandomModeDrawsAllSixteenHexDigits) {
  platform::ScopedMachine scoped;
  platform::ui::EnsureApplication();
  auto dlg = std::make_unique<TestProductionToolDlg>();
  for (int p = 1; p <= 16; ++p)
    std::snprintf(dlg->m_ports[p].szDevicePath, sizeof dlg->m_ports[p].szDevicePath, "\\\\?\\usb#port%d", p);
  SetFixedText(dlg->m_config.SN_MODE, "1");
  SetFixedText(dlg->m_config.SN, "1");
  std::set<char> digits;
  // 4 x 16 ports x 24 digits: a digit that never comes up in 1536 fair draws is not drawn at all.
  for (int call = 0; call < 4; ++call) {
    dlg->NextSerialNumber();
    for (int p = 1; p <= 16; ++p) {
      const std::string text = dlg->m_ports[p].szSerialNumber;
      ASSERT_EQ(text.size(), 24u) << text;
      digits.insert(text.begin(), text.end());
    }
  }
  EXPECT_EQ(std::string(digits.begin(), digits.end()), "0123456789ABCDEF");
}

}  // namespace
