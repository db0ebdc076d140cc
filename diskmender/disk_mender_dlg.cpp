/*
 * Fills and drives the main window and its two small companion dialogs. Each OnInitDialog calls
 * the base class first, so that the controls exist, and then sets their texts from string
 * resources, with g_AppSettings.UpdateEdition() choosing between two wordings. The settings must
 * therefore be loaded before a dialog opens. The message map routes the buttons, painting and
 * system menu commands to the handlers.
 */
#include "diskmender/disk_mender_dlg.h"

#include "diskmender/app_settings.h"
#include "platform/ui/menu.h"

BEGIN_MESSAGE_MAP(CDiskMenderDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_BN_CLICKED(IDC_START, &CDiskMenderDlg::OnStart)
  ON_BN_CLICKED(IDC_EXIT, &CDiskMenderDlg::OnExit)
END_MESSAGE_MAP()

CDiskMenderDlg::CDiskMenderDlg(CWnd* parent) : CDialog(IDD_DISKMENDER_DIALOG, parent) {
  m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CDiskMenderDlg::~CDiskMenderDlg() = default;

void CDiskMenderDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // The first exchange, run by the base OnInitDialog, attaches m_rwTest to the check box; before
  // that the member has no window.
  DDX_Control(dx, IDC_RW_TEST, m_rwTest);
}

BOOL CDiskMenderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const bool update = g_AppSettings.UpdateEdition();

  // FALSE asks for this window's own copy of the system menu, which may be changed; TRUE would
  // reset it.
  if (CMenu* menu = GetSystemMenu(FALSE)) {
    CString about;
    LoadString(about, update ? IDS_ABOUTBOX_RENEWER : IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      menu->AppendMenu(MF_SEPARATOR);
      menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  m_hVolume = INVALID_HANDLE_VALUE;

  auto* progress = static_cast<CProgressCtrl*>(GetDlgItem(IDC_PROGRESS));
  progress->SetRange(0, 100);
  progress->SetPos(0);
  ClearLog();

  CString title = LoadStringRes(update ? IDS_TITLE_RENEWER : IDS_TITLE);
  title += g_AppSettings.apVer;
  SetWindowText(title);
  SetDlgItemText(IDC_START, LoadStringRes(IDS_START));
  SetDlgItemText(IDC_EXIT, LoadStringRes(IDS_EXIT));
  return TRUE;
}

void CDiskMenderDlg::OnSysCommand(UINT id, LPARAM lParam) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0x0013
  // becomes 0x0010. IDM_ABOUTBOX must have those bits clear to match.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about(this);
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CDiskMenderDlg::OnPaint() {
  if (IsIconic()) {
    // Constructing the paint DC also validates the window; without it Windows would keep sending
    // WM_PAINT.
    CPaintDC dc(this);
    CRect rect;
    GetClientRect(&rect);
    // Centres the icon, rounding half pixels up: a width of 37 with a 32-pixel icon gives (37 - 32
    // + 1) / 2 = 3.
    const int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CDiskMenderDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

// EXIT takes the same route as Escape and the close box, so the OnCancel override governs every
// one of them.
void CDiskMenderDlg::OnExit() { OnCancel(); }

void CDiskMenderDlg::AppendLog(UINT id) {
  auto* log = static_cast<CEdit*>(GetDlgItem(IDC_LOG));
  if (!log) return;
  log->ReplaceSel(LoadStringRes(id));
}

void CDiskMenderDlg::ClearLog() {
  auto* log = static_cast<CEdit*>(GetDlgItem(IDC_LOG));
  if (!log) return;
  // Clear deletes only the selection, so the whole text, 0 to -1, is selected first.
  log->SetSel(0, -1);
  log->SendMessage(EM_SCROLLCARET);
  log->Clear();
  log->SetLimitText(0xFFFF);
}

BOOL CWarningDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  const bool update = g_AppSettings.UpdateEdition();
  SetWindowText(LoadStringRes(IDS_WARNING_CAPTION));
  // Only the body text depends on the edition; the caption and buttons are shared.
  SetDlgItemText(IDC_WARNING_TEXT, LoadStringRes(update ? IDS_WARNING_TEXT_RENEWER : IDS_WARNING_TEXT));
  SetDlgItemText(IDOK, LoadStringRes(IDS_WARNING_OK));
  SetDlgItemText(IDCANCEL, LoadStringRes(IDS_WARNING_CANCEL));
  return TRUE;
}

BOOL CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  const bool update = g_AppSettings.UpdateEdition();
  SetWindowText(LoadStringRes(IDS_ABOUT_CAPTION));
  SetDlgItemText(IDC_ABOUT_TEXT, LoadStringRes(update ? IDS_ABOUT_TEXT_RENEWER : IDS_ABOUT_TEXT));
  SetDlgItemText(IDOK, LoadStringRes(IDS_ABOUT_OK));
  SetDlgItemText(IDCANCEL, LoadStringRes(IDS_ABOUT_CANCEL));
  return TRUE;
}
