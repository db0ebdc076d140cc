// The panel's side of the PC lock: the settings dialog and its values, starting the lock when the
// drive leaves, and the identity of the drive that opens it again.
#include "platform/ui/desktop_state.h"
#include "qelpad/drive_access.h"
#include "qelpad/lock_drive_id.h"
#include "qelpad/main_panel_dlg.h"
#include "qelpad/pc_lock_settings_dlg.h"
#include "qelpad/power_off.h"
#include "qelpad/res/lock_resource.h"

namespace {

void WriteValue(HKEY key, const char* name, DWORD type, const void* data, DWORD size) {
  if (key) RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size);
}

}  // namespace

void CMainPanelDlg::RunPcLockSettings() {
  CPcLockSettingsDlg settings(this);
  settings.m_logFont = m_lockWindow.m_logFont;
  settings.m_lockTime = g_driveAccess.m_lockTime;
  settings.m_lockText = g_driveAccess.m_lockText;
  if (settings.DoModal() != IDOK) return;
  g_driveAccess.m_lockTime = settings.m_lockTime;
  g_driveAccess.m_lockText = settings.m_lockText;
  const LOGFONT& font = settings.m_logFont;
  WriteValue(m_settingsKey, "LockTime", REG_BINARY, &settings.m_lockTime, 1);
  WriteValue(m_settingsKey, "LockText", REG_SZ, static_cast<LPCSTR>(settings.m_lockText),
             static_cast<DWORD>(settings.m_lockText.GetLength() + 1));
  WriteValue(m_settingsKey, "FontHeight", REG_DWORD, &font.lfHeight, 4);
  WriteValue(m_settingsKey, "FontWeight", REG_DWORD, &font.lfWeight, 4);
  WriteValue(m_settingsKey, "FontItalic", REG_BINARY, &font.lfItalic, 1);
  WriteValue(m_settingsKey, "FontFamily", REG_BINARY, &font.lfPitchAndFamily, 1);
  WriteValue(m_settingsKey, "FontName", REG_SZ, font.lfFaceName, LF_FACESIZE);
  m_lockWindow.m_logFont = font;
  if (settings.m_lockTime && settings.m_powerDown) {
    if (m_settingsKey) {
      RegCloseKey(m_settingsKey);
      m_settingsKey = nullptr;
    }
    PowerOffComputer();
  }
}

void CMainPanelDlg::StartLock() {
  if (!m_firstCommand) {
    KillTimer(0);
    KillTimer(1);
  }
  m_locked = 1;
  m_lockWindow.PostMessage(WM_COMMAND, ID_LOCK_START);
}

void CMainPanelDlg::RefreshLockDriveId() {
  // The panel's own commands change info sector 1 (zone, password, write protection).
  if (!g_driveAccess.FindDrive()) return;
  StoreLockDriveId(m_settingsKey);
  g_driveAccess.CloseDrive();
}
