// CSyncListDlg (dialog 188): lists every entry of the computer folder and the drive folder with the
// direction it will be copied in (the newer last-write time wins, one-sided entries go across,
// nothing is deleted) and copies along the list when the user confirms.
#pragma once

#include <string>
#include <unordered_map>

#include "qelpad/skin/skin_dialog.h"
#include "qelpad/skin/skin_progress.h"

class CSyncListDlg : public CSkinDialog {
 public:
  explicit CSyncListDlg(CWnd* parent = nullptr);

  void SetPaths(LPCSTR hostRoot, LPCSTR driveRoot);
  void WalkFolder(const CString& folder, const CString& root, const CString& otherRoot, bool fromDrive);
  void ShowSyncResult(DWORD error, LPCSTR path);

  CString m_hostRoot;
  CString m_driveRoot;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  DECLARE_MESSAGE_MAP()

 private:
  // The first row whose column 0 equals text, letter case ignored; -1 when none.
  int FindHostRow(const CString& text) const;
  int AddRow(LPCSTR host, LPCSTR drive);

  CListCtrl m_list;
  CSkinProgress m_progress;
  CSkinButton m_ok;
  CSkinButton m_exit;
  std::unordered_map<std::string, int> m_rowOfHostPath;
};

// Copies a file over another without ever leaving the target half written: the copy goes to a
// scratch file beside the target first and replaces it only once complete. A read-only target is
// refused with ERROR_ACCESS_DENIED. FALSE with the Windows error in GetLastError on failure.
BOOL CopyFileSafely(LPCSTR from, LPCSTR to);
