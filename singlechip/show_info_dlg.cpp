/*
 * Keeps the given text until the dialog's controls exist, then puts it into the edit.
 */
#include "singlechip/show_info_dlg.h"

#include <utility>

#include "singlechip/res/resource.h"

QV3412_SHOW_INFO_Dlg::QV3412_SHOW_INFO_Dlg(std::string text, CWnd* parent)
    : CDialog(IDD_SHOW_INFO, parent), text_(std::move(text)) {}

BOOL QV3412_SHOW_INFO_Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_INFO_TEXT, text_.c_str());
  return TRUE;
}
