/*
 * Runs the whole tool as one modal dialog. InitInstance registers the dialog resources before it
 * builds a CFlashProbeDlg on its stack, and DoModal leads to OnInitDialog, which puts both pages
 * into a property sheet and fits the window around it. The program ends when that dialog closes.
 */
#include "flashprobe/flashprobe_app.h"

#include "flashprobe/res/dialogs.h"
#include "flashprobe/res/resource.h"

BEGIN_MESSAGE_MAP(CFlashProbeDlg, CDialog)
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CFlashProbeDlg::CFlashProbeDlg(CWnd* parent) : CDialog(IDD_FLASHPROBE_DIALOG, parent) {
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

BOOL CFlashProbeDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_sheet.AddPage(&m_flashTest);
  m_sheet.AddPage(&m_about);
  m_sheet.Create(this, WS_CHILD | WS_VISIBLE, 0);
  // Lets the Tab key move from the dialog into the controls inside the sheet.
  m_sheet.ModifyStyleEx(0, WS_EX_CONTROLPARENT);
  m_sheet.ModifyStyle(0, WS_TABSTOP);
  CRect sheet;
  m_sheet.GetWindowRect(&sheet);
  // The sheet is measured only after Create, since it has no window before that.
  SetWindowPos(nullptr, 0, 0, sheet.Width() + 5, sheet.Height() + 24, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

void CFlashProbeDlg::OnPaint() { CDialog::OnPaint(); }

HCURSOR CFlashProbeDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

BOOL CFlashProbeApp::InitInstance() {
  RegisterFlashProbeResources();
  AfxEnableControlContainer();
  SetRegistryKey("Local AppWizard-Generated Applications");
  CFlashProbeDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog ends with this call: the application must not reach it afterwards.
  m_pMainWnd = nullptr;
  // FALSE keeps the framework from entering a message loop after the dialog has closed.
  return FALSE;
}
