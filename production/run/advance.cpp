// Advance..: the environment setting dialog over the paused scan, then the configuration again.
#include <cstring>
#include <string>

#include "platform/ui/file_dialog.h"
#include "platform/win/threads.h"
#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/settings/advance_mode_dlg.h"

// The host carries pointers to members and lambdas that capture this, so it must not outlive the
// main dialog. RunSettingsDialog keeps to that by using it for one modal dialog.
SETTINGS_HOST CProductionToolDlg::MakeSettingsHost() {
  SETTINGS_HOST host;
  host.activeConfig = &m_config;
  host.flashTables = &m_flashTables;
  host.ports = &m_ports;
  host.currentConfigName = &g_CurrentConfigName;
  host.runInterleave = &m_runInterleave;
  host.environment = [this] { return MakeConfigEnvironment(); };
  host.resumeScan = [this] { ResumeScanThread(); };
  host.requestReidentify = [this] { m_rescanAllRequest = 1; };
  // The system's open-file dialog; path holds the folder to start in, empty for the current one.
  host.pickFile = [](CWnd* parent, const char* filter, std::string& path) {
    CFileDialog picker(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter, parent);
    if (!path.empty()) picker.SetInitialDir(path);
    // Cancel leaves the caller's path as it was.
    if (picker.DoModal() != IDOK) return false;
    path = picker.GetPathName();
    return true;
  };
  return host;
}

void CProductionToolDlg::RunSettingsDialog(const uint8_t* flashEntry) {
  CDialog_AdvanceMode dlg(this, flashEntry, MakeSettingsHost());
  dlg.DoModal();
}

void CProductionToolDlg::OnAdvance() {
  PauseScanThread();
  ResetPortLamps();
  if (g_RunFlags.runActive == 0) {
    // Ports count from 1, so 0 can stand for no port with a device path; the loop stops at the
    // first hit.
    int found = 0;
    for (int port = 1; port <= kToolPortCount && found == 0; ++port)
      if (m_ports[port].szDevicePath[0] != 0) found = port;
    Sleep(100);
    // The dialog keeps the first 32 values of the port's matched part, as bytes.
    uint8_t entry[128];
    // Stays null unless a table row is really copied. The copy lives on this stack frame, which is
    // enough because RunSettingsDialog returns only after the modal dialog closes.
    const uint8_t* given = nullptr;
    const int index = found != 0 ? m_ports[found].nMatchedEntryIndex : -1;
    if (found != 0 && m_flashTables.detail && m_flashTables.DetailCount() > 0 && index >= 0 &&
        index < kFlashListEntries) {
      std::memcpy(entry, m_flashTables.detail[0].values[index], sizeof entry);
      given = entry;
    }
    RunSettingsDialog(given);
    for (int port = 1; port <= kToolPortCount; ++port) ReleasePort(port);
    ListConfigFiles();
    // The dialog holds a pointer to g_CurrentConfigName and may have changed it, so the rebuilt
    // list is set to that name before the configuration is read.
    SelectConfigEntry(g_CurrentConfigName.str());
    const bool loaded = ReadConfigFile("");
    if (loaded) {
      LoadCounters();
      MakeLogFileName();
    }
    // Without a loaded configuration both buttons stay disabled, and the counters and log name
    // above are left alone.
    GetDlgItem(IDC_SCAN)->EnableWindow(loaded ? TRUE : FALSE);
    GetDlgItem(IDC_AUTO_LLF)->EnableWindow(loaded ? TRUE : FALSE);
    WriteCurrentConfigName(g_WorkingDirectory, g_CurrentConfigName.str(), false);
  }
  // Outside the condition, so the serial number is shown again even when a run is active and the
  // dialog was skipped.
  SetDlgItemText(IDC_SN, m_config.SN);
}
