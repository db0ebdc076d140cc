// CDecryptPasswordDlg (dialog 162): asks again for the password of an archive entry while decrypting;
// a click on "?" reveals the hint the archive carries.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CDecryptPasswordDlg : public CSkinDialog {
 public:
  explicit CDecryptPasswordDlg(CWnd* parent = nullptr);
  ~CDecryptPasswordDlg() override;

  CString m_hint;
  CString m_fileLabel;
  CString m_password;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  CSkinButton m_ok;
  CSkinButton m_cancel;
};
