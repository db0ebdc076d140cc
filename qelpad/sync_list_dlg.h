// CSyncListDlg (dialog 188): lists every entry of the computer folder and the drive folder with the
// direction it will be copied in (the newer last-write time wins, one-sided entries go across,
// nothing is deleted) and copies along the list when the user confirms.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qelpad/skin/skin_dialog.h"
#include "platform/win/files.h"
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
  // One folder's entries as the file system returned them, read once while the list is made: the
  // walk and every look-up of a counterpart in that folder use the same reading.
  // Only what the list needs of each entry, so that a listing costs one small record per entry.
  struct Entry {
    std::string name;
    std::string folded;  // the name, letter case folded
    DWORD attributes = 0;
    ULONGLONG lastWrite = 0;
  };
  struct FolderListing {
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, std::size_t> byName;  // letter case folded, into entries
  };
  const FolderListing& ListFolder(const CString& folder);
  // The last-write time of a file-system entry; false when there is none (a path ending in "\"
  // never names one).
  bool LastWrite(const CString& path, ULONGLONG& ticks);
  // The rows by their column 0, letter case folded, split where its folder part ends (the last "\"
  // before the end): one folder's rows are added and looked up together, so each entry costs a
  // look-up by its short name. Each name gives the first row of its text, the one a search finds.
  using RowsByName = std::unordered_map<std::string, int>;
  RowsByName& HostRowsIn(const std::string& foldedFolder);
  // The rows of a whole column-0 text's folder part; name gets the rest.
  RowsByName& HostRowsOf(const std::string& foldedKey, std::string& name);
  // The first row of that name; -1 when none.
  static int FindHostRow(const RowsByName& rows, const std::string& foldedName);
  int AddRow(LPCSTR host, LPCSTR drive, RowsByName& rows, const std::string& foldedName);

  CListCtrl m_list;
  CSkinProgress m_progress;
  CSkinButton m_ok;
  CSkinButton m_exit;
  std::unordered_map<std::string, RowsByName> m_hostRowsByFolder;
  std::unordered_map<std::string, FolderListing> m_listings;
};

// Copies a file over another without ever leaving the target half written: the copy goes to a
// scratch file beside the target first and replaces it only once complete. A read-only target is
// refused with ERROR_ACCESS_DENIED. FALSE with the Windows error in GetLastError on failure.
BOOL CopyFileSafely(LPCSTR from, LPCSTR to);
