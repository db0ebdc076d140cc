// The first step of an edition 1.3 worker: open the port, keep a serial the drive already carries,
// and refuse drives whose controller variant, flash channels or capacity do not fit the
// configuration.
#include <cstring>

#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/run/scan_display13.h"
#include "production/edition13/config/tool_settings13.h"

namespace e13 {
namespace {

constexpr std::size_t kSerialOffset = 18;
constexpr std::size_t kSerialMarkBytes = 25;
constexpr std::size_t kSerialMaxChars = 24;

// The serial text of a USB parameter block: printable characters from offset 18, at most 24.
void TakeExistingSerial(const BYTE* block, char* serial) {
  bool any = false;
  for (std::size_t i = 0; i < kSerialMarkBytes; ++i) any = any || block[kSerialOffset + i] != 0;
  if (!any) return;
  for (std::size_t i = 0; i < kSerialMaxChars; ++i) {
    const BYTE c = block[kSerialOffset + i];
    if (c < 0x20 || c > 0x7E) break;
    serial[i] = static_cast<char>(c);
  }
}

}  // namespace

int CProductionToolDlg::OpenAndCheckPort(int port) {
  PORT_RECORD& r = m_ports[port];
  if (r.nErrorCode != 0) return 1;
  if (!OpenPort(port)) {
    ShowStatusText(2);
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    r.nPortState = -1;
    return -1;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);

  if (m_config.SN_MODE[0] == '3' && PlatformOfChip(r.dwChipId) == kPlatform3417) {
    BYTE block[512] = {};
    if (ReadLunStatusPatched(m_ports, port, block, m_flashTables, 0)) {
      // A failed read leaves nothing to keep: its buffer may hold the status answer.
      if (cmd.ReadInfoSector(1, block) != CVendorCmd::kStatusOk) std::memset(block, 0, sizeof block);
      TakeExistingSerial(block, r.szSerialNumber);
    }
  }

  DWORD chipId = 0;
  if (cmd.ReadChipId(&chipId) != CVendorCmd::kStatusOk) {
    r.nErrorCode = READ_FW_VERSION_ERROR;
    return READ_FW_VERSION_ERROR;
  }
  const std::string controller = m_config.CONTROLLER_TYPE.str();
  if (g_ToolSettings13.EN_CTRL_AUTO_DETECT == 0 &&
      ((chipId == kChip3417_0100 && controller == "QV4752BA") ||
       (chipId == kChip3417_0200 && controller == "QV4752AA"))) {
    r.nErrorCode = CONTROLLER_MISMATCH_ERROR;
    r.nSecondaryCode = 3;
    return CONTROLLER_MISMATCH_ERROR;
  }
  if (g_ToolSettings13.EN_CH_AUTO_DETECT == 0) {
    const int wanted = m_config.flashByteWordValue;
    if ((wanted == 1 && r.nWordMode != 1) || (wanted == 0 && r.nWordMode != 0)) {
      r.nSecondaryCode = wanted == 1 ? 2 : 1;
      r.nErrorCode = FLASH_CHANNEL_MISMATCH;
      return FLASH_CHANNEL_MISMATCH;
    }
  }
  if (m_config.checkFlashSizeValue != 0 && GetPortCapacityMb(port) != m_config.totalFlashSizeValue) {
    r.nErrorCode = TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG;
    r.nPortState = 3;
    return 3;
  }
  r.nPortState = 0;
  return 0;
}

}  // namespace e13
