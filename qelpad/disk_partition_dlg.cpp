/*
 * Splits a drive's sectors between a visible and a security zone and, on OK, rewrites them. The
 * slider and the two MB fields all change m_visible and m_security, which together make up
 * m_total; m_showing stops the refreshed fields from coming back as input. OnOK asks first, then
 * RebuildZones resizes and formats, and the program files are copied by drive letter after a wait.
 * Sizes are in sectors, 2048 to the MB.
 */
#include "qelpad/disk_partition_dlg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/wait_cursor.h"
#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "qelpad/drive_access.h"
#include "qelpad/notify_windows.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/zone_tools_resource.h"
#include "qelpad/utility_text.h"
#include "qelpad/zone_format.h"

namespace {

constexpr DWORD kMinVisibleSectors = 20480;
// OnVScroll divides by this with a shift by 7, so the two must change together.
constexpr int kGaugeSteps = 128;
constexpr COLORREF kGaugeColour = 0xFF32;
constexpr DWORD kMountWaitMs = 3000;
constexpr DWORD kLabelChars = 70;
// What travels with the drive: from the Windows folder to the drive's root.
constexpr const char* kProgramFiles[] = {"Qelpad.exe", "XceedZip.dll", "MailBridge.dll"};

}  // namespace

BEGIN_MESSAGE_MAP(CDiskPartitionDlg, CSkinDialog)
  ON_WM_VSCROLL()
  ON_WM_CTLCOLOR()
  ON_EN_CHANGE(IDC_SECURITY_MB, &CDiskPartitionDlg::OnChangeSecurityMb)
  ON_EN_CHANGE(IDC_VISIBLE_MB, &CDiskPartitionDlg::OnChangeVisibleMb)
END_MESSAGE_MAP()

CDiskPartitionDlg::CDiskPartitionDlg(CWnd* parent) : CSkinDialog(IDD_DISK_PARTITION, IDB_DIALOG_SKIN, parent) {}

void CDiskPartitionDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_VISIBLE_GAUGE, m_gauge);
  DDX_Control(dx, IDC_SECURITY_SLIDER, m_slider);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_exit);
  DDX_Text(dx, IDC_SECURITY_MB, m_securityMb);
  DDX_Text(dx, IDC_VISIBLE_MB, m_visibleMb);
}

DWORD CDiskPartitionDlg::MaxSecurity() const { return m_total > kMinVisibleSectors ? m_total - kMinVisibleSectors : 0; }

// The floor of 1 keeps MoveGauges from dividing by zero on a drive of 20480 sectors or less.
ULONGLONG CDiskPartitionDlg::Scale() const { return std::max<ULONGLONG>(MaxSecurity(), 1); }

BOOL CDiskPartitionDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  bool found = g_driveAccess.FindDrive() != 0;
  if (found) {
    m_total = static_cast<DWORD>(g_driveAccess.ReadZoneTotal());
    m_visible = static_cast<DWORD>(g_driveAccess.ReadCapacity());
    g_driveAccess.CloseDrive();
    found = m_total != 0 && m_visible != 0;
  }
  if (!found) {
    ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
    EndDialog(IDCANCEL);
    return TRUE;
  }
  // A capacity above the total would make the next subtraction wrap.
  m_visible = std::min(m_visible, m_total);
  m_security = m_total - m_visible;
  char total[24];
  std::snprintf(total, sizeof total, "%u", static_cast<unsigned>(SectorsToShownMb(m_total)));
  SetDlgItemText(IDC_TOTAL_MB, total);
  m_visibleMb = SectorsToShownMb(m_visible);
  m_securityMb = SectorsToShownMb(m_security);
  ApplySkinRegion();
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_exit, IDB_CLOSE, IDS_EXIT);
  SetDlgItemText(IDC_SECURITY_LABEL, UtilityText(IDS_SECURITY_SPACE));
  SetDlgItemText(IDC_VISIBLE_LABEL, UtilityText(IDS_VISIBLE_SPACE));
  SetDlgItemText(IDC_TOTAL_LABEL, UtilityText(IDS_TOTAL_SPACE));
  m_gauge.SetRange(0, kGaugeSteps);
  m_gauge.SetStep(1);
  m_gauge.SetBarColour(kGaugeColour);
  m_slider.SetRange(0, kGaugeSteps, TRUE);
  MoveGauges();
  ShowSizes();
  CentreAndOrder();
  return TRUE;
}

void CDiskPartitionDlg::ShowSizes() {
  // Writing the fields raises their change notices; those must not act on the values being shown.
  m_showing = true;
  UpdateData(FALSE);
  m_showing = false;
}

void CDiskPartitionDlg::MoveGauges() {
  // The divisor leaves out the 20480 sectors, so a fully visible drive comes out above 128 and is
  // capped: 2048000 * 128 / 2027520 = 129. The product needs 64 bits from 33554432 sectors on.
  m_gauge.SetPos(static_cast<int>(std::min<ULONGLONG>(ULONGLONG{m_visible} * kGaugeSteps / Scale(), kGaugeSteps)));
  m_slider.SetPos(static_cast<int>(std::min<ULONGLONG>(ULONGLONG{m_security} * kGaugeSteps / Scale(), kGaugeSteps)));
}

void CDiskPartitionDlg::OnVScroll(UINT code, UINT pos, CScrollBar* bar) {
  if (!bar || bar->m_hWnd != m_slider.m_hWnd) {
    CSkinDialog::OnVScroll(code, pos, bar);
    return;
  }
  const int p = std::clamp(m_slider.GetPos(), 0, kGaugeSteps);
  // With m_total 2048000, step 64 gives 64 * 2027520 / 128 = 1013760 sectors (495 MB) and leaves
  // 1034240 (505 MB) visible. The cap matters when MaxSecurity is 0: Scale is then 1, and step 128
  // would give one sector.
  m_security = static_cast<DWORD>(std::min<ULONGLONG>((ULONGLONG{static_cast<unsigned>(p)} * Scale()) >> 7,
                                                      MaxSecurity()));
  m_visible = m_total - m_security;
  m_securityMb = SectorsToShownMb(m_security);
  m_visibleMb = SectorsToShownMb(m_visible);
  ShowSizes();
  // MoveGauges would also set the slider, and its rounding down could pull it back a step: with
  // Scale 1000, step 1 gives 7 sectors, and 7 * 128 / 1000 is 0.
  m_gauge.SetPos(kGaugeSteps - p);
}

// Lets a change notice through only for typing in that field. A field emptied before retyping is
// ignored, and the sizes stay.
bool CDiskPartitionDlg::EditHasFocusAndText(int id) const {
  CWnd* edit = GetDlgItem(id);
  if (m_showing || !edit || CWnd::GetFocus() != edit) return false;
  CString text;
  GetDlgItemText(id, text);
  return !text.IsEmpty();
}

void CDiskPartitionDlg::OnChangeSecurityMb() {
  if (!EditHasFocusAndText(IDC_SECURITY_MB)) return;
  if (!UpdateData(TRUE)) return;
  const ULONGLONG limit = MaxSecurity();
  // The first test rules out numbers whose product with 2048 would wrap in 64 bits. With a limit
  // of 1000000 sectors, 488 MB (999424) passes and 489 MB (1001472) is refused.
  if (m_securityMb > (limit >> 11) + 1 || m_securityMb * 2048 > limit) {
    ShowUtilityMessage(IDS_SECURITY_TOO_LARGE, kMessageFailure);
    m_securityMb = SectorsToShownMb(m_security);
    m_visibleMb = SectorsToShownMb(m_visible);
    ShowSizes();
    return;
  }
  m_security = static_cast<DWORD>(m_securityMb * 2048);
  m_visible = m_total - m_security;
  m_visibleMb = SectorsToShownMb(m_visible);
  ShowSizes();
  MoveGauges();
}

void CDiskPartitionDlg::OnChangeVisibleMb() {
  if (!EditHasFocusAndText(IDC_VISIBLE_MB)) return;
  if (!UpdateData(TRUE)) return;
  // Less than 10 MB (20480 sectors) is let through here, since a 1 may be the first digit of 100;
  // OnOK raises it.
  if (m_visibleMb > (ULONGLONG{m_total} >> 11) + 1 || m_visibleMb * 2048 > m_total) {
    ShowUtilityMessage(IDS_VISIBLE_TOO_LARGE, kMessageFailure);
    m_visibleMb = SectorsToShownMb(m_visible);
    m_securityMb = SectorsToShownMb(m_security);
    ShowSizes();
    return;
  }
  m_visible = static_cast<DWORD>(m_visibleMb * 2048);
  m_security = m_total - m_visible;
  m_securityMb = SectorsToShownMb(m_security);
  ShowSizes();
  MoveGauges();
}

HBRUSH CDiskPartitionDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  // The slider bypasses CSkinDialog's handling and gets the plain dialog's.
  if (wnd && wnd->m_hWnd == m_slider.m_hWnd) return CDialog::OnCtlColor(dc, wnd, ctlColor);
  return CSkinDialog::OnCtlColor(dc, wnd, ctlColor);
}

void CDiskPartitionDlg::OnOK() {
  if (m_visible < kMinVisibleSectors) {
    m_visible = std::min(kMinVisibleSectors, m_total);
    m_security = m_total - m_visible;
    m_visibleMb = SectorsToShownMb(m_visible);
    m_securityMb = SectorsToShownMb(m_security);
    ShowSizes();
  }
  if (ShowUtilityMessage(IDS_ERASE_QUESTION, kMessageQuestion) != IDOK) {
    EndDialog(IDCANCEL);
    return;
  }
  if (!g_driveAccess.FindDrive()) {
    ShowUtilityMessage(IDS_NO_DEVICE, kMessageFailure);
    EndDialog(IDCANCEL);
    return;
  }
  BeginWaitCursor();
  const bool done = RebuildZones();
  RefreshExplorerWindows();
  // The copies go through the drive letter, so the new volume needs time to mount.
  Sleep(kMountWaitMs);
  CopyProgramFiles();
  g_driveAccess.CloseDrive();
  EndWaitCursor();
  ShowUtilityMessage(done ? IDS_PARTITION_DONE : IDS_PARTITION_FAIL, done ? kMessageSuccess : kMessageFailure);
  EndDialog(IDOK);
}

bool CDiskPartitionDlg::RebuildZones() {
  char label[kLabelChars + 1] = {};
  DWORD serial = 0;
  // This is read before the zones change, since the old volume's label and serial are given to the
  // new ones.
  ReadZoneVolumeIdentity(g_driveAccess.m_driveLetter, label, sizeof label, serial);
  if (!g_driveAccess.SetZoneSizes(m_visible, m_security)) return false;
  CZoneFormat format(g_driveAccess);
  auto zone = [&](DWORD first, DWORD sectors) {
    return format.FormatZone(first, sectors, serial) && g_driveAccess.SendD80B() &&
           format.FormatZoneTables(first, label) != 0 && g_driveAccess.SendD80B();
  };
  if (!zone(0, m_visible)) return false;
  // The security zone starts where the visible one ends.
  return m_securityMb == 0 || zone(m_visible, m_security);
}

void CDiskPartitionDlg::CopyProgramFiles() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectory(windows, sizeof windows);
  for (const char* name : kProgramFiles) {
    char from[MAX_PATH + 32], to[MAX_PATH];
    std::snprintf(from, sizeof from, "%s\\%s", windows, name);
    std::snprintf(to, sizeof to, "%c:\\%s", g_driveAccess.m_driveLetter, name);
    // An existing file is overwritten; one that cannot be copied is passed over and the others
    // still go.
    CopyFile(from, to, FALSE);
  }
}
