#include "qelpad/sync_list_dlg.h"

#include <cstdio>

#include "platform/win/files.h"
#include "platform/win/replace_file.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/sync_resource.h"
#include "qelpad/utility_text.h"

namespace {

constexpr int kProgressEnd = 128;
constexpr COLORREF kListTextColour = 0x707030;
constexpr COLORREF kBarColour = 0x00FF32;
constexpr DWORD kListExStyle = LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT;
constexpr char kToDrive[] = "=>";
constexpr char kToHost[] = "<=";
constexpr char kSame[] = "=";

std::string FoldCase(const char* text) {
  std::string s = text;
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool EndsInBackslash(const CString& s) { return !s.IsEmpty() && s.GetAt(s.GetLength() - 1) == '\\'; }

ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// The drive's FAT keeps last-write times in 2-second steps, rounded up: times are compared as the drive
// would keep them, so that a copy made there is as new as its source and not copied again.
ULONGLONG FatSteps(ULONGLONG ticks) {
  constexpr ULONGLONG kStep = 20000000;  // 2 s in 100 ns ticks
  return ticks / kStep + (ticks % kStep != 0 ? 1 : 0);
}

CString FolderOf(const CString& path) {
  const int cut = path.ReverseFind('\\');
  return cut < 0 ? CString() : path.Left(cut + 1);
}

}  // namespace

BOOL CopyFileSafely(LPCSTR from, LPCSTR to) {
  const DWORD target = GetFileAttributes(to);
  if (target != INVALID_FILE_ATTRIBUTES && (target & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const CString folder = FolderOf(CString(to));
  CString scratch;
  for (unsigned n = 1; n <= 0xFFFF; ++n) {
    char name[16] = {};
    std::snprintf(name, sizeof name, "~qvs%04X.tmp", n);
    scratch = folder + name;
    if (GetFileAttributes(scratch) == INVALID_FILE_ATTRIBUTES) break;
  }
  // Every scratch name taken: the copy would meet one of them, which is not ours to remove.
  if (GetFileAttributes(scratch) != INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_EXISTS);
    return FALSE;
  }
  platform::Replacement how;
  how.temp = static_cast<LPCSTR>(scratch);
  // The platform's copy leaves no half file behind; the replacement removes a copy it cannot place.
  return platform::ReplaceFileThrough(
      to, [from](const std::string& temp) { return CopyFile(from, temp.c_str(), TRUE) != FALSE; }, how);
}

BEGIN_MESSAGE_MAP(CSyncListDlg, CSkinDialog)
END_MESSAGE_MAP()

CSyncListDlg::CSyncListDlg(CWnd* parent) : CSkinDialog(IDD_SYNC_LIST, IDB_SYNC_LIST_SKIN, parent) {}

void CSyncListDlg::SetPaths(LPCSTR hostRoot, LPCSTR driveRoot) {
  m_hostRoot = hostRoot;
  m_driveRoot = driveRoot;
}

void CSyncListDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SYNC_LIST, m_list);
  DDX_Control(dx, IDC_SYNC_PROGRESS, m_progress);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
}

BOOL CSyncListDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  SetDlgItemText(IDC_SYNC_HOST_LABEL, UtilityText(IDS_SYNC_COMPUTER));
  SetDlgItemText(IDC_SYNC_DRIVE_LABEL, UtilityText(IDS_SYNC_USB_DRIVE));
  DressButton(m_ok, IDB_SYNC_START, IDS_SYNC_START);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  m_list.DeleteAllItems();
  m_hostRowsByFolder.clear();
  m_list.SetTextColor(kListTextColour);
  CRect r;
  m_list.GetWindowRect(&r);
  m_list.InsertColumn(0, "Host", LVCFMT_LEFT, r.Width() / 2);
  m_list.InsertColumn(1, "  ", LVCFMT_LEFT, 30);
  m_list.InsertColumn(2, "USB Drive", LVCFMT_LEFT, r.Width() / 2);
  m_list.SetExtendedStyle(kListExStyle);
  m_list.SetRedraw(FALSE);
  WalkFolder(m_hostRoot, m_hostRoot, m_driveRoot, false);
  WalkFolder(m_driveRoot, m_driveRoot, m_hostRoot, true);
  m_list.SetRedraw(TRUE);
  m_listings.clear();
  m_progress.SetRange(0, kProgressEnd);
  m_progress.SetStep(1);
  m_progress.SetPos(0);
  m_progress.SetBarColour(kBarColour);
  CentreAndOrder();
  return TRUE;
}

const CSyncListDlg::FolderListing& CSyncListDlg::ListFolder(const CString& folder) {
  const CString base = EndsInBackslash(folder) ? folder : folder + "\\";
  auto [it, fresh] = m_listings.try_emplace(FoldCase(base));
  if (!fresh) return it->second;
  FolderListing& listing = it->second;
  WIN32_FIND_DATA found{};
  HANDLE h = FindFirstFile(base + "*.*", &found);
  if (h == INVALID_HANDLE_VALUE) return listing;
  do {
    Entry& e = listing.entries.emplace_back();
    e.name = found.cFileName;
    e.folded = FoldCase(found.cFileName);
    e.attributes = found.dwFileAttributes;
    e.lastWrite = Ticks(found.ftLastWriteTime);
  } while (FindNextFile(h, &found));
  FindClose(h);
  // Indexed once the entries are complete, so the index can point into them.
  listing.byName.reserve(listing.entries.size());
  for (std::size_t i = 0; i < listing.entries.size(); ++i) listing.byName.emplace(listing.entries[i].folded, i);
  return listing;
}

bool CSyncListDlg::LastWrite(const CString& path, ULONGLONG& ticks) {
  const int cut = path.ReverseFind('\\');
  if (cut < 0 || cut == path.GetLength() - 1) return false;
  const FolderListing& listing = ListFolder(path.Left(cut + 1));
  const auto it = listing.byName.find(FoldCase(path.Mid(cut + 1)));
  if (it == listing.byName.end()) return false;
  ticks = listing.entries[it->second].lastWrite;
  return true;
}

CSyncListDlg::RowsByName& CSyncListDlg::HostRowsIn(const std::string& foldedFolder) {
  return m_hostRowsByFolder[foldedFolder];
}

CSyncListDlg::RowsByName& CSyncListDlg::HostRowsOf(const std::string& foldedKey, std::string& name) {
  // The folder part runs through the last "\" before the end; a folder's own "\" stays with its name.
  const std::size_t cut = foldedKey.size() < 2 ? std::string::npos : foldedKey.rfind('\\', foldedKey.size() - 2);
  const std::size_t nameAt = cut == std::string::npos ? 0 : cut + 1;
  name.assign(foldedKey, nameAt);
  return HostRowsIn(foldedKey.substr(0, nameAt));
}

int CSyncListDlg::FindHostRow(const RowsByName& rows, const std::string& foldedName) {
  const auto it = rows.find(foldedName);
  return it == rows.end() ? -1 : it->second;
}

int CSyncListDlg::AddRow(LPCSTR host, LPCSTR drive, RowsByName& rows, const std::string& foldedName) {
  const int row = m_list.InsertItem(m_list.GetItemCount(), host);
  if (row < 0) return row;
  m_list.SetItemText(row, 2, drive);
  rows.try_emplace(foldedName, row);  // the first row of a text is the one a search finds
  return row;
}

void CSyncListDlg::WalkFolder(const CString& folder, const CString& root, const CString& otherRoot, bool fromDrive) {
  const CString base = EndsInBackslash(folder) ? folder : folder + "\\";
  // An entry's counterpart is the other root plus the entry's path below this root: the folder part
  // is the same for every entry here, so it, its listing and its rows are worked out once, and each
  // entry's paths are built in buffers this folder reuses.
  const CString otherBase = otherRoot + base.Mid(root.GetLength());
  const bool otherIsFolder = EndsInBackslash(otherBase);
  std::string path = static_cast<LPCSTR>(base), counterpart = static_cast<LPCSTR>(otherBase);
  const std::string foldedBase = FoldCase(base), foldedOtherBase = FoldCase(otherBase);
  const std::size_t baseLength = path.size(), otherLength = counterpart.size();
  // The rows whose column 0 is this folder's counterpart folder, and those this folder adds to. A
  // counterpart base not ended by "\\" (a root written without one) splits its texts entry by entry.
  RowsByName* counterpartRows = otherIsFolder ? &HostRowsIn(foldedOtherBase) : nullptr;
  RowsByName* rowsHere = fromDrive ? counterpartRows : &HostRowsIn(foldedBase);
  std::string name, splitName;
  const FolderListing* other = nullptr;
  // The map keeps its elements in place while the recursion below adds listings.
  const std::vector<Entry>& entries = ListFolder(base).entries;
  for (const Entry& found : entries) {
    if (found.name[0] == '.') continue;
    const bool isFolder = (found.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    path.resize(baseLength);
    path += found.name;
    counterpart.resize(otherLength);
    counterpart += found.name;
    name = found.folded;
    if (isFolder) {
      counterpart += '\\';
      name += '\\';
    }
    RowsByName* lookIn = counterpartRows;
    const std::string* lookFor = &name;
    if (!lookIn) {
      lookIn = &HostRowsOf(foldedOtherBase + name, splitName);
      lookFor = &splitName;
    }
    int row = -1;
    if (FindHostRow(*lookIn, *lookFor) < 0) {
      if (!fromDrive) {
        if (isFolder) path += '\\';
        row = AddRow(path.c_str(), counterpart.c_str(), *rowsHere, name);
        if (isFolder) path.pop_back();
      } else {
        row = AddRow(counterpart.c_str(), path.c_str(), *lookIn, *lookFor);
      }
    }
    if (isFolder) WalkFolder(CString(path.c_str()), root, otherRoot, fromDrive);
    ULONGLONG otherTicks = 0;
    bool hasOther = false;
    if (isFolder) {
      hasOther = false;  // a folder's counterpart ends in "\\" and names no entry
    } else if (otherIsFolder) {
      if (!other) other = &ListFolder(otherBase);
      const auto it = other->byName.find(found.folded);
      if (it != other->byName.end()) {
        hasOther = true;
        otherTicks = other->entries[it->second].lastWrite;
      }
    } else {
      hasOther = LastWrite(CString(counterpart.c_str()), otherTicks);
    }
    const char* direction = fromDrive ? kToHost : kToDrive;
    if (hasOther) {
      const ULONGLONG mine = FatSteps(found.lastWrite), theirs = FatSteps(otherTicks);
      if (mine == theirs)
        direction = kSame;
      else if (mine < theirs)
        direction = fromDrive ? kToDrive : kToHost;
    }
    if (row >= 0) m_list.SetItemText(row, 1, direction);
  }
}

void CSyncListDlg::OnOK() {
  const int rows = m_list.GetItemCount();
  for (int i = 0; i < rows; ++i) {
    const CString host = m_list.GetItemText(i, 0);
    const CString direction = m_list.GetItemText(i, 1);
    const CString drive = m_list.GetItemText(i, 2);
    const bool folderRow = EndsInBackslash(host);
    if (direction == kToDrive || direction == kToHost) {
      const bool toDrive = direction == kToDrive;
      const CString& target = toDrive ? drive : host;
      if (folderRow) {
        CreateDirectory(target, nullptr);  // usually there already; a copy into it reports
      } else if (!CopyFileSafely(toDrive ? host : drive, target)) {
        ShowSyncResult(GetLastError(), target);
        EndDialog(IDOK);
        return;
      }
    }
    m_progress.SetPos(i * kProgressEnd / rows);
  }
  m_progress.SetPos(kProgressEnd);
  ShowSyncResult(0, "");
  EndDialog(IDOK);
}

void CSyncListDlg::ShowSyncResult(DWORD error, LPCSTR path) {
  UINT text = IDS_SYNC_WRITE_ERROR;
  switch (error) {
    case 0:
      ShowUtilityMessage(IDS_SYNC_OK, kMessageSuccess);
      return;
    case ERROR_DISK_FULL:
      ShowUtilityMessage(IDS_SYNC_DRIVE_FULL, kMessageFailure);
      return;
    case ERROR_ACCESS_DENIED:
      text = IDS_SYNC_READ_ONLY;
      break;
    case ERROR_WRITE_PROTECT:
      text = IDS_SYNC_WRITE_PROTECTED;
      break;
    default:
      break;
  }
  ShowUtilityMessageText(CString(path) + "  " + UtilityText(text), kMessageFailure);
}
