/*
 * Turns the command-line switches into one run of the program: a logout, an uninstall, the panel,
 * or a plain start that hands over to the installed copy. InitInstance does the work and returns
 * FALSE on every path, so no main message loop follows and the panel lives inside its own modal
 * loop. Unless a switch ends the run early, the paths are built first, because copying, registry
 * entries and library checks all read them. The registry setup tests for its keys first, so later
 * runs leave existing values alone. Results for the panel travel through the shared g_driveAccess.
 */
#include "qelpad/utility_app.h"

#include <cstring>

#include "platform/com/com.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/threads.h"
#include "qelpad/drive_access.h"
#include "qelpad/lock_window_class.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/notify_windows.h"
#include "qelpad/program_start.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/resources.h"
#include "qelpad/shortcuts.h"
#include "qelpad/utility_text.h"
#include "qelpad/zone_switch.h"

namespace {

constexpr char kSettingsParent[] = "SOFTWARE\\Qelvora";
constexpr char kSettingsKey[] = "SOFTWARE\\Qelvora\\Qelpad";
constexpr char kUninstallParent[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Qelpad";
constexpr char kIconKey[] = ".~qv\\DefaultIcon";
constexpr char kOutlookKey[] = "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager";
constexpr REGSAM kOpenAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

std::string OwnPath() {
  char path[MAX_PATH] = {};
  GetModuleFileName(nullptr, path, sizeof path);
  return path;
}

std::string WindowsFolder() {
  char folder[MAX_PATH] = {};
  GetWindowsDirectory(folder, sizeof folder);
  return folder;
}

void SetByte(HKEY key, const char* name, BYTE value) { RegSetValueEx(key, name, 0, REG_BINARY, &value, 1); }

void SetText(HKEY key, const char* name, const std::string& text) {
  // REG_SZ data includes the terminating zero, hence size + 1: "Lock" is stored as 5 bytes.
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

bool FileExists(const std::string& path) { return GetFileAttributes(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// -k: the maker's device nodes go until the drive is no longer found, every second, for at most
// 30 rounds so that a drive that keeps coming back never holds the program.
void RemoveDriveUntilGone() {
  for (int round = 0; round < 30; ++round) {
    g_driveAccess.RemoveMakerDevices();
    if (!g_driveAccess.FindDrive()) return;
    g_driveAccess.CloseDrive();
    // Reached only while the drive is still found, so a drive that goes at the first removal costs
    // no wait; the worst case sleeps about 30 seconds.
    Sleep(1000);
  }
}

}  // namespace

CUtilityApp::CUtilityApp(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

BOOL CUtilityApp::InitInstance() {
  RegisterUtilityResources();
  g_driveAccess.m_restartPending = 0;
  bool runPanel = false;
  // Each argument that begins with '-' counts, in order; the letter is case-sensitive.
  for (const std::string& a : arguments_) {
    // Only the second character is looked at, so "-panel" acts like "-p", while "-" alone and "p"
    // are skipped.
    if (a.size() < 2 || a[0] != '-') continue;
    switch (a[1]) {
      case 'k':
        RemoveDriveUntilGone();
        // Set after the reset above and read outside this function; the loop goes on, so a later
        // -o or -u still ends the run without a panel.
        g_driveAccess.m_restartPending = 1;
        runPanel = true;
        break;
      case 'o':
        LogoutPrivateZone();
        RefreshExplorerWindows();
        // Returns before BuildPaths, so a logout neither copies files nor writes registry entries.
        return FALSE;
      case 'p':
        runPanel = true;
        break;
      case 'u':
        UninstallUtility();
        return FALSE;
      default:
        break;
    }
  }
  BuildPaths();
  // The shortcut, icon and uninstall entries name the installed copy: none of them is written
  // while that copy could not be made.
  const std::string running = OwnPath();
  bool installed = true;
  // When the installed copy itself is running, the paths match and nothing is copied over itself;
  // installed then stays true. The comparison is exact, including case.
  if (m_installedProgram != running) {
    CoInitialize(nullptr);
    installed = InstallProgram(running);
    if (installed) CreateProgramsShortcut(m_installedProgram);
  }
  WriteFirstRunSettings(installed);
  if (installed) WriteUninstallEntry();
  // Without -k or -p, an existing lock window means a panel is already up, so only a message is
  // shown; otherwise the installed copy is started with -p and this process ends.
  if (runPanel)
    RunPanel();
  else if (FindWindow(kLockWindowClass, nullptr))
    ShowUtilityMessage(IDS_ALREADY_RUNNING, kMessageFailure);
  else
    StartUtility(m_installedProgram, "-p");
  return FALSE;
}

void CUtilityApp::BuildPaths() {
  const std::string running = OwnPath(), windows = WindowsFolder();
  const std::size_t slash = running.rfind('\\');
  const std::string folder = slash == std::string::npos ? std::string() : running.substr(0, slash);
  // The name keeps its leading backslash so that it can be appended directly:
  // "D:\Tools\Qelpad.exe" gives the folder "D:\Tools" and the name "\Qelpad.exe", hence
  // "C:\Windows\Qelpad.exe" where Windows is in C:\Windows.
  const std::string name = slash == std::string::npos ? "\\" + running : running.substr(slash);
  m_installedProgram = windows + name;
  m_sourceZipLibrary = folder + "\\XceedZip.dll";
  m_sourceMailLibrary = folder + "\\MailBridge.dll";
  m_installedZipLibrary = windows + "\\XceedZip.dll";
  m_installedMailLibrary = windows + "\\MailBridge.dll";
}

void CUtilityApp::WriteFirstRunSettings(bool installed) {
  HKEY key = nullptr;
  // The key's existence marks the first run as done; returning here keeps settings changed since
  // then from being reset to the defaults.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, kOpenAccess, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return;
  }
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  SetByte(key, "PromptEnable", 1);
  SetByte(key, "PanelEnable", 1);
  SetByte(key, "AlwaysOnTop", 1);
  SetByte(key, "PCLock", 1);
  SetByte(key, "Autorun", 0);
  SetByte(key, "Startup", 0);
  SetByte(key, "LockTime", 0);
  SetText(key, "LockText", "Lock");
  SetText(key, "AutorunJob", "");
  RegCloseKey(key);
  if (!installed) return;
  HKEY icon = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kIconKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &icon, nullptr) ==
      ERROR_SUCCESS) {
    // A null name sets the key's default value, where Windows looks for the icon; ",1" picks the
    // icon with index 1 in the program.
    SetText(icon, nullptr, m_installedProgram + ",1");
    RegCloseKey(icon);
  }
}

void CUtilityApp::WriteUninstallEntry() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUninstallKey, 0, kOpenAccess, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return;
  }
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  SetText(key, "DisplayName", "Qelpad");
  // Quoted, so that a Windows folder with blanks still names this program.
  SetText(key, "UninstallString", "\"" + m_installedProgram + "\" -u");
  RegCloseKey(key);
}

bool CUtilityApp::InstallProgram(const std::string& runningProgram) {
  if (!CopyFile(runningProgram.c_str(), m_installedProgram.c_str(), FALSE)) return false;
  // FALSE lets a copy replace an older file. The library results are ignored because RunPanel
  // checks which libraries are present.
  CopyFile(m_sourceZipLibrary.c_str(), m_installedZipLibrary.c_str(), FALSE);
  CopyFile(m_sourceMailLibrary.c_str(), m_installedMailLibrary.c_str(), FALSE);
  return true;
}

void CUtilityApp::RunPanel() {
  g_driveAccess.m_zipAvailable = FileExists(m_installedZipLibrary) ? 1 : 0;
  g_driveAccess.m_mailState = 0;
  HKEY outlook = nullptr;
  if (FileExists(m_installedMailLibrary) &&
      RegOpenKeyEx(HKEY_CURRENT_USER, kOutlookKey, 0, KEY_READ, &outlook) == ERROR_SUCCESS) {
    BYTE account[256];
    DWORD size = sizeof account;
    // Only the success of the read counts, not the account data; a value longer than 256 bytes
    // fails the read and leaves m_mailState at 0.
    if (RegQueryValueEx(outlook, "Default Mail Account", nullptr, nullptr, account, &size) == ERROR_SUCCESS)
      g_driveAccess.m_mailState = 1;
    RegCloseKey(outlook);
  }
  // After the CoInitialize in InitInstance this returns S_FALSE, which FAILED lets through.
  if (FAILED(OleInitialize(nullptr))) return;
  CMainPanelDlg panel;
  m_pMainWnd = &panel;
  panel.DoModal();
  // The panel is a local object, so the pointer is cleared before it is destroyed.
  m_pMainWnd = nullptr;
  OleUninitialize();
}

void UninstallUtility() {
  const std::string shortcut = ProgramsShortcutPath();
  if (!shortcut.empty()) DeleteFile(shortcut.c_str());
  HKEY parent = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsParent, 0, KEY_ALL_ACCESS, &parent) == ERROR_SUCCESS) {
    RegDeleteKey(parent, "Qelpad");
    RegCloseKey(parent);
  }
  // RegDeleteKey refuses a key that still has subkeys, so DefaultIcon goes before its parent.
  RegDeleteKey(HKEY_CLASSES_ROOT, kIconKey);
  RegDeleteKey(HKEY_CLASSES_ROOT, ".~qv");
  DWORD panel = 0;
  HKEY uninstall = nullptr;
  // The panel's window handle is stored in the uninstall key, so it must be read before that key
  // is deleted below. A missing value or one that is not 4 bytes long counts as no panel.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &uninstall) == ERROR_SUCCESS) {
    DWORD size = sizeof panel;
    if (RegQueryValueEx(uninstall, "Program Handle", nullptr, nullptr, reinterpret_cast<BYTE*>(&panel), &size) !=
            ERROR_SUCCESS ||
        size != sizeof panel)
      panel = 0;
    RegCloseKey(uninstall);
  }
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kUninstallParent, 0, KEY_ALL_ACCESS, &parent) == ERROR_SUCCESS) {
    RegDeleteKey(parent, "Qelpad");
    RegCloseKey(parent);
  }
  // The stored handle may be stale or name another program's window: only a window whose process
  // owns the panel's lock window is asked to close.
  HWND panelWindow = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(panel));
  DWORD owner = 0;
  if (panel && GetWindowThreadProcessId(panelWindow, &owner) && ProcessOwnsLockWindow(owner))
    PostMessage(panelWindow, WM_CLOSE, 0, 0);
  // The folder is asked for again because -u runs before BuildPaths has filled the member paths.
  const std::string windows = WindowsFolder();
  for (const char* name : {"\\XceedZip.dll", "\\MailBridge.dll", "\\Qelpad.exe"}) DeleteFile((windows + name).c_str());
}
