// QV3185_ISP_VERIFY: dialog 162, an engineering view of per-site information that reads the
// controller's geometry block and one flash sector from the drive on port 1. No control of the
// tool opens it.
#pragma once

#include "platform/ui/afx.h"
#include "production/device/port_record.h"

inline constexpr UINT IDD_ISP_VERIFY = 162;

const platform::ui::DialogTemplate& IspVerifyDialogTemplate();

// Opens the port's device path when its handle is closed and keeps the handle; true when it is
// open afterwards.
BOOL EnsurePortOpen(PORT_TABLE& ports, int port);

class QV3185_ISP_VERIFY : public CDialog {
  DECLARE_DYNAMIC(QV3185_ISP_VERIFY)

 public:
  QV3185_ISP_VERIFY(CWnd* parent, PORT_TABLE& ports);

  BOOL ReadSiteInfo(int port, BYTE* buffer);
  BOOL ReadInfoSector(int port, int index, BYTE* buffer);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnListChanged(NMHDR* hdr, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  CListCtrl* List() const { return static_cast<CListCtrl*>(GetDlgItem(1251)); }
  PORT_TABLE& m_ports;
};
