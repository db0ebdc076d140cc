/*
 * Each test gets its own copy of the install folder and a modeless dialog driven through its
 * controls. SetUp prepares the folder and clears the scan state, Open then creates the dialog and
 * its driver, and Select needs both. TearDown destroys them before the base class takes its own
 * set-up down.
 */
#include "flashprobe/tests/support/bench.h"

#include "flashprobe/res/dialogs.h"
#include "flashprobe/res/resource.h"
#include "flashprobe/usb_scan.h"
#include "platform/win/files.h"
#include "testing/source_dir.h"

namespace fptest {

void Bench::SetUp() {
  UsbLine::SetUp();
  platform::ui::EnsureApplication();
  RegisterFlashProbeResources();
  flashprobe::ResetScanState();
  std::memset(g_lastLoadedFlashId, 0, sizeof g_lastLoadedFlashId);
  work = std::filesystem::path(scope.stateDir()) / "bench";
  std::filesystem::create_directories(work);
  std::filesystem::copy(qvtest::SourceDir(__FILE__, 3) / "install" / "flashprobe", work,
                        std::filesystem::copy_options::recursive);
}

void Bench::TearDown() {
  if (dlg && dlg->m_hWnd) dlg->DestroyWindow();
  // The driver was built on a raw pointer to the dialog, so it goes first.
  ui.reset();
  dlg.reset();
  flashprobe::ResetScanState();
  UsbLine::TearDown();
}

void Bench::Open(const std::string& defaultIni) {
  FILE* f = std::fopen((work / "default.ini").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(defaultIni.data(), 1, defaultIni.size(), f);
  std::fclose(f);
  ASSERT_TRUE(SetCurrentDirectory(work.c_str()));
  dlg = std::make_unique<CFlashProbeDlg>();
  ASSERT_TRUE(dlg->Create(IDD_FLASHPROBE_DIALOG));
  ui = std::make_unique<platform::ui::TestDriver>(dlg.get());
}

void Bench::Select(int slot, const std::string& typed) {
  offered.clear();
  // The handler must be in place before the radio is pressed below, because that press brings up
  // the dialog.
  platform::ui::WhenDialogShown(IDD_FLASH_PN, [this, typed](CWnd* pn) {
    platform::ui::TestDriver d(pn);
    offered = d.Items(IDC_FLASH_PN_COMBO);
    if (!typed.empty()) d.Type(IDC_FLASH_PN_COMBO, typed);
    d.Press(IDOK);
  });
  // Slot 1 is control 1035 but slot 2 is 1043, so the ids need a table; slot must be 1 to 8.
  const int radios[8] = {1035, 1043, 1044, 1045, 1046, 1047, 1048, 1049};
  ASSERT_TRUE(ui->Press(radios[slot - 1])) << "slot " << slot;
}

}  // namespace fptest
