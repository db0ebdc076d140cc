// One production pass over the occupied ports: Auto-LLF, the run thread, the supervisor with its
// board checks and results, Stop, Exit and Cancel, and the run's time stamps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/leading_number.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_error_codes.h"
#include "production/device/power_board.h"
#include "production/device/serial_link.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/port_presence.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/scan_display_device.h"
#include "production/run/station_route.h"

namespace {

bool BoardLinkUp() { return g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0; }

// The wait of the board commands: no time-out, no message pumping.
void RunBoardStep(BYTE code, WORD mask, bool withMask, BOARD_COMPLETION done, BoardEventId event) {
  WORD params[kBoardCommandParams] = {};
  params[0] = mask;
  RunBoardCommand(code, withMask ? params : nullptr, done, event);
}

long long SecondsOf(const SYSTEMTIME& t) {
  return platform::DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

std::string StampText(const SYSTEMTIME& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear % 10000, t.wMonth % 100, t.wDay % 100,
                t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
  return text;
}

UINT AutoLlfThreadProc(LPVOID param) {
  auto* dlg = static_cast<CProductionToolDlg*>(param);
  g_RunFlags.runActive = 1;
  g_RunFlags.runningPortCount = 0;
  dlg->RunProduction();
  dlg->AfterRunThreadRun();
  dlg->m_runThreadActive = CProductionToolDlg::kRunThreadNone;
  return 0;
}

template <int N>
UINT PortWorkerThreadProc(LPVOID param) {
  static_cast<CProductionToolDlg*>(param)->RunPortWorker(N);
  return 1;
}

constexpr AFX_THREADPROC kPortWorkerProcs[kToolPortCount + 1] = {
    nullptr,
    PortWorkerThreadProc<1>,  PortWorkerThreadProc<2>,  PortWorkerThreadProc<3>,  PortWorkerThreadProc<4>,
    PortWorkerThreadProc<5>,  PortWorkerThreadProc<6>,  PortWorkerThreadProc<7>,  PortWorkerThreadProc<8>,
    PortWorkerThreadProc<9>,  PortWorkerThreadProc<10>, PortWorkerThreadProc<11>, PortWorkerThreadProc<12>,
    PortWorkerThreadProc<13>, PortWorkerThreadProc<14>, PortWorkerThreadProc<15>, PortWorkerThreadProc<16>};

}  // namespace

RUN_PORTS_CONTEXT CProductionToolDlg::MakeRunPortsContext() {
  RUN_PORTS_CONTEXT ctx;
  ctx.ports = &m_ports;
  ctx.config = &m_config;
  ctx.portBusy = m_portBusy;
  ctx.runFlags = &g_RunFlags;
  ctx.codeCounts = m_codeCounts;
  ctx.handlerPortMask = g_HandlerState.wPortMask;
  ctx.lotFieldsFlag = &g_bLotFieldsFlag;
  ctx.topologyPort = [](int port) {
    const SCAN_PORT_VIEW view = TopologyPort(port);
    return TOPOLOGY_PORT_STATE{view.present, view.kind};
  };
  ctx.countMissingDrive = [this] { CountMissingDrive(); };
  ctx.appendHandlerCode = AppendHandlerCodeText;
  ctx.showPortResult = [this](int port) { ShowPortResult(port); };
  ctx.releasePort = [this](int port) { ReleasePort(port); };
  RUN_BOARD_CHECKS& board = ctx.board;
  board.linkUp = BoardLinkUp;
  board.measureVoltage = g_ToolSettings.MeasureVoltage != 0;
  board.measureCurrent = g_ToolSettings.MeasureCurrent != 0;
  board.dut = g_SerialSettings.DUT;
  board.currentLimit = g_ToolSettings.CURRENTLIMIT;
  board.voltageReading = g_VoltageReading;
  board.currentReadings = g_CurrentReadings;
  board.clearCurrentRegister = [this](int port) {
    if (OpenPort(port)) {
      CVendorCmd cmd(&m_ports[port].hDevice);
      cmd.SetTransportMode(m_ports[port].nTransportMode);
      cmd.WriteRegister(0x400B, 0);
    }
    ClosePort(port);
  };
  board.measureCurrents = [](WORD dut) { RunBoardStep(kBoardAd7904, dut, true, OnAd7904Reply, kAd7904Event); };
  return ctx;
}


void CProductionToolDlg::StampRunStart() { GetLocalTime(&m_runStartTime); }
void CProductionToolDlg::StampRunEnd() { GetLocalTime(&m_runEndTime); }

void CProductionToolDlg::ShowStartTime() { SetDlgItemText(IDC_START_TIME, StampText(m_runStartTime).c_str()); }

void CProductionToolDlg::ShowEndAndTotalTime() {
  SetDlgItemText(IDC_END_TIME, StampText(m_runEndTime).c_str());
  char text[64];
  std::snprintf(text, sizeof text, "%g Seconds",
                static_cast<double>(SecondsOf(m_runEndTime) - SecondsOf(m_runStartTime)));
  SetDlgItemText(IDC_TOTAL_TIME, text);
}

void CProductionToolDlg::OnAutoLlf() {
  if (g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0 && g_SerialSettings.AutoHandlerEnable == 0 &&
      g_PowerBoard.m_bStartPending.load() == 0 && g_PowerBoard.m_bPortsStarted.load() == 0) {
    EnableRunControls(1);
    ResumeScanThread();
    g_PowerBoard.m_bStartPending = 1;
    if (g_SerialSettings.AutoHubPower != 0) RunBoardStep(kBoardStartHub, 0, false, OnStartHubDone, kStartHubEvent);
    WORD params[kBoardCommandParams] = {};
    params[0] = g_PowerBoard.DutMask();
    g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone);
    return;
  }
  if (RefuseRunForExit()) return;
  // A run still on is never reloaded or started again under its workers. One whose results are out
  // may still be ending, and the handler's next START_TEST comes as soon as it has those results.
  // A START_TEST that finds a run on is answered, never dropped.
  if (!WaitForEndingRunThread()) {
    AcknowledgeRefusedRun(USER_STOP_ERROR);
    return;
  }

  // Counters, summary and log that did not reach their files hold every run until they do.
  if (!SaveUnsavedCounters()) {
    ShowCounterWriteFailure();
    AcknowledgeRefusedRun(USER_STOP_ERROR);
    return;
  }
  if (!SaveUnsavedLotSummary() || !LogWritesAgain()) {
    AcknowledgeRefusedRun(USER_STOP_ERROR);
    return;
  }
  std::string presence = PortPresenceText().substr(0, 15);
  ReadConfigFile("");
  LoadCounters();
  std::memset(g_SerialWorkText, 0, sizeof g_SerialWorkText);
  StationRouteRecord().clear();
  // A configuration file that is missing, unreadable or holds nothing is no configuration to run:
  // its defaults would only lead to the production-limit question.
  if (!m_configUsable.load()) {
    const std::string name = g_CurrentConfigName.str();
    const std::string file = name.empty() ? std::string() : "(" + name + ".cfg)";
    MessageBox(("Configuration file" + file + " could not be read").c_str(), "Info", MB_OK | MB_ICONERROR);
    AcknowledgeRefusedRun(CAN_NOT_FIND_FILE);
    return;
  }
  CWnd* autoLlf = GetDlgItem(IDC_AUTO_LLF);
  if (autoLlf == nullptr || !autoLlf->IsWindowEnabled()) {
    AcknowledgeRefusedRun(USER_STOP_ERROR);
    return;
  }
  if (g_ToolSettings.KTXSpecial != 0) {
    std::vector<char> text(presence.begin(), presence.end());
    text.push_back(0);
    if (CallRouteStep1(text.data()) == 0) return;
    char header[128];
    std::snprintf(header, sizeof header, "%s,%s,%s,%s;", m_config.VENDOR_NAME, m_config.PRODUCT_NAME, m_config.VID,
                  m_config.PID);
    AppendRouteEntry(header);
  }
  StartRunThread();
}

bool CProductionToolDlg::StartRunThread() {
  // The waits, route step and message boxes before it serve the window: an Exit may have begun.
  if (RefuseRunForExit()) return false;
  m_runThreadActive = kRunThreadRunning;
  if (AfxBeginThread(AutoLlfThreadProc, this, THREAD_PRIORITY_NORMAL) != nullptr) return true;
  m_runThreadActive = kRunThreadNone;
  return false;
}

void CProductionToolDlg::MarkRunThreadEnding() {
  // A run called on another thread than its own has no thread to wait for.
  int running = kRunThreadRunning;
  m_runThreadActive.compare_exchange_strong(running, kRunThreadEnding);
}

bool CProductionToolDlg::WaitForEndingRunThread() {
  // The ending thread's last calls go to the window, so the wait serves them. A press that comes
  // meanwhile waits here too: the first to see the thread gone starts the run, the other finds it on.
  while (m_runThreadActive.load() == kRunThreadEnding) platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  return m_runThreadActive.load() == kRunThreadNone;
}

bool CProductionToolDlg::RefuseRunForExit() {
  if (!m_exitInProgress.load()) return false;
  AcknowledgeRefusedRun(USER_STOP_ERROR);
  return true;
}

void CProductionToolDlg::RunProduction() {
  EnableRunControls(1);
  CSingleLock runLock(&m_runLock, FALSE);
  if (BoardLinkUp() && g_ToolSettings.MeasureVoltage != 0)
    RunBoardStep(kBoardAdin8051, 0, false, OnAdin8051Reply, kAdin8051Event);

  // Counted as a waiter, so that the scan thread gives the lock up even in a pause without end.
  ++m_runLockWaiters;
  const bool locked = runLock.Lock(INFINITE);
  --m_runLockWaiters;
  if (locked) {
    auto refuse = [&] {
      GetDlgItem(IDC_CONFIG_LIST)->EnableWindow(TRUE);
      runLock.Unlock();
    };
    GetDlgItem(IDC_CONFIG_LIST)->EnableWindow(FALSE);
    ShowPortTiles();
    ResetPortLamps();
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES))) combo->SetCurSel(0);

    bool refused = false;
    if (static_cast<unsigned>(m_config.passCount) >= qv::LeadingDigitsWrapped(m_config.MAX_PRODUCT_COUNT) &&
        MessageBox("The quantity of production had reached the max limit\nDo you want to continue?\nYes ==> Run "
                   "anyway\nNo ==> Stop",
                   "Info...", MB_YESNO) == IDNO) {
      refused = true;
    } else if (DrivesFound() == 0 && g_SerialSettings.AutoHandlerEnable == 0) {
      refused = true;
    }
    if (refused) {
      refuse();
      g_RunFlags.runActive = 0;
      g_RunFlags.stopRequest = 0;
      MarkRunThreadEnding();
      AcknowledgeRefusedRun(USER_STOP_ERROR);
      return;
    }
    {
      RunPortsUnderLock();
      GetDlgItem(IDC_CONFIG_LIST)->EnableWindow(TRUE);
      runLock.Unlock();
    }
  }
  EndRunProduction();
}

void CProductionToolDlg::EndRunProduction() {
  g_RunFlags.runActive = 0;
  g_RunFlags.stopRequest = 0;
  // The handler's next START_TEST enables Auto-LLF and presses it as soon as it hears of the end:
  // this run's lock-out of the button comes before that, and a press while its thread still ends
  // waits for the thread.
  if (HandlerFlags() & kHandlerLocked) GetDlgItem(IDC_AUTO_LLF)->EnableWindow(FALSE);
  MarkRunThreadEnding();
  if (AutoHandlerMode()) SetHandlerFlags(kHandlerRunFinished);
  ResetEraseMode();
}

void CProductionToolDlg::ResetEraseMode() {
  if (IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY)) CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_UNCHECKED);
}

void CProductionToolDlg::RunPortsUnderLock() {
  RunOnWindowThread([this] { ShowPortTiles(); });
  for (int port = 1; port <= kToolPortCount; ++port) m_portWorkers[port] = nullptr;
  if (AutoHandlerMode()) PresetHandlerCodes();

  g_RunFlags.runInProgress = 1;
  g_RunFlags.runFinished = 0;
  m_statusAreaActive = false;
  RunOnWindowThread([this] {
    OnWorkersStarting();
    StampRunStart();
    ShowStartTime();
    SetDlgItemText(IDC_END_TIME, "");
    SetDlgItemText(IDC_TOTAL_TIME, "");
  });
  g_RunFlags.llfDoneCount = 0;

  CheckPortsBeforeStart();
  StartPortWorkers();
  WaitForPorts();
  CheckBoardReadings();

  StampRunEnd();
  g_RunFlags.runFinished = 1;
  bool autoScan = false;
  RunOnWindowThread([&] {
    OnWorkersEnded();
    autoScan = IsDlgButtonChecked(IDC_AUTO_SCAN) != 0;
  });
  ShowPortResults(autoScan);
  ShowEndAndTotalTime();
  AfterPortResults();
  if (StationMode()) {
    std::string record = StationRouteRecord();
    std::vector<char> text(record.begin(), record.end());
    text.push_back(0);
    CallRouteStep2(text.data());
  }
  SaveRunCounters();
  g_RunFlags.runInProgress = 0;
}

void CProductionToolDlg::RunOnWindowThread(const std::function<void()>& work) { work(); }
bool CProductionToolDlg::AutoHandlerMode() const { return g_SerialSettings.AutoHandlerEnable != 0; }
bool CProductionToolDlg::StationMode() const { return g_ToolSettings.KTXSpecial != 0; }
void CProductionToolDlg::OnWorkersStarting() {}
void CProductionToolDlg::OnWorkersEnded() {}
void CProductionToolDlg::OnWorkerNotStarted(int) {}
void CProductionToolDlg::BeforeRunCountersWritten() {}
void CProductionToolDlg::AfterRunCountersWritten() {}
void CProductionToolDlg::CheckPortsBeforeStart() {}
void CProductionToolDlg::AfterRunThreadRun() {}

void CProductionToolDlg::ShowPortTiles() {
  for (int port = 1; port <= kToolPortCount; ++port) {
    GetDlgItem(kPortTileIds[port].field)->ShowWindow(SW_HIDE);
    GetDlgItem(kPortTileIds[port].tile)->ShowWindow(SW_SHOW);
  }
}

void CProductionToolDlg::PresetHandlerCodes() {
  ZeroNewLotCounts();
  PresetPortCodes();
}

void CProductionToolDlg::ZeroNewLotCounts() {
  if (::ZeroNewLotCounts(MakeRunPortsContext())) {
    SetDlgItemText(IDC_PASS, "0");
    SetDlgItemText(IDC_FAIL, "0");
  }
}

void CProductionToolDlg::PresetPortCodes() { ::PresetPortCodes(MakeRunPortsContext()); }

void CProductionToolDlg::CountMissingDrive() { ::CountMissingDrive(MakeRunPortsContext()); }

void CProductionToolDlg::PreparePortStart(int port) {
  CheckPortController(MakeRunPortsContext(), port);
  SetPortLamp(port, kLampRunning);
}

void CProductionToolDlg::StartPortWorkers() {
  for (int port = 1; port <= kToolPortCount; ++port) {
    if (m_ports[port].szDevicePath[0] == 0) continue;
    PreparePortStart(port);
    m_portBusy[port] = 1;
    SetPortMapBusy(port, 1);
    // Counted from its start, so a stop can never find the count at 0 before the worker has begun.
    ++g_RunFlags.runningPortCount;
    m_portWorkers[port] = AfxBeginThread(kPortWorkerProcs[port], this, THREAD_PRIORITY_NORMAL);
    if (m_portWorkers[port] == nullptr) {
      OnWorkerNotStarted(port);
      m_portBusy[port] = 0;
      --g_RunFlags.runningPortCount;
    }
  }
}

void CProductionToolDlg::CheckBoardReadings() { ::CheckBoardReadings(MakeRunPortsContext()); }

void CProductionToolDlg::AfterPortResults() {
  if (BoardLinkUp() && g_SerialSettings.AutoHandlerEnable == 0) {
    const WORD dut = g_SerialSettings.DUT;
    g_PowerBoard.m_bStopPending = 1;
    g_PowerBoard.m_bPortsStarted = 0;
    RunBoardStep(kBoardStop, dut, true, OnStopPortsDone, kStopEvent);
    if (g_SerialSettings.AutoHubPower != 0) RunBoardStep(kBoardStopHub, 0, false, OnStopHubDone, kStopHubEvent);
    ForgetSwitchedOffPorts();
    for (int port = 1; port <= kToolPortCount; ++port)
      if (m_ports[port].szDevicePath[0] != 0) SetPortLamp(port, m_ports[port].nErrorCode != 0 ? kLampFail : kLampPass);
  }
  EnableRunControls(2);
}

void CProductionToolDlg::SaveRunCounters() {
  BeforeRunCountersWritten();
  // Counters that did not reach the file stay as the run left them, so that the next run neither
  // loses them nor gives out the same serial numbers again.
  if (WriteRunCounters()) {
    AfterRunCountersWritten();
    ReadConfigFile("");
    LoadCounters();
  } else {
    m_countersUnsaved = true;
    ShowCounterWriteFailure();
  }
}

void CProductionToolDlg::WaitForPorts() { ::WaitForPorts(MakeRunPortsContext()); }

void CProductionToolDlg::ShowPortResults(bool autoScan) { ::ShowPortResults(MakeRunPortsContext(), autoScan); }

bool CProductionToolDlg::WriteRunCounters() { return WriteCounters(m_config); }

void CProductionToolDlg::AcknowledgeRefusedRun(int code) {
  if (g_SerialSettings.AutoHandlerEnable == 0) return;
  AppendRefusedRunCodes(MakeRunPortsContext(), code);
  if (HandlerFlags() & kHandlerLocked) {
    if (CWnd* button = GetDlgItem(IDC_AUTO_LLF)) button->EnableWindow(FALSE);
  }
  SetHandlerFlags(kHandlerRunFinished);
}

bool CProductionToolDlg::SaveUnsavedCounters() {
  if (!m_countersUnsaved.load()) return true;
  if (!WriteRunCounters()) return false;
  m_countersUnsaved = false;
  return true;
}

void CProductionToolDlg::ShowCounterWriteFailure() {
  MessageBox(" update file(information.ini) fail ", "Info", MB_OK | MB_ICONERROR);
}

void CProductionToolDlg::OnStop() { StopRun({}); }

void CProductionToolDlg::StopRun(const std::function<bool()>& giveUp) {
  if (g_RunFlags.runActive == 0) return;
  g_RunFlags.stopRequest = 1;
  while (g_RunFlags.runningPortCount > 0 && !(giveUp && giveUp()))
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
}

void CProductionToolDlg::WaitForRunThread() {
  while (m_runThreadActive.load() != 0) {
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
}

// Exit and Cancel: stop a run and wait until its thread has left the dialog alone; end the scan,
// release and close the ports. The dialog ends, after the driver's removal, only when no run was
// in progress when the button was pressed.
bool CProductionToolDlg::ReleasePortsForExit() {
  const bool running = g_RunFlags.runInProgress != 0 || m_runThreadActive.load() != 0;
  // Set for the whole release, nested calls included; cleared when the dialog stays.
  const bool outer = !m_exitInProgress.exchange(true);
  if (g_RunFlags.runActive != 0) {
    g_RunFlags.stopRequest = 1;
    while (g_RunFlags.runningPortCount != 0) platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
  WaitForRunThread();
  EndScanThread();
  for (int port = 1; port <= kToolPortCount; ++port)
    if (m_ports[port].szDevicePath[0] != 0) ReleasePort(port);
  for (int port = 1; port <= kToolPortCount; ++port) ClosePort(port);
  if (running || g_RunFlags.runInProgress != 0 || m_runThreadActive.load() != 0) {
    if (outer) m_exitInProgress = false;
    return false;
  }
  RemoveDriverOnExit();
  return true;
}

void CProductionToolDlg::OnOK() {
  {
    platform::ui::RefuseSends refuse;
    if (g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0) ClosePowerBoardLink();
    if (g_SerialSettings.AutoHandlerEnable == 1 && HandlerLinkOpen()) CloseHandlerLink();
  }
  const bool ended = ReleasePortsForExit();
  if (ended) CDialog::OnOK();
  if (g_SerialSettings.AutoHandlerEnable == 1) {
    const std::string folder = g_SerialSettings.CONFIGPATH;
    WIN32_FIND_DATA data{};
    HANDLE find = FindFirstFile((folder + "\\*.cfg").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        DeleteFile((folder + "\\" + data.cFileName).c_str());
      } while (FindNextFile(find, &data));
      FindClose(find);
    }
  }
}

void CProductionToolDlg::OnCancel() {
  if (ReleasePortsForExit()) CDialog::OnCancel();
}
