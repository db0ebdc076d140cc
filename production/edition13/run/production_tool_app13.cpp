#include "production/edition13/run/production_tool_app13.h"

#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/res/resources.h"

namespace e13 {

BEGIN_MESSAGE_MAP(CProductionToolApp, CWinApp)
END_MESSAGE_MAP()

CProductionToolApp::CProductionToolApp(const CInstanceMutex& instanceMutex) : instanceMutex_(instanceMutex) {
  GetCurrentDirectory(sizeof g_WorkingDirectory, g_WorkingDirectory);
}

CProductionToolApp::~CProductionToolApp() = default;

BOOL CProductionToolApp::InitInstance() {
  if (instanceMutex_.AlreadyExists()) {
    MessageBox(nullptr, "Program is already running on this system!!\nCan't be running twice!!", "Warning",
               MB_ICONWARNING | MB_OK);
    return FALSE;
  }
  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();

  // The shared dialog reads the common settings; edition 1.3's own keys, its counter file and the
  // configuration load options come from its own reader.
  ::ReadToolSettings();
  ReadToolSettings(g_WorkingDirectory, g_ToolSettings13, g_ConfigLoadOptions);
  g_ConfigLoadOptions.counterFile = std::string(g_WorkingDirectory) + "\\information.ini";
  g_DeviceSettings.checkPolicy = kCheckPolicy13;
  g_DeviceSettings.pumpMessages = [] { PumpMessages(); };
  g_DeviceSettings.showError = [](const char* text) { AfxMessageBox(text); };
  RegisterEdition13Resources();

  CProductionToolDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

}  // namespace e13
