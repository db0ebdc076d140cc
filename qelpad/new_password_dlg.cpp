/*
 * Lets the user replace the zone password and its hint. The dialog opens with the stored hint
 * filled in, and OK finds the drive, checks the two typed passwords against each other and puts
 * the new values into g_driveAccess. WriteLunStatus takes no arguments, so those shared fields
 * have to be changed before the write and put back if it fails. The dialog closes only after a
 * successful write.
 */
#include "qelpad/new_password_dlg.h"

#include <cstring>

#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"

namespace {

// Not in the string table: shown in English whatever the language.
constexpr char kRecordNotWritten[] = "The new password was not written";

// Copies at most 8 bytes of text into a half of the record, padded with zero bytes.
void SetHalf(char (&half)[9], const char* text) {
  // Clearing all 9 bytes and copying at most 8 keeps the last byte zero, which strncpy alone would
  // not ensure. "abc" becomes three letters and six zeros; a ten-byte hint is cut to its first 8
  // bytes.
  std::memset(half, 0, sizeof half);
  std::strncpy(half, text, 8);
}

}  // namespace

CNewPasswordDlg::CNewPasswordDlg(CWnd* parent) : CSkinDialog(IDD_NEW_PASSWORD, IDB_DIALOG_SKIN, parent) {}

void CNewPasswordDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CNewPasswordDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  SetDlgItemText(IDC_NEW_PASSWORD_LABEL, UtilityText(IDS_THE_NEW_PASSWORD));
  SetDlgItemText(IDC_CONFIRM_LABEL, UtilityText(IDS_CONFIRM_AGAIN));
  SetDlgItemText(IDC_HINT_LABEL, UtilityText(IDS_HINT));
  SetDlgItemText(IDC_NEW_PASSWORD_NOTE, UtilityText(IDS_LESS_THAN_8));
  SetDlgItemText(IDC_HINT, g_driveAccess.m_zoneHint);
  CentreAndOrder();
  return TRUE;
}

void CNewPasswordDlg::OnOK() {
  // Once FindDrive has succeeded, each path calls CloseDrive before it shows a message, so the
  // drive is not held while the message waits for the user.
  if (!g_driveAccess.FindDrive()) {
    ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
  } else {
    CString password, confirmation, hint;
    GetDlgItemText(IDC_NEW_PASSWORD, password);
    GetDlgItemText(IDC_CONFIRM_PASSWORD, confirmation);
    GetDlgItemText(IDC_HINT, hint);
    // The length is counted in bytes and the comparison is case-sensitive. Two empty fields match
    // and pass. The hint is not checked, since SetHalf shortens it.
    if (password.GetLength() > 8 || std::strcmp(password, confirmation) != 0) {
      g_driveAccess.CloseDrive();
      ShowUtilityMessage(IDS_INCORRECT_NEW_PASSWORD, kMessageFailure);
    } else {
      char oldPassword[9], oldHint[9];
      std::memcpy(oldPassword, g_driveAccess.m_zonePassword, sizeof oldPassword);
      std::memcpy(oldHint, g_driveAccess.m_zoneHint, sizeof oldHint);
      SetHalf(g_driveAccess.m_zonePassword, password);
      SetHalf(g_driveAccess.m_zoneHint, hint);
      const bool written = g_driveAccess.WriteLunStatus() != 0;
      g_driveAccess.CloseDrive();
      if (written) {
        CSkinDialog::OnOK();
      } else {
        // The drive keeps its old record, so the next login must still match the old one.
        std::memcpy(g_driveAccess.m_zonePassword, oldPassword, sizeof oldPassword);
        std::memcpy(g_driveAccess.m_zoneHint, oldHint, sizeof oldHint);
        ShowUtilityMessageText(kRecordNotWritten, kMessageFailure);
      }
      std::memset(oldPassword, 0, sizeof oldPassword);
    }
  }
  // After a failure the dialog stays open for another try: both passwords must be typed again, and
  // the hint returns to the one held in g_driveAccess.
  SetDlgItemText(IDC_NEW_PASSWORD, "");
  SetDlgItemText(IDC_CONFIRM_PASSWORD, "");
  SetDlgItemText(IDC_HINT, g_driveAccess.m_zoneHint);
}
