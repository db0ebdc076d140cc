/*
 * Runs the application as one modal dialog. InitInstance first readies the resources, the settings
 * and the language bundle, since the dialog draws its texts and title from them, and then blocks
 * in DoModal until the window closes. Its FALSE return makes MFC skip the message loop and go on
 * to ExitInstance, which releases the bundle.
 */
#include "diskmender/disk_mender_app.h"

#include <string>

#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"
#include "diskmender/res/resources.h"
#include "platform/ui/resource_bundle.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"

namespace {

std::string CurrentFolder() {
  char folder[MAX_PATH] = {};
  GetCurrentDirectory(sizeof folder, folder);
  return folder;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDiskMenderApp, CWinApp)
END_MESSAGE_MAP()

CDiskMenderApp::CDiskMenderApp() = default;

BOOL CDiskMenderApp::InitInstance() {
  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  RegisterDiskMenderResources();
  ReadAppSettings();
  SetRegistryKey("Local AppWizard-Generated Applications");
  m_hLangDll = LoadLanguageDll();
  if (m_hLangDll) AfxSetResourceHandle(m_hLangDll);

  CDiskMenderDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog lives on this stack frame, so the pointer must not outlast it.
  m_pMainWnd = nullptr;
  return FALSE;
}

int CDiskMenderApp::ExitInstance() {
  if (m_hLangDll) {
    // Resource lookups go back to the program's own module before the bundle is freed; otherwise
    // they would use a dead handle.
    AfxSetResourceHandle(AfxGetInstanceHandle());
    platform::ui::FreeResourceBundle(m_hLangDll);
    m_hLangDll = nullptr;
  }
  return CWinApp::ExitInstance();
}

void CDiskMenderApp::ReadAppSettings() { g_AppSettings = ReadAppSettingsFrom(CurrentFolder()); }

// The whole id is compared, sublanguage included: 1028 matches, but 2052, another Chinese id,
// takes the default.
const char* CDiskMenderApp::LanguageBundleName(LANGID language) {
  switch (language) {
    case 1028: return "ResDLL_CHT.qvres";
    case 1041: return "ResDLL_JPN.qvres";
    case 1042: return "ResDLL_KOR.qvres";
    default: return "";
  }
}

HINSTANCE CDiskMenderApp::LoadLanguageDll() {
  const std::string name = LanguageBundleName(GetUserDefaultLangID());
  if (name.empty()) return nullptr;
  const std::string path = CurrentFolder() + "\\LangDll\\" + name;
  return platform::ui::LoadResourceBundle(path.c_str());
}
