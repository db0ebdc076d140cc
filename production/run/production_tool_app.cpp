/*
 * Starts the program as a single instance: a named mutex tells whether another one is running, and
 * if so InitInstance warns and leaves. Otherwise it loads the settings, installs the device
 * layer's hooks and registers the resources, and only then runs the modal dialog, which lasts as
 * long as the program's work. The working folder is recorded earlier, in the constructor.
 */
#include "production/run/production_tool_app.h"

#include "platform/ui/message_box.h"
#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/sync.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/res/resources.h"

CInstanceMutex::CInstanceMutex(const char* name) {
  m_hMutex = CreateMutex(nullptr, FALSE, name);
  // Read at once, before another call can replace it: CreateMutex still returns a handle when the
  // name exists and reports that only through ERROR_ALREADY_EXISTS.
  m_dwLastError = GetLastError();
}

CInstanceMutex::~CInstanceMutex() {
  if (m_hMutex != nullptr) {
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }
}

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
  LoadSettings();
  // The device layer's waits keep this thread's messages going; its failures show as boxes.
  g_DeviceSettings.pumpMessages = [] { PumpMessages(); };
  g_DeviceSettings.showError = [](const char* text) { AfxMessageBox(text); };
  RegisterResources();
  RunMainDialog();
  // FALSE makes the framework quit instead of entering its message loop; the dialog has already
  // ended by now.
  return FALSE;
}

void CProductionToolApp::LoadSettings() {
  // The class library wizard's default key text, in code page 950.
  SetRegistryKey("\xA5\xBB\xBE\xF7 AppWizard \xA9\xD2\xB2\xA3\xA5\xCD\xAA\xBA\xC0\xB3\xA5\xCE\xB5{\xA6\xA1");
  ReadToolSettings();
}

void CProductionToolApp::RegisterResources() { RegisterProductionToolResources(); }

void CProductionToolApp::RunMainDialog() { RunModal<CProductionToolDlg>(); }
