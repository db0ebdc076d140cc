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
#include "production/run/scan_identify.h"

namespace {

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
  SCAN_IDENTIFY_CONTEXT identify;
  identify.ports = &m_ports;
  identify.config = &m_config;
  identify.flashTables = &m_flashTables;
  identify.mixedFlash = g_ToolSettings.MIXEDFLASH != 0;
  identify.scanDefault = g_ToolSettings.ScanDefault != 0;
  identify.supportList = g_ToolSettings.SUPPORTLISTEN != 0;
  identify.loadString = [offset](UINT id) { return LoadStringRes(offset + id).str(); };
  identify.fillMixedFlashBlock = [this](int port) { FillMixedFlashBlock(port); };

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
    SetPortPresence(port, true);
    const SCAN_PORT_OUTCOME out = IdentifyScannedPort(identify, port);
    if (out.showText) ShowPortField(port, out.text);
    if (out.lamp >= 0) SetPortLamp(port, out.lamp);
    if (out.markAbsent) MarkTopologyPortAbsent(port);
    if (!out.identified) continue;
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
