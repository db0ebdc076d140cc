// The panel's commands that open the skinned windows: Option, Autorun, the autorun job of an
// arriving drive and the plug-in prompt.
#include "platform/win/registry.h"
#include "qelpad/autorun_dlg.h"
#include "qelpad/drive_access.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/options_dlg.h"
#include "qelpad/picture_window.h"

namespace {

// Without an open settings key the write is skipped, so the new value then holds only in memory.
void WriteByte(HKEY key, const char* name, BYTE value) {
  if (key) RegSetValueEx(key, name, 0, REG_BINARY, &value, 1);
}

}  // namespace

void CMainPanelDlg::RunOptions() {
  // Chosen again while open (from the tray menu): the open dialog closes.
  if (m_optionsOpen) {
    m_optionsOpen = 0;
    ::PostMessage(g_driveAccess.m_optionsWindow, WM_CLOSE, 0, 0);
    return;
  }
  // Set before DoModal, whose message loop still delivers the panel's commands: a second call made
  // meanwhile takes the closing branch above instead of opening another dialog.
  m_optionsOpen = 1;
  COptionsDlg options(this);
  if (options.DoModal() == IDOK) StoreOptions();
  m_optionsOpen = 0;
}

void CMainPanelDlg::StoreOptions() {
  WriteByte(m_settingsKey, "PromptEnable", g_driveAccess.m_promptEnable);
  WriteByte(m_settingsKey, "Autorun", g_driveAccess.m_autorunEnable);
  WriteByte(m_settingsKey, "PCLock", g_driveAccess.m_pcLockEnable);
  WriteByte(m_settingsKey, "PanelEnable", g_driveAccess.m_panelEnable);
  WriteByte(m_settingsKey, "AlwaysOnTop", g_driveAccess.m_alwaysOnTop);
  WriteByte(m_settingsKey, "Startup", g_driveAccess.m_startup);
  // With the PC lock off, the lock period drops to 0 in memory and in the registry alike, so no
  // old period comes back when the lock is enabled again.
  if (!g_driveAccess.m_pcLockEnable) {
    g_driveAccess.m_lockTime = 0;
    WriteByte(m_settingsKey, "LockTime", 0);
  }
  SetRunValue(g_driveAccess.m_startup);
  // Both branches need m_visible: while it is 0, the panel is neither shown nor hidden here.
  if (g_driveAccess.m_panelEnable && m_visible && g_driveAccess.m_driveLetter)
    ShowPanel();
  else if (!g_driveAccess.m_panelEnable && m_visible)
    HidePanel();
}

void CMainPanelDlg::RunAutorunEditor() {
  CAutorunDlg editor(this);
  editor.m_job = g_driveAccess.m_autorunJob;
  if (editor.DoModal() != IDOK) return;
  // The size counts the terminating zero, as REG_SZ data should. Without a key the new job still
  // takes effect in memory.
  if (m_settingsKey)
    RegSetValueEx(m_settingsKey, "AutorunJob", 0, REG_SZ, reinterpret_cast<const BYTE*>(static_cast<LPCSTR>(editor.m_job)),
                  static_cast<DWORD>(editor.m_job.GetLength() + 1));
  g_driveAccess.m_autorunJob = editor.m_job;
}

void CMainPanelDlg::RunAutorunJobNow() {
  // Used only for its RunAutorunJob; no dialog is opened on it here.
  CAutorunDlg job;
  job.m_job = g_driveAccess.m_autorunJob;
  OnHidden();
  job.RunAutorunJob(job.m_job);
}

void CMainPanelDlg::ShowPlugPrompt() {
  CPlugPromptDlg prompt;
  prompt.DoModal();
}

// A first start shows the splash whatever the options say; a restarted one shows the prompt, and
// only if it is enabled.
void CMainPanelDlg::ShowStartWindow(bool restarted) {
  if (!restarted) {
    CAboutDlg about;
    about.DoModal();
  } else if (g_driveAccess.m_promptEnable) {
    ShowPlugPrompt();
  }
}
