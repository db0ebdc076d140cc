// CFolderDialog: the folder picker of every folder Browse button, over the window layer's folder
// browser. DoModal returns 1 with a chosen folder, 2 when cancelled, -1 when the choice has no
// file-system path; callers act on 1 only.
#pragma once

#include "platform/ui/afx.h"

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;

class CFolderDialog {
 public:
  CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, UINT flags);
  virtual ~CFolderDialog() = default;

  virtual int DoModal();
  CString GetFolderPath() const { return m_chosen; }
  void SetInitialFolder(const char* folder);
  HWND Owner() const { return m_owner; }

 private:
  HWND m_owner = nullptr;
  const char* m_title = nullptr;
  UINT m_flags = 0;
  char m_initial[260] = {};
  CString m_chosen;
};
