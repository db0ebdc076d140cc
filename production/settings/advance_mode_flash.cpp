// The code-bank version and flash part choices of the settings dialog.
#include <cstring>

#include "platform/win/threads.h"
#include "production/config/code_bank.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

// Fills the code-bank version list 1299 and the flash part list 1233, and carries what is chosen
// there into the dialog's record and the host's flash tables. ListCodeBankVersions fills the
// versions; choosing one makes OnCodeBankVersion empty and reload the tables, match the drive's
// flash ids and rebuild the part list. Choosing a part goes through OnSelchangeFlashPart into the
// record and on to the table lookup. The drive consulted is the lowest tool port with a non-empty
// device path, except in series mode, where the dialog's own port is used.
PORT_RECORD* FirstPortWithDrive(PORT_TABLE* ports) {
  if (ports == nullptr) return nullptr;
  for (int port = kFirstToolPort; port <= kLastToolPort; ++port)
    if ((*ports)[port].szDevicePath[0] != 0) return &(*ports)[port];
  return nullptr;
}

}  // namespace

void CDialog_AdvanceMode::ListCodeBankVersions() {
  const char* active = m_host.activeConfig != nullptr ? m_host.activeConfig->CODEBANK_VER : "";
  const prodcfg::CodeBankVersionList list = prodcfg::ListCodeBankVersions(m_config.CONTROLLER_TYPE.str(), active);
  CComboBox* combo = Combo(1299);
  combo->ResetContent();
  m_codeBankVersionCount = 0;
  for (const std::string& version : list.versions) {
    // Versions beyond the slots are dropped, so combo item n and m_codeBankVersions[n] stay the
    // same version, which OnCodeBankVersion relies on.
    if (m_codeBankVersionCount == kCodeBankVersionSlots) break;
    SetFixedText(m_codeBankVersions[m_codeBankVersionCount++], version.c_str());
    combo->AddString(version.c_str());
  }
  SetFieldText(m_config.CODEBANK_VER, active);
  // A selected version that was cut off by the slot limit leaves the list without a selection.
  combo->SetCurSel(list.selected < m_codeBankVersionCount ? list.selected : -1);
  // The list ends up disabled, so a caller that wants it usable must enable it afterwards, as
  // OnSelchangeController does.
  Enable(1299, false);
}

void CDialog_AdvanceMode::OnCodeBankVersion() {
  FlashListTables* tables = m_host.flashTables;
  const int item = Combo(1299)->GetCurSel();
  if (tables == nullptr || item < 0 || item >= m_codeBankVersionCount) return;
  std::memset(tables->lastLoadedId, 0, sizeof tables->lastLoadedId);
  Combo(1233)->ResetContent();
  SetFieldText(m_config.CODEBANK_VER, m_codeBankVersions[item]);
  PORT_RECORD* port = FirstPortWithDrive(m_host.ports);

  const std::string controller =
      m_host.activeConfig != nullptr ? m_host.activeConfig->CONTROLLER_TYPE.str() : m_config.CONTROLLER_TYPE.str();
  bool supportList = g_ToolSettings.SUPPORTLISTEN != 0;
  tables->DeleteAll(supportList);
  tables->LoadFlashListIndex(m_config.CODEBANK_VER, controller);
  if (supportList) {
    // supportList comes back false when the support list could not be used; the setting is then
    // switched off for the whole tool.
    tables->LoadSupportList(m_config.CODEBANK_VER, controller, supportList);
    if (!supportList) g_ToolSettings.SUPPORTLISTEN = 0;
  }
  // Ids are matched only when a drive was found and its first two id bytes are both non-zero.
  if (port != nullptr && port->FlashIds[0] != 0 && port->FlashIds[1] != 0) {
    const BYTE* id = port->FlashIds;
    tables->MatchFlashId(id[0], id[1], id[2], id[3], id[4], *port, m_config.FLASH_PART_NUMBER.str(),
                         m_config.CODEBANK_VER, controller);
  }
  Combo(1233)->AddString(OptionText(2145).c_str());
  // Must precede FlashPartChoices, which takes the flag; the flag is only raised here and never
  // lowered.
  if (PresentToolPortCount() > 0) m_devicePresent = true;
  for (const std::string& name : tables->FlashPartChoices(m_devicePresent)) Combo(1233)->AddString(name.c_str());
  Combo(1233)->SetCurSel(0);
}

void CDialog_AdvanceMode::OnSelchangeFlashPart() {
  const int item = Combo(1233)->GetCurSel();
  if (item < 0) return;
  CString name;
  Combo(1233)->GetLBText(item, name);
  // The first entry, text 2145, is no flash part: choosing it leaves the record's part number as
  // it was, and the series port is then rematched against that one.
  if (name != OptionText(2145).c_str()) {
    m_config.FLASH_PART_NUMBER = name;
    SelectFlashPart(name.str());
  }
  Sleep(100);
  if (g_ToolSettings.OPALIX_SERIES != 0) RematchSeriesPort(m_host, m_devicePort, m_config);
}

bool CDialog_AdvanceMode::SelectFlashPart(std::string name) {
  // Without flash tables there is nothing to look up; the result is still true and FLASH_PARA
  // keeps its value.
  if (m_host.flashTables == nullptr) return true;
  return ::SelectFlashPart(*m_host.flashTables, name, m_devicePresent, FirstPortWithDrive(m_host.ports),
                           m_config.FLASH_PARA);
}

void RematchSeriesPort(const SETTINGS_HOST& host, int devicePort, PRODUCTION_CONFIG& cfg) {
  if (devicePort == -1 || host.ports == nullptr || host.flashTables == nullptr) return;
  PORT_RECORD& port = (*host.ports)[devicePort];
  const BYTE* id = port.FlashIds;
  host.flashTables->MatchFlashId(id[0], id[1], id[2], id[3], id[4], port, cfg.FLASH_PART_NUMBER.str(),
                                 cfg.CODEBANK_VER, cfg.CONTROLLER_TYPE.str());
}
