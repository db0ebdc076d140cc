// QelPad: the drive utility.
#include <string>
#include <vector>

#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/res/resources.h"
#include "qelpad/zone_switch.h"

namespace {

std::vector<std::string> g_arguments;

class CUtilityApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    RegisterUtilityResources();
    g_driveAccess.m_restartPending = 0;
    bool runPanel = false;
    // Each argument that begins with '-' counts, in order; the letter is case-sensitive.
    for (const std::string& a : g_arguments) {
      if (a.size() < 2 || a[0] != '-') continue;
      if (a[1] == 'o') {
        LogoutPrivateZone();
        return FALSE;
      }
      if (a[1] == 'p') runPanel = true;
    }
    if (runPanel) {
      CMainPanelDlg panel;
      m_pMainWnd = &panel;
      panel.DoModal();
      m_pMainWnd = nullptr;
    }
    return FALSE;
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::LoadCurrentMachineOrExit();
  g_driveAccess.Initialize();
  for (int i = 1; i < argc; ++i) g_arguments.emplace_back(argv[i]);
  static CUtilityApp theApp;
  return platform::ui::RunApplication(argc, argv);
}
