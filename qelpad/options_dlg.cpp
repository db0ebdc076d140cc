/*
 * Shows six settings of g_driveAccess as check boxes and copies the ticks back on OK. One table
 * ties each box to its text and its field, and the loops that fill, label and read the boxes all
 * run over it, so a new option needs only a new row here besides its control and its storing by
 * the panel.
 */
#include "qelpad/options_dlg.h"

#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"

namespace {

struct OptionBox {
  int id;
  UINT textId;
  // A pointer to member, applied to g_driveAccess with .* to read or set the field.
  BYTE CDriveAccess::*field;
};

constexpr OptionBox kBoxes[] = {
    {IDC_OPTION_PROMPT, IDS_PROMPT_ENABLE, &CDriveAccess::m_promptEnable},
    {IDC_OPTION_AUTORUN, IDS_AUTORUN_ENABLE, &CDriveAccess::m_autorunEnable},
    {IDC_OPTION_PC_LOCK, IDS_PC_LOCK_ENABLE, &CDriveAccess::m_pcLockEnable},
    {IDC_OPTION_PANEL, IDS_PANEL_ENABLE, &CDriveAccess::m_panelEnable},
    {IDC_OPTION_ON_TOP, IDS_PANEL_ON_TOP, &CDriveAccess::m_alwaysOnTop},
    {IDC_OPTION_STARTUP, IDS_STARTUP, &CDriveAccess::m_startup},
};

}  // namespace

COptionsDlg::COptionsDlg(CWnd* parent) : CSkinDialog(IDD_OPTIONS, IDB_DIALOG_SKIN, parent) {}

void COptionsDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_close);
}

BOOL COptionsDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  ApplySkinRegion();
  for (const OptionBox& box : kBoxes) CheckDlgButton(box.id, g_driveAccess.*box.field ? BST_CHECKED : BST_UNCHECKED);
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_close, IDB_CLOSE, IDS_EXIT);
  for (const OptionBox& box : kBoxes) SetDlgItemText(box.id, UtilityText(box.textId));
  CentreAndOrder();
  // CMainPanelDlg::RunOptions posts WM_CLOSE to this handle when Option is chosen again.
  g_driveAccess.m_optionsWindow = m_hWnd;
  return TRUE;
}

void COptionsDlg::OnOK() {
  // The fields change before the dialog ends, so the panel's StoreOptions already reads the new
  // values once DoModal returns. A box gives 1 when ticked and 0 when not.
  for (const OptionBox& box : kBoxes) g_driveAccess.*box.field = static_cast<BYTE>(IsDlgButtonChecked(box.id) & 0xFF);
  CSkinDialog::OnOK();
}
