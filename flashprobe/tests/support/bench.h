// FlashProbe's window on an emulated bench: a world built in the test, a working folder copied
// from install/flashprobe, the main dialog created modeless and driven through its controls.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "flashprobe/flashprobe_app.h"
#include "platform/ui/test_driver.h"
#include "testing/production/device/usb_line.h"

namespace fptest {

using nlohmann::json;

class Bench : public qvtest::UsbLine {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The main window on the loaded world, in the working folder (default.ini with the given keys).
  void Open(const std::string& defaultIni = "[OTHERS]\r\nFANormal=0\r\nUNIQUEID=0\r\n");
  // Presses a slot's radio and answers the Flash PN dialog with its first item (or with `typed`).
  void Select(int slot, const std::string& typed = "");
  std::string Info() const { return ui->Text(1031); }
  CPropertyPageFlashTest& Page() { return dlg->m_flashTest; }

  std::filesystem::path work;
  std::unique_ptr<CFlashProbeDlg> dlg;
  std::unique_ptr<platform::ui::TestDriver> ui;
  std::vector<std::string> offered;  // the items of the last Flash PN dialog
};

}  // namespace fptest
