/*
 * Puts one password check in front of three actions: login, partitioning and changing the
 * password. Each handler first calls PasswordAccepted, which compares the entry with the password
 * held in g_driveAccess and does not ask the drive again. The drive is open just for the status
 * read at start and for the login itself, so OnOK has to find it anew. The hint stays masked as
 * "?" until a press on it.
 */
#include "qelpad/zone_login_dlg.h"

#include <cstring>

#include "platform/win/files.h"
#include "qelpad/disk_partition_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/new_password_dlg.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/shortcuts.h"
#include "qelpad/utility_text.h"

namespace {

// Not in the string table: shown in English whatever the language.
constexpr char kLoginSwitchFailed[] = "Login to the Private Zone fail";

}  // namespace

BEGIN_MESSAGE_MAP(CZoneLoginDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_DISK_PARTITION, &CZoneLoginDlg::OnDiskPartition)
  ON_BN_CLICKED(IDC_NEW_PASSWORD_BUTTON, &CZoneLoginDlg::OnNewPassword)
END_MESSAGE_MAP()

CZoneLoginDlg::CZoneLoginDlg(CWnd* parent) : CSkinDialog(IDD_ZONE_LOGIN, IDB_DIALOG_SKIN, parent) {}

// Ties the button members to their controls, which has to be done before OnInitDialog dresses
// them.
void CZoneLoginDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_login);
  DDX_Control(dx, IDCANCEL, m_exit);
  DDX_Control(dx, IDC_DISK_PARTITION, m_partition);
  DDX_Control(dx, IDC_NEW_PASSWORD_BUTTON, m_newPassword);
}

BOOL CZoneLoginDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  CentreAndOrder();
  ApplySkinRegion();
  DressButton(m_login, IDB_OK, IDS_LOGIN);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  DressButton(m_partition, IDB_DISK_PARTITION, IDS_DISK_PARTITION);
  DressButton(m_newPassword, IDB_NEW_PASSWORD, IDS_NEW_PASSWORD);
  SetDlgItemText(IDC_LOGIN_PASSWORD_LABEL, UtilityText(IDS_PASSWORD));
  SetDlgItemText(IDC_LOGIN_HINT_LABEL, UtilityText(IDS_HINT));
  SetDlgItemText(IDC_LOGIN_NOTE, UtilityText(IDS_LESS_THAN_8));
  if (g_driveAccess.FindDrive()) {
    if (g_driveAccess.ReadLunStatus()) {
      SetDlgItemText(IDC_LOGIN_HINT, "?");
      SetDlgItemText(IDC_LOGIN_PASSWORD, "");
    }
    g_driveAccess.CloseDrive();
  } else {
    ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
  }
  return TRUE;
}

bool CZoneLoginDlg::PasswordAccepted() {
  CString typed;
  GetDlgItemText(IDC_LOGIN_PASSWORD, typed);
  if (std::strcmp(typed, g_driveAccess.m_zonePassword) == 0) return true;
  ShowUtilityMessage(IDS_INCORRECT_PASSWORD, kMessageFailure);
  SetDlgItemText(IDC_LOGIN_PASSWORD, "");
  return false;
}

// Compares the whole store with the size the drive shows now. With a total of 8000 and 3000 shown
// there is another zone to switch to; with 8000 and 8000 the shown zone fills the store and
// nothing is switched.
void CZoneLoginDlg::OnOK() {
  if (!PasswordAccepted()) return;
  int total = 0, shown = 0;
  const bool found = g_driveAccess.FindDrive() != 0;
  if (found) {
    total = g_driveAccess.ReadZoneTotal();
    shown = g_driveAccess.ReadCapacity();
  }
  // A drive that answers neither size has been pulled since it was found.
  if (!found || (total == 0 && shown == 0)) {
    g_driveAccess.CloseDrive();
    ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
  } else if (total == shown) {
    g_driveAccess.CloseDrive();
    ShowUtilityMessage(IDS_NO_PRIVATE_ZONE, kMessageFailure);
  } else {
    const bool switched = g_driveAccess.SwitchZone() != 0;
    // Sent after a successful switch only, and before CloseDrive, while the drive is still open.
    if (switched) g_driveAccess.SendD80B();
    g_driveAccess.CloseDrive();
    if (switched) {
      char program[MAX_PATH] = {};
      // A null module gives the path of this program itself, so the shortcut starts it again with
      // -o, the logout switch.
      GetModuleFileName(nullptr, program, sizeof program);
      CreateLogoutShortcut(program, "-o");
      ShowUtilityMessage(IDS_LOGIN_DONE, kMessageSuccess);
    } else {
      ShowUtilityMessageText(kLoginSwitchFailed, kMessageFailure);
    }
  }
  // Reached after the failures above as well; a wrong password is the one case that returns
  // earlier and leaves the dialog up.
  CSkinDialog::OnOK();
}

void CZoneLoginDlg::OnDiskPartition() {
  if (!PasswordAccepted()) return;
  CDiskPartitionDlg dlg(this);
  dlg.DoModal();
}

void CZoneLoginDlg::OnNewPassword() {
  if (!PasswordAccepted()) return;
  CNewPasswordDlg dlg(this);
  if (dlg.DoModal() == IDOK) {
    // Masks the hint again, since a hint revealed earlier may no longer be the current one.
    SetDlgItemText(IDC_LOGIN_HINT, "?");
    Invalidate();
  }
}

LRESULT CZoneLoginDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // This message carries screen coordinates, which can be negative on a monitor left of the
  // primary one, hence the signed macros. The message still goes on to the base class, so dragging
  // keeps working.
  if (message == WM_NCLBUTTONDOWN) OnShowHint(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
  return CSkinDialog::WindowProc(message, wParam, lParam);
}

void CZoneLoginDlg::OnShowHint(CPoint screenPoint) {
  CWnd* hint = GetDlgItem(IDC_LOGIN_HINT);
  if (!hint) return;
  CRect r;
  // A window rectangle is in screen coordinates too, so the point needs no conversion.
  hint->GetWindowRect(&r);
  if (!r.PtInRect(screenPoint)) return;
  hint->SetWindowText(g_driveAccess.m_zoneHint);
  UpdateWindow();
  Invalidate();
}
