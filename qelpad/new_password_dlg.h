// CNewPasswordDlg (dialog 143): a new zone password (at most 8 bytes, typed twice) and its hint,
// written to the drive's record.
#pragma once

#include "platform/ui/afx.h"

class CNewPasswordDlg : public CDialog {
 public:
  explicit CNewPasswordDlg(CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
};
