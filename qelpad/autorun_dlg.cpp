/*
 * Keeps the job text, its mode and the edit box in step while the user picks one of three job
 * kinds. Each radio handler sets m_mode, replaces m_job with that kind's starting text and shows
 * it through RefreshJob. Typed text travels the other way, from the edit into m_job, when the edit
 * loses focus and again on Test and OK. OK then fits the text to the chosen mode before the base
 * class closes the dialog.
 */
#include "qelpad/autorun_dlg.h"

#include <string>
#include <vector>

#include "platform/ui/file_dialog.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/utility_text.h"

namespace {

// With multiple selection the chosen names share one buffer, so this bounds their total length,
// not a single path.
constexpr std::size_t kChooserChars = 65535;

}  // namespace

BEGIN_MESSAGE_MAP(CAutorunDlg, CSkinDialog)
  ON_BN_CLICKED(IDC_AUTORUN_INF, &CAutorunDlg::OnAutorunInf)
  ON_BN_CLICKED(IDC_AUTORUN_FILES, &CAutorunDlg::OnFiles)
  ON_BN_CLICKED(IDC_AUTORUN_WWW, &CAutorunDlg::OnWeb)
  ON_EN_KILLFOCUS(IDC_AUTORUN_JOB, &CAutorunDlg::OnJobKillFocus)
  ON_BN_CLICKED(IDC_AUTORUN_SELECT, &CAutorunDlg::OnSelectFiles)
  ON_BN_CLICKED(IDC_AUTORUN_TEST, &CAutorunDlg::OnAutorunTest)
END_MESSAGE_MAP()

CAutorunDlg::CAutorunDlg(CWnd* parent) : CSkinDialog(IDD_AUTORUN, IDB_DIALOG_SKIN, parent) {}

void CAutorunDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_AUTORUN_SELECT, m_select);
  DDX_Control(dx, IDC_AUTORUN_TEST, m_test);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_close);
  DDX_Text(dx, IDC_AUTORUN_JOB, m_job);
}

BOOL CAutorunDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  DressButton(m_select, IDB_SELECT_FILES, IDS_SELECT_FILES);
  DressButton(m_test, IDB_AUTORUN_TEST, IDS_AUTORUN_TEST);
  DressButton(m_ok, IDB_OK, IDS_OK);
  DressButton(m_close, IDB_CLOSE, IDS_EXIT);
  // The mode comes from the job text, not from the member's default; an empty job counts as a file
  // list and gives 2.
  m_mode = AutorunJobKind(m_job);
  RefreshJob();
  SetDlgItemText(IDC_AUTORUN_INF, UtilityText(IDS_EXECUTE_AUTORUN_INF));
  SetDlgItemText(IDC_AUTORUN_FILES, UtilityText(IDS_EXECUTE_FILES));
  SetDlgItemText(IDC_AUTORUN_WWW, UtilityText(IDS_EXECUTE_WWW));
  const int radio = m_mode == 1 ? IDC_AUTORUN_INF : m_mode == 3 ? IDC_AUTORUN_WWW : IDC_AUTORUN_FILES;
  // The range clears the other buttons, so the web button's id must lie between these two.
  CheckRadioButton(IDC_AUTORUN_FILES, IDC_AUTORUN_INF, radio);
  CentreAndOrder();
  return TRUE;
}

void CAutorunDlg::RefreshJob() { SetDlgItemText(IDC_AUTORUN_JOB, m_job); }

void CAutorunDlg::OnAutorunInf() {
  m_mode = 1;
  m_job = "Autorun.inf";
  RefreshJob();
}

void CAutorunDlg::OnFiles() {
  m_mode = 2;
  m_job = "";
  RefreshJob();
}

void CAutorunDlg::OnWeb() {
  m_mode = 3;
  m_job = "http://";
  RefreshJob();
}

void CAutorunDlg::OnJobKillFocus() { GetDlgItemText(IDC_AUTORUN_JOB, m_job); }

void CAutorunDlg::OnSelectFiles() {
  CFileDialog chooser(TRUE, nullptr, nullptr, OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_HIDEREADONLY,
                      "All Files (*.*)|*.*||", this);
  chooser.SetInitialDir(std::string(1, g_driveAccess.m_driveLetter) + ":\\");
  chooser.SetMaxChars(kChooserChars);
  // A cancelled or failed choice leaves the current job as it was.
  if (chooser.DoModal() != IDOK || CommDlgExtendedError() != 0) return;
  std::string job;
  // Quotes keep paths with blanks whole, and RunAutorunJob steps over the closing quote and one
  // blank to reach the next file: two picks give "E:\a.txt" "E:\b.txt" with a blank after each.
  for (const std::string& path : chooser.GetPathNames()) job += "\"" + path + "\" ";
  m_job = job.c_str();
  RefreshJob();
}

void CAutorunDlg::OnAutorunTest() {
  // Tests the text as it stands, without OK's adjustments; the runner is chosen from the text, not
  // from m_mode.
  GetDlgItemText(IDC_AUTORUN_JOB, m_job);
  RunAutorunJob(m_job);
}

void CAutorunDlg::OnOK() {
  GetDlgItemText(IDC_AUTORUN_JOB, m_job);
  if (m_mode == 1) {
    m_job = "Autorun.inf";
  } else if (m_mode == 3 && AutorunJobKind(m_job) != 3) {
    // The prefix makes AutorunJobKind class the stored text as 3 the next time the dialog opens;
    // text already starting with http: in any letter case is kept.
    m_job = CString("http://") + m_job;
  }
  // The adjusted job stays: the exchange below must not read the edit back over it.
  RefreshJob();
  CSkinDialog::OnOK();
}
