/*
 * Loads the caller's sizes into a list box, lets the user add and remove entries there, and copies
 * them back to the caller's array and count on OK. Until then the array is untouched, so
 * cancelling changes nothing.
 */
#include "production/settings/auto_grading_dlg.h"

#include <cstdlib>
#include <vector>

#include "production/config/production_config.h"
#include "production/settings/advance_mode_dlg.h"

namespace {
constexpr int kList = 1143;
constexpr int kSizeEdit = 1145;

int SizeValue(const CString& text) { return std::atoi(text.GetString()); }
}  // namespace

IMPLEMENT_DYNAMIC(QV3412_AUTO_GRADING_Dlg, CDialog)

BEGIN_MESSAGE_MAP(QV3412_AUTO_GRADING_Dlg, CDialog)
  ON_BN_CLICKED(1144, &QV3412_AUTO_GRADING_Dlg::OnAdd)
  ON_BN_CLICKED(1146, &QV3412_AUTO_GRADING_Dlg::OnRemove)
  ON_LBN_SELCHANGE(kList, &QV3412_AUTO_GRADING_Dlg::OnSelChange)
END_MESSAGE_MAP()

QV3412_AUTO_GRADING_Dlg::QV3412_AUTO_GRADING_Dlg(CWnd* parent, CString* sizes, int* count)
    : CDialog(IDD_AUTO_GRADING, parent), m_sizes(sizes), m_count(count) {}

BOOL QV3412_AUTO_GRADING_Dlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list = static_cast<CListBox*>(GetDlgItem(kList));
  // Stops at the array's size even if the stored count is larger.
  for (int i = 0; i < *m_count && i < kGradingListSize; ++i) m_list->AddString(m_sizes[i]);
  return TRUE;
}

// Orders by number, not by text: 8 goes between 4 and 16. A value already present is ignored, even
// when spelled differently, such as "08". The early exit on a larger item depends on the list
// being in ascending order.
void QV3412_AUTO_GRADING_Dlg::OnAdd() {
  const int count = m_list->GetCount();
  if (count >= kGradingListSize) return;
  CString text;
  GetDlgItemText(kSizeEdit, text);
  const int value = SizeValue(text);
  for (int i = 0; i < count; ++i) {
    CString item;
    m_list->GetText(i, item);
    const int itemValue = SizeValue(item);
    if (itemValue == value) return;
    if (itemValue > value) {
      m_list->InsertString(i, text);
      return;
    }
  }
  m_list->AddString(text);
}

void QV3412_AUTO_GRADING_Dlg::OnRemove() {
  const int selected = m_list->GetCurSel();
  if (selected >= 0) m_list->DeleteString(static_cast<UINT>(selected));
}

// Takes the texts out while the list box still exists, before the base class ends the dialog. The
// limit in OnInitDialog and OnAdd keeps them within the array.
void QV3412_AUTO_GRADING_Dlg::OnOK() {
  std::vector<CString> items(static_cast<std::size_t>(m_list->GetCount()));
  for (std::size_t i = 0; i < items.size(); ++i) m_list->GetText(static_cast<int>(i), items[i]);
  CDialog::OnOK();
  for (std::size_t i = 0; i < items.size(); ++i) m_sizes[i] = items[i];
  *m_count = static_cast<int>(items.size());
}

// Works directly on m_config, not on a copy as OnSave does.
void CDialog_AdvanceMode::OpenAutoGradingList() {
  QV3412_AUTO_GRADING_Dlg editor(this, m_config.AG_SIZE_LIST, &m_config.gradingCount);
  editor.DoModal();
}
