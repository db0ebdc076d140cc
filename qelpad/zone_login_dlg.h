// CZoneLoginDlg (dialog 144): the password check in front of the private zone, the zone
// partitioning and the new password; Login switches the drive to its private zone.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CZoneLoginDlg : public CSkinDialog {
 public:
  explicit CZoneLoginDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  // A press anywhere lands in the non-client area (the dialog is dragged by any point): one on the
  // hint's text shows the hint.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnOK() override;
  void OnDiskPartition();
  void OnNewPassword();
  void OnShowHint(CPoint screenPoint);
  DECLARE_MESSAGE_MAP()

 private:
  CSkinButton m_login;
  CSkinButton m_exit;
  CSkinButton m_partition;
  CSkinButton m_newPassword;
  // The typed password against the stored one; a mismatch shows 2201 and empties the entry.
  bool PasswordAccepted();
};
