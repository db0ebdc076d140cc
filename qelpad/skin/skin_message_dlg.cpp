/*
 * Shows a text with a picture and one or two buttons. The caller sets m_type and m_text before the
 * dialog opens, since both are read while it is being initialised.
 */
#include "qelpad/skin/skin_message_dlg.h"

#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/skin/bitmap_region.h"
#include "qelpad/utility_text.h"

BEGIN_MESSAGE_MAP(CSkinMessageDlg, CSkinDialog)
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CSkinMessageDlg::CSkinMessageDlg(CWnd* parent) : CSkinDialog(IDD_SKIN_MESSAGE, IDB_MESSAGE_SKIN, parent) {
  // With the caption answer off, clicks on the surface arrive as client messages and reach
  // OnLButtonDown.
  m_dragByBackground = false;
}

void CSkinMessageDlg::DoDataExchange(CDataExchange* dx) {
  CSkinDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_MESSAGE_PICTURE, m_picture);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, IDCANCEL, m_cancel);
  DDX_Text(dx, IDC_MESSAGE_TEXT, m_text);
}

BOOL CSkinMessageDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the buttons to their windows, so it comes
  // before any work on them.
  CSkinDialog::OnInitDialog();
  m_ok.LoadSkinBitmaps(IDB_MESSAGE_OK, kSkinKeyColour, 0, 0);
  m_ok.SetTipText(UtilityText(IDS_OK), TRUE);
  m_cancel.LoadSkinBitmaps(IDB_MESSAGE_CANCEL, kSkinKeyColour, 0, 0);
  m_cancel.SetTipText(UtilityText(IDS_EXIT), TRUE);
  m_picture.LoadSkinBitmaps(m_type == 0 ? IDB_MESSAGE_FAILURE : IDB_MESSAGE_OTHER, kSkinKeyColour, 0, 0);
  if (m_type != 2) m_cancel.ShowWindow(SW_HIDE);
  CentreAndOrder();
  return TRUE;
}

void CSkinMessageDlg::OnLButtonDown(UINT flags, CPoint p) {
  // Posted rather than sent, so this handler finishes before the dialog closes.
  PostMessage(WM_CLOSE);
  CSkinDialog::OnLButtonDown(flags, p);
}
