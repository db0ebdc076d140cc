// The port worker: the per-drive steps in their fixed order with the tile's progress points, and
// the port-handle operations every step uses.
#include "platform/win/sync.h"
#include "production/config/tool_settings.h"
#include "production/device/isp_block.h"
#include "production/device/port_open.h"
#include "production/run/app_globals.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/scan_display_device.h"

namespace {

constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;

}  // namespace

bool CProductionToolDlg::OpenPort(int port) { return m_ports.OpenPort(port); }

void CProductionToolDlg::ClosePort(int port) { m_ports.ClosePort(port); }

void CProductionToolDlg::CloseAllPorts() {
  for (int port = 0; port < kPortRecordCount; ++port) m_ports.ClosePort(port);
}

int CProductionToolDlg::GetPortCapacityMb(int port) { return ::GetPortCapacityMb(m_ports[port], m_config); }

int CProductionToolDlg::OpenAndCheckPort(int port) {
  PORT_CHECK_SETTINGS settings;
  settings.flashByteWord = m_config.flashByteWordValue;
  settings.checkFlashSize = m_config.checkFlashSizeValue;
  settings.totalFlashSizeMb = m_config.totalFlashSizeValue;
  settings.mode384M = m_config.mode384MValue;
  settings.autoHandler = g_ToolSettings.AutoHandlerEnable != 0;
  settings.cardSize = &m_lotCardSize;
  settings.showStatus = [this](int8_t code) { ShowStatusText(code); };
  return ::OpenAndCheckPort(m_ports, port, settings);
}

bool CProductionToolDlg::VerifyIspBlock(int port) {
  ISP_VERIFY_SETTINGS settings;
  settings.eraseGoodManually = IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY) != 0;
  settings.cardSizeMode = m_config.cardSizeMode;
  settings.mixedFlash = g_ToolSettings.MIXEDFLASH != 0;
  settings.flashPara = m_config.FLASH_PARA;
  return ::VerifyIspBlock(m_ports, port, settings);
}

bool CProductionToolDlg::DriveSeriesMode() const { return g_ToolSettings.OPALIX_SERIES != 0; }

void CProductionToolDlg::RunPortWorker(int port) {
  // The run thread counted this worker in when it started it.
  CWnd* label = GetDlgItem(kPortTileIds[port].label);
  if (label != nullptr) {
    label->SetFont(&m_portFont, TRUE);
    label->ShowWindow(SW_SHOW);
  }
  OpenAndCheckPort(port);
  DrawPortProgress(port, 16, kRed);
  RunLlf(port);
  DrawPortProgress(port, 60, kRed);
  VerifyIspBlock(port);
  Sleep(1000);
  RunRwTest(port);
  DrawPortProgress(port, 75, kRed);
  {
    DEVICE_TOOL tool;
    FormatPortDisk(port, tool);
    DrawPortProgress(port, 82, kRed);
    RunPreCopy(port, tool);
  }
  RunFileCopyTest(port);
  WriteUsbParameterBlock(port);
  if (DriveSeriesMode()) {
    DrawPortProgress(port, 90, kRed);
    WriteHiddenAreaFiles(port);
  }
  ClosePort(port);
  DrawPortProgress(port, 100, kGreen);
  // The label goes first: once the count is down the run may end and the dialog with it.
  if (label != nullptr) label->ShowWindow(SW_HIDE);
  m_portBusy[port] = 0;
  --g_RunFlags.runningPortCount;
}
