// CDialog_Adjust_FlashID_piority: dialog 149, which reorders the entries of flash_list.txt, marks the
// entries whose ID (value bytes 0, 1 and 3) equals the selected one's, and saves the file line for line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/afx.h"

inline constexpr UINT IDD_FLASH_PRIORITY = 149;
// Counts every line of the file, comments and other sections included, not just the entries.
inline constexpr int kPriorityMaxLines = 1024;
inline constexpr int kPriorityMaxLineLength = 287;

const platform::ui::DialogTemplate& FlashPriorityDialogTemplate();

class CDialog_Adjust_FlashID_piority : public CDialog {
 public:
  CDialog_Adjust_FlashID_piority(CWnd* parent, int unused);

  bool ReadFlashListFile();
  bool WriteFlashListFile();
  void SwapEntries(int entry, int direction);  // 1 up, 2 down
  int MarkConflicts(int row);
  void ShowSelectionStatus(int row, int count);
  void FillRows();
  void ClearRows();
  void BuildListView();

  int m_entryCount = 0;
  int m_lineCount = 0;
  // m_partNames and m_rests are indexed by entry, m_lines by line of the file.
  std::vector<std::string> m_partNames, m_rests, m_lines;
  // One row of 32 bytes per entry, in the same order as m_partNames.
  std::vector<std::vector<uint8_t>> m_values;
  // Largest number of values found on an entry, never below 32.
  int m_widest = 32;
  // Line index of each entry; it stays fixed when entries are swapped.
  std::vector<int> m_entryLine;
  int m_rowCount = kPriorityMaxLines;
  int m_conflictCount = 0;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { CDialog::OnOK(); }
  // Bound to IDCANCEL, so Escape does not close the dialog.
  void OnNothing() {}
  void OnSave();
  void OnUp();
  void OnDown();
  // Closes without writing, so moves not yet saved are lost.
  void OnExit() { CDialog::OnOK(); }
  void OnClickList(NMHDR* hdr, LRESULT* result);
  void OnClearSel();
  void OnKeydownList(NMHDR* hdr, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  CListCtrl* List() const { return static_cast<CListCtrl*>(GetDlgItem(1098)); }
  void Enable(int id, bool on) { GetDlgItem(id)->EnableWindow(on ? TRUE : FALSE); }
  void SetRowText(int row, const char* first);
  std::string FilePath() const;
  void Mark(int row);
};
