/*
 * Asks for a password beside the file's name and reveals the hint on request. The caller sets
 * m_fileLabel and m_hint before the dialog runs. m_password is filled on OK and must be read while
 * the object lives, since the destructor wipes it.
 */
#include "qelpad/decrypt_password_dlg.h"

#include <cstring>

#include "qelpad/res/file_encrypt_resource.h"
#include "qelpad/res/resource.h"
#include "qelpad/skin/bitmap_region.h"
#include "qelpad/utility_text.h"

namespace {

void WipeText(CString& s) {
  const int n = s.GetLength();
  if (n > 0) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeros as dead
    // stores.
    volatile char* p = s.GetBuffer(n);
    for (int i = 0; i < n; ++i) p[i] = 0;
    s.ReleaseBuffer(0);
  }
  s.Empty();
}

}  // namespace

CDecryptPasswordDlg::CDecryptPasswordDlg(CWnd* parent) : CSkinDialog(IDD_DECRYPT_PASSWORD, IDB_PASSWORD_SKIN, parent) {
  RegisterFileEncryptResources();
}

CDecryptPasswordDlg::~CDecryptPasswordDlg() { WipeText(m_password); }

void CDecryptPasswordDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Text(dx, IDC_DECRYPT_FILE_LABEL, m_fileLabel);
  DDX_Text(dx, IDC_DECRYPT_PASSWORD, m_password);
}

BOOL CDecryptPasswordDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  m_ok.LoadSkinBitmaps(IDB_PASSWORD_OK, kSkinKeyColour, 0, 0);
  m_ok.SetTipText(UtilityText(IDS_OK), TRUE);
  m_cancel.LoadSkinBitmaps(IDB_PASSWORD_CANCEL, kSkinKeyColour, 0, 0);
  m_cancel.SetTipText(UtilityText(IDS_EXIT), TRUE);
  SetDlgItemText(IDC_DECRYPT_PASSWORD_LABEL, UtilityText(IDS_PASSWORD));
  SetDlgItemText(IDC_DECRYPT_HINT_LABEL, UtilityText(IDS_HINT));
  CString label = UtilityText(IDS_FILE_NAME);
  label += "     ";
  label += m_fileLabel;
  // The name is replaced by the captioned text, so showing the same object twice would add the
  // caption twice.
  m_fileLabel = label;
  if (CEdit* edit = static_cast<CEdit*>(GetDlgItem(IDC_DECRYPT_PASSWORD))) edit->SetLimitText(kPasswordChars);
  UpdateData(FALSE);
  return TRUE;
}

void CDecryptPasswordDlg::OnOK() {
  // The controls are read while they still exist.
  UpdateData(TRUE);
  EndDialog(IDOK);
}

LRESULT CDecryptPasswordDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCLBUTTONDOWN) {
    CRect r;
    if (CWnd* hint = GetDlgItem(IDC_DECRYPT_HINT)) {
      hint->GetWindowRect(&r);
      // A non-client click carries screen coordinates, as GetWindowRect does; the casts to short
      // keep positions left of or above the main screen negative, 0xFFF6 being -10.
      const CPoint p(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
      if (r.PtInRect(p)) {
        SetDlgItemText(IDC_DECRYPT_HINT, m_hint);
        UpdateWindow();
        Invalidate(TRUE);
      }
    }
  }
  return CSkinDialog::WindowProc(message, wParam, lParam);
}
