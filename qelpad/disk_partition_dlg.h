// CDiskPartitionDlg (dialog 130): divides the drive between the visible and the security zone, then
// gives each zone a fresh, empty volume and copies the program and its libraries to the drive.
#pragma once

#include "qelpad/skin/skin_dialog.h"
#include "qelpad/skin/skin_progress.h"
#include "qelpad/skin/skin_slider.h"

class CDiskPartitionDlg : public CSkinDialog {
 public:
  explicit CDiskPartitionDlg(CWnd* parent = nullptr);

  // Sectors of 512 bytes.
  DWORD m_total = 0;
  DWORD m_visible = 0;
  DWORD m_security = 0;
  // The shown MB values; 64 bits so that a huge typed number is refused, not wrapped.
  ULONGLONG m_securityMb = 0;
  ULONGLONG m_visibleMb = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
  void OnChangeSecurityMb();
  void OnChangeVisibleMb();
  HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()

 private:
  // The largest security size: the visible zone keeps 20480 sectors (none on a smaller drive).
  DWORD MaxSecurity() const;
  // The gauges' divisor: MaxSecurity, at least 1.
  ULONGLONG Scale() const;
  bool EditHasFocusAndText(int id) const;
  void ShowSizes();
  void MoveGauges();
  // Formats both zones; false at the first failing command.
  bool RebuildZones();
  void CopyProgramFiles();

  CSkinProgress m_gauge;
  CSkinSlider m_slider;
  CSkinButton m_ok;
  CSkinButton m_exit;
  bool m_showing = false;
};

// Sectors -> MB as the dialog shows them (rounded to the nearest 2048 sectors).
inline ULONGLONG SectorsToShownMb(ULONGLONG sectors) { return (sectors + 1024) >> 11; }
