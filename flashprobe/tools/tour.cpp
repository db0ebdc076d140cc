// The headless tour of ./run.sh flashprobe: FlashProbe's window on the emulated machine, driven as
// an operator would: ReScan Device, slot 1, the first Flash PN offered, Get Info, then the sample
// script (sample_script.txt) loaded and executed. Leaves a picture (QV_SNAPSHOT, default
// FlashProbe.png) and prints the slot lines, the part, the geometry, each script line's result, the
// defect lists and errors.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "flashprobe/flashprobe_app.h"
#include "flashprobe/res/resource.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/tour.h"
#include "platform/ui/test_driver.h"

namespace {

using platform::ui::TestDriver;

// The info box after a script run: each function's result and the defect table's lists.
void PrintScriptReport(const std::string& info) {
  std::istringstream lines(info);
  std::string line, result = "(no result)";
  bool error = false;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (error) {
      std::printf("Script error: %s\n", line.c_str());
      error = false;
    } else if (line == "Error Message") {
      error = true;
    } else if (line.rfind("-->", 0) == 0) {
      result = line.substr(3);
    } else if (auto done = line.find(" Done---"); done != std::string::npos) {
      std::printf("Script result: %s %s\n", line.substr(0, done).c_str(), result.c_str());
      result = "(no result)";
    } else if (line.rfind("Defect Block No:", 0) == 0 || line.rfind("Total Defect Block Number:", 0) == 0 ||
               line.rfind("Marked Block number:", 0) == 0) {
      std::printf("%s\n", line.c_str());
    }
  }
}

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
    // The sample script: a write, a read-write test and the defect table.
    platform::ui::SetFileDialogHandler([](const platform::ui::FileDialogRequest&, std::string& path) {
      char dir[MAX_PATH] = {};
      GetCurrentDirectory(MAX_PATH, dir);
      path = std::string(dir) + "\\sample_script.txt";
      return true;
    });
    const bool loaded = ui.Press(IDC_LOAD_SCRIPT) && !ui.Text(IDC_SCRIPT).empty();
    platform::ui::SetFileDialogHandler(nullptr);
    if (loaded && ui.Press(IDC_EXECUTION)) {
      std::printf("--- script ---\n");
      std::istringstream script(ui.Text(IDC_SCRIPT));
      for (std::string line; std::getline(script, line);) {
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) std::printf("%s\n", line.c_str());
      }
      PrintScriptReport(ui.Text(IDC_INFO));
    } else {
      std::printf("The sample script cannot be run\n");
      status = 1;
    }
    for (const auto& box : boxes.Records()) std::printf("Message box: %s\n", box.text.c_str());
    if (!platform::ui::SaveTourSnapshot(dlg, "FlashProbe.png")) status = 1;
    dlg->EndDialog(IDOK);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  return platform::ui::RunTour<CTourApp>(argc, argv);
}
