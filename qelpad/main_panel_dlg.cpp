/*
 * Runs the drive's panel, its tray icon and its menus, with WM_COMMAND as the common road: menus,
 * timers and the lock window all send their requests to OnCommand. OnInitDialog loads the settings
 * into g_driveAccess, makes the lock window and posts the drive's first state as an arrival or a
 * departure. From then on the presence timer watches for a change. A drive that goes away ends the
 * program with m_restartPending set, and OnClose starts it afresh. Direct drive access here runs
 * between a successful FindDrive and CloseDrive.
 */
#include "qelpad/main_panel_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/menu.h"
#include "platform/win/files.h"
#include "qelpad/dos_boot_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/file_encrypt_dlg.h"
#include "qelpad/picture_window.h"
#include "qelpad/lock_drive_id.h"
#include "qelpad/lock_window_class.h"
#include "qelpad/notify_windows.h"
#include "qelpad/program_start.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"
#include "qelpad/zone_login_dlg.h"
#include "qelpad/zone_switch.h"
#include "qelpad/file_sync_dlg.h"
#include "qelpad/mail_sync_dlg.h"
#include "mailbridge/mailbridge.h"

namespace {

constexpr UINT_PTR kPresenceTimer = 0;
constexpr UINT_PTR kSpaceTimer = 1;
constexpr char kSettingsKey[] = "SOFTWARE\\Qelvora\\Qelpad";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad";
constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kRunValue[] = "ZED Evodev Uvad";

// One byte of the settings key; a missing or longer value leaves the field as it was.
void ReadByte(HKEY key, const char* name, BYTE& field) {
  BYTE value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueEx(key, name, nullptr, nullptr, &value, &size) == ERROR_SUCCESS && size == 1) field = value;
}

void ReadText(HKEY key, const char* name, CString& field) {
  // A registry text may be stored without its ending zero, so 256 bytes are read into 257 and the
  // length is taken up to the first zero or the bytes received. A value above 256 bytes fails the
  // query and leaves the field.
  char text[257] = {};
  DWORD size = 256;
  if (RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS)
    field = CString(text, static_cast<int>(strnlen(text, size)));
}

}  // namespace

BEGIN_MESSAGE_MAP(CMainPanelDlg, CSkinDialog)
  ON_WM_CREATE()
  ON_WM_TIMER()
  ON_WM_CLOSE()
  ON_BN_CLICKED(IDC_PANEL_HIDDEN, &CMainPanelDlg::OnHidden)
  ON_BN_CLICKED(IDC_PANEL_EJECT, &CMainPanelDlg::OnEject)
END_MESSAGE_MAP()

CMainPanelDlg::CMainPanelDlg() : CSkinDialog(IDD_MAIN_PANEL, IDB_PANEL_SKIN) {
  m_hollowBrush = CreateSolidBrush(RGB(150, 150, 255));
}

CMainPanelDlg::~CMainPanelDlg() {
  if (m_settingsKey) RegCloseKey(m_settingsKey);
  if (m_hollowBrush) DeleteObject(m_hollowBrush);
}

void CMainPanelDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_PANEL_EJECT, m_ejectButton);
  DDX_Control(dx, IDC_SPACE_BAR, m_spaceBar);
  DDX_Control(dx, IDC_PANEL_HIDDEN, m_hiddenButton);
  DDX_Control(dx, IDOK, m_optionsButton);
  DDX_Text(dx, IDC_SPACE_TEXT, m_spaceText);
}

int CMainPanelDlg::OnCreate(LPCREATESTRUCT cs) {
  if (CSkinDialog::OnCreate(cs) == -1) return -1;
  TrayIcon(NIM_ADD);
  return 0;
}

// Windows knows the icon by window and uID together, so adding and deleting must use the same
// pair; OnClose deletes it while the window still exists.
BOOL CMainPanelDlg::TrayIcon(DWORD operation) {
  NOTIFYICONDATA data{};
  data.cbSize = sizeof data;
  data.hWnd = m_hWnd;
  data.uID = IDI_TRAY;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = WM_TRAY_NOTIFY;
  data.hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDI_TRAY) : ::LoadIcon(nullptr, MAKEINTRESOURCE(IDI_TRAY));
  std::strncpy(data.szTip, UtilityText(IDS_TRAY_TIP), sizeof data.szTip - 1);
  return Shell_NotifyIcon(operation, &data);
}

void CMainPanelDlg::TrayMenu() {
  CMenu menu;
  menu.CreatePopupMenu();
  if (g_driveAccess.m_panelEnable)
    menu.AppendMenu(MF_STRING | (m_visible ? MF_CHECKED : 0), ID_UTILITY, UtilityText(ID_UTILITY));
  menu.AppendMenu(MF_STRING | (m_optionsOpen ? MF_CHECKED : 0), ID_OPTION, UtilityText(ID_OPTION));
  menu.AppendMenu(MF_SEPARATOR);
  menu.AppendMenu(MF_STRING, ID_ABOUT, UtilityText(ID_ABOUT));
  menu.AppendMenu(MF_STRING, ID_EXIT, UtilityText(ID_EXIT));
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground, a menu opened from the tray would stay open when the user clicks
  // elsewhere.
  SetForegroundWindow();
  menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
}

BOOL CMainPanelDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  m_optionsOpen = 0;
  g_driveAccess.m_mainWindow = m_hWnd;
  m_languageOffset = g_driveAccess.m_uiLanguageOffset;
  HKEY uninstall = nullptr;
  // The key is opened and not created, so nothing is written where it does not exist. A window
  // handle has 32 significant bits even in a 64-bit process, so a DWORD holds it whole.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &uninstall) == ERROR_SUCCESS) {
    const DWORD handle = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(m_hWnd));
    RegSetValueEx(uninstall, "Program Handle", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&handle), sizeof handle);
    RegCloseKey(uninstall);
  }
  ReadSettings();
  SetRunValue(g_driveAccess.m_startup);
  // The lock window is what a second start finds.
  if (LPCSTR lockClass = RegisterNamedWindowClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursor(nullptr, IDC_ARROW),
                                                  nullptr, nullptr, kLockWindowClass))
    m_lockWindow.CreateLockWindow(lockClass);
  ApplySkinRegion();
  DressButton(m_optionsButton, IDB_PANEL_OPTIONS, IDS_OPTIONS);
  DressButton(m_ejectButton, IDB_PANEL_EJECT, IDS_EJECT);
  DressButton(m_hiddenButton, IDB_PANEL_HIDDEN, IDS_HIDDEN);
  CRect r;
  GetWindowRect(&r);
  m_panelWidth = r.Width();
  m_panelHeight = r.Height();
  m_spaceBar.SetRange(0, 128);
  m_spaceBar.SetStep(1);
  m_spaceBar.SetBarColour(RGB(50, 255, 0));
  m_spaceBar.SetPos(0);
  m_spaceText = "";
  SetDlgItemText(IDC_SPACE_TEXT, m_spaceText);
  // m_visible is set to the opposite of what is to come, so that the posted command does its work:
  // DriveArrived shows the panel if it counts as hidden, and DriveLeft hides it if it counts as
  // shown.
  if (g_driveAccess.CheckDrive(false)) {
    m_drivePresent = 1;
    m_visible = 0;
    PostMessage(WM_COMMAND, ID_DRIVE_ARRIVED);
  } else {
    m_drivePresent = 0;
    m_visible = 1;
    PostMessage(WM_COMMAND, ID_DRIVE_LEFT);
  }
  ShowStartWindow(g_driveAccess.m_restartPending != 0);
  g_driveAccess.m_restartPending = 0;
  return TRUE;
}

// Opens the key or creates it, and keeps it open in m_settingsKey for DriveArrived; OnClose or the
// destructor closes it. If this fails, or a value is missing, g_driveAccess keeps what it had.
void CMainPanelDlg::ReadSettings() {
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_settingsKey,
                     nullptr) != ERROR_SUCCESS) {
    m_settingsKey = nullptr;
    return;
  }
  ReadByte(m_settingsKey, "PromptEnable", g_driveAccess.m_promptEnable);
  ReadByte(m_settingsKey, "Autorun", g_driveAccess.m_autorunEnable);
  ReadByte(m_settingsKey, "PCLock", g_driveAccess.m_pcLockEnable);
  ReadByte(m_settingsKey, "PanelEnable", g_driveAccess.m_panelEnable);
  ReadByte(m_settingsKey, "AlwaysOnTop", g_driveAccess.m_alwaysOnTop);
  ReadByte(m_settingsKey, "Startup", g_driveAccess.m_startup);
  ReadByte(m_settingsKey, "LockTime", g_driveAccess.m_lockTime);
  ReadText(m_settingsKey, "LockText", g_driveAccess.m_lockText);
  ReadText(m_settingsKey, "AutorunJob", g_driveAccess.m_autorunJob);
}

// Returns 1 when the value was written or removed. Removing a value that is not there gives 0,
// like a failure.
int CMainPanelDlg::SetRunValue(BYTE startup) {
  HKEY run = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &run) != ERROR_SUCCESS) return 0;
  LONG rc;
  if (startup) {
    char path[MAX_PATH] = {};
    GetModuleFileName(nullptr, path, sizeof path);
    // Quoted, so that a path with blanks starts this program and nothing else.
    const std::string quoted = std::string("\"") + path + "\"";
    rc = RegSetValueEx(run, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(quoted.c_str()),
                       static_cast<DWORD>(quoted.size() + 1));
  } else {
    rc = RegDeleteValue(run, kRunValue);
  }
  RegCloseKey(run);
  return rc == ERROR_SUCCESS;
}

LRESULT CMainPanelDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TRAY_NOTIFY && (lParam == WM_LBUTTONUP || lParam == WM_RBUTTONUP)) TrayMenu();
  // Keeps the dialog from being shown while the panel counts as hidden, whoever asks for it.
  // ShowPanel gets past this with SWP_NOSENDCHANGING, as it sets m_visible after its call.
  if (message == WM_WINDOWPOSCHANGING && !m_visible) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    if (pos && pos->hwnd == m_hWnd) pos->flags &= ~SWP_SHOWWINDOW;
  }
  return CSkinDialog::WindowProc(message, wParam, lParam);
}

// The options button carries IDOK, so this opens a menu under the panel; the base OnOK is not
// called, as it would end the dialog.
void CMainPanelDlg::OnOK() {
  CMenu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_STRING, ID_ABOUT, UtilityText(ID_ABOUT));
  menu.AppendMenu(MF_STRING, ID_OPTION, UtilityText(ID_OPTION));
  if (m_chipId != 0x0210) {
    menu.AppendMenu(MF_STRING, ID_WRITE_PROTECT, UtilityText(ID_WRITE_PROTECT));
    // Position 2 is the third item, after About and Option: an item added above would move the
    // check mark.
    if (m_writeProtected) menu.CheckMenuItem(2, MF_BYPOSITION | MF_CHECKED);
  }
  menu.AppendMenu(MF_SEPARATOR);
  // Asked once and kept, because the question opens and closes the drive; it decides both the
  // login or logout item and the DOS boot item.
  const bool privateShown = IsPrivateZoneMounted() != FALSE;
  if (privateShown)
    menu.AppendMenu(MF_STRING, ID_ZONE_LOGOUT, UtilityText(ID_ZONE_LOGOUT));
  else
    menu.AppendMenu(MF_STRING, ID_ZONE_LOGIN, UtilityText(ID_ZONE_LOGIN));
  if (g_driveAccess.m_pcLockEnable) menu.AppendMenu(MF_STRING, ID_PC_LOCK, UtilityText(ID_PC_LOCK));
  if (g_driveAccess.m_zipAvailable) menu.AppendMenu(MF_STRING, ID_FILE_ENCRYPTION, UtilityText(ID_FILE_ENCRYPTION));
  if (g_driveAccess.m_autorunEnable) menu.AppendMenu(MF_STRING, ID_AUTORUN, UtilityText(ID_AUTORUN));
  if (!privateShown) menu.AppendMenu(MF_STRING, ID_DOS_BOOT, UtilityText(ID_DOS_BOOT));
  menu.AppendMenu(MF_STRING, ID_FILE_SYNC, UtilityText(ID_FILE_SYNC));
  if (g_driveAccess.m_mailState == 1) menu.AppendMenu(MF_STRING, ID_MAIL_SYNC, UtilityText(ID_MAIL_SYNC));
  if (g_driveAccess.m_mailState == 2)
    menu.AppendMenu(MF_STRING, ID_MAIL_SYNC_LOGOUT, UtilityText(ID_MAIL_SYNC_LOGOUT));
  CRect r;
  GetWindowRect(&r);
  SetForegroundWindow();
  menu.TrackPopupMenu(TPM_LEFTALIGN, r.left, r.bottom - 4, this);
}

BOOL CMainPanelDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case ID_UTILITY:
      if (g_driveAccess.m_driveLetter) m_visible ? HidePanel() : ShowPanel();
      break;
    case ID_EXIT:
      // Every top-level window of this thread: the panel and its lock window.
      EnumWindows(NotifyWindowsProc, static_cast<LPARAM>(GetWindowThreadProcessId(m_hWnd, nullptr)));
      break;
    case ID_ZONE_LOGIN:
      RunZoneLogin();
      RefreshLockDriveId();
      break;
    case ID_ZONE_LOGOUT:
      LogoutPrivateZone();
      RefreshExplorerWindows();
      RefreshLockDriveId();
      break;
    case ID_WRITE_PROTECT:
      ToggleWriteProtect();
      RefreshLockDriveId();
      break;
    case ID_PC_LOCK:
      RunPcLockSettings();
      break;
    case ID_DRIVE_ARRIVED:
      DriveArrived();
      break;
    case ID_DRIVE_LEFT:
      DriveLeft();
      break;
    case ID_OPTION:
      RunOptions();
      break;
    case ID_ABOUT: {
      CAboutDlg about;
      about.DoModal();
      break;
    }
    case ID_AUTORUN:
      RunAutorunEditor();
      break;
    case ID_DOS_BOOT: {
      CDosBootDlg dosBoot;
      dosBoot.DoModal();
      break;
    }
    case ID_RUN_AUTORUN:
      RunAutorunJobNow();
      break;
    case ID_FILE_ENCRYPTION: {
      CFileEncryptDlg encrypt;
      encrypt.DoModal();
      break;
    }
    case ID_LOCK_ENDED:
      // The period ran out without the drive. Its return comes as ID_DRIVE_ARRIVED instead, where
      // DriveArrived clears m_locked and starts the same two timers.
      m_locked = 0;
      SetTimer(kPresenceTimer, 1000);
      SetTimer(kSpaceTimer, 5000);
      break;
    case ID_FILE_SYNC: {
      CFileSyncDlg sync;
      sync.DoModal();
      break;
    }
    case ID_MAIL_SYNC: {
      CMailSyncDlg mail;
      mail.DoModal();
      break;
    }
    case ID_MAIL_SYNC_LOGOUT:
      LogoutOutlook();
      g_driveAccess.m_mailState = 1;
      break;
    default:
      break;
  }
  // Cleared after the switch, so that the first command's own handler can still see it set. Later
  // arrivals may then start the autorun job or the prompt.
  m_firstCommand = 0;
  return CSkinDialog::OnCommand(wParam, lParam);
}

void CMainPanelDlg::RunZoneLogin() {
  // Stops the free-space reading, and with it UpdateFreeSpace, for as long as the login dialog is
  // open.
  KillTimer(kSpaceTimer);
  CZoneLoginDlg dlg(this);
  dlg.DoModal();
  SetTimer(kSpaceTimer, 5000);
  RefreshExplorerWindows();
  if (g_driveAccess.FindDrive()) g_driveAccess.CloseDrive();
}

void CMainPanelDlg::ToggleWriteProtect() {
  const BYTE wanted = m_writeProtected ? 0 : 1;
  // A command that fails leaves the state as it was.
  if (g_driveAccess.FindDrive()) {
    if (g_driveAccess.SetWriteProtect(wanted != 0)) m_writeProtected = wanted;
    g_driveAccess.CloseDrive();
  }
}

void CMainPanelDlg::DriveArrived() {
  m_drivePresent = 1;
  m_locked = 0;
  if (g_driveAccess.FindDrive()) {
    m_chipId = static_cast<WORD>(g_driveAccess.ReadChipId());
    // Chip 0x0210 is not asked for its state and counts as unprotected; OnOK leaves the
    // write-protect item out for it.
    m_writeProtected = m_chipId == 0x0210 ? 0 : static_cast<BYTE>(g_driveAccess.ReadWriteProtectState() != 0);
    StoreLockDriveId(m_settingsKey);
    g_driveAccess.CloseDrive();
  }
  if (!m_visible && g_driveAccess.m_panelEnable) {
    // Fills in the bar and text before the panel appears; the timer's first reading would come 5
    // seconds later.
    UpdateFreeSpace();
    ShowPanel();
  }
  SetTimer(kPresenceTimer, 1000);
  SetTimer(kSpaceTimer, 5000);
  // An autorun job takes the place of the prompt, and neither runs on the first command, when the
  // drive was already there at the start. The job is posted, so it begins after this arrival is
  // done.
  if (g_driveAccess.m_autorunEnable && !g_driveAccess.m_autorunJob.IsEmpty() && !m_firstCommand)
    PostMessage(WM_COMMAND, ID_RUN_AUTORUN);
  else if (g_driveAccess.m_promptEnable && !m_firstCommand)
    ShowPlugPrompt();
}

void CMainPanelDlg::DriveLeft() {
  m_drivePresent = 0;
  if (m_visible) HidePanel();
  if (g_driveAccess.m_lockTime) {
    StartLock();
    return;
  }
  // At the start no presence timer runs yet, so it is set here to wait for a drive. Later it is
  // left alone, and just the free-space reading stops.
  if (m_firstCommand)
    SetTimer(kPresenceTimer, 1000);
  else
    KillTimer(kSpaceTimer);
}

void CMainPanelDlg::OnTimer(UINT_PTR id) {
  if (id == kPresenceTimer) {
    // CheckDrive gets the state known so far, and true is taken as a change from it. A new drive
    // is handled in place; a lost one closes the program for a restart.
    if (!g_driveAccess.CheckDrive(m_drivePresent != 0)) return;
    if (m_drivePresent) {
      g_driveAccess.m_restartPending = 1;
      PostMessage(WM_COMMAND, ID_EXIT);
    } else {
      PostMessage(WM_COMMAND, ID_DRIVE_ARRIVED);
    }
  } else if (id == kSpaceTimer) {
    UpdateFreeSpace();
  }
}

void CMainPanelDlg::UpdateFreeSpace() {
  if (!g_driveAccess.m_driveLetter) return;
  char root[4] = {g_driveAccess.m_driveLetter, ':', '\\', 0};
  ULARGE_INTEGER callerFree{}, total{}, totalFree{};
  if (!GetDiskFreeSpaceEx(root, &callerFree, &total, &totalFree)) return;
  // The bar's range is 128, and the shifts differ by 7 bits, a factor of 128. With 2 GB free of 8
  // GB, 262144 / 8192 = 32, a quarter of the bar, and the text says " 2048M".
  const unsigned long long megabytes = total.QuadPart >> 20;
  // A volume below 1 MB has no share to show.
  m_spaceBar.SetPos(megabytes ? static_cast<int>((totalFree.QuadPart >> 13) / megabytes) : 0);
  char number[32];
  std::snprintf(number, sizeof number, " %uM", static_cast<unsigned>(totalFree.QuadPart >> 20));
  m_spaceText = UtilityText(IDS_USABLE) + CString(number);
  SetDlgItemText(IDC_SPACE_TEXT, m_spaceText);
}

// A drive that cannot be found counts as not mounted, so the menu then offers the login.
BOOL CMainPanelDlg::IsPrivateZoneMounted() {
  if (!g_driveAccess.FindDrive()) return FALSE;
  const bool shown = PrivateZoneShown(g_driveAccess);
  g_driveAccess.CloseDrive();
  return shown;
}

// Places the panel at the top right, one pixel from the edge: 200 wide on a 1024-pixel screen, it
// starts at 823.
void CMainPanelDlg::ShowPanel() {
  ::SetWindowPos(m_hWnd, g_driveAccess.m_alwaysOnTop ? HWND_TOPMOST : HWND_NOTOPMOST,
                 GetSystemMetrics(SM_CXSCREEN) - m_panelWidth - 1, 0, m_panelWidth, m_panelHeight,
                 SWP_SHOWWINDOW | SWP_NOSENDCHANGING);
  m_visible = 1;
}

void CMainPanelDlg::HidePanel() {
  ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW | SWP_NOSENDCHANGING);
  m_visible = 0;
}

void CMainPanelDlg::OnHidden() {
  if (m_visible) HidePanel();
}

// Takes the same way out as a lost drive, a restart through ID_EXIT, and does nothing in another
// access mode.
void CMainPanelDlg::OnEject() {
  if (g_driveAccess.m_accessMode != kAccessPassThrough) return;
  g_driveAccess.m_restartPending = 1;
  PostMessage(WM_COMMAND, ID_EXIT);
}

// The key is set to null so that the destructor does not close it twice. On a restart the new copy
// is started from this program's own path before OnCancel ends the dialog, so for a moment both
// can run.
void CMainPanelDlg::OnClose() {
  TrayIcon(NIM_DELETE);
  if (m_settingsKey) {
    RegCloseKey(m_settingsKey);
    m_settingsKey = nullptr;
  }
  if (m_lockWindow.m_hWnd) m_lockWindow.PostMessage(WM_CLOSE);
  if (g_driveAccess.m_restartPending) {
    char program[MAX_PATH] = {};
    GetModuleFileName(nullptr, program, sizeof program);
    StartUtility(program, "-k");
  }
  CSkinDialog::OnCancel();
}
