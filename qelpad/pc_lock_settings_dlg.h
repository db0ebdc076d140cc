// CPcLockSettingsDlg (dialog 148): the lock period, the text and font of the lock screen, and
// "Power Down and Lock". Always top-most. The panel stores the values after OK.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CPcLockSettingsDlg : public CSkinDialog {
 public:
  explicit CPcLockSettingsDlg(CWnd* parent = nullptr);

  LOGFONT m_logFont{};
  bool m_powerDown = false;
  BYTE m_lockTime = 0;
  CString m_lockText;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnSelectFont();
  void OnPeriodChosen();
  DECLARE_MESSAGE_MAP()

 private:
  CSkinButton m_ok;
  CSkinButton m_close;
  CSkinButton m_fontButton;
  CComboBox m_period;
};
