/*
 * Edits a numerically ordered list of texts in a list box. The list box is the working copy: it is
 * filled from the caller's array when the dialog opens, changed by the add and remove buttons, and
 * written to the array and the count only on OK. Ordering uses the leading number of each text and
 * relies on the array being ascending at the start, since nothing here sorts it.
 */
#include "singlechip/auto_grading_dlg.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "singlechip/config/production_config.h"
#include "singlechip/res/resource.h"

BEGIN_MESSAGE_MAP(QV3412_AUTO_GRADING_Dlg, CDialog)
  ON_BN_CLICKED(IDC_AG_ADD, &QV3412_AUTO_GRADING_Dlg::OnAdd)
  ON_BN_CLICKED(IDC_AG_REMOVE, &QV3412_AUTO_GRADING_Dlg::OnRemove)
END_MESSAGE_MAP()

namespace {
// The leading decimal number of a text, 0 when it starts with none (clamped rather than overflowing).
int Value(const char* text) {
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}
}  // namespace

QV3412_AUTO_GRADING_Dlg::QV3412_AUTO_GRADING_Dlg(std::string* entries, DWORD* count, CWnd* parent)
    : CDialog(IDD_AUTO_GRADING, parent), entries_(entries), count_(count) {}

BOOL QV3412_AUTO_GRADING_Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_AG_LIST));
  // Limits a larger stored count to the array's capacity, so the loop cannot index past it.
  const DWORD count = std::min<DWORD>(*count_, PRODUCTION_CONFIG_V1::kGradingCapacity);
  for (DWORD i = 0; i < count; ++i) list->AddString(entries_[i].c_str());
  return TRUE;
}

void QV3412_AUTO_GRADING_Dlg::OnAdd() {
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_AG_LIST));
  // The list has the configuration's 256 places: a full list takes no more.
  if (list->GetCount() >= PRODUCTION_CONFIG_V1::kGradingCapacity) return;
  CString text;
  GetDlgItemText(IDC_AG_EDIT, text);
  const int v = Value(text);
  // Stops at the first entry that is not smaller. With 4, 8, 32 in the list, 16 goes in at index 2
  // before 32, and 8 changes nothing. Texts with the same leading number count as repeats even if
  // they differ after it.
  for (int i = 0; i < list->GetCount(); ++i) {
    CString item;
    list->GetText(i, item);
    const int current = Value(item);
    if (current == v) return;
    if (current > v) {
      list->InsertString(i, text);
      return;
    }
  }
  // Reached when no entry is larger, which includes an empty list.
  list->AddString(text);
}

void QV3412_AUTO_GRADING_Dlg::OnRemove() {
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_AG_LIST));
  const int selected = list->GetCurSel();
  if (selected != LB_ERR) list->DeleteString(static_cast<UINT>(selected));
}

void QV3412_AUTO_GRADING_Dlg::OnOK() {
  auto* list = static_cast<CListBox*>(GetDlgItem(IDC_AG_LIST));
  const int count = list->GetCount();
  // Array places from count onwards keep their former texts; only the count tells which ones are
  // in use.
  for (int i = 0; i < count; ++i) {
    CString item;
    list->GetText(i, item);
    entries_[i] = item.GetString();
  }
  *count_ = static_cast<DWORD>(count);
  CDialog::OnOK();
}
