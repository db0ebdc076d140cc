/*
 * Runs the dialog that asks for a DOS folder and a FAT type and then builds the disk. OnOK
 * confirms the erase, finds the drive and calls Build, which checks everything it can before the
 * first write. Build then calls the sector and copy steps in a fixed order, each of which must
 * succeed before the next starts. The drive handle opened by FindDrive stays open through the
 * build, and Build closes it on success and failure alike.
 */
#include "qelpad/dos_boot_dlg.h"

#include "platform/fs/fat_types.h"
#include "platform/ui/wait_cursor.h"
#include "platform/win/files.h"
#include "qelpad/boot_sectors.h"
#include "qelpad/drive_access.h"
#include "qelpad/notify_windows.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/zone_tools_resource.h"
#include "qelpad/utility_text.h"
#include "qelpad/zone_format.h"

namespace {

constexpr DWORD kLabelChars = 14;
constexpr const char* kSystemFiles[] = {"IO.sys", "MSDOS.sys", "COMMAND.com"};

// Bytes of a file, or -1 when it cannot be opened.
LONGLONG FileBytes(const std::string& path) {
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  LARGE_INTEGER size{};
  const BOOL ok = GetFileSizeEx(h, &size);
  CloseHandle(h);
  return ok ? size.QuadPart : -1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CDosBootDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_DOS_BROWSE, &CDosBootDlg::OnBrowse)
END_MESSAGE_MAP()

CDosBootDlg::CDosBootDlg(CWnd* parent) : CSkinDialog(IDD_DOS_BOOT, IDB_DIALOG_SKIN, parent) {}

void CDosBootDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_DOS_BROWSE, m_browse);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
  DDX_Text(dx, IDC_DOS_FOLDER, m_dosFolder);
  DDX_Text(dx, IDC_DOS_NOTE, m_note);
}

// FAT16 is selected at the start, so OnOK builds FAT16 unless the user picks the other button.
// UpdateData(FALSE) is what brings the note's text onto the screen.
BOOL CDosBootDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  DressButton(m_browse, IDB_DOS_FOLDER, IDS_SELECT_DOS_FOLDER);
  m_note = UtilityText(IDS_DOS_FOLDER_NOTE);
  UpdateData(FALSE);
  CheckRadioButton(IDC_DOS_FAT16, IDC_DOS_FAT32, IDC_DOS_FAT16);
  CentreAndOrder();
  return TRUE;
}

void CDosBootDlg::OnBrowse() {
  platform::ui::FolderBrowseRequest request;
  request.owner = m_hWnd;
  request.title = "Select the DOS folder";
  request.flags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
  request.callback = [](platform::ui::FolderBrowseWindow& window, UINT message, LPARAM data) {
    return BrowseFolderCallback(window, message, data, 0);
  };
  const auto answer = platform::ui::BrowseForFolder(request);
  // A cancelled or empty choice keeps the folder already entered.
  if (answer.result != platform::ui::FolderBrowseResult::Chosen || answer.folder.empty()) return;
  m_dosFolder = answer.folder.c_str();
  UpdateData(FALSE);
}

// Adds a separator only where one is lacking: "C:\DOS" and "C:\DOS\" both give "C:\DOS\IO.sys". An
// empty folder gives the bare name, which Windows resolves against the current directory.
std::string CDosBootDlg::SystemFile(const char* name) const {
  std::string folder = static_cast<const char*>(m_dosFolder);
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + name;
}

// A size of 0 or less refuses the build, which covers both an empty system file and one that
// cannot be opened.
bool CDosBootDlg::ReadyToBuild(bool fat16, DWORD driveSectors) const {
  for (const char* name : kSystemFiles)
    if (FileBytes(SystemFile(name)) <= 0) return false;
  if (driveSectors <= kPartitionStart) return false;
  const DWORD s = driveSectors - kPartitionStart;
  using platform::fat::FatType;
  if (!fat16) return platform::fat::FatTypeFor(Fat32ShapeFor(s).clusters) == FatType::Fat32;
  const BYTE spc = Fat16SectorsPerCluster(s);
  const DWORD system = kFat16Reserved + 2 * Fat16FatSectors(s, spc) + kFat16RootSectors;
  // The comparison keeps the unsigned subtraction from wrapping on a tiny partition. With s =
  // 200,500, 500 system sectors and 4 sectors per cluster, the count is 50,000.
  const DWORD clusters = s > system ? (s - system) / spc : 0;
  return platform::fat::FatTypeFor(clusters) == FatType::Fat16;
}

void CDosBootDlg::OnOK() {
  if (ShowUtilityMessage(IDS_ERASE_QUESTION, kMessageQuestion) == IDOK) {
    if (!g_driveAccess.FindDrive()) {
      ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
    } else {
      // Brings a folder typed by hand into m_dosFolder before Build looks for the files there.
      UpdateData(TRUE);
      const bool fat16 = IsDlgButtonChecked(IDC_DOS_FAT16) == BST_CHECKED;
      const bool done = Build(fat16);
      ShowUtilityMessage(done ? IDS_DOS_BOOT_OK : IDS_DOS_BOOT_FAIL, done ? kMessageSuccess : kMessageFailure);
    }
  }
  RefreshExplorerWindows();
  // The dialog closes whatever happened above, even when the user declined the erase.
  CSkinDialog::OnOK();
}

bool CDosBootDlg::Build(bool fat16) {
  char label[kLabelChars + 1] = {};
  DWORD serial = 0;
  ReadZoneVolumeIdentity(g_driveAccess.m_driveLetter, label, sizeof label, serial);
  // A FAT volume label has 11 characters, so anything longer is cut here.
  label[11] = 0;
  if (!ReadyToBuild(fat16, static_cast<DWORD>(g_driveAccess.ReadCapacity()))) {
    g_driveAccess.CloseDrive();
    return false;
  }
  CWaitCursor wait;
  bool done = false;
  const DWORD s = WriteBootMbr(fat16);
  // Evaluation stops at the first failure, so no boot sector is written without a master boot
  // record. The boot sector step must also come before the tables, which use the sizes it stores.
  if (s && g_driveAccess.SendD80B() && (fat16 ? WriteFat16BootSector(s, serial) : WriteFat32BootSector(s, serial)) &&
      g_driveAccess.SendD80B()) {
    const DWORD root = fat16 ? WriteFat16Tables(label) : WriteFat32Tables(label);
    done = root != 0 && CopyDosSystemFiles(root) != 0;
  }
  g_driveAccess.CloseDrive();
  return done;
}
