// Edition 1.3's production run: Auto-LLF, the supervisor's gate, refusals and end, and the points
// where its pass differs from edition 2.0's: the window work in one round trip per group, the
// controller check and the one code-bank resolution of a run, its lamps, counters and settings, and
// the power board's stop after the run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/edition13/run/board13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/port_presence.h"
#include "production/run/port_tiles.h"
#include "production/run/res/resource.h"
#include "production/run/station_route.h"

namespace e13 {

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
  // A run that does not start leaves the button for the next press.
  if (!StartRunThread()) {
    autoLlf->EnableWindow(TRUE);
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
      ShowPortTiles();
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
    if (!refused) RunPortsUnderLock();
    configList->EnableWindow(TRUE);
    runLock.Unlock();
  }
  // The Auto-LLF that the handler's next START_TEST enables and posts is neither locked out by this
  // run nor lost to its ending thread.
  EndRunProduction();
}

void CProductionToolDlg::AfterRunThreadRun() {
  // Hub-control mode 1: the drives stay powered until the operator's STOP on the board.
  WaitForBoardStopAfterRun();
}

void CProductionToolDlg::ResetEraseMode() {
  // Every run starts in the default erase mode.
  CheckDlgButton(IDC_ERASE_NONE, BST_CHECKED);
  CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_GOOD, BST_UNCHECKED);
  CheckDlgButton(IDC_ERASE_ALL, BST_UNCHECKED);
}

void CProductionToolDlg::RunOnWindowThread(const std::function<void()>& work) { OnWindowThread13(work); }
bool CProductionToolDlg::AutoHandlerMode() const { return g_ToolSettings13.AutoHandlerEnable != 0; }
bool CProductionToolDlg::StationMode() const { return g_ToolSettings13.KTXSpecial != 0; }
// The lot counts drives by their codes; a port without one is not counted.
void CProductionToolDlg::CountMissingDrive() {}
void CProductionToolDlg::OnWorkersStarting() { EnableRunControls(1); }
void CProductionToolDlg::OnWorkersEnded() { EnableRunControls(2); }
void CProductionToolDlg::OnWorkerNotStarted(int port) { m_ports[port].nErrorCode = UNKNOWN_ERROR; }
// Edition 1.3 measures nothing on the power board, and stops it only after the run thread's run.
void CProductionToolDlg::CheckBoardReadings() {}

// The board's stop waits for the run thread's end, and the run's controls were set with the Auto Scan
// check.
void CProductionToolDlg::AfterPortResults() {}

// The lot's codes first, then a new lot's zero counts.
void CProductionToolDlg::PresetHandlerCodes() {
  PresetPortCodes();
  ZeroNewLotCounts();
}

void CProductionToolDlg::BeforeRunCountersWritten() {
  std::snprintf(m_config.PASS, sizeof m_config.PASS, "%d", m_config.passCount);
  std::snprintf(m_config.FAIL, sizeof m_config.FAIL, "%d", m_config.failCount);
}

void CProductionToolDlg::AfterRunCountersWritten() {
  ApplySerialStart(std::string(m_config.SN, strnlen(m_config.SN, sizeof m_config.SN)));
}

// Every port is checked and lit before the first worker starts (the code-bank table the workers read
// is written here), so a port's own start adds nothing.
void CProductionToolDlg::CheckPortsBeforeStart() {
  ::CheckPortsBeforeStart(MakeRunPortsContext(), [this](DWORD chipId) {
    m_codeBankFolder.clear();
    m_codeBankIndex.clear();
    return ResolveCodeBank(chipId, m_config.CODEBANK_VER, g_WorkingDirectory, g_ToolSettings13.CBVer,
                           m_codeBankFolder, m_codeBankIndex, m_codeBankTable);
  });
  // Every port's lamp before the workers start, in one pass on the window's thread: each lamp still
  // shows before its own worker begins, and no lamp waits behind the workers' first drawings.
  OnWindowThread13([this] {
    for (int port = 1; port <= kToolPortCount; ++port)
      SetPortLamp(port, m_ports[port].szDevicePath[0] == 0 ? kLampNoDevice : kLampRunning);
  });
}

void CProductionToolDlg::PreparePortStart(int) {}

}  // namespace e13
