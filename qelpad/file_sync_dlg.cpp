/*
 * Lets the user pair a host folder with a drive folder and runs CSyncListDlg over them.
 * ReadSettings loads the remembered folders once; each radio button's handler then fills
 * m_hostFolder and m_driveFolder and shows them. OnOK brings both to canonical form, creates them
 * where needed, runs the list and stores the pair afterwards. Drive folders are saved without
 * their root, and the root of the current drive letter is put in front when they are shown, so a
 * saved folder survives a change of letter.
 */
#include "qelpad/file_sync_dlg.h"

#include <cstdio>
#include <string>

#include "platform/com/shell.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/sync_resource.h"
#include "qelpad/sync_list_dlg.h"
#include "qelpad/utility_text.h"

namespace {

constexpr char kSettingsKey[] = "SOFTWARE\\Qelvora\\Qelpad";
constexpr DWORD kValueBytes = 256;
// What a 256-byte settings buffer gives back: longer folders could not be remembered.
constexpr size_t kMaxFolderChars = kValueBytes - 1;

// A null key, a missing value, a type other than REG_SZ and a value too big for the buffer all
// give an empty string, so ReadSettings needs no checks of its own.
CString ReadValue(HKEY key, LPCSTR name) {
  char buffer[kValueBytes] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (!key || RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return CString();
  buffer[sizeof buffer - 1] = 0;
  return CString(buffer);
}

void WriteValue(HKEY key, LPCSTR name, const CString& value) {
  const char* text = value;
  // The size of a REG_SZ value includes its terminator: "abc" is written as 4 bytes.
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(value.GetLength() + 1));
}

// The drive-less form of a drive folder: without its drive letter, colon and backslash.
CString DriveLess(const CString& folder) { return folder.GetLength() > 3 ? folder.Mid(3) : CString(); }

CString ShellFolder(int csidl) {
  LPITEMIDLIST list = nullptr;
  char path[MAX_PATH] = {};
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list) return CString();
  const BOOL ok = SHGetPathFromIDList(list, path);
  IMalloc* allocator = nullptr;
  // The shell allocates the id list and leaves its release to the caller, through the shell's own
  // allocator. This happens before ok is looked at, so a failed conversion frees it too.
  if (SUCCEEDED(SHGetMalloc(&allocator)) && allocator) allocator->Free(list);
  return ok ? CString(path) : CString();
}

// The folder as a full path in its one canonical form (backslashes, no "." or "..") ending in "\",
// so that every path found under it starts with it. Empty when it has no such form.
CString CanonicalFolder(const CString& folder) {
  char full[MAX_PATH * 2] = {};
  const DWORD n = GetFullPathName(folder, sizeof full, full, nullptr);
  // When the buffer is too small, GetFullPathName returns the size it needs, so a result at or
  // above the buffer's size means that no path was written.
  if (n == 0 || n >= sizeof full) return CString();
  std::string path = full;
  for (char& c : path)
    if (c == '/') c = '\\';
  // The separator is added only when missing, since a root already ends in one. "E:/Work/../Docs"
  // comes out as "E:\Docs\", and "E:\" stays as it is.
  if (path.empty() || path.back() != '\\') path += '\\';
  return CString(path.c_str());
}

// The folder must end in a backslash, because the pattern is simply appended. The "." and ".."
// entries count as well, so an existing subfolder with nothing in it still gives true.
bool FolderHasEntries(const CString& folder) {
  WIN32_FIND_DATA found{};
  HANDLE h = FindFirstFile(folder + "*.*", &found);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

bool IsFolder(const CString& folder) {
  const DWORD attributes = GetFileAttributes(folder);
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled out
  // before that bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A folder that is not a drive root and shows no entries is created (one level).
bool EnsureFolder(const CString& folder) {
  // A root such as "E:\" has exactly 3 characters and cannot be created, so it is accepted without
  // a look at its contents.
  if (folder.GetLength() <= 3 || FolderHasEntries(folder)) return true;
  // CreateDirectory makes the last level only: "E:\a\b\" fails while "E:\a" is missing. It also
  // fails for a folder that exists but could not be listed, and IsFolder accepts that case.
  return CreateDirectory(folder, nullptr) || IsFolder(folder);
}

}  // namespace

BEGIN_MESSAGE_MAP(CFileSyncDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_SYNC_FOLDER, &CFileSyncDlg::OnFolderPair)
  ON_BN_CLICKED(IDC_SYNC_FAVORITES, &CFileSyncDlg::OnFavorites)
  ON_BN_CLICKED(IDC_SYNC_DOCUMENTS, &CFileSyncDlg::OnDocuments)
  ON_BN_CLICKED(IDC_SYNC_HOST_BROWSE, &CFileSyncDlg::OnBrowseHost)
  ON_BN_CLICKED(IDC_SYNC_DRIVE_BROWSE, &CFileSyncDlg::OnBrowseDrive)
END_MESSAGE_MAP()

CFileSyncDlg::CFileSyncDlg(CWnd* parent) : CSkinDialog(IDD_FILE_SYNC, IDB_DIALOG_SKIN, parent) {}

void CFileSyncDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SYNC_HOST_BROWSE, m_hostBrowse);
  DDX_Control(dx, IDC_SYNC_DRIVE_BROWSE, m_driveBrowse);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
  DDX_Text(dx, IDC_SYNC_HOST_PATH, m_hostFolder);
  DDX_Text(dx, IDC_SYNC_DRIVE_PATH, m_driveFolder);
}

CString CFileSyncDlg::DriveRoot() const {
  char root[8] = {};
  std::snprintf(root, sizeof root, "%c:\\", g_driveAccess.m_driveLetter);
  return CString(root);
}

BOOL CFileSyncDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  DressButton(m_hostBrowse, IDB_SYNC_HOST_FOLDER, IDS_SELECT_HOST_FOLDER);
  DressButton(m_driveBrowse, IDB_SYNC_DRIVE_FOLDER, IDS_SELECT_DRIVE_FOLDER);
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  CentreAndOrder();
  SetDlgItemText(IDC_SYNC_FOLDER, UtilityText(IDS_SYNC_FOLDER));
  SetDlgItemText(IDC_SYNC_FAVORITES, UtilityText(IDS_SYNC_FAVORITES));
  SetDlgItemText(IDC_SYNC_DOCUMENTS, UtilityText(IDS_SYNC_DOCUMENTS));
  CheckRadioButton(IDC_SYNC_FOLDER, IDC_SYNC_FAVORITES, IDC_SYNC_FOLDER);
  ReadSettings();
  // Ticking the radio button from code does not run its click handler, so it is called here.
  // ReadSettings has to come first, as the handler copies the saved folders.
  OnFolderPair();
  return TRUE;
}

void CFileSyncDlg::ReadSettings() {
  HKEY key = nullptr;
  // A key that cannot be opened is no error: the saved folders become empty and the dialog starts
  // with no host folder and the bare drive root.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) key = nullptr;
  m_savedHostPath = ReadValue(key, "HostSyncPath");
  m_savedDrivePath = ReadValue(key, "USBSyncPath");
  m_savedDriveFavorites = ReadValue(key, "USBSyncFavo");
  m_savedDriveDocuments = ReadValue(key, "USBSyncDoc");
  if (key) RegCloseKey(key);
}

void CFileSyncDlg::OnFolderPair() {
  m_hostFolder = m_savedHostPath;
  // With drive letter E and "Docs\" saved this gives "E:\Docs\"; with nothing saved it gives
  // "E:\".
  m_driveFolder = DriveRoot() + m_savedDrivePath;
  UpdateData(FALSE);
}

void CFileSyncDlg::OnFavorites() {
  // The host side is asked from the shell each time, which is why StoreSettings saves only the
  // drive side for this choice and for the documents.
  m_hostFolder = ShellFolder(CSIDL_FAVORITES);
  m_driveFolder = DriveRoot() + m_savedDriveFavorites;
  UpdateData(FALSE);
}

void CFileSyncDlg::OnDocuments() {
  m_hostFolder = ShellFolder(CSIDL_PERSONAL);
  m_driveFolder = DriveRoot() + m_savedDriveDocuments;
  UpdateData(FALSE);
}

CString CFileSyncDlg::BrowseFolder() {
  platform::ui::FolderBrowseRequest request;
  request.owner = m_hWnd;
  request.title = "Select the DOS folder";
  // BIF_RETURNONLYFSDIRS keeps the user from choosing virtual folders, which have no file system
  // path to synchronise.
  request.flags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  request.callback = [](platform::ui::FolderBrowseWindow& window, UINT message, LPARAM data) {
    return BrowseFolderCallback(window, message, data, 0);
  };
  const auto answer = platform::ui::BrowseForFolder(request);
  if (answer.result != platform::ui::FolderBrowseResult::Chosen) return CString();
  return CString(answer.folder.c_str());
}

void CFileSyncDlg::OnBrowseHost() {
  m_hostFolder = BrowseFolder();
  UpdateData(FALSE);
}

void CFileSyncDlg::OnBrowseDrive() {
  m_driveFolder = BrowseFolder();
  UpdateData(FALSE);
}

void CFileSyncDlg::OnOK() {
  UpdateData(TRUE);
  if (m_hostFolder.IsEmpty() || m_driveFolder.IsEmpty()) {
    ShowUtilityMessage(IDS_SYNC_NO_FOLDER, kMessageFailure);
    return;
  }
  const CString host = CanonicalFolder(m_hostFolder);
  const CString drive = CanonicalFolder(m_driveFolder);
  for (const CString* folder : {&host, &drive}) {
    // The order matters: a folder is created only after its form and length have been accepted. A
    // refusal returns without closing, so the user can correct the fields.
    if (folder->IsEmpty() || static_cast<size_t>(folder->GetLength()) > kMaxFolderChars || !EnsureFolder(*folder)) {
      ShowUtilityMessage(IDS_SYNC_BAD_FOLDER, kMessageFailure);
      return;
    }
  }
  // The list and the settings both get the canonical form; DriveLess depends on it, as it cuts a
  // fixed three characters.
  m_hostFolder = host;
  m_driveFolder = drive;
  UpdateData(FALSE);
  CSyncListDlg list(this);
  list.SetPaths(m_hostFolder, m_driveFolder);
  list.DoModal();
  // Reached once the modal list has closed, whatever its result, so a pair is remembered only
  // after the list was run over it.
  StoreSettings();
  CSkinDialog::OnOK();
}

void CFileSyncDlg::StoreSettings() {
  HKEY key = nullptr;
  // Writing below HKEY_LOCAL_MACHINE can be refused for lack of rights. The members are then still
  // updated, but nothing is stored and no message is shown.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    key = nullptr;
  // "E:\Docs\" becomes "Docs\", and a bare root becomes an empty string, which the handlers turn
  // back into the root.
  const CString driveLess = DriveLess(m_driveFolder);
  if (IsDlgButtonChecked(IDC_SYNC_FOLDER) == BST_CHECKED) {
    m_savedHostPath = m_hostFolder;
    m_savedDrivePath = driveLess;
    if (key) WriteValue(key, "HostSyncPath", m_savedHostPath);
    if (key) WriteValue(key, "USBSyncPath", m_savedDrivePath);
  } else if (IsDlgButtonChecked(IDC_SYNC_FAVORITES) == BST_CHECKED) {
    m_savedDriveFavorites = driveLess;
    if (key) WriteValue(key, "USBSyncFavo", m_savedDriveFavorites);
  } else {
    m_savedDriveDocuments = driveLess;
    if (key) WriteValue(key, "USBSyncDoc", m_savedDriveDocuments);
  }
  if (key) RegCloseKey(key);
}
