// QV3412_AUTO_GRADING_Dlg (dialog 154): edits the auto-grading size list of the settings copy of
// the configuration, kept ascending and without repeats; OK hands the list back, Cancel keeps it.
#pragma once

#include <string>

#include "platform/ui/afx.h"

class QV3412_AUTO_GRADING_Dlg : public CDialog {
 public:
  // entries: the caller's 256 texts; count: how many are in use.
  QV3412_AUTO_GRADING_Dlg(std::string* entries, DWORD* count, CWnd* parent = nullptr);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnAdd();
  void OnRemove();
  DECLARE_MESSAGE_MAP()

 private:
  std::string* entries_;
  DWORD* count_;
};
