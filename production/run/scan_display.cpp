// The scan pass and its display on the port tiles (CProductionToolDlg::ShowScanResult and the
// operations around it).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "production/config/tool_settings.h"
#include "production/device/port_error_codes.h"
#include "production/device/port_open.h"
#include "production/device/vendor_cmd.h"
#include "production/run/port_presence.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/scan_display_device.h"

namespace {

// Text of an info-sector field up to its first zero byte, within the sector.
std::string FieldText(const BYTE* block, int offset) {
  const char* p = reinterpret_cast<const char*>(block + offset);
  return std::string(p, strnlen(p, 512 - static_cast<std::size_t>(offset)));
}

// Takes the run lock on the UI thread: the scan pass that may hold it writes into the dialog's
// controls, which only a pumping UI thread serves, so a blocking wait here would never end.
// While it waits, the scan thread leaves the lock alone so that the wait ends after the pass.
void LockRunLockPumping(CSingleLock& lock, std::atomic<int>& waiting) {
  ++waiting;
  while (!lock.Lock(10)) {
    if (platform::ui::IsUiThread()) PumpMessages();
  }
  --waiting;
}

}  // namespace

std::string FormatScanSize(int mb) {
  char text[48];
  if (mb < 1024)
    std::snprintf(text, sizeof text, "%i MB\r\n", mb);
  else
    std::snprintf(text, sizeof text, "%.3f GB\r\n", mb / 1024.0);
  return text;
}

std::string UsbParamBlockText(DWORD chipId, const BYTE* block, int formattedMb, bool sizeKnown) {
  std::string text;
  char line[64];
  if (block != nullptr) {
    if (block[300] != 0) {
      std::snprintf(line, sizeof line, "Error: %d %d\r\n", block[300], block[301]);
      text += line;
    }
    text += FieldText(block, chipId == kChip3185_1109 ? 34 : 18);
    text += "\r\n";
  }
  if (sizeKnown) text += FormatScanSize(formattedMb);
  if (block != nullptr) {
    text += FieldText(block, 6);
    text += "\r\n";
    text += FieldText(block, 14);
    text += "\r\n";
  }
  return text;
}

void CProductionToolDlg::ShowPortField(int port, const std::string& text) {
  SetDlgItemText(m_tileIds[port].field, text.c_str());
  if (CWnd* tile = GetDlgItem(m_tileIds[port].tile)) tile->ShowWindow(SW_HIDE);
  if (CWnd* field = GetDlgItem(m_tileIds[port].field)) field->ShowWindow(SW_SHOW);
}

void CProductionToolDlg::FillMixedFlashBlock(int port) {
  PORT_RECORD& r = m_ports[port];
  BuildPortFlashParamBlock(m_flashTables, r, (r.dwChipId >> 16) == 0x3185);
}

int CProductionToolDlg::ShowScanResult() {
  const DWORD offset = g_ToolSettings.languageOffset;
  RunTopologyScan();
  RestoreUndrawnChanges();
  if (g_ToolSettings.EnumInterval != 0) PauseAfterTopologyScan(g_ToolSettings.EnumInterval);
  // The window waits for this thread's end while it serves the drawing calls one by one: a pass
  // that went on drawing its 16 ports would hold the exit for seconds on a loaded machine.
  if (ScanEndRequested()) {
    KeepUndrawnChanges(1);
    return m_drivesFound.load();
  }

  // Both requests are cleared together: a selection and a save before the same pass redraw once.
  const bool configChosen = m_configChosen.exchange(false);
  if (m_rescanAllRequest.exchange(0) != 0 || configChosen) MarkIdlePortsChanged();

  SCAN_PORT_VIEW views[kToolPortCount + 1];
  const int scanned = TakeScanViews(m_ports, views);

  for (int port = 1; port <= kToolPortCount; ++port) {
    if (ScanEndRequested()) {
      KeepUndrawnChanges(port);
      return m_drivesFound.load();
    }
    const SCAN_PORT_VIEW& v = views[port];
    if (!v.changed) continue;
    PORT_RECORD& r = m_ports[port];
    const PORT_TILE_IDS& ids = m_tileIds[port];
    if (!v.present) {
      if (CWnd* field = GetDlgItem(ids.field)) field->ShowWindow(SW_HIDE);
      if (CWnd* tile = GetDlgItem(ids.tile)) tile->ShowWindow(SW_SHOW);
      SetPortLamp(port, kLampNoDevice);
      SetPortPresence(port, false);
      continue;
    }
    if (v.kind == 0x06) {
      SetPortLamp(port, kLampDiskError);
      r.nErrorCode = DISK_ACCESS_ERROR;
      SetPortPresence(port, true);
      continue;
    }
    if (g_ToolSettings.BYPASSDRIVER != 0 && v.kind == 0x22) {
      SetPortLamp(port, kLampDriverError);
      r.nErrorCode = WIN2000_LOAD_QV_DRIVER_ERROR;
      SetPortPresence(port, true);
      continue;
    }
    r.nErrorCode = 0;
    r.nSecondaryCode = 0;
    SetPortPresence(port, true);
    m_ports.ClosePort(port);
    if (!m_ports.OpenPort(port)) {
      MarkTopologyPortAbsent(port);
      continue;
    }
    CVendorCmd cmd(&r.hDevice);
    cmd.SetTransportMode(r.nTransportMode);
    BYTE memory[512] = {};
    cmd.ReadMemory(0x1C1, memory);
    cmd.ReadChipId(&r.dwChipId);
    std::memset(memory, 0, sizeof memory);
    cmd.ReadMemory(0x9065, memory);
    const int readyLamp = (memory[0] & 0x08) != 0 ? kLampReadyFlagged : kLampReady;
    if (g_ToolSettings.MIXEDFLASH != 0) {
      const std::string stored = ReadCodeVersionText(m_ports, port);
      if (!stored.empty()) m_config.FLASH_PART_NUMBER = stored.c_str();
    }

    IdentifyPortFlash(port, m_ports, m_flashTables, m_config);
    if (r.nErrorCode != 0) {
      m_ports.ClosePort(port);
      continue;
    }
    if (r.nFlashMatched == 0) {
      std::string text = LoadStringRes(offset + 2168).str();
      text += "\r\n";
      ShowPortField(port, text);
      SetPortLamp(port, readyLamp);
      continue;
    }
    // The entry index belongs to the first list that matched the flash id: detail list 0.
    if (g_ToolSettings.ScanDefault != 0 && r.nMatchedEntryIndex < 0 && m_config.CODEBANK_VER[0] != 0 &&
        m_flashTables.DetailCount() > 0 && m_flashTables.detail) {
      const int k = m_flashTables.firstMatchIndex;
      if (k >= 0 && k < kFlashListEntries) {
        m_config.FLASH_PART_NUMBER = m_flashTables.detail[0].partNames[k];
        IdentifyPortFlash(port, m_ports, m_flashTables, m_config);
      }
    }

    if (g_ToolSettings.MIXEDFLASH != 0 && !r.strMatchedPartName.IsEmpty())
      m_config.FLASH_PART_NUMBER = r.strMatchedPartName;
    const std::string wanted = m_config.FLASH_PART_NUMBER.str();
    for (int i = 0; i < m_flashTables.DetailCount(); ++i) {
      const int entry = r.nMatchedEntryIndex;
      const bool equal = entry >= 0 && entry < kFlashListEntries && wanted == m_flashTables.detail[i].partNames[entry];
      if (!equal) {
        std::string text = LoadStringRes(offset + 2169).str();
        text += "\r\n";
        text += LoadStringRes(offset + 2170).str();
        ShowPortField(port, text);
        if (r.nErrorCode == 0)
          SetPortLamp(port, readyLamp);
        else
          MarkTopologyPortAbsent(port);
        continue;
      }
      r.strMatchedPartName = wanted.c_str();
      std::string text = wanted + "\r\n";
      if (g_ToolSettings.SUPPORTLISTEN != 0 && !m_flashTables.IsSupportedPart(wanted)) {
        r.nErrorCode = SCAN_RESULT_ERROR;
        text += "This flash can not be supported\r\n";
      }
      BYTE block[512];
      if (ReadLunStatusPatched(m_ports, port, block, m_flashTables, i) == 1) {
        const BYTE sectorIndex = (r.dwChipId >> 16) == 0x3417 ? 1 : 16;
        CVendorCmd info(&r.hDevice);
        info.SetTransportMode(r.nTransportMode);
        // A read the drive refuses with CHECK CONDITION still reports success and fills nothing.
        std::memset(block, 0, sizeof block);
        const bool read = info.ReadInfoSector(sectorIndex, block) == CVendorCmd::kStatusOk;
        int mb = 0;
        const bool sized = GetFormattedSizeMb(m_ports, port, mb);
        text += UsbParamBlockText(r.dwChipId, read ? block : nullptr, mb, sized);
      } else {
        char line[64];
        std::snprintf(line, sizeof line, "--------------------\r\n%d MB\r\n", ::GetPortCapacityMb(r, m_config));
        text += line;
        text += "QELVORA\r\nUSB_DRIVE\r\n";
      }
      ShowPortField(port, text);
      r.nDetailFileIndex = i;
      if (g_ToolSettings.MIXEDFLASH != 0) FillMixedFlashBlock(port);
      if (r.nErrorCode == 0 || r.nErrorCode == SCAN_RESULT_ERROR)
        SetPortLamp(port, readyLamp);
      else
        MarkTopologyPortAbsent(port);
      break;
    }

    if (!ScannedPortOpens(port)) return -1;
  }

  StoreScanSummary(LoadStringRes(offset + 2167).str(), LoadStringRes(offset + 2127).str(), scanned);
  return scanned;
}

bool CProductionToolDlg::ScannedPortOpens(int port) {
  if (!m_ports.OpenPort(port)) {
    ShowStatusText(2);
    m_ports[port].nErrorCode = OPEN_USB_HANDLE_ERROR;
    m_ports[port].nPortState = -1;
    return false;
  }
  m_ports.ClosePort(port);
  return true;
}

void CProductionToolDlg::StoreScanSummary(std::string found, const std::string& none, int scanned) {
  for (int port = 1; port <= kToolPortCount; ++port) {
    if (!PortPresent(port)) continue;
    char dut[16];
    std::snprintf(dut, sizeof dut, "DUT %d ", port);
    found += dut;
  }
  const std::string& summary = scanned == 0 ? none : found;
  std::memset(m_ports[0].szDevicePath, 0, sizeof m_ports[0].szDevicePath);
  std::strncpy(m_ports[0].szDevicePath, summary.c_str(), sizeof m_ports[0].szDevicePath - 1);
}

// Each topology scan marks only what differs from the one before, so a change a pass did not draw
// is carried to the next pass here.
void CProductionToolDlg::KeepUndrawnChanges(int fromPort) {
  for (int port = fromPort; port <= kToolPortCount; ++port)
    if (TopologyPort(port).changed) m_undrawnPorts |= 1u << port;
}

void CProductionToolDlg::RestoreUndrawnChanges() {
  const std::uint32_t undrawn = m_undrawnPorts.exchange(0);
  for (int port = 1; port <= kToolPortCount; ++port)
    if ((undrawn >> port) & 1u) MarkTopologyPortChanged(port);
}

void CProductionToolDlg::RefreshScanDisplay() {
  if (!::IsWindow(m_hWnd)) return;
  m_drivesFound = ShowScanResult();
  if (!ScanEndRequested()) ShowScanControls(m_drivesFound);
}

void CProductionToolDlg::ShowScanControls(int scanned) {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_SCAN_SUMMARY));
  if (combo == nullptr) return;
  std::vector<std::string> entries{m_ports[0].szDevicePath};
  for (int port = 1; port <= kToolPortCount; ++port)
    if (m_ports[port].szDevicePath[0] != 0) entries.emplace_back(m_ports[port].szDevicePath);
  // Refilled only when it changes: a list emptied and refilled at every scan would show empty
  // between the two, and a window on an unchanged line would never settle. The list sorts itself.
  std::vector<std::string> held;
  for (int i = 0; i < combo->GetCount(); ++i) {
    CString text;
    combo->GetLBText(i, text);
    held.emplace_back(text.GetString());
  }
  std::vector<std::string> wanted = entries;
  std::sort(wanted.begin(), wanted.end());
  std::sort(held.begin(), held.end());
  if (held != wanted) {
    combo->ResetContent();
    for (const std::string& entry : entries) combo->AddString(entry.c_str());
  }
  auto enable = [this](int id, BOOL on) {
    if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
  };
  if (scanned != 0) {
    for (int id : {IDC_TEST_CODE, IDC_RW_TEST, IDC_LLF}) enable(id, TRUE);
    if (!ConsoleLocked()) enable(IDC_STOP, TRUE);
    combo->SetCurSel(1);
  } else {
    for (int id : {IDC_RW_TEST, IDC_STOP, IDC_LLF}) enable(id, FALSE);
    combo->SetCurSel(0);
  }
}

BOOL CProductionToolDlg::Rescan() {
  NoOp();
  if (!::IsWindow(m_hWnd)) return FALSE;
  RefreshScanDisplay();
  return ::IsWindow(m_hWnd);
}

void CProductionToolDlg::RescanUnderLock(int controlId) {
  CWnd* control = GetDlgItem(controlId);
  if (control == nullptr || !control->IsWindowEnabled()) return;
  CSingleLock lock(&m_runLock);
  LockRunLock(lock);
  Rescan();
  lock.Unlock();
}

void CProductionToolDlg::LockRunLock(CSingleLock& lock) { LockRunLockPumping(lock, m_runLockWaiters); }

void CProductionToolDlg::OnScan() { RescanUnderLock(IDC_SCAN); }

void CProductionToolDlg::OnRescanCommand() { RescanUnderLock(IDC_RESCAN); }

void CProductionToolDlg::OnLedOff() {
  CSingleLock lock(&m_runLock);
  LockRunLock(lock);
  Rescan();
  if (m_drivesFound == 0) MessageBox("No device", "MInfo...", MB_ICONINFORMATION);
  for (int port = 1; port <= kToolPortCount; ++port) {
    if (m_ports[port].szDevicePath[0] == 0 || !m_ports.OpenPort(port)) continue;
    CVendorCmd cmd(&m_ports[port].hDevice);
    cmd.SetTransportMode(m_ports[port].nTransportMode);
    cmd.WriteRegisterEx(0x600B, 0);
    m_ledState[port] = 0;
    m_ports.ClosePort(port);
  }
  MessageBox("The led of all usb device is turned off \n\nand led will flash again after leaving Message Dialog",
             "Message Dialog");
  Rescan();
  lock.Unlock();
}

void CProductionToolDlg::ReleasePort(int port) {
  ::ReleasePort(m_ports, port, [this](int8_t code) { ShowStatusText(code); });
}
