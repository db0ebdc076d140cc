// Steps this branch calls before their own branches have landed; each goes at its merge.
#include "production/run/production_tool_dlg.h"

// pending: hs
bool CProductionToolDlg::WriteCdromImage(int port) {
  (void)port;
  return true;
}

// pending: hs
bool CProductionToolDlg::VerifyCdromImage(int port, CVendorCmd& cmd) {
  (void)cmd;
  return m_ports[port].nErrorCode == 0;
}
