// The drives' indicator register, the CC value read and the recursive registry key removal.
#include <cstring>

#include "production/device/vendor_cmd.h"
#include "production/driver/registry_tree.h"
#include "production/run/production_tool_dlg.h"

namespace {
constexpr WORD kIndicatorRegister = 0x600B;
}

// Every present port that opens is first set to 0xFF with state 1, and then the chosen one is
// switched. For port 3 the others stay at 0xFF and port 3 gets 0x00. A port number out of range
// does the first part only.
void CProductionToolDlg::TogglePortIndicator(int port) {
  for (int p = 1; p <= kToolPortCount; ++p) {
    if (m_ports[p].szDevicePath[0] == 0 || !m_ports.OpenPort(p)) continue;
    CVendorCmd cmd(&m_ports[p].hDevice);
    cmd.SetTransportMode(m_ports[p].nTransportMode);
    cmd.WriteRegisterEx(kIndicatorRegister, 0xFF);
    m_ledState[p] = 1;
    m_ports.ClosePort(p);
  }
  if (port < 1 || port > kToolPortCount) return;
  if (m_ports[port].szDevicePath[0] == 0 || !m_ports.OpenPort(port)) return;
  CVendorCmd cmd(&m_ports[port].hDevice);
  cmd.SetTransportMode(m_ports[port].nTransportMode);
  // The state is normally 1 here because the loop has just set it; the other branch is left for a
  // port the loop could not open.
  if (m_ledState[port] == 1) {
    m_ledState[port] = 0;
    cmd.WriteRegisterEx(kIndicatorRegister, 0x00);
  } else {
    m_ledState[port] = 1;
    cmd.WriteRegisterEx(kIndicatorRegister, 0xFF);
  }
  m_ports.ClosePort(port);
}

void CProductionToolDlg::ReadPortCcValue(int port) {
  if (port < 1 || port > kToolPortCount) return;
  PORT_RECORD& r = m_ports[port];
  if (!m_ports.OpenPort(port)) {
    r.nCcValue = -1;
    return;
  }
  CVendorCmd cmd(&r.hDevice);
  cmd.SetTransportMode(r.nTransportMode);
  LONG value = -1;
  // A failed read may have touched the value, so it is set back to -1, the same mark as for a port
  // that does not open.
  if (cmd.ReadCcValue(&value) != 0) value = -1;
  r.nCcValue = static_cast<int>(value);
  m_ports.ClosePort(port);
}

BOOL CProductionToolDlg::DeleteRegistryTree(HKEY key, LPCSTR subKey) {
  char path[kRegistryPathRoom] = {};
  // The zeroed buffer and the limit of two below its size keep the path terminated; a null subKey
  // gives an empty path.
  if (subKey) std::strncpy(path, subKey, sizeof path - 2);
  return DeleteRegistryKeyRecursive(key, path) ? TRUE : FALSE;
}
