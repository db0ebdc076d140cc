// The CD-ROM image of the parameter-block step: written into the port's CD-ROM area and compared
// with the area afterwards, on the handle the run opened.
#include <cstdlib>

#include "production/device/cdrom_area.h"
#include "production/run/production_tool_dlg.h"

namespace {

constexpr int8_t kStatusCopyCdrom = 31;

}  // namespace

bool CProductionToolDlg::WriteCdromImage(int port) {
  ShowStatusText(kStatusCopyCdrom);
  PORT_RECORD& record = m_ports[port];
  if (record.dwCdromSize == 0) return true;
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);
  return WriteCdromArea(cmd, m_config.CDROM_IMG.GetString(), record.dwCdromStart);
}

bool CProductionToolDlg::VerifyCdromImage(int port, CVendorCmd& cmd) {
  PORT_RECORD& record = m_ports[port];
  const DWORD configured = static_cast<DWORD>(std::strtoul(m_config.CDROM_IMG_SIZE.GetString(), nullptr, 10));
  int code = VerifyCdromArea(cmd, record.dwChipId, m_config.CDROM_IMG.GetString(), configured);
  if (code == 0) return true;
  record.nErrorCode = code;
  return false;
}
