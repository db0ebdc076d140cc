/*
 * Ends the dialog's background scan, so that a test can fill port records without the scan thread
 * overwriting them.
 */
#include "singlechip/tests/support/sc_dialog.h"

#include <gtest/gtest.h>

#include "platform/win/sync.h"

namespace sctest {

void StopAutoScan(CMpToolV1Dlg& dlg, platform::ui::TestDriver& d) {
  // Pressing toggles the box, so it is pressed only when ticked; otherwise the press would start
  // the scan.
  if (d.Check(1123) == BST_CHECKED) d.Press(1123);
  EXPECT_TRUE(platform::ui::TestDriver::PumpUntil(
      [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 20000));
}

}  // namespace sctest
