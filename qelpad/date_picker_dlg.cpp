/*
 * Shows a month calendar and, on OK, leaves the selected day in m_pickedDay for the caller to
 * read; closing it otherwise leaves that field as it was.
 */
#include "qelpad/date_picker_dlg.h"

#include "qelpad/mail_sync_dlg.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/sync_resource.h"

CDatePickerDlg::CDatePickerDlg(CWnd* parent) : CSkinDialog(IDD_DATE_PICKER, IDB_DIALOG_SKIN, parent) {}

void CDatePickerDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_MAIL_CALENDAR, m_calendar);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CDatePickerDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  CentreAndOrder();
  return TRUE;
}

void CDatePickerDlg::OnOK() {
  SYSTEMTIME picked{};
  // OK goes through even when the calendar gives no selection, so callers must test for 0.
  m_pickedDay = m_calendar.GetCurSel(&picked) ? static_cast<int32_t>(OleDayOf(picked.wYear, picked.wMonth, picked.wDay))
                                              : 0;
  CSkinDialog::OnOK();
}
