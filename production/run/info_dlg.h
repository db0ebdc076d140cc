// CInfoDlg: the "Info" window (dialog 153) that shows the device information text of a port.
#pragma once

#include "platform/ui/afx.h"
#include "platform/ui/dialog_template.h"

inline constexpr UINT IDD_INFO = 153;
inline constexpr int IDC_INFO_TEXT = 1115;

const platform::ui::DialogTemplate& InfoDialogTemplate();

class CInfoDlg : public CDialog {
 public:
  explicit CInfoDlg(const CString& text, CWnd* parent = nullptr) : CDialog(IDD_INFO, parent), m_text(text) {}

 protected:
  void DoDataExchange(CDataExchange* dx) override { CDialog::DoDataExchange(dx); }
  BOOL OnInitDialog() override;

 private:
  CString m_text;
};
