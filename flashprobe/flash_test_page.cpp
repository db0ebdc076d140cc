/*
 * Runs the flash test property page: it sets up the controls, keeps their enabled and checked
 * states consistent, and shows the collected text. OnInitDialog prepares the font and the part
 * list index and then calls ResetControls, which puts the controls into their starting state and
 * reads the settings. From there the radio handlers take over: each function button rearranges the
 * address, range and option controls to suit its test, in part by calling the address handlers.
 * Two flags steer much of this, m_bNoParameterBlock and m_bFANormal.
 */
#include "flashprobe/flash_test_page.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flashprobe/res/resource.h"
#include "platform/win/profile.h"

// Set when the dialog is initialised and cleared by the destructor, so it is null before the page
// has been opened for the first time.
CPropertyPageFlashTest* g_pFlashTestPage = nullptr;
BYTE g_lastLoadedFlashId[3] = {};

// The eight device buttons share one handler. Their ids, with 1043 to 1048 between the two named
// ones, are repeated in kDeviceRadios, so a change to one list must be made in the other.
IMPLEMENT_DYNAMIC(CPropertyPageFlashTest, CPropertyPage)

BEGIN_MESSAGE_MAP(CPropertyPageFlashTest, CPropertyPage)
  ON_CBN_SELCHANGE(IDC_PATTERN_MODE, &CPropertyPageFlashTest::OnPatternModeChange)
  ON_EN_CHANGE(IDC_INFO, &CPropertyPageFlashTest::OnInfoTextChange)
  ON_BN_CLICKED(IDC_RESCAN, &CPropertyPageFlashTest::OnReScanDevice)
  ON_BN_CLICKED(IDC_DEVICE1, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1043, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1044, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1045, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1046, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1047, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(1048, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(IDC_DEVICE8, &CPropertyPageFlashTest::OnSelectDevice)
  ON_BN_CLICKED(IDC_GET_INFO, &CPropertyPageFlashTest::OnGetInfo)
  ON_BN_CLICKED(IDC_SAVE_INFO, &CPropertyPageFlashTest::OnSaveInfo)
  ON_BN_CLICKED(IDC_PBA, &CPropertyPageFlashTest::OnPhysicalAddress)
  ON_BN_CLICKED(IDC_LOGICAL_ADDRESS, &CPropertyPageFlashTest::OnLogicalAddress)
  ON_BN_CLICKED(IDC_RANGE_SECTORS, &CPropertyPageFlashTest::OnRangeSectors)
  ON_BN_CLICKED(IDC_RANGE_PERCENT, &CPropertyPageFlashTest::OnRangePercentage)
  ON_BN_CLICKED(IDC_CLEAR_SCREEN, &CPropertyPageFlashTest::OnClearScreen)
  ON_BN_CLICKED(IDC_SAVE_AS, &CPropertyPageFlashTest::OnSaveAs)
  ON_BN_CLICKED(IDC_LOAD_INFO, &CPropertyPageFlashTest::OnLoadInfo)
  ON_BN_CLICKED(IDC_RANGE_ALL, &CPropertyPageFlashTest::OnRangeAll)
  ON_BN_CLICKED(IDC_COMPARE, &CPropertyPageFlashTest::OnCompareInfo)
  ON_BN_CLICKED(IDC_ERASE, &CPropertyPageFlashTest::OnEraseFunction)
  ON_BN_CLICKED(IDC_READ, &CPropertyPageFlashTest::OnReadFunction)
  ON_BN_CLICKED(IDC_WRITE, &CPropertyPageFlashTest::OnWriteFunction)
  ON_BN_CLICKED(IDC_RW_TEST, &CPropertyPageFlashTest::OnRwTestFunction)
  ON_BN_CLICKED(IDC_SCAN_DEFECT, &CPropertyPageFlashTest::OnScanDefectFunction)
  ON_BN_CLICKED(IDC_GET_DEFECT, &CPropertyPageFlashTest::OnGetDefectInfoFunction)
  ON_BN_CLICKED(IDC_STOP, &CPropertyPageFlashTest::OnStop)
  ON_BN_CLICKED(IDC_RW_MODE1, &CPropertyPageFlashTest::OnRwTestMode1)
  ON_BN_CLICKED(IDC_RW_MODE2, &CPropertyPageFlashTest::OnRwTestMode2)
  ON_BN_CLICKED(IDC_RW_MODE3, &CPropertyPageFlashTest::OnRwTestMode3)
  ON_BN_CLICKED(IDC_LOGICAL_TO_PHYSICAL, &CPropertyPageFlashTest::OnLogicalToPhysical)
  ON_BN_CLICKED(IDC_OPEN_PATTERN, &CPropertyPageFlashTest::OnOpenPatternFile)
  ON_BN_CLICKED(IDC_ADD_SCRIPT, &CPropertyPageFlashTest::OnAddScript)
  ON_BN_CLICKED(IDC_CLEAR_SCRIPT, &CPropertyPageFlashTest::OnClearScript)
  ON_BN_CLICKED(IDC_DELETE_SCRIPT, &CPropertyPageFlashTest::OnDeleteScript)
  ON_BN_CLICKED(IDC_SAVE_SCRIPT, &CPropertyPageFlashTest::OnSaveScript)
  ON_BN_CLICKED(IDC_LOAD_SCRIPT, &CPropertyPageFlashTest::OnLoadScript)
  ON_BN_CLICKED(IDC_EXECUTION, &CPropertyPageFlashTest::OnExecution)
END_MESSAGE_MAP()

CPropertyPageFlashTest::CPropertyPageFlashTest() : CPropertyPage(IDD_FLASH_TEST) {}

// Closes the device handles still open. The global is cleared only if it still points to this
// page, so that destroying an older page does not cut off a newer one.
CPropertyPageFlashTest::~CPropertyPageFlashTest() {
  for (auto& d : m_devices)
    if (d.hDevice != INVALID_HANDLE_VALUE) CloseHandle(d.hDevice);
  if (g_pFlashTestPage == this) g_pFlashTestPage = nullptr;
}

namespace {
constexpr int kDeviceRadios[8] = {IDC_DEVICE1, 1043, 1044, 1045, 1046, 1047, 1048, IDC_DEVICE8};
}

// The controls exist only after the base class call, so everything that uses GetDlgItem has to
// follow it.
BOOL CPropertyPageFlashTest::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  m_nCurrentDevice = 0;
  g_pFlashTestPage = this;
  // A negative height asks for the character height rather than the cell height. The fixed pitch
  // keeps the columns of text in the info box aligned.
  m_infoFont.CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
  // The device buttons start out disabled, and nothing in ResetControls enables them.
  for (int id : kDeviceRadios) GetDlgItem(id)->EnableWindow(FALSE);
  GetDlgItem(IDC_LOGICAL_TO_PHYSICAL)->ShowWindow(SW_HIDE);
  m_scriptText.clear();
  LoadFlashListIndex();
  ResetControls();
  return TRUE;
}

// Reads default.ini from the current directory. The full path is needed because the profile
// functions look for a bare file name in the Windows directory. If the file or a key is missing,
// the values are 1, 0 and 20.
void CPropertyPageFlashTest::LoadTestSettings() {
  char dir[MAX_PATH] = {};
  GetCurrentDirectory(MAX_PATH, dir);
  std::string ini = std::string(dir) + "\\default.ini";
  m_bFANormal = static_cast<BYTE>(GetPrivateProfileInt("OTHERS", "FANormal", 1, ini.c_str()));
  m_bUniqueId = static_cast<BYTE>(GetPrivateProfileInt("OTHERS", "UNIQUEID", 0, ini.c_str()));
  // Only the low 16 bits are kept, so 65537 would become 1.
  m_nLlfTimeOutSeconds = static_cast<int>(GetPrivateProfileInt("OTHERS", "LLFTimeOut", 20, ini.c_str()) & 0xFFFF);
}

// Brings the controls back to the starting state: physical addressing, a range of one sector, and
// the function buttons disabled and unchecked. Checking a button or setting a selection from code
// does not run the click or change handlers, so each dependent enable or show state has to be set
// here as well.
void CPropertyPageFlashTest::ResetControls() {
  auto item = [this](int id) { return GetDlgItem(id); };
  auto enable = [&](int id, bool on) { item(id)->EnableWindow(on ? TRUE : FALSE); };
  auto show = [&](int id, bool on) { item(id)->ShowWindow(on ? SW_SHOW : SW_HIDE); };
  auto limit = [&](int id, int n) { item(id)->SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(n)); };
  // 1. Pattern modes.
  auto* combo = static_cast<CComboBox*>(item(IDC_PATTERN_MODE));
  // Emptying the list first keeps a second reset from adding the eight entries again. Their order
  // matters, because OnPatternModeChange recognises the file entry by its index.
  combo->ResetContent();
  for (const char* text : {"Fixed Pattern(0x5AA5)", "Fixed Pattern(0xA55A)", "Fixed Pattern(0x55AA)",
                           "Fixed Pattern(0xAA55)", "Fixed Pattern(0x0000)", "Fixed Pattern(0xFFFF)",
                           "Sequence Pattern", "Load from file..."})
    combo->AddString(text);
  combo->SetCurSel(0);
  // 2. Pattern inputs.
  item(IDC_PATTERN_FILE)->SendMessage(WM_CLEAR);
  show(IDC_PATTERN_FILE, false);
  item(IDC_INPUT_PATTERN)->SendMessage(WM_CLEAR);
  for (int id : {IDC_INPUT_PATTERN_LABEL, IDC_INPUT_PATTERN, IDC_OPEN_PATTERN, IDC_LOGICAL_TO_PHYSICAL}) show(id, false);
  // 3. Address mode.
  CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
  enable(IDC_LBA, false);
  enable(IDC_LOGICAL_TO_PHYSICAL, false);
  // Ten characters are enough for a full 32-bit value such as 0xFFFFFFFF. The block, page and
  // partition fields get six, enough for 0xFFFF.
  limit(IDC_LBA, 10);
  CheckDlgButton(IDC_PBA, BST_CHECKED);
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION}) {
    enable(id, true);
    limit(id, 6);
  }
  // 4. Texts.
  struct T { int id; const char* text; } texts[] = {
      {IDC_BLOCK_GROUP, "Block"}, {IDC_PAGE_GROUP, "Page"}, {IDC_PARTITION_GROUP, "Partition"},
      {IDC_LBA, "0x0000"},        {IDC_BLOCK, "0x0000"},    {IDC_PAGE, "0x00"},
      {IDC_PARTITION, "0x00"},    {IDC_PHYS_BLOCK, "0x0000"}, {IDC_PHYS_PAGE, "0x00"},
      {IDC_PHYS_PARTITION, "0x00"}, {IDC_RANGE_SECTORS, "Sectors"}};
  for (const auto& t : texts) SetDlgItemText(t.id, t.text);
  // 5. Range.
  CheckDlgButton(IDC_RANGE_ALL, BST_UNCHECKED);
  CheckDlgButton(IDC_RANGE_SECTORS, BST_CHECKED);
  SetDlgItemText(IDC_SECTORS_EDIT, "1");
  enable(IDC_SECTORS_EDIT, true);
  CheckDlgButton(IDC_RANGE_PERCENT, BST_UNCHECKED);
  SetDlgItemText(IDC_PERCENT, "1");
  enable(IDC_PERCENT, false);
  // Three characters allow up to 100 and keep out longer numbers.
  limit(IDC_PERCENT, 3);
  for (int id : {IDC_BYPASS, IDC_CHECK_ECC}) {
    enable(id, false);
    CheckDlgButton(id, BST_UNCHECKED);
  }
  // 6. Info box and Get Info.
  item(IDC_INFO)->SendMessage(WM_CLEAR);
  enable(IDC_GET_INFO, false);
  SetDlgItemText(IDC_GET_INFO, "Get Info");
  // Information gathered earlier is dropped together with its flag, so the two stay in step after
  // a reset.
  m_bGotInfo = 0;
  m_currentInfo.clear();
  // 7. Functions and script buttons.
  for (int id : {IDC_SAVE_INFO, IDC_COMPARE, IDC_LOAD_SCRIPT, IDC_SAVE_SCRIPT, IDC_EXECUTION, IDC_DELETE_SCRIPT,
                 IDC_CLEAR_SCRIPT, IDC_ADD_SCRIPT, IDC_STOP, IDC_ERASE, IDC_READ, IDC_WRITE, IDC_RW_TEST,
                 IDC_RW_MODE1, IDC_RW_MODE2, IDC_RW_MODE3, IDC_GET_DEFECT})
    enable(id, false);
  show(IDC_SCAN_DEFECT, false);
  enable(IDC_SCAN_DEFECT, false);
  for (int id : {IDC_ERASE, IDC_READ, IDC_WRITE, IDC_RW_TEST, IDC_RW_MODE1, IDC_RW_MODE2, IDC_RW_MODE3,
                 IDC_SCAN_DEFECT, IDC_GET_DEFECT})
    CheckDlgButton(id, BST_UNCHECKED);
  // 8., 9. Settings and the restricted mode.
  LoadTestSettings();
  // Must follow LoadTestSettings, which has just read m_bFANormal. In this mode the erase,
  // read/write mode, defect scan, bypass and ECC controls are hidden.
  if (m_bFANormal)
    for (int id : {IDC_ERASE, IDC_RW_MODE1, IDC_RW_MODE2, IDC_RW_MODE3, IDC_SCAN_DEFECT, IDC_BYPASS, IDC_CHECK_ECC})
      show(id, false);
}

void CPropertyPageFlashTest::OnPatternModeChange() {
  auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_PATTERN_MODE));
  int sel = combo->GetCurSel();
  // With nothing selected the combo box returns CB_ERR; the first pattern is then chosen, so sel
  // is a valid index from here on.
  if (sel == CB_ERR) {
    combo->SetCurSel(0);
    sel = 0;
  }
  // Index 7 is "Load from file...", the eighth string added in ResetControls. It swaps the typed
  // pattern field for the file name and its open button.
  if (sel == 7) {
    GetDlgItem(IDC_INPUT_PATTERN_LABEL)->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_INPUT_PATTERN)->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_PATTERN_FILE)->ShowWindow(SW_SHOW);
    GetDlgItem(IDC_OPEN_PATTERN)->ShowWindow(SW_SHOW);
  }
}

// Copies the whole of m_infoText into the box, so code that appends to the string must call this
// before the new text can be seen. The redraw is immediate rather than left to the next paint
// message.
void CPropertyPageFlashTest::ShowInfoText() {
  CWnd* box = GetDlgItem(IDC_INFO);
  box->SetWindowText(m_infoText.c_str());
  box->SetFont(&m_infoFont);
  box->RedrawWindow();
}

// Takes at most 63 characters from the control and leaves the number format to ParseNumberField.
// The fields are preset with texts such as "0x0000" as well as plain "1".
long CPropertyPageFlashTest::ReadNumberField(int id) const {
  char text[64] = {};
  GetDlgItemText(id, text, sizeof text);
  return flashprobe::ParseNumberField(text);
}

// Radio handlers of the address, range and function groups.

void CPropertyPageFlashTest::OnLogicalAddress() {
  // Changes only which fields are enabled. The radio marks are left alone, so code that calls this
  // directly must set them itself, as OnWriteFunction does.
  for (int id : {IDC_LBA, IDC_LOGICAL_TO_PHYSICAL}) GetDlgItem(id)->EnableWindow(TRUE);
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION, IDC_PHYS_BLOCK, IDC_PHYS_PAGE, IDC_PHYS_PARTITION})
    GetDlgItem(id)->EnableWindow(FALSE);
}

void CPropertyPageFlashTest::OnPhysicalAddress() {
  for (int id : {IDC_LBA, IDC_LOGICAL_TO_PHYSICAL}) GetDlgItem(id)->EnableWindow(FALSE);
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION}) GetDlgItem(id)->EnableWindow(TRUE);
}

// The whole range needs no number, so both the sector and the percentage field are disabled.
void CPropertyPageFlashTest::OnRangeAll() {
  GetDlgItem(IDC_SECTORS_EDIT)->EnableWindow(FALSE);
  GetDlgItem(IDC_PERCENT)->EnableWindow(FALSE);
}

void CPropertyPageFlashTest::OnRangeSectors() {
  GetDlgItem(IDC_SECTORS_EDIT)->EnableWindow(TRUE);
  GetDlgItem(IDC_PERCENT)->EnableWindow(FALSE);
}

void CPropertyPageFlashTest::OnRangePercentage() {
  GetDlgItem(IDC_SECTORS_EDIT)->EnableWindow(FALSE);
  GetDlgItem(IDC_PERCENT)->EnableWindow(TRUE);
}

// Empties only the box. m_infoText keeps its content, and the next ShowInfoText brings it back.
void CPropertyPageFlashTest::OnClearScreen() { SetDlgItemText(IDC_INFO, ""); }

// Erasing works on whole physical blocks, so the range unit is renamed to "Blocks" and logical
// addressing is switched off. The full range is preselected.
void CPropertyPageFlashTest::OnEraseFunction() {
  SetDlgItemText(IDC_RANGE_SECTORS, "Blocks");
  CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
  for (int id : {IDC_LOGICAL_ADDRESS, IDC_LBA, IDC_LOGICAL_TO_PHYSICAL}) GetDlgItem(id)->EnableWindow(FALSE);
  CheckDlgButton(IDC_PBA, BST_CHECKED);
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION, IDC_RANGE_ALL, IDC_RANGE_SECTORS, IDC_RANGE_PERCENT})
    GetDlgItem(id)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_ALL, BST_CHECKED);
  CheckDlgButton(IDC_RANGE_SECTORS, BST_UNCHECKED);
  CheckDlgButton(IDC_RANGE_PERCENT, BST_UNCHECKED);
  GetDlgItem(IDC_CHECK_ECC)->EnableWindow(FALSE);
  // Without a parameter block there is no status table to read, and TestErase would refuse the
  // bypass option, so it cannot be chosen here.
  GetDlgItem(IDC_BYPASS)->EnableWindow(m_bNoParameterBlock ? FALSE : TRUE);
  CheckDlgButton(IDC_BYPASS, m_bNoParameterBlock ? BST_UNCHECKED : BST_CHECKED);
}

void CPropertyPageFlashTest::OnReadFunction() {
  SetDlgItemText(IDC_RANGE_SECTORS, "Sectors");
  for (int id : {IDC_LOGICAL_ADDRESS, IDC_LBA, IDC_LOGICAL_TO_PHYSICAL})
    GetDlgItem(id)->EnableWindow(m_bNoParameterBlock ? FALSE : TRUE);
  GetDlgItem(IDC_PBA)->EnableWindow(TRUE);
  CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
  CheckDlgButton(IDC_PBA, BST_CHECKED);
  // Has to come after the loop above: it disables the LBA field and the conversion button again,
  // since physical addressing is the one checked. The logical radio button itself stays available
  // when there is a parameter block.
  OnPhysicalAddress();
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION, IDC_SECTORS_EDIT}) GetDlgItem(id)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_ALL, BST_UNCHECKED);
  // Reading takes an explicit sector count, which TestRead limits to 128, so the full and
  // percentage ranges are not offered.
  GetDlgItem(IDC_RANGE_ALL)->EnableWindow(FALSE);
  GetDlgItem(IDC_RANGE_SECTORS)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_SECTORS, BST_CHECKED);
  GetDlgItem(IDC_RANGE_PERCENT)->EnableWindow(FALSE);
  CheckDlgButton(IDC_RANGE_PERCENT, BST_UNCHECKED);
  GetDlgItem(IDC_BYPASS)->EnableWindow(FALSE);
  CheckDlgButton(IDC_BYPASS, BST_UNCHECKED);
  CheckDlgButton(IDC_CHECK_ECC, BST_UNCHECKED);
}

// Starts from physical addressing over the full range, with bypass preselected when there is a
// parameter block. Logical addressing is offered under the same condition.
void CPropertyPageFlashTest::OnWriteFunction() {
  SetDlgItemText(IDC_RANGE_SECTORS, "Sectors");
  bool logical = !m_bNoParameterBlock;
  for (int id : {IDC_LOGICAL_ADDRESS, IDC_LBA, IDC_LOGICAL_TO_PHYSICAL}) GetDlgItem(id)->EnableWindow(logical);
  GetDlgItem(IDC_BYPASS)->EnableWindow(logical);
  CheckDlgButton(IDC_BYPASS, logical ? BST_CHECKED : BST_UNCHECKED);
  if (logical) GetDlgItem(IDC_CHECK_ECC)->EnableWindow(TRUE);
  CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_UNCHECKED);
  CheckDlgButton(IDC_PBA, BST_CHECKED);
  OnPhysicalAddress();
  for (int id : {IDC_BLOCK, IDC_PAGE, IDC_PARTITION, IDC_RANGE_ALL, IDC_RANGE_SECTORS, IDC_RANGE_PERCENT,
                 IDC_SECTORS_EDIT})
    GetDlgItem(id)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_ALL, BST_CHECKED);
  CheckDlgButton(IDC_RANGE_SECTORS, BST_UNCHECKED);
  CheckDlgButton(IDC_RANGE_PERCENT, BST_UNCHECKED);
  GetDlgItem(IDC_PERCENT)->EnableWindow(FALSE);
  // Must stay last, because it replaces the physical selection made above: the physical fields are
  // disabled and the logical address becomes the checked one.
  if (m_bFANormal) {
    for (int id : {IDC_PBA, IDC_BLOCK, IDC_PAGE, IDC_PARTITION, IDC_PHYS_BLOCK, IDC_PHYS_PAGE, IDC_PHYS_PARTITION})
      GetDlgItem(id)->EnableWindow(FALSE);
    CheckDlgButton(IDC_LOGICAL_ADDRESS, BST_CHECKED);
    CheckDlgButton(IDC_PBA, BST_UNCHECKED);
    OnLogicalAddress();
  }
}

// A defect scan covers the whole range, so this is the only range left enabled, and the sector,
// percentage, bypass and ECC controls are disabled.
void CPropertyPageFlashTest::OnScanDefectFunction() {
  SetDlgItemText(IDC_RANGE_SECTORS, "Sectors");
  GetDlgItem(IDC_RANGE_ALL)->EnableWindow(TRUE);
  CheckDlgButton(IDC_RANGE_ALL, BST_CHECKED);
  for (int id : {IDC_RANGE_SECTORS, IDC_RANGE_PERCENT}) {
    GetDlgItem(id)->EnableWindow(FALSE);
    CheckDlgButton(id, BST_UNCHECKED);
  }
  for (int id : {IDC_SECTORS_EDIT, IDC_PERCENT, IDC_BYPASS, IDC_CHECK_ECC}) GetDlgItem(id)->EnableWindow(FALSE);
  CheckDlgButton(IDC_BYPASS, BST_UNCHECKED);
}

// The About page.

IMPLEMENT_DYNAMIC(CPropertyPageAbout, CPropertyPage)
BEGIN_MESSAGE_MAP(CPropertyPageAbout, CPropertyPage)
END_MESSAGE_MAP()
CPropertyPageAbout::CPropertyPageAbout() : CPropertyPage(IDD_ABOUT_PAGE) {}
CPropertyPageAbout::~CPropertyPageAbout() = default;
