// One production run of the single-chip tool: under the run lock, a worker per drive at the lowest
// priority, then the log, the results and the counters.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/ui/afx.h"
#include "platform/ui/message_loop.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_error_codes.h"
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"
#include "singlechip/run_log.h"

namespace {

// A COLORREF holds red in its lowest byte and green in the next, so full green is 255 * 256 =
// 65280.
constexpr COLORREF kProgressRed = 255;
constexpr COLORREF kProgressGreen = 65280;

// A worker gets a pointer to one of these, not a copy, so it has to outlive the thread.
// RunProduction() keeps them in a local array and does not return until no port is busy.
struct WorkerStart {
  CMpToolV1Dlg* dlg;
  int port;
};

DWORD RunPortThreadProc(LPVOID param) {
  const WorkerStart* start = static_cast<const WorkerStart*>(param);
  start->dlg->RunPortWorker(start->port);
  return 1;
}

DWORD RunProductionThreadProc(LPVOID param) {
  auto* dlg = static_cast<CMpToolV1Dlg*>(param);
  dlg->RunProduction();
  // Matches the increment that OnAutoLlf() made before it created this thread.
  --dlg->runThreadsBusy;
  ++dlg->runThreadsEnded;
  return 0;
}

// The workers clear these plain bytes while the run's thread polls them, so both sides have to go
// through an atomic access.
std::atomic_ref<BYTE> BusyOf(CMpToolV1Dlg& dlg, int port) { return std::atomic_ref<BYTE>(dlg.busy[port]); }

bool AnyBusy(CMpToolV1Dlg& dlg) {
  for (int i = 0; i < kPortRecordCount; ++i)
    if (BusyOf(dlg, i).load() != 0) return true;
  return false;
}

void EnableConfigList(CMpToolV1Dlg& dlg, bool on) {
  if (CWnd* list = dlg.GetDlgItem(IDC_CONFIG_LIST)) list->EnableWindow(on);
}

}  // namespace

void CMpToolV1Dlg::OnAutoLlf() {
  CWnd* button = GetDlgItem(IDC_AUTO_LLF);
  // The Space accelerator sends the same command as the button, so a disabled button has to be
  // checked for here too.
  if (button && !button->IsWindowEnabled()) return;
  // Counted before the thread exists, because the thread lowers the counter itself and could
  // otherwise finish first. Without a thread the count is taken back below.
  ++runThreadsBusy;
  HANDLE thread = CreateThread(nullptr, 0, &RunProductionThreadProc, this, 0, nullptr);
  if (thread) {
    CloseHandle(thread);
  } else {
    --runThreadsBusy;
  }
}

void CMpToolV1Dlg::RunPortWorker(int port) {
  PORT_RECORD_V1& r = ports[port];
  auto run = [&](PortStepFn step) {
    // A step that is not set is skipped, and the worker goes on with the next one.
    if (step) step(*this, port);
  };
  run(steps.openDevice);
  DrawPortProgress(port, 16, kProgressRed);
  run(steps.llf);
  DrawPortProgress(port, 33, kProgressRed);
  run(steps.codeSwap);
  DrawPortProgress(port, 50, kProgressRed);
  run(steps.uBlock);
  run(steps.readWriteTest);
  DrawPortProgress(port, 66, kProgressRed);
  // The worker gives up its drive handle before the format and copy steps. Marking the field
  // invalid keeps a stale handle from being used or closed again.
  if (r.handle != INVALID_HANDLE_VALUE) CloseHandle(r.handle);
  r.handle = INVALID_HANDLE_VALUE;
  run(steps.format);
  DrawPortProgress(port, 83, kProgressRed);
  run(steps.preCopy);
  run(steps.fileCopyTest);
  DrawPortProgress(port, 100, kProgressGreen);
  // Has to stay last: once the busy bytes are clear, RunProduction() reads the results and its
  // array of WorkerStart goes away.
  BusyOf(*this, port).store(0);
}

void CMpToolV1Dlg::OnTest() { DrawPortProgress(1, 50, kProgressRed); }

void CMpToolV1Dlg::DrawPortProgress(int port, int percent, COLORREF colour) {
  // After a stop request or an error the bar keeps its last length and colour.
  if (g_stopRequested || ports[port].errorCode != 0) return;
  std::atomic_ref<int>(lastProgress[port]).store(percent);
  CWnd* tile = GetDlgItem(kPictureTileIds[port]);
  if (!tile) return;
  RECT window{}, client{};
  tile->GetWindowRect(&window);
  tile->GetClientRect(&client);
  const int clientWidth = client.right - client.left;
  // Half of the difference between the window's and the client area's width is the border on one
  // side; the bar starts behind it.
  const int border = ((window.right - window.left) - clientWidth) / 2;
  // With a client width of 96, 50 percent gives 50 * 96 / 100 = 48 pixels. Multiplying before
  // dividing keeps the integer division from giving 0 below 100 percent.
  RECT bar{window.left + border, window.bottom - 14, window.left + border + percent * clientWidth / 100,
           window.bottom - 8};
  // The tile's rectangle is in screen coordinates, while the device context below belongs to the
  // dialog.
  ScreenToClient(&bar);
  CClientDC dc(this);
  dc.FillSolidRect(&bar, colour);
}

void CMpToolV1Dlg::RunProduction() {
  // Gives up after three seconds. The lock is not held then, so finish() must not be called on
  // this path.
  if (WaitForSingleObject(runLock, 3000) != WAIT_OBJECT_0) return;
  // Each return after this point has to call finish() first, or the configuration list stays
  // disabled and the next run cannot get the lock.
  auto finish = [this] {
    EnableConfigList(*this, true);
    ReleaseSemaphore(runLock, 1, nullptr);
  };
  EnableConfigList(*this, false);
  for (int port = 1; port <= kPortCount; ++port)
    if (ports[port].devicePath[0] != 0) SetPortLed(port, 50);
  RestoreLeds();
  for (int port = 1; port <= kPortCount; ++port) ShowPortPicture(port);
  ResetPictureTiles();
  if (auto* errors = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_LIST))) errors->SetCurSel(0);

  if (config.passNumber >= static_cast<int>(config.maxProductCount) &&
      MessageBox("The quantity of production had reached the max limit\nDo you want to continue?\n"
                 "Yes ==> Run anyway\nNo ==> Stop",
                 "Info...", MB_YESNO | MB_ICONQUESTION) == IDNO) {
    finish();
    return;
  }
  ScanPorts();
  if (foundCount <= 0) {
    finish();
    return;
  }
  // The advanced serial reaches the file before any drive receives one: after a crash the next run
  // must not hand out this run's numbers again. Unsaved, no drive is given one.
  AssignSerials();
  if (!WriteConfigFile()) {
    ReadConfigFile();
    finish();
    return;
  }
  g_runActive = true;
  // The end of a run sets this flag, and DrawPortProgress() draws nothing while it is set.
  g_stopRequested = false;
  SetEnableState(1);
  MarkRunStart();
  ShowStartTime();
  SetDlgItemText(IDC_END_TIME, "");
  SetDlgItemText(IDC_TOTAL_TIME, "");

  WorkerStart starts[kPortRecordCount];
  for (int port = 1; port <= kPortCount; ++port) {
    PORT_RECORD_V1& r = ports[port];
    if (r.devicePath[0] == 0) continue;
    r.errorCode = kPortNoError;
    lastProgress[port] = 0;
    SetTileState(port, kTileBusy);
    // Set before the worker starts: if the worker cleared it first, this store would leave the
    // port busy and the loop below would not end.
    BusyOf(*this, port).store(1);
    starts[port] = {this, port};
    // Created suspended so that the low priority applies before its first step runs.
    HANDLE worker = CreateThread(nullptr, 0, &RunPortThreadProc, &starts[port], CREATE_SUSPENDED, nullptr);
    if (!worker) {
      r.errorCode = kPortOpenFailed;
      // No thread will clear this, so it is taken back here or the wait would not end.
      BusyOf(*this, port).store(0);
      continue;
    }
    SetThreadPriority(worker, THREAD_PRIORITY_LOWEST);
    ResumeThread(worker);
    CloseHandle(worker);
  }

  int idle = 0;
  // Handles messages while waiting. After a message it polls for 50 rounds without a pause, then
  // sleeps a second between checks, so the end of the last worker can be noticed up to a second
  // late.
  for (;;) {
    MSG msg;
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      idle = 50;
    }
    if (!AnyBusy(*this)) break;
    if (idle > 0) {
      --idle;
    } else {
      Sleep(1000);
    }
  }

  MarkRunEnd();
  AppendLogLine(*this, "Start" + std::string(104, '-'));
  const bool autoScan = AutoScanChecked();
  for (int port = 1; port <= kPortCount; ++port) {
    if (ports[port].devicePath[0] == 0) continue;
    LogPortHeader(port, *this);
    LogReadWriteCheckResult(port, *this);
    LogEraseGoodBlocksResult(port, *this);
    LogLlfResult(port, *this);
    LogUBlockResult(port, *this);
    LogCodeSwapResult(port, *this);
    LogFormatResult(port, *this);
    LogPreCopyResult(port, *this);
    ShowPortResult(port);
    // Comes after the log lines and ShowPortResult(), which still need the port's record.
    if (!autoScan) ReleasePortAfterRun(port);
  }
  ShowEndTime();
  g_stopRequested = true;
  SetEnableState(2);
  WriteConfigFile();
  ReadConfigFile();
  g_runActive = false;
  finish();
}
