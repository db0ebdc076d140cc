/*
 * Runs the tool as one modal dialog: the constructor records the working directory that the
 * configuration paths are built from, and InitInstance returns FALSE after the dialog closes, so
 * the application's own message loop never starts.
 */
#include "singlechip/mp_tool_app.h"

#include "platform/win/files.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resources.h"

BEGIN_MESSAGE_MAP(CMpToolV1App, CWinApp)
END_MESSAGE_MAP()

CMpToolV1App::CMpToolV1App() { GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory); }

BOOL CMpToolV1App::InitInstance() {
  InitCommonControls();
  CWinApp::InitInstance();
  AfxEnableControlContainer();
  // The class library wizard's default key text, in code page 950.
  SetRegistryKey("\xA5\xBB\xBE\xF7 AppWizard \xA9\xD2\xB2\xA3\xA5\xCD\xAA\xBA\xC0\xB3\xA5\xCE\xB5{\xA6\xA1");
  RegisterMpToolV1Resources();
  CMpToolV1Dlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
