/*
 * Shows a table with one column per site and, on OK, fills in data read from the device on one
 * fixed port. ReadSiteInfo opens the port, uses a first command to learn a block number, and then
 * reads the sector computed from it into the same buffer. OnOK does not call the base class, so
 * the dialog stays open to show the result.
 */
#include "production/settings/isp_verify_dlg.h"

#include <cstdio>
#include <cstring>

#include "production/device/isp_block.h"
#include "production/device/vendor_cmd.h"

namespace {
constexpr int kColumnWidth = 90;
constexpr int kPositionFormat = 0x800;
constexpr int kSitePort = 1;
}  // namespace

BOOL EnsurePortOpen(PORT_TABLE& ports, int port) { return ports.OpenPort(port) ? TRUE : FALSE; }

IMPLEMENT_DYNAMIC(QV3185_ISP_VERIFY, CDialog)

BEGIN_MESSAGE_MAP(QV3185_ISP_VERIFY, CDialog)
  ON_NOTIFY(LVN_ITEMCHANGED, 1251, &QV3185_ISP_VERIFY::OnListChanged)
END_MESSAGE_MAP()

QV3185_ISP_VERIFY::QV3185_ISP_VERIFY(CWnd* parent, PORT_TABLE& ports)
    : CDialog(IDD_ISP_VERIFY, parent), m_ports(ports) {}

BOOL QV3185_ISP_VERIFY::OnInitDialog() {
  CDialog::OnInitDialog();
  CListCtrl* list = List();
  list->SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  list->InsertColumn(0, "Position", kPositionFormat, kColumnWidth);
  char title[16];
  // Column 0 holds the position, so a site's number is also its column index.
  for (int site = 1; site <= 16; ++site) {
    std::snprintf(title, sizeof title, "Site %d", site);
    list->InsertColumn(site, title, LVCFMT_LEFT, kColumnWidth);
  }
  return TRUE;
}

void QV3185_ISP_VERIFY::OnListChanged(NMHDR*, LRESULT* result) { *result = 0; }

void QV3185_ISP_VERIFY::OnOK() {
  CListCtrl* list = List();
  list->SetItemCount(15);
  static constexpr const char* kRows[] = {"MID",    "OID",    "Pro.Name", "SN",      "HW Ver",
                                          "FW Ver", "LLF Ver", "CS Ver",  "IC Ver",  "CTL No.",
                                          "FLH No.", "No. of FLH", "Bus Ch.", "Card Size"};
  for (int row = 0; row < 14; ++row) list->InsertItem(row, kRows[row]);
  BYTE buffer[512];
  if (!ReadSiteInfo(kSitePort, buffer)) return;
  char text[16];
  list->InsertItem(0, "1");
  std::snprintf(text, sizeof text, "%x%x", buffer[3], buffer[2]);
  list->SetItemText(0, 1, text);
  std::snprintf(text, sizeof text, "%x%x", buffer[5], buffer[4]);
  list->SetItemText(0, 2, text);
}

// The buffer must have room for 512 bytes and is cleared first. FALSE means that the port could
// not be opened.
BOOL QV3185_ISP_VERIFY::ReadSiteInfo(int port, BYTE* buffer) {
  std::memset(buffer, 0, 512);
  if (!EnsurePortOpen(m_ports, port)) return FALSE;
  PORT_RECORD& record = m_ports[port];
  CVendorCmd cmd(&record.hDevice);
  cmd.SetTransportMode(record.nTransportMode);
  cmd.SendVendorCommand(record.hDevice, 0xC0, 0, 0, 512, buffer, 1, 0, 0);
  // High byte first: 0x01 and 0x02 give 258. It must be taken now, because the second command
  // overwrites the buffer.
  const DWORD block = DWORD(buffer[134]) * 256u + buffer[135];
  const BYTE* flash = record.FlashParamBlock;
  // Parameters 19 and 21 and the word mode are stored as one less than their factor, so 0
  // multiplies by 1. Block 10 with flash[4] = 7, flash[19] = 0, flash[21] = 1 and word mode 0
  // gives 10 * 128 * 4 * 1 * 2 * 1 + 2 = 10242.
  const DWORD sector = block * (DWORD(1) << flash[4]) * 4u * (flash[19] + 1u) * (flash[21] + 1u) *
                           (DWORD(record.nWordMode) + 1u) + 2u;
  cmd.SendVendorCommand(record.hDevice, 0x28, sector, 1, 512, buffer, 1, 0, 0);
  return TRUE;
}

BOOL QV3185_ISP_VERIFY::ReadInfoSector(int port, int index, BYTE* buffer) {
  return ReadInfoSectorAt(m_ports, port, static_cast<DWORD>(index), buffer) != 0 ? TRUE : FALSE;
}
