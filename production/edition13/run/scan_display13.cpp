// Edition 1.3's scan display (CProductionToolDlg::ShowScanResult): the topology scan, then the
// port tiles, port records and presence text of every port the scan marked changed.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/threads.h"
#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/run/scan_display13.h"
#include "production/edition13/run/support_list13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/port_presence.h"
#include "production/run/scan_display_device.h"

namespace e13 {

// Swaps the port's tile control for its text field. ClearTile makes the opposite swap, so the two
// methods must keep treating the pair as alternatives. The port number indexes m_tileIds directly
// and starts at 1.
void CProductionToolDlg::ShowTileText(int port, const std::string& text) {
  SetDlgItemText(m_tileIds[port].field, text.c_str());
  if (CWnd* tile = GetDlgItem(m_tileIds[port].tile)) tile->ShowWindow(SW_HIDE);
  if (CWnd* field = GetDlgItem(m_tileIds[port].field)) field->ShowWindow(SW_SHOW);
}

void CProductionToolDlg::ClearTile(int port) {
  if (CWnd* field = GetDlgItem(m_tileIds[port].field)) field->ShowWindow(SW_HIDE);
  if (CWnd* tile = GetDlgItem(m_tileIds[port].tile)) tile->ShowWindow(SW_SHOW);
  SetPortLamp(port, kLampNoDevice);
}

// Builds the lines under the part name in stages: production mark, parameter sector, then
// formatted size. A drive that fails the mark, the sector read or the byte check falls through to
// the unmarked text with its capacity. The record's chip id and transport mode must be current,
// which ShowScanResult sees to before calling.
std::string CProductionToolDlg::DriveText(int port, int listIndex) {
  PORT_RECORD& r = m_ports[port];
  BYTE block[512];
  if (e13::ReadLunStatusPatched(m_ports, port, block, m_flashTables, listIndex)) {
    const unsigned platform = PlatformOfChip(r.dwChipId);
    // The parameter block lies in sector 16 on platform 3185 and in sector 1 on 3417.
    // ReadLunStatusPatched answers true for these two platforms only.
    const BYTE sector = platform == kPlatform3185 ? 16 : platform == kPlatform3417 ? 1 : 0;
    CVendorCmd info(&r.hDevice);
    info.SetTransportMode(r.nTransportMode);
    // A refused read fills nothing: the zeroed block then fails the check of bytes 0 and 1.
    std::memset(block, 0, sizeof block);
    if (info.ReadInfoSector(sector, block) == CVendorCmd::kStatusOk && block[0] + block[1] == 0xFF) {
      // Bytes 74 to 77 of the block go to registers 0x10A to 0x10D, and only when bytes 59 and 60
      // say the block carries them.
      if ((r.dwChipId == kChip3185_0801 || platform == kPlatform3417) && block[59] >= 2 && block[60] == 0x85)
        for (int i = 0; i < 4; ++i) info.WriteRegister(static_cast<WORD>(0x10A + i), block[74 + i]);
      int mb = 0;
      const bool sized = GetFormattedSizeMb(m_ports, port, mb, true);
      return ParamBlockText(r.dwChipId, block, sized, mb);
    }
  }
  return UnmarkedDriveText(::GetPortCapacityMb(r, m_config));
}

// Refreshes the ports the scan marked changed and returns the number found, or -1 when a port no
// longer opens. Each early continue settles one port's lamp or error code and leaves the others to
// the loop.
int CProductionToolDlg::ShowScanResult() {
  const TOOL_SETTINGS& settings = g_ToolSettings13;
  RunTopologyScan();
  if (settings.EnumInterval != 0) PauseAfterTopologyScan(settings.EnumInterval);

  // The request is read here but cleared only after the part name is settled. A saved
  // configuration therefore keeps its FLASH_PART_NUMBER below, while the chosen flag is consumed
  // at once.
  const bool saved = m_rescanAllRequest.load() != 0;
  const bool chosen = m_configChosen.exchange(false);
  if (saved || chosen) MarkIdlePortsChanged();

  SCAN_PORT_VIEW views[kToolPortCount + 1];
  const int found = TakeScanViews(m_ports, views);
  for (int port = 1; port <= kToolPortCount; ++port)
    if (!views[port].present) ClearTile(port);

  if (settings.DefaultConfigEn != 0 && !saved) m_config.FLASH_PART_NUMBER = kDefaultPartName;
  m_rescanAllRequest = 0;

  // One copy serves the whole pass, so a list replaced meanwhile cannot judge two ports
  // differently.
  const std::vector<std::string> supportList = SupportList();
  for (int port = 1; port <= kToolPortCount; ++port) {
    const SCAN_PORT_VIEW& v = views[port];
    if (!v.changed) continue;  // an absent port's tile was cleared above
    PORT_RECORD& r = m_ports[port];
    if (!v.present) {
      SetPortPresence(port, false);
      continue;
    }
    SetPortPresence(port, true);
    if (v.kind == kPortKindDriveFailed) {
      SetPortLamp(port, kLampDiskError);
      r.nErrorCode = DISK_ACCESS_ERROR;
      continue;
    }
    if (v.kind == kPortKindDriveNeedsDriver && settings.BYPASSDRIVER != 0) {
      SetPortLamp(port, kLampDriverError);
      r.nErrorCode = WIN2000_LOAD_QV_DRIVER_ERROR;
      continue;
    }
    // Old codes are dropped only now, so the two branches above keep the code they have just set.
    r.nErrorCode = 0;
    r.nSecondaryCode = 0;
    // A port left open by an earlier "No Match" is opened afresh.
    m_ports.ClosePort(port);
    if (!m_ports.OpenPort(port)) {
      MarkTopologyPortAbsent(port);
      continue;
    }
    if (r.nRestartFlag != 0) {
      CVendorCmd restart(&r.hDevice);
      restart.SetTransportMode(r.nTransportMode);
      WriteRegisterTable(restart);
      // The restarted drive gets a second handle while the old one is still open. Only if that
      // succeeds is the old one closed, and the new one must be stored after ClosePort, which
      // would otherwise close it. On failure the old handle stays in use.
      HANDLE again = CreateFile(r.szDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
      if (again != INVALID_HANDLE_VALUE) {
        m_ports.ClosePort(port);
        r.hDevice = again;
      }
    }
    CVendorCmd cmd(&r.hDevice);
    cmd.SetTransportMode(r.nTransportMode);
    cmd.ReadChipId(&r.dwChipId);
    IdentifyPortFlash(port, m_ports, m_flashTables, m_config);
    if (r.nErrorCode != 0) {
      m_ports.ClosePort(port);
      continue;
    }
    if (r.nFlashMatched == 0) {
      ShowTileText(port, "No Match\r\n");
      SetPortLamp(port, kLampReady);
      continue;
    }
    const int lists = m_flashTables.DetailCount();
    // With the default configuration and no matched entry, the first match supplies both the index
    // and the part name. The port is then identified again, because the name it is compared with
    // has changed.
    if (settings.DefaultConfigEn != 0 && r.nMatchedEntryIndex < 0 && m_config.CODEBANK_VER[0] != 0 && lists > 0) {
      const int k = m_flashTables.firstMatchIndex;
      if (k >= 0 && k < kFlashListEntries) {
        r.nMatchedEntryIndex = k;
        r.nDetailFileIndex = 0;
        m_config.FLASH_PART_NUMBER = m_flashTables.detail[0].partNames[k];
        IdentifyPortFlash(port, m_ports, m_flashTables, m_config);
      }
    }
    const std::string wanted = m_config.FLASH_PART_NUMBER.str();
    // The first table with the wanted name at the matched entry wins. With two tables, a mismatch
    // in table 0 shows the warning, and a match in table 1 then overwrites it and records 1 as the
    // detail file index.
    for (int f = 0; f < m_flashTables.DetailCount(); ++f) {
      const int entry = r.nMatchedEntryIndex;
      const bool equal = entry >= 0 && entry < kFlashListEntries && wanted == m_flashTables.detail[f].partNames[entry];
      if (!equal) {
        ShowTileText(port, "Warning!!!\r\nFlash Partnumber Incorrect");
        if (r.nErrorCode == 0)
          SetPortLamp(port, kLampReady);
        else
          MarkTopologyPortAbsent(port);
        continue;
      }
      std::string text = wanted + "\r\n";
      if (settings.SUPPORTLISTEN == 1 && m_supportListLoaded.load() && !FindInStringList(wanted, supportList)) {
        text += "This flash can not be supported\r\n";
        r.nErrorCode = SCAN_RESULT_ERROR;
      }
      text += DriveText(port, f);
      ShowTileText(port, text);
      r.nDetailFileIndex = f;
      if (r.nErrorCode == 0)
        SetPortLamp(port, kLampReady);
      else
        MarkTopologyPortAbsent(port);
      break;
    }
    // A port that fails here ends the pass: later ports are not shown and no summary is stored.
    if (!ScannedPortOpens(port)) return -1;
  }

  StoreScanSummary("Found USB Device :", "No USB device", found);
  return found;
}

void CProductionToolDlg::SetSupportList(std::vector<std::string> list) {
  std::lock_guard lock(m_supportMutex);
  m_supportList = std::move(list);
}

// Returns a copy made under the lock, so the caller can search it without holding the mutex.
std::vector<std::string> CProductionToolDlg::SupportList() const {
  std::lock_guard lock(m_supportMutex);
  return m_supportList;
}

}  // namespace e13
