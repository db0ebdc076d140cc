// CSkinMessageDlg (dialog 149): the utility's message box on its picture, with a failure or other
// picture, OK, and Cancel for questions. A click on its surface ends it like Cancel.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CSkinMessageDlg : public CSkinDialog {
 public:
  explicit CSkinMessageDlg(CWnd* parent = nullptr);

  BYTE m_type = 0;  // 0 failure, 1 success, 2 question
  CString m_text;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnLButtonDown(UINT flags, CPoint p);
  DECLARE_MESSAGE_MAP()

 private:
  CSkinButton m_picture;
  CSkinButton m_ok;
  CSkinButton m_cancel;
};
