// The main dialog's tests: "Auto Scan" off and its thread ended, for a test that works on the port
// records itself.
#pragma once

#include "platform/ui/test_driver.h"
#include "singlechip/mp_tool_dlg.h"

namespace sctest {

void StopAutoScan(CMpToolV1Dlg& dlg, platform::ui::TestDriver& d);

}  // namespace sctest
