// "Execution": the script's format check, its parse into entries and the run of each entry, the
// reads and the defect-table query on the UI thread, the other functions on one worker thread
// while the UI thread keeps pumping. STOP is seen by the worker between two commands.
#include <cstdio>

#include "flashprobe/flash_test_page.h"
#include "flashprobe/res/resource.h"
#include "platform/ui/message_loop.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"

namespace {

UINT EraseThreadProc(LPVOID page) {
  static_cast<CPropertyPageFlashTest*>(page)->TestErase();
  return 0;
}
UINT WriteThreadProc(LPVOID page) {
  static_cast<CPropertyPageFlashTest*>(page)->TestWrite();
  return 0;
}
UINT ReadWriteTestThreadProc(LPVOID page) {
  static_cast<CPropertyPageFlashTest*>(page)->TestReadWrite();
  return 0;
}
UINT ScanDefectThreadProc(LPVOID page) {
  static_cast<CPropertyPageFlashTest*>(page)->TestScanDefect();
  return 0;
}

}  // namespace

void CPropertyPageFlashTest::SetProgress(int percent) {
  {
    std::lock_guard<std::mutex> lock(m_progressLock);
    m_progressShown.push_back(percent);
  }
  // The box changes some hundred times in a pass of thousands of pages: each change costs the
  // worker a round trip to the UI thread, an unchanged text none.
  if (m_nProgressShown.exchange(percent) == percent) return;
  char text[16];
  std::snprintf(text, sizeof text, "%d", percent);
  SetDlgItemText(IDC_PROGRESS, text);
}

std::vector<int> CPropertyPageFlashTest::ProgressShown() const {
  std::lock_guard<std::mutex> lock(m_progressLock);
  return m_progressShown;
}

void CPropertyPageFlashTest::FinishWorker(std::atomic<BYTE>* ok) {
  if (ok) ok->store(1);
  m_bDone.store(1);
  // Wakes the pump of the UI thread at once.
  if (m_hWnd) PostMessage(WM_NULL);
}

void CPropertyPageFlashTest::OnExecution() {
  m_scriptText = [this] {
    CString text;
    GetDlgItem(IDC_SCRIPT)->GetWindowText(text);
    return std::string(static_cast<const char*>(text));
  }();
  const std::string& script = m_scriptText;
  const int lines = flashprobe::CheckScriptFormat(script);
  if (lines < 0) {
    ShowTestError(51);
    return;
  }
  if (m_bNoParameterBlock) {
    for (std::size_t p = 0; p + 4 < script.size(); ++p) {
      if (script.compare(p, 4, "Logi") == 0) {
        ShowTestError(52);
        return;
      }
      if (script.compare(p, 4, "BP_Y") == 0) {
        ShowTestError(53);
        return;
      }
    }
  }
  if (lines > flashprobe::kMaxScriptEntries) {
    ShowTestError(54);
    return;
  }
  m_nEntries = flashprobe::ParseScript(script, m_entries, flashprobe::kMaxScriptEntries);
  {
    CString text;
    GetDlgItem(IDC_INFO)->GetWindowText(text);
    m_infoText = static_cast<const char*>(text);
  }
  if (m_bFANormal) {
    for (int i = 0; i < m_nEntries; ++i) {
      const SCRIPT_ENTRY& e = m_entries[i];
      bool allowed = e.function == flashprobe::kFnRead || e.function == flashprobe::kFnGetDef ||
                     ((e.function == flashprobe::kFnWrite || e.function == flashprobe::kFnRwTest) && e.addressMode == 1);
      if (!allowed) {
        ShowTestError(55);
        return;
      }
    }
  }
  auto restore = [this] {
    SetDlgItemText(IDC_EXECUTION, "Execution");
    GetDlgItem(IDC_EXECUTION)->EnableWindow(TRUE);
    SetDlgItemText(IDC_PROGRESS, "100");
    GetDlgItem(IDC_STOP)->EnableWindow(FALSE);
  };
  auto runWorker = [this](AFX_THREADPROC proc, std::atomic<BYTE>& ok) {
    ok.store(0);
    m_bDone.store(0);
    CWinThread* thread = AfxBeginThread(proc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    thread->m_bAutoDelete = FALSE;
    thread->ResumeThread();
    while (!m_bDone.load()) platform::ui::WaitForMessages(100);
    WaitForSingleObject(thread->m_hThread, INFINITE);
    delete thread;
    return ok.load() != 0;
  };
  for (int i = 0; i < m_nEntries; ++i) {
    m_nScriptIndex.store(i);
    GetDlgItem(IDC_STOP)->EnableWindow(TRUE);
    SetDlgItemText(IDC_EXECUTION, "BUSY");
    GetDlgItem(IDC_EXECUTION)->EnableWindow(FALSE);
    SetDlgItemText(IDC_PROGRESS, "0");
    m_nProgressShown.store(0);
    m_bStop.store(0);
    {
      std::lock_guard<std::mutex> lock(m_progressLock);
      m_progressShown.clear();
    }
    const SCRIPT_ENTRY& e = m_entries[i];
    int error = 0;
    switch (e.function) {
      case flashprobe::kFnRead:
        if (!TestRead(i)) error = 61;
        break;
      case flashprobe::kFnGetDef:
        if (!TestGetDefectInfo()) error = 65;
        break;
      case flashprobe::kFnErase:
        if (!runWorker(EraseThreadProc, m_bEraseOk)) error = 60;
        break;
      case flashprobe::kFnWrite:
        if (!runWorker(WriteThreadProc, m_bWriteOk)) error = 62;
        break;
      case flashprobe::kFnRwTest:
      case flashprobe::kFnRw1Test:
      case flashprobe::kFnRw2Test:
      case flashprobe::kFnRw3Test: {
        static constexpr BYTE kModes[10] = {0, 0, 0, 0, 0, 0, 0, 1, 2, 3};
        Current().rwTestMode = kModes[e.function];
        if (!runWorker(ReadWriteTestThreadProc, m_bReadWriteOk)) error = 63;
        break;
      }
      case flashprobe::kFnScanDef:
        if (!runWorker(ScanDefectThreadProc, m_bScanDefectOk)) error = 64;
        break;
      default: {
        char text[64];
        std::snprintf(text, sizeof text, "Script %i Command not Support", i + 1);
        MessageBox(text, "Info...", MB_OK | MB_ICONERROR);
        restore();
        return;
      }
    }
    if (error) {
      // The lines the function wrote before it failed stay in front of the error.
      ShowInfoText();
      ShowTestError(error);
      restore();
      return;
    }
    ShowInfoText();
    restore();
  }
}
