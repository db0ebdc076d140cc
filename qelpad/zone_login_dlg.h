// CZoneLoginDlg (dialog 144): the password check in front of the private zone, the zone
// partitioning and the new password; Login switches the drive to its private zone.
#pragma once

#include "platform/ui/afx.h"

class CZoneLoginDlg : public CDialog {
 public:
  explicit CZoneLoginDlg(CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnDiskPartition();
  void OnNewPassword();
  void OnShowHint();
  DECLARE_MESSAGE_MAP()

 private:
  // The typed password against the stored one; a mismatch shows 2201 and empties the entry.
  bool PasswordAccepted();
};
