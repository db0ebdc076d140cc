// The configuration selection and the console's small controls: Browse, Reset Hub, the erase-mode
// radios and the helpers the configuration reader and the device layer call back.
#include <cstdio>
#include <cstring>
#include <string>

#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/device/controller_restart.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/settings/folder_dialog.h"

namespace {

// The information field a port shows for the chosen configuration until the scan redraws it.
std::string ConfigPortText(const std::string& part, int capacityMb) {
  // The longest int still fits: dashes, number, unit and line ends take at most 38 characters plus
  // the terminator.
  char size[48];
  std::snprintf(size, sizeof size, "--------------------\r\n%d MB\r\n", capacityMb);
  return part + "\r\n" + size + "QELVORA\r\nUSB_DRIVE\r\n";
}

}  // namespace

// Makes the selected entry the current configuration: reads its file, reloads what depends on it,
// and redraws the ports. The scan thread is paused around the change, since the configuration and
// the port records are rewritten here.
void CProductionToolDlg::OnSelchangeConfig() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  if (combo == nullptr) return;
  // The workers read the configuration and the flash lists that a selection replaces: during a run
  // the list keeps showing the configuration in use.
  if (g_RunFlags.runActive != 0) {
    // The old entry is found again by its name; if the list no longer has it, -1 clears the
    // selection.
    if (!SelectConfigEntry(g_CurrentConfigName.str())) combo->SetCurSel(-1);
    return;
  }
  const bool paused = PauseScanThread();
  const int selected = combo->GetCurSel();
  if (selected != CB_ERR) {
    // Advance is enabled before the file is read and stays so when reading fails, while Scan and
    // Auto LLF below need a loaded configuration.
    GetDlgItem(IDC_ADVANCE)->EnableWindow(TRUE);
    CString name;
    combo->GetLBText(selected, name);
    g_CurrentConfigName = name;
    m_configChosen = true;
    const bool loaded = ReadConfigFile(name);
    if (loaded) {
      // Counters, flash lists and log name follow only after a successful read, because the lists
      // are chosen by the CODEBANK_VER and CONTROLLER_TYPE just read.
      LoadCounters();
      bool supportList = g_ToolSettings.SUPPORTLISTEN != 0;
      m_flashTables.ReloadFlashLists(m_config.CODEBANK_VER, m_config.CONTROLLER_TYPE.str(), supportList);
      // The flag is looked at again after the reload; this step can switch the setting off but
      // never on.
      if (!supportList) g_ToolSettings.SUPPORTLISTEN = 0;
      MakeLogFileName();
    }
    GetDlgItem(IDC_SCAN)->EnableWindow(loaded ? TRUE : FALSE);
    GetDlgItem(IDC_AUTO_LLF)->EnableWindow(loaded ? TRUE : FALSE);
    // The choice is stored even when the file could not be read.
    WriteCurrentConfigName(g_WorkingDirectory, name.str(), true);
    // Ports count from 1 here, in the port records as well as in the tile table.
    for (int port = 1; port <= kToolPortCount; ++port) {
      IdentifyPortFlash(port, m_ports, m_flashTables, m_config);
      SetDlgItemText(m_tileIds[port].field,
                     ConfigPortText(m_config.FLASH_PART_NUMBER.str(), GetPortCapacityMb(port)).c_str());
    }
  }
  // Resumes only if the pause above reported success, as in OnResetHub.
  if (paused) ResumeScanThread();
}

// Selects the first entry that begins with name, ignoring case: qv4764 would pick QV4764_SLC_4G. A
// longer entry listed earlier with the same beginning wins. SetCurSel sends no selection message,
// so OnSelchangeConfig does not run from here.
bool CProductionToolDlg::SelectConfigEntry(const std::string& name) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_CONFIG_LIST));
  // An empty name is refused because it would match the first entry as a prefix.
  if (combo == nullptr || name.empty()) return false;
  for (int i = 0; i < combo->GetCount(); ++i) {
    CString entry;
    combo->GetLBText(i, entry);
    if (entry.Left(static_cast<int>(name.size())).CompareNoCase(name.c_str()) == 0) {
      combo->SetCurSel(i);
      return true;
    }
  }
  return false;
}

void CProductionToolDlg::OnBrowseConfigFolder() {
  CFolderDialog picker("Please select the directory where Config files are!!", g_WorkingDirectory, this,
                       BIF_RETURNONLYFSDIRS);
  // 1 is IDOK; any other result leaves the folder and the list unchanged.
  if (picker.DoModal() != 1) return;
  const CString folder = picker.GetFolderPath();
  // A folder the setting cannot hold whole would list some other folder.
  if (folder.GetLength() >= static_cast<int>(sizeof g_ToolSettings.CONFIGPATH)) {
    MessageBox("The folder path is too long.", nullptr, MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // The zero fill together with the length check above guarantees a terminator after the copied
  // path.
  std::memset(g_ToolSettings.CONFIGPATH, 0, sizeof g_ToolSettings.CONFIGPATH);
  std::memcpy(g_ToolSettings.CONFIGPATH, folder.GetString(), static_cast<std::size_t>(folder.GetLength()));
  ListConfigFiles();
}

// The scan thread stays paused until the message box is closed, so it does not look at ports
// during the reset. The text's resource number moves with the language: offset 3000 gives 5099.
void CProductionToolDlg::OnResetHub() {
  const bool paused = PauseScanThread();
  DEVICE_TOOL tool;
  if (tool.ResetUsbHubs() == 0) MessageBox(LoadStringRes(g_ToolSettings.languageOffset + 2099), AfxGetAppName(), MB_OK);
  if (paused) ResumeScanThread();
}

void CProductionToolDlg::OnEraseNone() {
  MessageBox("Default Mode !!!", AfxGetAppName(), MB_OK);
  CheckDlgButton(IDC_ERASE_NONE, BST_CHECKED);
  for (int id : {IDC_ERASE_GOOD, IDC_ERASE_GOOD_MANUALLY, IDC_ERASE_ALL}) CheckDlgButton(id, BST_UNCHECKED);
}

void CProductionToolDlg::OnEraseAll() {
  // Anything but OK returns before a radio is touched, so the earlier mode stays selected.
  if (MessageBox("Waring Message: System infomation will be eliminated after erase all !!!", "Info",
                 MB_ICONINFORMATION | MB_OKCANCEL) != IDOK)
    return;
  for (int id : {IDC_ERASE_NONE, IDC_ERASE_GOOD, IDC_ERASE_GOOD_MANUALLY}) CheckDlgButton(id, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_ALL, BST_CHECKED);
}

void CProductionToolDlg::OnEnableEraseModes() {
  // The null check lets the loop pass over a radio the dialog does not have.
  for (int id : {IDC_ERASE_NONE, IDC_ERASE_GOOD, IDC_ERASE_GOOD_MANUALLY, IDC_ERASE_ALL})
    if (CWnd* radio = GetDlgItem(id)) radio->EnableWindow(TRUE);
}

// Sets the mark again on each click, so the user cannot clear it.
void CProductionToolDlg::OnConnection() { CheckDlgButton(IDC_CONNECTION, BST_CHECKED); }

// The leading :: is needed: without it the method would call itself without end.
bool CProductionToolDlg::DiskHasDriveLetter(LPCSTR devicePath) { return ::DiskHasDriveLetter(devicePath) != 0; }

void CProductionToolDlg::ClearConfigFields() { ::ClearConfigFields(m_config); }
