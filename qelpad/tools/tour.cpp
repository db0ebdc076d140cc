// The headless tour of ./run.sh qelpad: the copy that the first run installed in the Windows folder,
// started with -p as that run would start it, its panel looked at as a user would: the panel's text,
// the tray icon and both menus, the drive it found. Then Mail Synchronize as a user would take it
// from the feature menu: all of the mail of the machine's Outlook account copied to the drive through
// MailBridge.dll. Leaves a picture of the screen with the panel, the tray icon and the feature menu
// (QV_SNAPSHOT, default QelPad.png), one of the panel alone, and one of each mail dialog.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/menu.h"
#include "platform/ui/screen_picture.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/tour.h"
#include "mailbridge/mailbridge.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_app.h"

namespace {

using platform::ui::TestDriver;

std::string MenuLine(const platform::ui::PopupMenuRecord& menu) {
  std::string line;
  for (const auto& item : menu.items) {
    if (!line.empty()) line += " | ";
    line += item.separator ? "-" : item.text + (item.checked ? " (checked)" : "");
  }
  return line;
}

class CTourApp : public CUtilityApp {
 public:
  using CUtilityApp::CUtilityApp;
  BOOL InitInstance() override {
    platform::ui::WhenDialogShown(102, [this](CWnd* panel) { Tour(static_cast<CMainPanelDlg*>(panel)); });
    return CUtilityApp::InitInstance();
  }
  int status = 0;
  bool toured = false;

 private:
  void Tour(CMainPanelDlg* panel) {
    toured = true;
    platform::ui::MessageBoxScript systemBoxes;
    platform::ui::DialogScript boxes(IDD_SKIN_MESSAGE, IDC_MESSAGE_TEXT);
    if (!TestDriver::PumpUntil([panel] { return panel->m_visible != 0 && panel->IsWindowVisible(); })) {
      std::printf("The panel did not show\n");
      status = 1;
    }
    TestDriver ui(panel);
    const char letter = g_driveAccess.m_driveLetter;
    std::printf("Drive: %s\n", letter ? (std::string(1, letter) + ":").c_str() : "none found");
    if (letter) std::printf("Chip id read by the program: 0x%04X\n", panel->m_chipId);
    std::printf("Panel text: %s\n", ui.Text(IDC_SPACE_TEXT).c_str());
    CRect rect;
    panel->GetWindowRect(&rect);
    std::printf("Panel at: %ld,%ld (screen %d wide)\n", static_cast<long>(rect.left), static_cast<long>(rect.top),
                GetSystemMetrics(SM_CXSCREEN));
    for (const auto& icon : platform::ui::TrayIcons())
      std::printf("Tray icon: %u \"%s\"\n", icon.id, icon.tip.c_str());
    std::vector<platform::ui::PopupMenuRecord> featureMenu;
    {
      // No answers: each menu is recorded and dismissed.
      platform::ui::PopupMenuScript menus;
      ui.Press(IDOK);
      for (const auto& icon : platform::ui::TrayIcons())
        if (platform::ui::ClickTrayIcon(icon.owner, icon.id, WM_RBUTTONUP))
          TestDriver::PumpUntil([&menus] { return menus.Records().size() > 1; });
      const auto records = menus.Records();
      if (!records.empty()) {
        std::printf("Feature menu: %s\n", MenuLine(records[0]).c_str());
        featureMenu.push_back(records[0]);
      }
      if (records.size() > 1) std::printf("Tray menu: %s\n", MenuLine(records[1]).c_str());
    }
    for (const auto& box : boxes.Records()) std::printf("Message box: %s\n", box.text.c_str());
    const std::string path = platform::ui::TourSnapshotPath("QelPad.png");
    // The screen with the panel, the tray icon and the feature menu as it opened; the panel's controls
    // in the dump beside it.
    if (platform::ui::SaveScreenPicture(path, featureMenu) && platform::ui::SaveSnapshot(panel, path + ".panel.png"))
      std::printf("Snapshot: %s\n", path.c_str());
    else
      status = 1;
    if (!featureMenu.empty() && !featureMenu[0].items.empty() && featureMenu[0].items.back().text == "Mail Synchronize")
      MailTour(panel, path);
    else
      std::printf("Mail Synchronize: not offered (no MailBridge.dll in the Windows folder or no Outlook account)\n");
    std::fflush(stdout);
    panel->PostMessage(WM_CLOSE);
  }

  // Mail Synchronize -> "to the drive" (196) -> "All of the data" (198) -> OK, each dialog pictured.
  void MailTour(CMainPanelDlg* panel, const std::string& picture) {
    Dl_info library{};
    if (dladdr(reinterpret_cast<void*>(&CopyMailItem), &library) && library.dli_fname)
      std::printf("Mail library loaded: %s\n", library.dli_fname);
    constexpr int kModeDialog = 196, kPeriodDialog = 198, kAll = 1073;
    bool modeShown = false, periodShown = false;
    platform::ui::MessageBoxScript systemBoxes;
    platform::ui::DialogScript boxes(IDD_SKIN_MESSAGE, IDC_MESSAGE_TEXT);
    platform::ui::WhenDialogShown(kModeDialog, [&](CWnd* d) {
      modeShown = true;
      platform::ui::SaveSnapshot(d, picture + ".mail-196.png");
      TestDriver(d).Press(IDOK);  // the mail goes to the drive
    });
    platform::ui::WhenDialogShown(kPeriodDialog, [&](CWnd* d) {
      periodShown = true;
      TestDriver t(d);
      std::printf("Mail period: \"All of the data\" %s, from \"%s\" to \"%s\"\n",
                  t.Check(kAll) == BST_CHECKED ? "checked" : "not checked", t.Text(1084).c_str(), t.Text(1085).c_str());
      platform::ui::SaveSnapshot(d, picture + ".mail-198.png");
      t.Press(IDOK);
    });
    {
      platform::ui::PopupMenuScript menus({ID_MAIL_SYNC});
      TestDriver(panel).Press(IDOK);
    }
    // The copy runs in the dialogs' own loops; it has ended when its result box was shown.
    TestDriver::PumpUntil([&boxes] { return boxes.Count() > 0; }, 60000);
    if (!modeShown || !periodShown) {
      std::printf("Mail Synchronize did not show its dialogs\n");
      status = 1;
    }
    const auto records = boxes.Records();
    for (const auto& box : systemBoxes.Records()) std::printf("Mail message box: %s\n", box.text.c_str());
    for (const auto& box : records) std::printf("Mail message box: %s\n", box.text.c_str());
    if (records.empty() || records.back().text != "The Outlook data update to USB drive OK") status = 1;
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::Machine& machine = platform::LoadCurrentMachineOrExit();
  // The copy the first run installed: the Windows folder's program.
  machine.SetModuleFileName(machine.WindowsDirectory() + "\\Qelpad.exe");
  platform::ui::TakeOverIdleSnapshot();
  g_driveAccess.Initialize();
  static CTourApp theApp(std::vector<std::string>{"-p"});
  platform::ui::RunApplication(argc > 0 ? 1 : 0, argv);
  if (!theApp.toured) {
    std::printf("The panel never showed\n");
    return 1;
  }
  return theApp.status;
}
