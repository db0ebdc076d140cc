// Edition 1.3's main dialog on emulated lines: the shared scan fixture with edition 1.3's settings,
// port check policy and resources.
#pragma once

#include <functional>
#include <string>

#include "production/device/topology.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/tests/dialog13_access.h"
#include "production/edition13/config/tool_settings13.h"
#include "testing/production/run/scan_fixture.h"

namespace scantest {

// A configuration text with the value line after a tag (and its comment lines) replaced; CR LF files
// stay CR LF.
inline std::string SetTag(std::string text, const std::string& tag, const std::string& value) {
  std::size_t at = text.find("[" + tag + "]");
  if (at == std::string::npos) return text;
  at = text.find('\n', at) + 1;
  while (text.compare(at, 2, "//") == 0) at = text.find('\n', at) + 1;
  std::size_t end = text.find('\n', at);
  if (end != std::string::npos && end > at && text[end - 1] == '\r') --end;
  return text.replace(at, end - at, value);
}

class Scan13Test : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    e13::g_ToolSettings13 = e13::TOOL_SETTINGS{};
    e13::ReadToolSettings(g_WorkingDirectory, e13::g_ToolSettings13, e13::g_ConfigLoadOptions);
    g_DeviceSettings.checkPolicy = kCheckPolicy13;
    e13::RegisterEdition13Resources();
  }
  void TearDown() override {
    g_DeviceSettings.checkPolicy = kCheckPolicy20;
    ScanTest::TearDown();
  }
  // The condition read between two scan passes: the pass writes the port records under the run lock.
  template <class Dialog>
  static bool WaitBetweenPasses(Dialog& dlg, const std::function<bool()>& done) {
    return WaitFor([&] {
      CSingleLock lock(&dlg.m_runLock);
      dlg.LockRunLock(lock);
      return done();
    });
  }
  void Run13(const std::function<void(e13::TestProductionToolDlg&, TestDriver&)>& body) {
    e13::TestProductionToolDlg dlg;
    RunDialog13(dlg, body);
  }
  // The same with a dialog the test made, of a class of its own.
  void RunDialog13(e13::TestProductionToolDlg& dlg,
                   const std::function<void(e13::TestProductionToolDlg&, TestDriver&)>& body) {
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      dlg.WaitForRunThread();
      dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
};

}  // namespace scantest
