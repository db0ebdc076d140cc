// CNewPasswordDlg (dialog 143): a new zone password (at most 8 bytes, typed twice) and its hint,
// written to the drive's record.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CNewPasswordDlg : public CSkinDialog {
 public:
  explicit CNewPasswordDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  CSkinButton m_ok;
  CSkinButton m_exit;
};
