// CDialog_Adjust_FlashID_piority (dialog 149): shows one revision's flash list, marks the entries
// whose 1st, 2nd and 4th ID bytes equal the selected one's, moves entries up and down and saves the
// list with only the moved lines changed. EXIT and Enter close without saving; Esc does nothing.
#pragma once

#include "platform/ui/afx.h"
#include "singlechip/config/flash_priority_list.h"

class CDialog_Adjust_FlashID_piority : public CDialog {
 public:
  // revision: 0 for list A, 1 for list B; bin2: the settings copy's Bin 2 number.
  CDialog_Adjust_FlashID_piority(int revision, DWORD bin2, CWnd* parent = nullptr);

  bool ReadFlashList();
  bool WriteFlashList();
  void SwapEntries(int direction, int row);
  int MarkConflicts(int row);
  const FlashPriorityList& list() const { return list_; }

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { EndDialog(IDOK); }
  void OnCancel() override {}
  void OnExit() { EndDialog(IDOK); }
  void OnUp() { Move(-1); }
  void OnDown() { Move(+1); }
  void OnSave();
  void OnClearSel();
  void OnClickList(NMHDR* header, LRESULT* result);
  void OnKeydownList(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  CListCtrl* View();
  int Selected();
  void Move(int direction);
  void RefreshRows();
  void ShowStatus(int row);

  int revision_;
  DWORD bin2_;
  FlashPriorityList list_;
};
