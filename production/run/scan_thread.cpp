// The scan thread behind "Auto Scan": re-identifies the drives while the tool is idle, yields to
// a run through the run lock and to other operations through the pause handshake.
#include <algorithm>
#include <utility>

#include "platform/ui/afx.h"
#include "platform/ui/message_loop.h"
#include "platform/win/threads.h"
#include "production/config/tool_settings.h"
#include "production/run/production_tool_dlg.h"

namespace {

// Set on the scan thread: only its pause ends early on the end request.
thread_local bool t_onScanThread = false;

}  // namespace

UINT ScanThreadProc(LPVOID dialog) {
  static_cast<CProductionToolDlg*>(dialog)->ScanThreadLoop();
  return 0;
}

void CProductionToolDlg::OnAutoScan() {
  if (IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED) {
    // Checked again while the last pass ends: the ending call starts the thread afterwards.
    if (!m_scanEnding) StartScanThread();
    return;
  }
  if (m_scanEnding) return;
  // The pass may be using the port handles: it ends before they are released.
  m_scanEnding = true;
  EndScanThread();
  for (int port = 1; port <= kToolPortCount; ++port)
    if (m_ports[port].szDevicePath[0] != 0) ReleasePort(port);
  m_scanEnding = false;
  if (::IsWindow(m_hWnd) && IsDlgButtonChecked(IDC_AUTO_SCAN) == BST_CHECKED) StartScanThread();
}

void CProductionToolDlg::StartScanThread() {
  if (m_scanThread != nullptr) {
    if (m_scanActive.load() != 0 && m_scanExitRequest.load() == 0) return;  // it scans already
    EndScanThread();
  }
  m_scanExitRequest = 0;
  if (m_scanEndEvent != nullptr) ResetEvent(m_scanEndEvent);
  m_scanSuspendRequest = 0;
  m_scanSuspended = 0;
  m_scanActive = 1;
  m_scanThread = AfxBeginThread(ScanThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (m_scanThread == nullptr) {
    m_scanActive = 0;
    return;
  }
  m_scanThread->m_bAutoDelete = FALSE;
  m_scanThread->ResumeThread();
}

void CProductionToolDlg::ScanThreadLoop() {
  t_onScanThread = true;
  CSingleLock lock(&m_runLock);
  m_scanActive = 1;
  do {
    if (m_scanSuspendRequest.load() != 0) {
      m_scanSuspendRequest = 0;
      m_scanSuspended = 1;
      ::SuspendThread(GetCurrentThread());
    }
    if (m_runLockWaiters.load() != 0) {
      Sleep(m_runLockRetryMs);
    } else if (lock.Lock(m_runLockRetryMs)) {
      Rescan();
      lock.Unlock();
    }
  } while (m_scanExitRequest.load() == 0);

  const bool supportList = g_ToolSettings.SUPPORTLISTEN != 0;
  if (m_flashTables.listsLoaded) {
    DeleteFlashListIndexArray(m_flashTables.index);
    m_flashTables.listFileCount = 0;
    if (supportList) {
      DeleteSupportListArray(m_flashTables.supportList);
      m_flashTables.supportLineCount = 0;
    }
  }
  if (m_flashTables.matchedFileCount != 0) DeleteFlashListDetailArray(m_flashTables.detail);
  m_scanActive = 0;
}

// The scan thread holds the run lock through the pause: the pause gives way at once to a pause
// request or a run waiting for the lock, so that a long (or endless, EnumInterval -1) one holds
// neither back. Elsewhere an endless pause would freeze its caller for good, and is skipped.
void CProductionToolDlg::PauseAfterTopologyScan(DWORD ms) {
  if (!t_onScanThread || m_scanEndEvent == nullptr) {
    if (ms != INFINITE) Sleep(ms);
    return;
  }
  constexpr DWORD kSlice = 20;
  const DWORD start = GetTickCount();
  for (;;) {
    if (m_scanSuspendRequest.load() != 0 || m_runLockWaiters.load() != 0) return;
    DWORD slice = kSlice;
    if (ms != INFINITE) {
      const DWORD passed = GetTickCount() - start;
      if (passed >= ms) return;
      slice = std::min(kSlice, ms - passed);
    }
    if (WaitForSingleObject(m_scanEndEvent, slice) == WAIT_OBJECT_0) return;
  }
}

bool CProductionToolDlg::ScanEndRequested() const { return t_onScanThread && m_scanExitRequest.load() != 0; }

bool CProductionToolDlg::PauseScanThread(const std::function<bool()>& giveUp) {
  if (m_scanActive.load() == 0 || m_scanThread == nullptr) return false;
  m_scanSuspendRequest = 1;
  while (m_scanSuspended.load() == 0 && m_scanActive.load() != 0) {
    if (giveUp && giveUp()) {
      m_scanSuspendRequest = 0;
      break;
    }
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
  return m_scanSuspended.load() != 0;
}

void CProductionToolDlg::RequestScanPause() {
  if (m_scanActive.load() != 0 && m_scanThread != nullptr) m_scanSuspendRequest = 1;
}

void CProductionToolDlg::ResumeScanThread() {
  m_scanSuspendRequest = 0;
  if (m_scanSuspended.exchange(0) != 0 && m_scanThread != nullptr) m_scanThread->ResumeThread();
}

void CProductionToolDlg::RequestScanEnd() {
  m_scanExitRequest = 1;
  if (m_scanEndEvent != nullptr) SetEvent(m_scanEndEvent);
}

void CProductionToolDlg::EndScanThread() {
  if (m_scanThread == nullptr) return;
  RequestScanEnd();
  m_scanSuspendRequest = 0;
  if (m_scanSuspended.exchange(0) != 0) m_scanThread->ResumeThread();
  while (m_scanActive.load() != 0) {
    // A pause another thread asked for meanwhile (a serial link's) must not hold the end.
    m_scanSuspendRequest = 0;
    if (m_scanSuspended.exchange(0) != 0 && m_scanThread != nullptr) m_scanThread->ResumeThread();
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
  // A call nested in the pumping above may have freed the thread already.
  CWinThread* thread = std::exchange(m_scanThread, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread->m_hThread, INFINITE);
  delete thread;
}
