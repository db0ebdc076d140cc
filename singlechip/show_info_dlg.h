// QV3412_SHOW_INFO_Dlg (dialog 153, "Info"): one text shown in a read-only multi-line edit.
#pragma once

#include <string>

#include "platform/ui/afx.h"

class QV3412_SHOW_INFO_Dlg : public CDialog {
 public:
  explicit QV3412_SHOW_INFO_Dlg(std::string text, CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;

 private:
  std::string text_;
};
