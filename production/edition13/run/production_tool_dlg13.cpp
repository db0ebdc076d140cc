#include "production/edition13/run/production_tool_dlg13.h"

#include <memory>

#include "production/config/atomic_file.h"
#include "production/config/counters.h"
#include "production/edition13/config/flash_rule13.h"
#include "production/edition13/run/support_list13.h"
#include "production/run/app_globals.h"

namespace e13 {

BEGIN_MESSAGE_MAP(CProductionToolDlg, ::CProductionToolDlg)
END_MESSAGE_MAP()

CProductionToolDlg::CProductionToolDlg(CWnd* parent) : ::CProductionToolDlg(parent) {
  m_flashTables.rule = std::make_shared<FlashListRule13>();
  m_runLockRetryMs = kRunLockRestMs;
}

CProductionToolDlg::~CProductionToolDlg() = default;

bool CProductionToolDlg::StopRunningPorts() {
  if (g_RunFlags.runInProgress.load() == 0 && m_runThreadActive.load() == 0) return false;
  if (g_RunFlags.runActive.load() != 0) {
    g_RunFlags.stopRequest = 1;
    while (g_RunFlags.runningPortCount.load() != 0) ::PumpMessages();
  }
  return true;
}

void CProductionToolDlg::OnOK() {
  if (!StopRunningPorts()) ::CProductionToolDlg::OnOK();
}

void CProductionToolDlg::OnCancel() {
  if (!StopRunningPorts()) ::CProductionToolDlg::OnCancel();
}

void CProductionToolDlg::OnSelchangeConfig() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (combo == nullptr || combo->GetCurSel() == CB_ERR) return;
  ::CProductionToolDlg::OnSelchangeConfig();
  if (g_RunFlags.runActive != 0) return;  // the selection was refused
  std::vector<std::string> list;
  LoadSupportList(g_WorkingDirectory, m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), list);
  SetSupportList(std::move(list));
  m_supportListLoaded = true;
  // A pass that ran between the shared selection and this list drew without it: draw again.
  m_configChosen = true;
  CString name;
  combo->GetLBText(combo->GetCurSel(), name);
  const bool autoScan = IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED;
  prodcfg::ReplaceFileAtomically(CurrentConfigPath(g_WorkingDirectory),
                                 name.str() + "\n" + (autoScan ? "AutoScan=1\n" : "AutoScan=0\n") +
                                     (m_enumerationFlag != 0 ? "Enum=1" : "Enum=0"));
}

}  // namespace e13
