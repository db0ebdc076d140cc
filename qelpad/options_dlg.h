// COptionsDlg (dialog 145): the six on/off settings of the utility as check boxes on the skin.
// OK stores the ticks into the settings fields; the panel writes them to the registry.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class COptionsDlg : public CSkinDialog {
 public:
  explicit COptionsDlg(CWnd* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  CSkinButton m_ok;
  CSkinButton m_close;
};
