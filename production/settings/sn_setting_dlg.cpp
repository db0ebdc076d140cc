/*
 * Edits the S/N text of the settings dialog in three pieces. The constructor reads the text from
 * that dialog and splits it, the data exchange moves the pieces between the fields and the edits,
 * and a confirmed OK joins them and writes the result back to the same edit. Both ends of this
 * path go through g_pAdvanceModeDlg, and reading or writing is skipped when it is null or has no
 * window.
 */
#include "production/settings/sn_setting_dlg.h"

#include "production/config/tool_settings.h"
#include "production/settings/advance_mode_dlg.h"

namespace {
constexpr int kSerialBox = 1032;  // the S/N edit of the settings dialog
}

SerialParts SplitSerial(const CString& serial) {
  SerialParts p;
  const int n = serial.GetLength();
  // With 24 characters the parts meet exactly: 0 to 12, 13 to 18 and 19 to 23.
  p.prefix = serial.Left(13);
  if (n > 13) p.postfix = serial.Mid(13, 6);
  p.begin = serial.Right(5);
  return p;
}

CString JoinSerial(const SerialParts& parts) {
  CString whole = parts.prefix;
  whole += parts.postfix;
  whole += parts.begin;
  return whole;
}

IMPLEMENT_DYNAMIC(SN_SETTING, CDialog)

BEGIN_MESSAGE_MAP(SN_SETTING, CDialog)
END_MESSAGE_MAP()

SN_SETTING::SN_SETTING(CWnd* parent) : CDialog(IDD_SN_SETTING, parent) {
  ReadSerial();
  const SerialParts p = SplitSerial(m_serial);
  m_prefix = p.prefix;
  m_postfix = p.postfix;
  m_begin = p.begin;
}

void SN_SETTING::ReadSerial() {
  if (g_pAdvanceModeDlg != nullptr && g_pAdvanceModeDlg->GetSafeHwnd() != nullptr)
    g_pAdvanceModeDlg->GetDlgItemText(kSerialBox, m_serial);
}

void SN_SETTING::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, 1149, m_prefix);
  DDX_Text(dx, 1150, m_postfix);
  DDX_Text(dx, 1151, m_begin);
}

BOOL SN_SETTING::OnInitDialog() {
  CDialog::OnInitDialog();
  const UINT offset = g_ToolSettings.languageOffset;
  const std::pair<int, UINT> texts[] = {{1391, 2082}, {1392, 2083}, {1393, 2084}, {IDOK, 2085}, {IDCANCEL, 2086}};
  for (const auto& [control, id] : texts) SetDlgItemText(control, LoadStringRes(id + offset));
  const std::pair<int, UINT> limits[] = {{1149, 13}, {1150, 6}, {1151, 5}};
  for (const auto& [control, max] : limits)
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(control))) edit->SetLimitText(max);
  ReadSerial();
  return TRUE;
}

void SN_SETTING::OnOK() {
  const CString question = LoadStringRes(2175 + g_ToolSettings.languageOffset);
  if (MessageBox(question, "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;
  // The base call copies the edits into the three fields, so the join has to come after it.
  CDialog::OnOK();
  m_serial = JoinSerial({m_prefix, m_postfix, m_begin});
  if (g_pAdvanceModeDlg != nullptr && g_pAdvanceModeDlg->GetSafeHwnd() != nullptr)
    g_pAdvanceModeDlg->SetDlgItemText(kSerialBox, m_serial);
}
