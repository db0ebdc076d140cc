// The first step of an edition 1.3 worker over its port context: open the port, keep a serial the
// drive already carries, and refuse drives whose controller variant, flash channels or capacity do
// not fit the configuration; and the main dialog's forwarder, which builds the context.
#include <cstring>

#include "production/device/chip_ids.h"
#include "production/device/port_error_codes.h"
#include "production/device/vendor_cmd.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/run/port_check13.h"
#include "production/edition13/run/production_tool_dlg13.h"
#include "production/edition13/run/scan_display13.h"
#include "production/run/scan_display_device.h"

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

int OpenAndCheckPort(const PORT_CHECK13_CONTEXT& ctx, int port) {
  PORT_TABLE& ports = *ctx.ports;
  const ::PRODUCTION_CONFIG& config = *ctx.config;
  PORT_RECORD& r = ports[port];
  if (r.nErrorCode != 0) return 1;
  if (!ports.OpenPort(port)) {
    if (ctx.showStatus) ctx.showStatus(2);
    r.nErrorCode = OPEN_USB_HANDLE_ERROR;
    r.nPortState = -1;
    return -1;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  std::memset(r.szSerialNumber, 0, sizeof r.szSerialNumber);

  if (config.SN_MODE[0] == '3' && PlatformOfChip(r.dwChipId) == kPlatform3417) {
    BYTE block[512] = {};
    if (e13::ReadLunStatusPatched(ports, port, block, *ctx.flashTables, 0)) {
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
  const std::string controller = config.CONTROLLER_TYPE.str();
  if (!ctx.ctrlAutoDetect && ((chipId == kChip3417_0100 && controller == "QV4752BA") ||
                              (chipId == kChip3417_0200 && controller == "QV4752AA"))) {
    r.nErrorCode = CONTROLLER_MISMATCH_ERROR;
    r.nSecondaryCode = 3;
    return CONTROLLER_MISMATCH_ERROR;
  }
  if (!ctx.chAutoDetect) {
    const int wanted = config.flashByteWordValue;
    if ((wanted == 1 && r.nWordMode != 1) || (wanted == 0 && r.nWordMode != 0)) {
      r.nSecondaryCode = wanted == 1 ? 2 : 1;
      r.nErrorCode = FLASH_CHANNEL_MISMATCH;
      return FLASH_CHANNEL_MISMATCH;
    }
  }
  if (config.checkFlashSizeValue != 0 && ::GetPortCapacityMb(r, config) != config.totalFlashSizeValue) {
    r.nErrorCode = TOTAL_FLASH_SIZE_UNMATCH_WITH_CONFIG;
    r.nPortState = 3;
    return 3;
  }
  r.nPortState = 0;
  return 0;
}

PORT_CHECK13_CONTEXT CProductionToolDlg::MakePortCheckContext() {
  PORT_CHECK13_CONTEXT ctx;
  ctx.ports = &m_ports;
  ctx.config = &m_config;
  ctx.flashTables = &m_flashTables;
  ctx.ctrlAutoDetect = g_ToolSettings13.EN_CTRL_AUTO_DETECT != 0;
  ctx.chAutoDetect = g_ToolSettings13.EN_CH_AUTO_DETECT != 0;
  ctx.showStatus = [this](int8_t code) { ShowStatusText(code); };
  return ctx;
}

int CProductionToolDlg::OpenAndCheckPort(int port) { return e13::OpenAndCheckPort(MakePortCheckContext(), port); }

}  // namespace e13
