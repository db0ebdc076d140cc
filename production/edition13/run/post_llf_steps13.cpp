// The worker's steps after the low-level format. Edition 1.3's own finishing steps are built apart
// (production/edition13/finish); until they are wired in here, each passes the port on unchanged.
#include "production/edition13/run/production_tool_dlg13.h"

namespace e13 {

int CProductionToolDlg::VerifyIspBlock(int port) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

int CProductionToolDlg::RunRwTest(int port) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

int CProductionToolDlg::FormatPortDisk(int port, DEVICE_TOOL& /*tool*/, int /*unused*/) {
  return m_ports[port].nErrorCode != 0 ? 1 : 0;
}

int CProductionToolDlg::RunPreCopy(int port, DEVICE_TOOL /*tool*/) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

int CProductionToolDlg::RunFileCopyTest(int port) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

int CProductionToolDlg::WriteUsbParameterBlock(int port) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

int CProductionToolDlg::WriteHiddenAreaFiles(int port) { return m_ports[port].nErrorCode != 0 ? 1 : 0; }

}  // namespace e13
