// QV3412_AUTO_GRADING_Dlg: dialog 154, an engineering editor of the auto-grading size list that
// keeps the sizes in ascending order without repeats. Only the settings dialog's
// OpenAutoGradingList opens it, and nothing calls that.
#pragma once

#include "platform/ui/afx.h"

inline constexpr UINT IDD_AUTO_GRADING = 154;

const platform::ui::DialogTemplate& AutoGradingDialogTemplate();

class QV3412_AUTO_GRADING_Dlg : public CDialog {
  DECLARE_DYNAMIC(QV3412_AUTO_GRADING_Dlg)

 public:
  // `sizes` holds `*count` texts and has room for the configuration's 14.
  QV3412_AUTO_GRADING_Dlg(CWnd* parent, CString* sizes, int* count);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnAdd();
  void OnRemove();
  void OnSelChange() {}
  DECLARE_MESSAGE_MAP()

 private:
  CString* m_sizes;
  int* m_count;
  CListBox* m_list = nullptr;
};
