// Edition 1.3's production run: Auto-LLF, the supervisor with its checks and the one code-bank
// resolution of a run, the wait for the workers, Stop, the results and counters, and the worker's
// fixed list of steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/message_loop.h"
#include "production/device/chip_ids.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/port_open.h"
#include "production/device/topology.h"
#include "production/edition13/run/board13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/port_presence.h"
#include "production/run/port_tiles.h"
#include "production/run/res/resource.h"
#include "production/run/scan_display_device.h"
#include "production/run/station_route.h"

namespace e13 {
namespace {

// Platform 3185 takes the QV4764 and QV4769 types, platform 3417 QV4739 and every QV4752 variant.
bool ControllerFits(DWORD chipId, const std::string& type) {
  switch (chipId >> 16) {
    case 0x3185:
      return type == "QV4764" || type == "QV4769";
    case 0x3417:
      return type == "QV4739" || type.find("QV4752") != std::string::npos;
    default:
      return true;
  }
}

bool AutoHandlerMode() { return g_ToolSettings13.AutoHandlerEnable != 0; }

UINT AutoLlfThreadProc13(LPVOID param) {
  auto* dlg = static_cast<CProductionToolDlg*>(param);
  g_RunFlags.runActive = 1;
  g_RunFlags.runningPortCount = 0;
  dlg->RunProduction();
  // Hub-control mode 1: the drives stay powered until the operator's STOP on the board.
  WaitForBoardStopAfterRun();
  dlg->m_runThreadActive = CProductionToolDlg::kRunThreadNone;
  return 0;
}

}  // namespace

void CProductionToolDlg::OnAutoLlf() {
  if (RefuseRunForExit()) return;
  // The handler's next START_TEST can come while the last run's thread is still ending.
  if (!WaitForEndingRunThread()) return;
  const std::string presence = PortPresenceText().substr(0, 15);
  StationRouteRecord().clear();
  CWnd* autoLlf = GetDlgItem(IDC_AUTO_LLF);
  if (autoLlf == nullptr || !autoLlf->IsWindowEnabled()) return;
  // A run hands out serials: none starts while the counter file cannot keep the next one. Writing
  // the counts as they stand (an earlier run's that did not reach the file included) is the test.
  if (!WriteRunCounters()) {
    AcknowledgeRefusedRun(USER_STOP_ERROR);
    ShowCounterWriteFailure();
    return;
  }
  autoLlf->EnableWindow(FALSE);
  if (g_ToolSettings13.KTXSpecial != 0) {
    std::vector<char> text(presence.begin(), presence.end());
    text.push_back(0);
    if (CallRouteStep1(text.data()) == 0) return;
  }
  // The route step serves the window: an Exit may have begun meanwhile.
  if (RefuseRunForExit()) {
    autoLlf->EnableWindow(TRUE);
    return;
  }
  m_runThreadActive = kRunThreadRunning;
  if (AfxBeginThread(AutoLlfThreadProc13, this, THREAD_PRIORITY_NORMAL) == nullptr) {
    m_runThreadActive = kRunThreadNone;
    return;
  }
  if (g_ToolSettings13.KTXSpecial != 0) {
    char header[160];
    std::snprintf(header, sizeof header, "%s,%s,%s,%s;", m_config.VENDOR_NAME, m_config.PRODUCT_NAME, m_config.VID,
                  m_config.PID);
    AppendRouteEntry(header);
  }
}

void CProductionToolDlg::RunProduction() {
  CSingleLock runLock(&m_runLock, FALSE);
  // Power-board mode: the run follows the board's start of the ports; none after the line broke.
  if (WaitForBoardStart()) LockRunLock(runLock);
  if (runLock.IsLocked()) {
    CWnd* configList = GetDlgItem(IDC_CONFIG_LIST);
    OnWindowThread13([&] {
      configList->EnableWindow(FALSE);
      ShowPortTiles13();
      ResetPortLamps();
      if (auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES))) combo->SetCurSel(0);
    });

    bool refused = static_cast<uint32_t>(m_config.passCount) >= static_cast<uint32_t>(m_config.productionLimit) &&
                   MessageBox("The quantity of production had reached the max limit\nDo you want to continue?\nYes "
                              "==> Run anyway\nNo ==> Stop",
                              "Info...", MB_YESNO | MB_ICONQUESTION) == IDNO;
    if (!refused) {
      Rescan();
      refused = DrivesFound() == 0;
    }
    if (refused) {
      configList->EnableWindow(TRUE);
    } else {
      RunPortsUnderLock13();
      configList->EnableWindow(TRUE);
    }
    runLock.Unlock();
  }
  g_RunFlags.runActive = 0;
  g_RunFlags.stopRequest = 0;
  // The Auto-LLF that the handler's next START_TEST enables and posts is neither locked out by this
  // run nor lost to its ending thread.
  if (HandlerFlags() & kHandlerLocked) GetDlgItem(IDC_AUTO_LLF)->EnableWindow(FALSE);
  MarkRunThreadEnding();
  if (AutoHandlerMode()) SetHandlerFlags(kHandlerRunFinished);
  // Every run starts in the default erase mode.
  CheckDlgButton(IDC_ERASE_NONE, BST_CHECKED);
  CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_GOOD, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_ALL, BST_UNCHECKED);
}

void CProductionToolDlg::PresetHandlerCodes() {
  // The active-port mask: [RS232] DUT at start, then the handler's last SET_ACTIVEPORT_ID or START_TEST.
  const WORD dut = g_HandlerState.wPortMask;
  for (int port = 1; port <= kToolPortCount; ++port) {
    PORT_RECORD& record = m_ports[port];
    record.nErrorCode = 0;
    record.nSecondaryCode = 0;
    const SCAN_PORT_VIEW view = TopologyPort(port);
    if (view.kind == kPortKindDriveFailed) record.nErrorCode = DISK_ACCESS_ERROR;
    if (view.kind == kPortKindDriveNeedsDriver) record.nErrorCode = WIN2000_LOAD_QV_DRIVER_ERROR;
    if ((dut & (1u << (port - 1))) != 0 && !view.present) record.nErrorCode = DISK_RRECOGNIZE_ERROR;
  }
  if (g_bLotFieldsFlag.exchange(0) != 0) {
    SetDlgItemText(IDC_PASS, "0");
    SetDlgItemText(IDC_FAIL, "0");
    m_config.passCount = 0;
    m_config.failCount = 0;
    std::strcpy(m_config.PASS, "0");
    std::strcpy(m_config.FAIL, "0");
  }
}

void CProductionToolDlg::CheckAndStartPorts() {
  const std::string controller = m_config.CONTROLLER_TYPE.str();
  bool resolutionTried = false;
  bool resolved = false;
  for (int port = 1; port <= kToolPortCount; ++port) {
    PORT_RECORD& record = m_ports[port];
    if (record.szDevicePath[0] == 0) continue;
    if (!ControllerFits(record.dwChipId, controller)) {
      record.nErrorCode = CONTROLLER_MISMATCH_ERROR;
      record.nSecondaryCode = 3;
    }
    if (record.nErrorCode == 0) {
      if (!resolutionTried) {
        resolutionTried = true;
        m_codeBankFolder.clear();
        m_codeBankIndex.clear();
        resolved = ResolveCodeBank(record.dwChipId, m_config.CODEBANK_VER, g_WorkingDirectory, g_ToolSettings13.CBVer,
                                   m_codeBankFolder, m_codeBankIndex, m_codeBankTable);
      }
      // The table may still hold an earlier run's images: no port formats without this run's.
      if (!resolved) {
        record.nErrorCode = CAN_NOT_FIND_FILE;
        record.nSecondaryCode = 5;
      }
    }
  }
  // Every port's lamp before the workers start, in one pass on the window's thread: each lamp still
  // shows before its own worker begins, and no lamp waits behind the workers' first drawings.
  OnWindowThread13([this] {
    for (int port = 1; port <= kToolPortCount; ++port)
      SetPortLamp(port, m_ports[port].szDevicePath[0] == 0 ? kLampNoDevice : kLampRunning);
  });
  for (int port = 1; port <= kToolPortCount; ++port) {
    PORT_RECORD& record = m_ports[port];
    if (record.szDevicePath[0] == 0) continue;
    m_portBusy[port] = 1;
    SetPortMapBusy(port, 1);
    // Counted from its start, so a stop never finds the count at 0 before the worker has begun.
    ++g_RunFlags.runningPortCount;
    m_portWorkers[port] = AfxBeginThread(PortWorkerThreadProcedure(port), this, THREAD_PRIORITY_NORMAL);
    if (m_portWorkers[port] == nullptr) {
      record.nErrorCode = UNKNOWN_ERROR;
      m_portBusy[port] = 0;
      --g_RunFlags.runningPortCount;
    }
  }
}

void CProductionToolDlg::ShowPortTiles13() {
  for (int port = 1; port <= kToolPortCount; ++port) {
    GetDlgItem(kPortTileIds[port].field)->ShowWindow(SW_HIDE);
    GetDlgItem(kPortTileIds[port].tile)->ShowWindow(SW_SHOW);
  }
}

void CProductionToolDlg::RunPortsUnderLock13() {
  OnWindowThread13([this] { ShowPortTiles13(); });
  for (int port = 1; port <= kToolPortCount; ++port) m_portWorkers[port] = nullptr;
  if (AutoHandlerMode()) PresetHandlerCodes();

  g_RunFlags.runInProgress = 1;
  g_RunFlags.runFinished = 0;
  m_statusAreaActive = false;
  OnWindowThread13([this] {
    EnableRunControls(1);
    StampRunStart();
    ShowStartTime();
    SetDlgItemText(IDC_END_TIME, "");
    SetDlgItemText(IDC_TOTAL_TIME, "");
  });

  CheckAndStartPorts();
  WaitForPorts();

  StampRunEnd();
  g_RunFlags.runFinished = 1;
  bool autoScan = false;
  OnWindowThread13([&] {
    EnableRunControls(2);
    autoScan = IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED;
  });
  ShowPortResults(autoScan);
  ShowEndAndTotalTime();
  if (g_ToolSettings13.KTXSpecial != 0) {
    std::string route = StationRouteRecord();
    std::vector<char> text(route.begin(), route.end());
    text.push_back(0);
    CallRouteStep2(text.data());
  }
  std::snprintf(m_config.PASS, sizeof m_config.PASS, "%d", m_config.passCount);
  std::snprintf(m_config.FAIL, sizeof m_config.FAIL, "%d", m_config.failCount);
  // Counts that did not reach the file stay as the run left them (a reload would take the file's older
  // serial start back): the next Auto-LLF writes them first or does not run.
  if (WriteRunCounters()) {
    ApplySerialStart(std::string(m_config.SN, strnlen(m_config.SN, sizeof m_config.SN)));
    ReadConfigFile("");
    LoadCounters();
  } else {
    ShowCounterWriteFailure();
  }
  g_RunFlags.runInProgress = 0;
}

}  // namespace e13
