// The low-level format of an edition 1.3 worker.
#include "production/device/port_error_codes.h"
#include "production/edition13/run/production_tool_dlg13.h"

namespace e13 {

int CProductionToolDlg::RunLlf(int port) {
  PORT_RECORD& r = m_ports[port];
  if (r.nErrorCode != 0) return 1;
  if (r.nFlashMatched == 0) {
    r.nErrorCode = FLASH_ID_UNMATCH_ERROR;
    return FLASH_ID_UNMATCH_ERROR;
  }
  return 1;
}

}  // namespace e13
