/*
 * Leads the user through copying mail to the drive or bringing it back, in modal dialogs that hand
 * the work to the mail library. The first dialog opens the one for the chosen direction and closes
 * itself afterwards. Both of those call InitSyncMail with the drive letter while they open, before
 * OnOK asks the library for anything. Dates are held as whole OLE days and turned into calendar
 * dates through the day count from 1970.
 */
#include "qelpad/mail_sync_dlg.h"

#include <cstdio>
#include <cstring>

#include "mailbridge/mailbridge.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "platform/win/user_info.h"
#include "qelpad/date_picker_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/sync_resource.h"
#include "qelpad/utility_text.h"

namespace {

constexpr char kNoDate[] = "   XXXXXXXX";
constexpr DWORD kNameBytes = 64;
// Days from 30 December 1899 to 1 January 1970.
constexpr long kOleDayOfUnixEpoch = 25569;
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

// DaysFromCivil counts from 1 January 1970, so that date gives 0 + 25569 = 25569.0 and the next
// day 25570.0.
double OleDayOf(int year, int month, int day) {
  return static_cast<double>(platform::DaysFromCivil(year, month, day) + kOleDayOfUnixEpoch);
}

// A time of day is cut off: 25569.75 shows the same text as 25569, "   January 01, 1970".
CString FormatMailDay(double day) {
  int y = 0, m = 0, d = 0;
  platform::CivilFromDays(static_cast<long>(day) - kOleDayOfUnixEpoch, y, m, d);
  char text[64] = {};
  std::snprintf(text, sizeof text, "   %s %02d, %04d", kMonths[(m - 1) % 12], d, y);
  return CString(text);
}

// ---- CMailSyncDlg ----------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMailSyncDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_MAIL_TO_HOST, &CMailSyncDlg::OnUsbToPc)
END_MESSAGE_MAP()

CMailSyncDlg::CMailSyncDlg(CWnd* parent) : CSkinDialog(IDD_MAIL_SYNC, IDB_DIALOG_SKIN, parent) {}

void CMailSyncDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_toDrive);
  DDX_Control(dx, IDC_MAIL_TO_HOST, m_toHost);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CMailSyncDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  ApplySkinRegion();
  DressButton(m_toDrive, IDB_MAIL_TO_DRIVE, IDS_MAIL_TO_DRIVE_TIP);
  DressButton(m_toHost, IDB_MAIL_TO_HOST, IDS_MAIL_TO_HOST_TIP);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  SetDlgItemText(IDC_MAIL_MODE_LABEL, UtilityText(IDS_MAIL_MODE_LABEL));
  CentreAndOrder();
  return TRUE;
}

// Reached from the to-drive button, which carries IDOK. The base OnOK is not called; the dialog
// closes through WM_CLOSE whether the period dialog was confirmed or cancelled.
void CMailSyncDlg::OnOK() {
  CMailPeriodDlg period(this);
  period.DoModal();
  PostMessage(WM_CLOSE);
}

void CMailSyncDlg::OnUsbToPc() {
  CMailAccountDlg account(this);
  account.DoModal();
  PostMessage(WM_CLOSE);
}

// ---- CMailPeriodDlg --------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMailPeriodDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_MAIL_ALL, &CMailPeriodDlg::OnAll)
  ON_BN_CLICKED(IDC_MAIL_PERIOD, &CMailPeriodDlg::OnPeriod)
  ON_EN_SETFOCUS(IDC_MAIL_FROM, &CMailPeriodDlg::OnPickFrom)
  ON_EN_SETFOCUS(IDC_MAIL_TO, &CMailPeriodDlg::OnPickTo)
END_MESSAGE_MAP()

CMailPeriodDlg::CMailPeriodDlg(CWnd* parent) : CSkinDialog(IDD_MAIL_PERIOD, IDB_DIALOG_SKIN, parent) {}

void CMailPeriodDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CMailPeriodDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  InitSyncMail(g_driveAccess.m_driveLetter);
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  SetDlgItemText(IDC_MAIL_ALL, UtilityText(IDS_MAIL_ALL));
  SetDlgItemText(IDC_MAIL_PERIOD, UtilityText(IDS_MAIL_PERIOD));
  CheckRadioButton(IDC_MAIL_ALL, IDC_MAIL_PERIOD, IDC_MAIL_ALL);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  m_from = m_to = OleDayOf(now.wYear, now.wMonth, now.wDay);
  SetDlgItemText(IDC_MAIL_FROM, FormatMailDay(m_from));
  SetDlgItemText(IDC_MAIL_TO, FormatMailDay(m_to));
  SetDlgItemText(IDC_MAIL_FROM_LABEL, UtilityText(IDS_MAIL_FROM));
  SetDlgItemText(IDC_MAIL_TO_LABEL, UtilityText(IDS_MAIL_TO));
  // CheckRadioButton sends no click message, so the date edits are disabled by hand to match the
  // button just checked.
  OnAll();
  CentreAndOrder();
  return TRUE;
}

void CMailPeriodDlg::OnAll() {
  GetDlgItem(IDC_MAIL_FROM)->EnableWindow(FALSE);
  GetDlgItem(IDC_MAIL_TO)->EnableWindow(FALSE);
}

void CMailPeriodDlg::OnPeriod() {
  GetDlgItem(IDC_MAIL_FROM)->EnableWindow(TRUE);
  GetDlgItem(IDC_MAIL_TO)->EnableWindow(TRUE);
}

void CMailPeriodDlg::OnPickFrom() { PickInto(m_from, IDC_MAIL_FROM); }
void CMailPeriodDlg::OnPickTo() { PickInto(m_to, IDC_MAIL_TO); }

// Runs when an edit gets the focus. The focus is moved to the dialog first: if the edit got it
// back as the picker closed, EN_SETFOCUS would open the picker again. Cancelling keeps both the
// day and its text.
void CMailPeriodDlg::PickInto(double& day, int editId) {
  SetFocus();
  CDatePickerDlg picker(this);
  if (picker.DoModal() != IDOK) return;
  if (picker.m_pickedDay != 0) {
    day = picker.m_pickedDay;
    SetDlgItemText(editId, FormatMailDay(day));
  } else {
    SetDlgItemText(editId, kNoDate);
  }
}

void CMailPeriodDlg::OnOK() {
  // With all mail chosen both stay 0, and CopyMailItem gets the pair 0, 0 in place of a period.
  int32_t from = 0, to = 0;
  if (IsDlgButtonChecked(IDC_MAIL_PERIOD) == BST_CHECKED) {
    from = static_cast<int32_t>(m_from);
    to = static_cast<int32_t>(m_to);
    // Equal days pass, as a period of one day. From 45001 to 45000 is refused, and the return
    // keeps the dialog open for another choice.
    if (to < from) {
      ShowUtilityMessage(IDS_MAIL_BAD_DATE, kMessageFailure);
      return;
    }
  }
  int copied = 0;
  {
    // The inner block ends the wait cursor before a message box appears.
    CWaitCursor wait;
    copied = CopyMailItem(static_cast<double>(from), static_cast<double>(to));
  }
  if (copied == 1)
    ShowUtilityMessage(IDS_MAIL_TO_DRIVE_OK, kMessageSuccess);
  else
    ShowUtilityMessage(IDS_MAIL_TO_DRIVE_FAIL, kMessageFailure);
  CSkinDialog::OnOK();
}

// ---- CMailAccountDlg -------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CMailAccountDlg, CSkinDialog)
END_MESSAGE_MAP()

CMailAccountDlg::CMailAccountDlg(CWnd* parent) : CSkinDialog(IDD_MAIL_ACCOUNT, IDB_DIALOG_SKIN, parent) {}

void CMailAccountDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_MAIL_ACCOUNTS, m_accounts);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CMailAccountDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  InitSyncMail(g_driveAccess.m_driveLetter);
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_LOGIN);
  DressButton(m_exit, IDB_LOGIN_EXIT, IDS_EXIT);
  SetDlgItemText(IDC_MAIL_ACCOUNT_LABEL, UtilityText(IDS_MAIL_ACCOUNT_LABEL));
  char pattern[32] = {};
  std::snprintf(pattern, sizeof pattern, "%c:\\Outlook Data\\*.*", g_driveAccess.m_driveLetter);
  WIN32_FIND_DATA found{};
  HANDLE h = FindFirstFile(pattern, &found);
  // The accounts are the folders under "Outlook Data" on the drive, for letter E found by
  // "E:\Outlook Data\*.*". If that folder is missing the list stays empty, and OnOK then reports
  // that there is no data.
  if (h != INVALID_HANDLE_VALUE) {
    do {
      // The test on the first character drops "." and "..", and with them any folder whose name
      // begins with a dot.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && found.cFileName[0] != '.')
        m_accounts.AddString(found.cFileName);
    } while (FindNextFile(h, &found));
    FindClose(h);
  }
  if (m_accounts.GetCount() > 0) m_accounts.SetCurSel(0);
  CentreAndOrder();
  return TRUE;
}

void CMailAccountDlg::OnOK() {
  if (m_accounts.GetCount() <= 0) {
    ShowUtilityMessage(IDS_MAIL_NO_DATA, kMessageFailure);
    CSkinDialog::OnOK();
    return;
  }
  char computer[kNameBytes] = {}, user[kNameBytes] = {};
  DWORD size = sizeof computer;
  GetComputerName(computer, &size);
  // GetComputerName has stored the name's length in size, so the full buffer size must be set
  // again.
  size = sizeof user;
  GetUserName(user, &size);
  // A folder belongs to this user when it is named computer, hyphen, user: computer DESK and user
  // home give "DESK-home". That one is synchronised back to the PC; another one is opened from the
  // drive by LoginOutlook. The comparison is case-sensitive.
  const CString own = CString(computer) + "-" + user;
  const int selected = m_accounts.GetCurSel();
  CString chosen;
  if (selected >= 0) m_accounts.GetText(selected, chosen);
  if (chosen == own) {
    if (SyncMailItem() == 1)
      ShowUtilityMessage(IDS_MAIL_TO_HOST_OK, kMessageSuccess);
    else
      ShowUtilityMessage(IDS_MAIL_TO_HOST_FAIL, kMessageFailure);
  } else if (static_cast<DWORD>(chosen.GetLength()) >= kNameBytes) {
    // It would not fit the name buffer the library takes: cut, it would name another folder.
    ShowUtilityMessage(IDS_MAIL_LOGIN_FAIL, kMessageFailure);
  } else {
    // The name has at most 63 characters here, so the zero-filled buffer keeps its ending zero
    // after the copy.
    char account[kNameBytes] = {};
    std::memcpy(account, chosen.GetString(), static_cast<size_t>(chosen.GetLength()));
    if (LoginOutlook(account) == 1) {
      // State 2 makes the panel's menu offer the mail logout in place of the synchronisation,
      // until that logout sets it back to 1.
      g_driveAccess.m_mailState = 2;
      ShowUtilityMessage(IDS_MAIL_LOGIN_OK, kMessageSuccess);
    } else {
      ShowUtilityMessage(IDS_MAIL_LOGIN_FAIL, kMessageFailure);
    }
  }
  CSkinDialog::OnOK();
}
