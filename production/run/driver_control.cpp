// The maker's driver at the main dialog's start and end, and the dialog's Exit and Cancel.
#include "platform/ui/message_loop.h"
#include "production/driver/driver_installer.h"
#include "production/driver/storage_registry.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/scan_display_device.h"

void CProductionToolDlg::InstallDriverOnStart() {
  g_DriverInstaller.LoadSettings(m_windowsVersion == 1 ? 1 : 0, m_hWnd);
  if (g_DriverInstaller.CanInstall() != 0) g_DriverInstaller.Install();
}

void CProductionToolDlg::RemoveDriverOnExit() {
  if (g_DriverInstaller.CanUninstall() != 0) g_DriverInstaller.Uninstall();
}

// Exit and Cancel: stop a run, end the scan, release and close the ports; the dialog ends, after
// the driver's removal, only when no run is in progress.
bool CProductionToolDlg::ReleasePortsForExit() {
  if (g_RunFlags.runActive != 0) {
    g_RunFlags.stopRequest = 1;
    while (g_RunFlags.runningPortCount != 0) ::PumpMessages();
  }
  EndScanThread();
  for (int port = 1; port <= kToolPortCount; ++port)
    if (m_ports[port].szDevicePath[0] != 0) ReleasePort(port);
  m_ports.CloseAllPorts();
  if (g_RunFlags.runInProgress != 0) return false;
  RemoveDriverOnExit();
  return true;
}

void CProductionToolDlg::OnOK() {
  if (ReleasePortsForExit()) CDialog::OnOK();
}

void CProductionToolDlg::OnCancel() {
  if (ReleasePortsForExit()) CDialog::OnCancel();
}

void CProductionToolDlg::OnTestCode() {
  PurgeDiskInterfaceKeys();
  PurgeVolumeInterfaceKeys();
}
