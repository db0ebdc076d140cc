// The port tiles, the drives' LEDs, the serial numbers of a run and each port's result.
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/ui/afx.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_command.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/port_identify.h"
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"
#include "singlechip/run_log.h"
#include "singlechip/serials.h"
#include "singlechip/startup_services.h"

namespace {

// Resetting the field makes a second call harmless and leaves no closed handle in the record.
void CloseHandleOf(PORT_RECORD_V1& r) {
  if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
  r.handle = INVALID_HANDLE_VALUE;
}

// Writes one value to register 0x600B of each drive: 0 switches the LED off, 0xFF on. Ports with
// no path, or that do not open, are skipped and keep their ledOn mark.
void WriteLedSwitch(CMpToolV1Dlg& dlg, BYTE value) {
  for (int port = 1; port <= kPortCount; ++port) {
    PORT_RECORD_V1& r = dlg.ports[port];
    if (r.devicePath[0] == 0 || !dlg.EnsurePortOpen(port)) continue;
    PORT_COMMAND_V1 cmd;
    // The command points at the handle inside the record, so the handle may be closed only after
    // the write.
    cmd.phDevice = &r.handle;
    WriteRegister(cmd, 0x600B, value);
    dlg.ledOn[port] = value != 0 ? 1 : 0;
    CloseHandleOf(r);
  }
}

}  // namespace

// Picture and overlay take turns on a tile: this shows the text and hides the picture,
// ShowPortPicture does the reverse. A control that is not there is passed over.
void CMpToolV1Dlg::ShowPortOverlay(int port, const std::string& text) {
  if (CWnd* picture = GetDlgItem(kPictureTileIds[port])) picture->ShowWindow(SW_HIDE);
  if (CWnd* overlay = GetDlgItem(OverlayId(port))) {
    overlay->SetWindowText(text.c_str());
    overlay->ShowWindow(SW_SHOW);
  }
}

void CMpToolV1Dlg::ShowPortPicture(int port) {
  if (CWnd* overlay = GetDlgItem(OverlayId(port))) overlay->ShowWindow(SW_HIDE);
  if (CWnd* picture = GetDlgItem(kPictureTileIds[port])) picture->ShowWindow(SW_SHOW);
}

void CMpToolV1Dlg::MarkSelectedTile(int port) {
  CWnd* tile = GetDlgItem(kPictureTileIds[port]);
  if (!tile) return;
  RECT client{};
  tile->GetClientRect(&client);
  CClientDC dc(tile);
  // A black bar 6 pixels high on the bottom edge, inset 6 on each side: a client area 100 wide
  // gets a bar 88 wide. It is drawn straight to the window, so a repaint of the tile loses it.
  dc.FillSolidRect(client.left + 6, client.bottom - 6, (client.right - client.left) - 12, 6, RGB(0, 0, 0));
}

void CMpToolV1Dlg::OnTileClick(int port) {
  const PORT_RECORD_V1& r = ports[port];
  if (r.devicePath[0] == 0) return;
  if (auto* errors = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_LIST)))
    errors->SetCurSel(static_cast<int>(r.errorCode) + 1);
  // The reset comes before the new mark, which it could otherwise wipe out.
  ResetPictureTiles();
  MarkSelectedTile(port);
  // The device list is counted in used ports, not port numbers: with drives at 2 and 5, a click on
  // 5 gives item 2. The clicked port counts itself, so the result is at least 1.
  int item = 0;
  for (int p = 1; p <= port; ++p)
    if (ports[p].devicePath[0] != 0) ++item;
  if (auto* list = static_cast<CComboBox*>(GetDlgItem(IDC_DEVICE_LIST))) list->SetCurSel(item);
}

// A nonzero level goes to a register that depends on the revision; zero uses the 0x600B switch
// instead, which RestoreLeds turns on again. The level is cut to a byte, so it must stay within 0
// to 255. The handle is left open here, and ledOn is not touched.
void CMpToolV1Dlg::SetPortLed(int port, int level) {
  PORT_RECORD_V1& r = ports[port];
  if (!EnsurePortOpen(port)) return;
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &r.handle;
  if (level != 0) {
    WriteRegister(cmd, r.revision == 1 ? 0x64 : 0xAB, static_cast<BYTE>(level));
  } else {
    WriteRegister(cmd, 0x600B, 0);
  }
}

void CMpToolV1Dlg::RestoreLeds() { WriteLedSwitch(*this, 0xFF); }

bool RestoreAllLeds(CMpToolV1Dlg& dlg) {
  dlg.RestoreLeds();
  return true;
}

void CMpToolV1Dlg::OnLedOff() {
  // When the lock is not free within 3 seconds, the command ends without a message.
  if (WaitForSingleObject(runLock, 3000) != WAIT_OBJECT_0) return;
  ScanPorts();
  if (foundCount == 0) MessageBox("No device", "MInfo...", MB_ICONINFORMATION);
  WriteLedSwitch(*this, 0);
  // The box holds this call, and with it runLock, until the user closes it; anything else that
  // waits for the lock waits too.
  MessageBox("The led of all usb device is turned off \n\nand led will flash again after leaving Message Dialog",
             "Message Dialog", MB_OK);
  // Drives may have come or gone while the box was open.
  ScanPorts();
  ReleaseSemaphore(runLock, 1, nullptr);
}

void CMpToolV1Dlg::AssignSerials() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Microseconds keep two runs started within the same second from getting the same seed.
  AssignSerialNumbers(config, ports,
                      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()));
}

// Settles the final error code first, because the counter, tile, LED, overlay and log line all
// follow from it. Each call adds one to a counter, so it must run once per port and run.
void CMpToolV1Dlg::ShowPortResult(int port) {
  PORT_RECORD_V1& r = ports[port];
  // A drive whose U block was declined (Stop) carries no identity of this run: it must not pass.
  if (r.errorCode == 0 && config.preScanOnly == 0 && r.uBlockResult == -1) r.errorCode = kPortUBlockWriteFailed;
  if (r.errorCode != 0) {
    ++config.failNumber;
    SetTileState(port, kTileFail);
    SetPortLed(port, 0);
    ShowPortOverlay(port, FailOverlayText(r.errorCode, r.defectCount, r.blocksPerChip,
                                          static_cast<DWORD>(GetPortCapacityMb(*this, port))));
  } else {
    ++config.passNumber;
    SetTileState(port, kTilePass);
    SetPortLed(port, 100);
    const char physcan = config.physcanText[0];
    if (config.preScanOnly == 0) {
      char text[32];
      // 2048 sectors of 512 bytes make 1 MB.
      std::snprintf(text, sizeof text, "Size: %d MB", static_cast<int>(r.totalSectors / 2048));
      ShowPortOverlay(port, text);
    } else if (physcan == '1' || physcan == '4') {
      ShowPortOverlay(port, "\r\nDefect Blocks" + DefectOverlayText(r.defectCount, r.blocksPerChip,
                                                                    static_cast<DWORD>(GetPortCapacityMb(*this, port))));
    }
  }
  char line[80];
  std::snprintf(line, sizeof line, "<<< USB %i >>> : Global error code is %i", port, static_cast<int>(r.errorCode));
  AppendLogLine(*this, line);
}

// Finds the port whose status tile has this id; an id that matches none does nothing.
void CMpToolV1Dlg::OnStatusTileClicked(UINT id) {
  for (int port = 1; port <= kPortCount; ++port)
    if (kStatusTileIds[port] == static_cast<int>(id)) OnTileClick(port);
}
