// CFolderDialog: the folder picker of every folder Browse button, over the window layer's folder
// browser. DoModal returns 1 with a chosen folder, 2 when cancelled, -1 when the choice has no
// file-system path; callers act on 1 only. The browser reports to the dialog's callback while it is
// open, and the browse-window operations work only then.
#pragma once

#include <string>

#include "platform/ui/afx.h"
#include "platform/ui/folder_browser.h"

class CFolderDialog {
 public:
  CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, UINT flags);
  virtual ~CFolderDialog() = default;

  virtual int DoModal();
  CString GetFolderPath() const { return m_chosen; }
  void SetInitialFolder(const char* folder);
  HWND Owner() const { return m_owner; }

  // The folder the browse starts from; null: the whole machine. FALSE when it names no folder.
  BOOL SetRootFolder(const char* path);
  BOOL GetRootFolder(char* path) const;  // 260 bytes

  // Only while the browser is open (inside the callbacks).
  void SetStatusText(const char* text);
  void EnableOK(BOOL enable);
  void SetSelection(const char* path);
  void SetSelection(const FOLDER_ITEM* item);
  void SetOKText(const char* text);
  void SetExpanded(const char* path);
  void SetExpanded(const FOLDER_ITEM* item);

 protected:
  virtual void OnInitialized();
  virtual void OnSelChanged(const FOLDER_ITEM* item);
  virtual int OnValidateFailed(const char* text);
  virtual void OnIUnknown(LPARAM unknown) {}

 private:
  static int BrowseCallback(CFolderDialog* dialog, platform::ui::FolderBrowseWindow& window, UINT message,
                            LPARAM lParam);
  LRESULT SendToBrowser(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_owner = nullptr;
  std::string m_root;  // empty: none
  const char* m_title = nullptr;
  UINT m_flags = 0;
  char m_initial[260] = {};
  CString m_chosen;
  platform::ui::FolderBrowseWindow* m_browseWindow = nullptr;
};
