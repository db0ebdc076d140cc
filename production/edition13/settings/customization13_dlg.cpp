/*
 * Lets the user edit a customization block through one check box and three drop-down lists.
 * SetCustomization has to come before the dialog opens, because it copies the caller's block into
 * m_work, from which OnInitDialog sets the controls. The list handlers turn a list position into a
 * code byte and write it to m_work. Only OnOK copies m_work back, so Cancel leaves the caller's
 * block as it was.
 */
#include "production/edition13/settings/customization13_dlg.h"

#include "platform/ui/ddx.h"

namespace e13 {

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

const DialogTemplate& CustomizationDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_CUSTOMIZATION;
    d.caption = "Debug Customization Dialog";
    d.cx = 239;
    d.cy = 107;
    // No CBS_SORT here: the items must keep the order in which they are added, because their
    // positions are turned into codes.
    constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL;
    d.controls = {
        {CtlKind::DefPushButton, IDOK, "OK", 0, 182, 7, 50, 14},
        {CtlKind::PushButton, IDCANCEL, "Cancel", 0, 182, 24, 50, 14},
        {CtlKind::GroupBox, IDC_STATIC, "", 0, 7, 7, 166, 93},
        {CtlKind::AutoCheckBox, IDC_CUSTOM_ENABLE, "Enable Customization", 0, 14, 17, 120, 10},
        {CtlKind::LText, IDC_STATIC, "Read Count Limit", 0, 14, 37, 70, 8},
        {CtlKind::ComboBox, IDC_CUSTOM_READ_LIMIT, "", kList, 96, 35, 70, 60},
        {CtlKind::LText, IDC_STATIC, "Write Count Limit", 0, 14, 57, 70, 8},
        {CtlKind::ComboBox, IDC_CUSTOM_WRITE_LIMIT, "", kList, 96, 55, 70, 60},
        {CtlKind::LText, IDC_STATIC, "Extension Code", 0, 14, 77, 70, 8},
        {CtlKind::ComboBox, IDC_CUSTOM_EXTENSION, "", kList, 96, 75, 70, 60},
    };
    return d;
  }();
  return t;
}

BYTE LimitIndexToCode(int index) {
  switch (index) {
    case 1:
      return 0x11;
    case 2:
      return 0x21;
    case 3:
      return 0x31;
    default:
      return 0x00;
  }
}

// A code outside the list shows as item 0, yet the byte in m_work keeps its loaded value until the
// user selects something, since SetCurSel sends no CBN_SELCHANGE.
int LimitCodeToIndex(BYTE code) {
  switch (code) {
    case 0x11:
      return 1;
    case 0x21:
      return 2;
    case 0x31:
      return 3;
    default:
      return 0;
  }
}

// Index 2 gives 0x2A + 2 = 0x2C; an index outside 0 to 3 falls back to 0x2A.
BYTE ExtensionIndexToCode(int index) { return static_cast<BYTE>(index >= 0 && index <= 3 ? 0x2A + index : 0x2A); }

int ExtensionCodeToIndex(BYTE code) { return code >= 0x2A && code <= 0x2D ? code - 0x2A : 0; }

BEGIN_MESSAGE_MAP(CCustomizationDialog, CDialog)
  ON_BN_CLICKED(IDC_CUSTOM_ENABLE, &CCustomizationDialog::OnEnableCustomization)
  ON_CBN_SELCHANGE(IDC_CUSTOM_READ_LIMIT, &CCustomizationDialog::OnSelchangeReadLimit)
  ON_CBN_SELCHANGE(IDC_CUSTOM_WRITE_LIMIT, &CCustomizationDialog::OnSelchangeWriteLimit)
  ON_CBN_SELCHANGE(IDC_CUSTOM_EXTENSION, &CCustomizationDialog::OnSelchangeExtension)
END_MESSAGE_MAP()

CCustomizationDialog::CCustomizationDialog(CWnd* parent) : CDialog(IDD_CUSTOMIZATION, parent) {}

void CCustomizationDialog::SetCustomization(CUSTOMIZATION_BLOCK* block) {
  m_block = block;
  if (block != nullptr) m_work = *block;
}

void CCustomizationDialog::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CUSTOM_READ_LIMIT, m_readLimit);
  DDX_Control(dx, IDC_CUSTOM_WRITE_LIMIT, m_writeLimit);
  DDX_Control(dx, IDC_CUSTOM_EXTENSION, m_extension);
  DDX_Control(dx, IDC_CUSTOM_ENABLE, m_enable);
}

BOOL CCustomizationDialog::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the control members; before it they have no
  // window to work on.
  CDialog::OnInitDialog();
  for (CComboBox* limit : {&m_readLimit, &m_writeLimit})
    for (const char* item : {"0x00", "0x11", "0x21", "0x31"}) limit->AddString(item);
  for (const char* item : {"0x2A", "0x2B", "0x2C", "0x2D"}) m_extension.AddString(item);
  m_readLimit.SetCurSel(LimitCodeToIndex(m_work[1]));
  m_writeLimit.SetCurSel(LimitCodeToIndex(m_work[3]));
  m_extension.SetCurSel(ExtensionCodeToIndex(m_work[7]));
  m_enable.SetCheck(m_work[0] != 0 ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

// With no selection the combo is put on item 0 as well, so the screen and the stored code agree.
int CCustomizationDialog::Selection(CComboBox& combo) {
  int index = combo.GetCurSel();
  if (index == CB_ERR) {
    combo.SetCurSel(0);
    index = 0;
  }
  return index;
}

void CCustomizationDialog::OnEnableCustomization() { m_work[0] = m_enable.GetCheck() == BST_CHECKED ? 1 : 0; }

void CCustomizationDialog::OnSelchangeReadLimit() { m_work[1] = m_work[2] = LimitIndexToCode(Selection(m_readLimit)); }

void CCustomizationDialog::OnSelchangeWriteLimit() {
  m_work[3] = m_work[4] = LimitIndexToCode(Selection(m_writeLimit));
}

void CCustomizationDialog::OnSelchangeExtension() {
  const BYTE code = ExtensionIndexToCode(Selection(m_extension));
  // Bytes 5 to 8 hold the same code, and OnInitDialog reads it back from byte 7; the limits are
  // likewise kept twice, in bytes 1 and 2 and bytes 3 and 4.
  for (int i = 5; i <= 8; ++i) m_work[i] = code;
}

void CCustomizationDialog::OnOK() {
  if (m_block != nullptr) *m_block = m_work;
  CDialog::OnOK();
}

}  // namespace e13
