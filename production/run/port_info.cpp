// The port tiles' lamps: a click shows the description of the port's last result, a double-click
// the "Info" window with what the drive tells about itself.
#include <algorithm>
#include <cmath>

#include "platform/ui/message_loop.h"
#include "production/config/tool_settings.h"
#include "production/device/port_error_codes.h"
#include "production/run/info_dlg.h"
#include "production/run/port_info_text.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/record_geometry.h"

namespace {

constexpr DWORD kRunLockWaitMs = 3000;

struct InfoThreadArgs {
  CProductionToolDlg* dialog;
  int port;
};

}  // namespace

DWORD GeometryFactor(const BYTE* b, int pages, int planes, int chipsLess1, int groupsLess1, int sectors) {
  const double factor = std::ldexp(1.0, b[pages]) * std::ldexp(1.0, b[planes]) * (b[chipsLess1] + 1.0) *
                        (b[groupsLess1] + 1.0) * std::ldexp(1.0, b[sectors]);
  return static_cast<DWORD>(static_cast<unsigned long long>(std::fmod(factor, 18446744073709551616.0)));
}

BOOL CInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_INFO_TEXT, m_text);
  return TRUE;
}

void CProductionToolDlg::ClickPortTile(int port) {
  OnPortTileClick(m_errorCodeMap, m_ports[port].nErrorCode, m_ports[port].nSecondaryCode, port);
}

// Runs on the UI thread and only reads the port records: it never waits for the run lock, which
// the UI thread itself may hold while it pumps.
int CProductionToolDlg::OnPortTileClick(const ERROR_CODE_MAP& map, int code, int secondaryCode, int port) {
  if (port < 1 || port > kToolPortCount) return 0;
  if (m_ports[port].szDevicePath[0] == 0) return 0;
  int occupied = 0;
  for (int p = 1; p <= port; ++p)
    if (m_ports[p].szDevicePath[0] != 0) ++occupied;
  if (auto* errors = static_cast<CComboBox*>(GetDlgItem(IDC_ERROR_CODES))) {
    const WORD line = ErrorCodeLine(map, code, secondaryCode);
    errors->SetCurSel(line == kNoErrorCodeLine ? -1 : line);
  }
  ResetPortLamps();
  ClearPortProgress(port);
  if (auto* ports = static_cast<CComboBox*>(GetDlgItem(IDC_SCAN_SUMMARY))) ports->SetCurSel(occupied);
  return 1;
}

UINT CProductionToolDlg::PortInfoThreadProc(LPVOID param) {
  auto* args = static_cast<InfoThreadArgs*>(param);
  CProductionToolDlg* dialog = args->dialog;
  const int port = args->port;
  delete args;
  dialog->ShowPortInfo(port);
  dialog->m_infoThreads.fetch_sub(1);
  return 0;
}

void CProductionToolDlg::StartPortInfoThread(int port) {
  m_infoThreads.fetch_add(1);
  if (AfxBeginThread(PortInfoThreadProc, new InfoThreadArgs{this, port}, THREAD_PRIORITY_NORMAL) == nullptr)
    m_infoThreads.fetch_sub(1);
}

void CProductionToolDlg::ShowPortInfo(int port) {
  if (port < 1 || port > kToolPortCount) return;
  CString text;
  {
    // The scan rewrites the port records under the run lock. When a run or a scan holds it past
    // the wait, the window opens with no text.
    CSingleLock lock(&m_runLock);
    ++m_runLockWaiters;
    const BOOL locked = lock.Lock(kRunLockWaitMs);
    --m_runLockWaiters;
    if (locked && m_ports[port].szDevicePath[0] == 0) return;
    if (locked) {
      lock.Unlock();
      BuildDeviceInfoText(port, text);
    }
  }
  CInfoDlg dlg(text, nullptr);
  RunInfoDialog(dlg);
}

void CProductionToolDlg::RunInfoDialog(CInfoDlg& dlg) {
  {
    std::lock_guard lock(m_infoMutex);
    if (m_infoClosing) return;
    m_infoDialogs.push_back(&dlg);
  }
  dlg.DoModal();
  std::lock_guard lock(m_infoMutex);
  std::erase(m_infoDialogs, &dlg);
}

void CProductionToolDlg::CloseInfoWindows() {
  {
    std::lock_guard lock(m_infoMutex);
    m_infoClosing = true;
  }
  while (m_infoThreads.load() != 0) {
    {
      std::lock_guard lock(m_infoMutex);
      for (CInfoDlg* dlg : m_infoDialogs)
        if (dlg->m_hWnd != nullptr) dlg->EndDialog(IDCANCEL);
    }
    platform::ui::WaitForMessages(platform::ui::kWorkerWaitMs);
  }
}

void CProductionToolDlg::BuildDeviceInfoText(int port, CString& text) {
  CSingleLock lock(&m_runLock);
  ++m_runLockWaiters;
  const BOOL locked = lock.Lock(kRunLockWaitMs);
  --m_runLockWaiters;
  if (!locked) return;
  OpenAndCheckPort(port);
  const DEVICE_INFO_CONTEXT ctx{&m_ports, &m_config, LoadedFlashDetails(m_flashTables), g_ToolSettings.languageOffset};
  text = DeviceInfoText(ctx, port).c_str();
}
