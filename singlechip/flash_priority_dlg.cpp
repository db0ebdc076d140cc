/*
 * Lets the user reorder the entries of a flash list and write the new order back. The entries, row
 * labels, conflict marks and status text come from list_; the list view only mirrors them, row for
 * entry, by the same index. A change therefore goes to list_ first, and RefreshRows then copies it
 * to the view. Moving an entry enables the Save button.
 */
#include "singlechip/flash_priority_dlg.h"

#include <string>

#include "singlechip/port_record.h"
#include "singlechip/res/resource.h"

BEGIN_MESSAGE_MAP(CDialog_Adjust_FlashID_piority, CDialog)
  ON_BN_CLICKED(IDC_FP_EXIT, &CDialog_Adjust_FlashID_piority::OnExit)
  ON_BN_CLICKED(IDC_FP_UP, &CDialog_Adjust_FlashID_piority::OnUp)
  ON_BN_CLICKED(IDC_FP_DOWN, &CDialog_Adjust_FlashID_piority::OnDown)
  ON_BN_CLICKED(IDC_FP_SAVE, &CDialog_Adjust_FlashID_piority::OnSave)
  ON_BN_CLICKED(IDC_FP_CLEAR, &CDialog_Adjust_FlashID_piority::OnClearSel)
  ON_NOTIFY(NM_CLICK, IDC_FP_LIST, &CDialog_Adjust_FlashID_piority::OnClickList)
  ON_NOTIFY(LVN_KEYDOWN, IDC_FP_LIST, &CDialog_Adjust_FlashID_piority::OnKeydownList)
END_MESSAGE_MAP()

CDialog_Adjust_FlashID_piority::CDialog_Adjust_FlashID_piority(int revision, DWORD bin2, CWnd* parent)
    : CDialog(IDD_FLASH_PRIORITY, parent), revision_(revision), bin2_(bin2) {}

bool CDialog_Adjust_FlashID_piority::ReadFlashList() { return list_.Read(g_workingDirectory, revision_, bin2_); }

bool CDialog_Adjust_FlashID_piority::WriteFlashList() { return list_.Write(); }

CListCtrl* CDialog_Adjust_FlashID_piority::View() { return static_cast<CListCtrl*>(GetDlgItem(IDC_FP_LIST)); }

BOOL CDialog_Adjust_FlashID_piority::OnInitDialog() {
  CDialog::OnInitDialog();
  const bool read = ReadFlashList();
  // Without a list, these buttons, Save and the view are all disabled, and the rest of the setup
  // is skipped.
  for (int id : {IDC_FP_UP, IDC_FP_DOWN, IDC_FP_CLEAR}) GetDlgItem(id)->EnableWindow(read);
  GetDlgItem(IDC_FP_SAVE)->EnableWindow(FALSE);
  if (!read) {
    View()->EnableWindow(FALSE);
    return TRUE;
  }
  CRect rect;
  View()->GetClientRect(&rect);
  // The columns take 1, 3 and 15 of 20 parts: a client width of 800 gives 40, 120 and 600.
  const int w = rect.Width() / 20;
  View()->InsertColumn(0, "Line", LVCFMT_LEFT, w);
  View()->InsertColumn(1, "Production#", LVCFMT_LEFT, 3 * w);
  View()->InsertColumn(2, "ID code", LVCFMT_LEFT, 15 * w);
  // The rows must exist before RefreshRows runs, since it only sets texts and inserts nothing. The
  // dashes are replaced right away.
  for (int row = 0; row < list_.entryCount(); ++row) {
    View()->InsertItem(row, std::to_string(row).c_str());
    View()->SetItemText(row, 1, "------");
    View()->SetItemText(row, 2, "------");
  }
  RefreshRows();
  ShowStatus(-1);
  return TRUE;
}

void CDialog_Adjust_FlashID_piority::RefreshRows() {
  const auto& labels = list_.rowLabels();
  for (int row = 0; row < list_.entryCount(); ++row) {
    View()->SetItemText(row, 0, labels[static_cast<std::size_t>(row)].c_str());
    View()->SetItemText(row, 1, list_.name(row).c_str());
    View()->SetItemText(row, 2, list_.idCode(row).c_str());
  }
}

void CDialog_Adjust_FlashID_piority::ShowStatus(int row) { SetDlgItemText(IDC_FP_STATUS, list_.StatusText(row).c_str()); }

// The selection mark takes precedence over the highlighted row. The result is -1 when there is
// neither, which callers must expect.
int CDialog_Adjust_FlashID_piority::Selected() {
  const int mark = View()->GetSelectionMark();
  return mark >= 0 ? mark : View()->GetNextItem(-1, LVNI_SELECTED);
}

int CDialog_Adjust_FlashID_piority::MarkConflicts(int row) {
  const int count = list_.MarkConflicts(row);
  RefreshRows();
  ShowStatus(row);
  return count;
}

void CDialog_Adjust_FlashID_piority::SwapEntries(int direction, int row) { list_.SwapEntries(direction, row); }

void CDialog_Adjust_FlashID_piority::Move(int direction) {
  const int row = Selected();
  const int to = row + direction;
  // Stops a move past either end: with row 0 and direction -1 the target is -1 and nothing
  // changes.
  if (row < 0 || to < 0 || to >= list_.entryCount()) return;
  SwapEntries(direction, row);
  // Highlight and mark follow the entry to its new row, so Selected finds it there and a repeated
  // click moves the same entry on.
  View()->SetItemState(row, 0, LVIS_SELECTED | LVIS_FOCUSED);
  View()->SetItemState(to, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  View()->SetSelectionMark(to);
  GetDlgItem(IDC_FP_SAVE)->EnableWindow(TRUE);
  // Comes after the swap because it also refreshes the rows, which until then show the old order.
  MarkConflicts(to);
}

void CDialog_Adjust_FlashID_piority::OnSave() {
  if (!WriteFlashList()) MessageBox(" update file(flash_list.txt) fail ", "Info", MB_ICONERROR);
  GetDlgItem(IDC_FP_SAVE)->EnableWindow(FALSE);
}

void CDialog_Adjust_FlashID_piority::OnClearSel() {
  const int row = Selected();
  if (row >= 0) View()->SetItemState(row, 0, LVIS_SELECTED | LVIS_FOCUSED);
  // The mark has to go as well as the highlight, since Selected would otherwise still return the
  // old row.
  View()->SetSelectionMark(-1);
  list_.MarkConflicts(-1);
  RefreshRows();
  ShowStatus(-1);
}

void CDialog_Adjust_FlashID_piority::OnClickList(NMHDR*, LRESULT* result) {
  MarkConflicts(Selected());
  *result = 0;
}

// The arrow keys mark the row they lead to; the entries stay where they are.
void CDialog_Adjust_FlashID_piority::OnKeydownList(NMHDR* header, LRESULT* result) {
  *result = 0;
  const WORD key = reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
  const int row = Selected();
  // Stays -1 for other keys and at the ends of the list, so that nothing is marked anew. With 10
  // entries, Down on row 9 does nothing, while on row 8 it marks row 9.
  int to = -1;
  if (key == VK_UP && row > 0) to = row - 1;
  if (key == VK_DOWN && row >= 0 && row + 1 < list_.entryCount()) to = row + 1;
  if (to < 0) return;
  View()->SetSelectionMark(to);
  MarkConflicts(to);
}
