// The maker's driver at the main dialog's start and end, and the dialog's Exit and Cancel.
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

void CProductionToolDlg::OnTestCode() {
  PurgeDiskInterfaceKeys();
  PurgeVolumeInterfaceKeys();
}
