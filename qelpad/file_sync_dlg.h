// CFileSyncDlg (dialog 185): chooses the pair of folders to synchronise (a free pair, My Favorites or
// My Documents, each with its own folder on the drive), remembers them in the settings key and runs
// the list of CSyncListDlg over them.
#pragma once

#include "qelpad/skin/skin_dialog.h"

class CFileSyncDlg : public CSkinDialog {
 public:
  explicit CFileSyncDlg(CWnd* parent = nullptr);

  CString m_hostFolder;
  CString m_driveFolder;
  CString m_savedHostPath;
  CString m_savedDrivePath;
  CString m_savedDriveFavorites;
  CString m_savedDriveDocuments;

  // The folder the user picks, or an empty string.
  CString BrowseFolder();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnFolderPair();
  void OnFavorites();
  void OnDocuments();
  void OnBrowseHost();
  void OnBrowseDrive();
  DECLARE_MESSAGE_MAP()

 private:
  CString DriveRoot() const;
  void ReadSettings();
  void StoreSettings();

  CSkinButton m_hostBrowse;
  CSkinButton m_driveBrowse;
  CSkinButton m_ok;
  CSkinButton m_exit;
};
