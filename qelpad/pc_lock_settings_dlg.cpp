/*
 * Edits the lock period, text, font and power-down choice in the dialog's own public members. The
 * caller fills these before DoModal and reads them back after IDOK, so nothing here touches the
 * registry or the shared settings. The period is the index of the chosen list entry, with 0 for no
 * lock, and power-down can be ticked only while a period is chosen.
 */
#include "qelpad/pc_lock_settings_dlg.h"

#include "platform/ui/font_dialog.h"
#include "qelpad/res/lock_resource.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"

namespace {

// LockText is read back into a 256-byte buffer.
constexpr int kLockTextLimit = 255;

}  // namespace

BEGIN_MESSAGE_MAP(CPcLockSettingsDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_LOCK_FONT, &CPcLockSettingsDlg::OnSelectFont)
  ON_CONTROL(CBN_SELENDOK, IDC_LOCK_PERIOD, &CPcLockSettingsDlg::OnPeriodChosen)
END_MESSAGE_MAP()

CPcLockSettingsDlg::CPcLockSettingsDlg(CWnd* parent) : CSkinDialog(IDD_PC_LOCK_SETTINGS, IDB_DIALOG_SKIN, parent) {}

void CPcLockSettingsDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_close);
  DDX_Control(dx, IDC_LOCK_FONT, m_fontButton);
  DDX_Control(dx, IDC_LOCK_PERIOD, m_period);
  DDX_Text(dx, IDC_LOCK_TEXT, m_lockText);
}

BOOL CPcLockSettingsDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_close, IDB_CLOSE, IDS_EXIT);
  DressButton(m_fontButton, IDB_SELECT_FONT, IDS_SELECT_FONT);
  SetDlgItemText(IDC_LOCK_POWER_DOWN, UtilityText(IDS_LOCK_POWER_DOWN));
  m_period.AddString(UtilityText(IDS_LOCK_DISABLE));
  // Adds entries 1 to 7 after the "disable" entry at 0, so the index equals m_lockTime. The seven
  // text ids must stay consecutive from IDS_LOCK_1_HOUR.
  for (UINT i = 0; i < 7; ++i) m_period.AddString(UtilityText(IDS_LOCK_1_HOUR + i));
  // A stored value of 8 or more has no entry and falls back to 0.
  m_period.SetCurSel(m_lockTime < 8 ? m_lockTime : 0);
  CheckDlgButton(IDC_LOCK_POWER_DOWN, BST_UNCHECKED);
  GetDlgItem(IDC_LOCK_POWER_DOWN)->EnableWindow(m_lockTime != 0);
  SetDlgItemText(IDC_LOCK_PERIOD_LABEL, UtilityText(IDS_LOCK_PERIOD));
  SetDlgItemText(IDC_LOCK_TEXT_LABEL, UtilityText(IDS_LOCK_DISPLAY_TEXT));
  ::SendMessage(::GetDlgItem(m_hWnd, IDC_LOCK_TEXT), EM_LIMITTEXT, kLockTextLimit, 0);
  // Moves m_lockText into the edit field through DDX_Text.
  UpdateData(FALSE);
  CentreAndOrder();
  // Above the other windows whatever "Panel on the Top" says.
  ::SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOSENDCHANGING);
  return TRUE;
}

void CPcLockSettingsDlg::OnPeriodChosen() {
  // No selection gives -1, which counts as no period, just like entry 0.
  const bool period = m_period.GetCurSel() > 0;
  // The tick is removed before the box is disabled; otherwise OnOK would still read it as checked.
  if (!period) CheckDlgButton(IDC_LOCK_POWER_DOWN, BST_UNCHECKED);
  GetDlgItem(IDC_LOCK_POWER_DOWN)->EnableWindow(period);
}

void CPcLockSettingsDlg::OnSelectFont() {
  // The chooser starts from the current font, and m_logFont takes the new one only on OK.
  CFontDialog chooser(&m_logFont, CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT, nullptr, this);
  if (chooser.DoModal() == IDOK) chooser.GetCurrentFont(&m_logFont);
}

void CPcLockSettingsDlg::OnOK() {
  // Brings the typed text into m_lockText; if the exchange fails, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  const int selected = m_period.GetCurSel();
  m_lockTime = static_cast<BYTE>(selected > 0 && selected < 8 ? selected : 0);
  m_powerDown = IsDlgButtonChecked(IDC_LOCK_POWER_DOWN) == BST_CHECKED;
  EndDialog(IDOK);
}
