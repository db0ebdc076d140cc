// The headless tour of ./run.sh flashprobe: FlashProbe's window on the emulated machine, driven as
// an operator would: ReScan Device, slot 1, the first Flash PN offered, Get Info. Leaves a picture
// (QV_SNAPSHOT, default FlashProbe.png) and prints the slot lines, the part, the geometry and errors.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flashprobe/flashprobe_app.h"
#include "flashprobe/res/resource.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"

namespace {

using platform::ui::TestDriver;

class CTourApp : public CFlashProbeApp {
 public:
  BOOL InitInstance() override {
    platform::ui::WhenDialogShown(IDD_FLASHPROBE_DIALOG, [this](CWnd* dialog) { Tour(static_cast<CFlashProbeDlg*>(dialog)); });
    return CFlashProbeApp::InitInstance();
  }
  int status = 0;

 private:
  void Tour(CFlashProbeDlg* dlg) {
    platform::ui::MessageBoxScript boxes;
    TestDriver ui(dlg);
    ui.Press(IDC_RESCAN);
    std::printf("%s", ui.Text(IDC_INFO).c_str());
    platform::ui::WhenDialogShown(IDD_FLASH_PN, [](CWnd* pn) {
      TestDriver d(pn);
      std::printf("Flash PN offered:");
      for (const std::string& item : d.Items(IDC_FLASH_PN_COMBO)) std::printf(" %s", item.c_str());
      std::printf("\n");
      d.Press(IDOK);
    });
    if (!ui.Press(IDC_DEVICE1)) {
      std::printf("slot 1 cannot be selected\n");
      status = 1;
    }
    std::printf("Flash PN: %s\n", ui.Text(IDC_FLASH_PN).c_str());
    if (ui.Press(IDC_GET_INFO)) {
      const TEST_DEVICE_RECORD& d = dlg->m_flashTest.m_devices[1];
      std::printf("Geometry: %d blocks, %d pages per block, %d sectors per page, last LBA %d\n", d.blockCount,
                  d.pagesPerBlock, d.sectorsPerPage, d.lastLba);
    } else {
      std::printf("Get Info is not available\n");
      status = 1;
    }
    std::printf("--- information box ---\n%s\n-----------------------\n", ui.Text(IDC_INFO).c_str());
    for (const auto& box : boxes.Records()) std::printf("Message box: %s\n", box.text.c_str());
    const char* png = std::getenv("QV_TOUR_SNAPSHOT");
    std::string path = png && *png ? png : "FlashProbe.png";
    if (platform::ui::SaveSnapshot(dlg, path))
      std::printf("Snapshot: %s\n", path.c_str());
    else
      status = 1;
    std::fflush(stdout);
    dlg->EndDialog(IDOK);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  // The tour takes its own picture; the platform's idle snapshot would end it early.
  std::string snapshot = std::getenv("QV_SNAPSHOT") ? std::getenv("QV_SNAPSHOT") : "";
  unsetenv("QV_SNAPSHOT");
  if (!snapshot.empty()) setenv("QV_TOUR_SNAPSHOT", snapshot.c_str(), 1);
  static CTourApp theApp;
  platform::ui::RunApplication(argc, argv);
  return theApp.status;
}
