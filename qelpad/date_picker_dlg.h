// CDatePickerDlg (dialog 212): a month calendar; OK gives the picked day as a whole OLE day number.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CDatePickerDlg : public CSkinDialog {
 public:
  explicit CDatePickerDlg(CWnd* parent = nullptr);

  // The picked date as a whole OLE day number; 0 when no date could be read.
  int32_t m_pickedDay = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  CMonthCalCtrl m_calendar;
  CSkinButton m_ok;
  CSkinButton m_exit;
};
