/*
 * Builds the settings dialog in its locked state and handles the controls that do not write files.
 * OnInitDialog fills the lists, puts placeholders into the settings copy and then reads the
 * current configuration over them; the password can be tried only if that read succeeds. From then
 * on settings is the shared state: Unlock copies it into the controls, OnSave copies the controls
 * back, and ReadConfigFile reloads it and refreshes the summary. The handlers for list and check
 * box changes only enable or disable the fields that depend on them.
 */
#include "singlechip/advance_mode_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/ui/shell_execute.h"
#include "platform/win/crt_rand.h"
#include "singlechip/auto_grading_dlg.h"
#include "singlechip/flash_priority_dlg.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resource.h"
#include "singlechip/startup_services.h"

// Enter and Escape do not close the dialog, because OnOK and OnCancel are overridden to do
// nothing; it ends through Exit or a confirmed Delete.
BEGIN_MESSAGE_MAP(CDialog_AdvanceMode, CDialog)
  ON_BN_CLICKED(IDC_AM_EXIT, &CDialog_AdvanceMode::OnExit)
  ON_BN_CLICKED(IDC_AM_CHECK, &CDialog_AdvanceMode::OnCheckPassword)
  ON_BN_CLICKED(IDC_AM_CHANGE, &CDialog_AdvanceMode::OnChangePassword)
  ON_EN_CHANGE(IDC_AM_NEW, &CDialog_AdvanceMode::OnPasswordEdit)
  ON_EN_CHANGE(IDC_AM_NEW_AGAIN, &CDialog_AdvanceMode::OnPasswordEdit)
  ON_BN_CLICKED(IDC_AM_SAVE, &CDialog_AdvanceMode::OnSave)
  ON_BN_CLICKED(IDC_AM_RANDOM_SN, &CDialog_AdvanceMode::OnRandomSn)
  ON_BN_CLICKED(IDC_AM_RESET_COUNTS, &CDialog_AdvanceMode::OnResetPassFail)
  ON_BN_CLICKED(IDC_AM_DELETE, &CDialog_AdvanceMode::OnDeleteConfig)
  ON_BN_CLICKED(IDC_AM_FLASH_PRIORITY, &CDialog_AdvanceMode::OnAdjustFlashPriority)
  ON_CBN_SELCHANGE(IDC_AM_RSA, &CDialog_AdvanceMode::OnSelchangeSpareArea)
  ON_BN_CLICKED(IDC_AM_OPTION, &CDialog_AdvanceMode::OnSpareOption)
  ON_CBN_SELCHANGE(IDC_AM_RW_TEST, &CDialog_AdvanceMode::OnSelchangeRwTestType)
  ON_BN_CLICKED(IDC_AM_FIXED_SIZE, &CDialog_AdvanceMode::OnFixedFlashSize)
  ON_BN_CLICKED(IDC_AM_OPEN_TEXT, &CDialog_AdvanceMode::OnOpenConfigText)
END_MESSAGE_MAP()

namespace {

// Every control the password unlocks (Change follows the new-password edits instead).
constexpr int kLockedControls[] = {1040, 1038, 1037, 1094, 1112, 1142, 1043, 1045, 1050, 1047, 1102,
                                   1049, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110, 1107,
                                   1106, 1122, 1126, 1149, 1127, 1141, 1108, 1109, 1120, 1121};

// Takes the first character of the stored text. The placeholder "No data" gives 'N' and an empty
// text gives a zero byte, and both show as a format error. The wording repeats the scan list
// filled in OnInitDialog, so change the two together.
const char* PhyscanSummary(char mode) {
  switch (mode) {
    case '0': return "(0) Skip flash scan/check";
    case '1': return "(1) Rebuild Defect Marks (SLOW)";
    case '2': return "(2) Erase all blocks";
    case '3': return "(3) Erase all good blocks";
    case '4': return "(4) Rebuild Defect Marks (Temp ODBT)";
    default: return "(?) Format error";
  }
}

const char* SnModeSummary(char mode) {
  switch (mode) {
    case '0': return "(0) Fixed S/N num.";
    case '1': return "(1) Random";
    case '2': return "(2) Increase";
    default: return "(?) Format error";
  }
}

}  // namespace

CDialog_AdvanceMode::CDialog_AdvanceMode(CWnd* parent) : CDialog(IDD_ADVANCE_MODE, parent) {}

std::string CDialog_AdvanceMode::Text(int id) const {
  CString text;
  GetDlgItemText(id, text);
  return text.GetString();
}

// Text without leading digits yields 0, which ValidateForSave relies on to refuse a product count
// that is no number.
int CDialog_AdvanceMode::ReadEditNumber(int id) const { return std::atoi(Text(id).c_str()); }

// An id with no control on the dialog is passed over, unlike Combo, whose result is used
// unchecked.
void CDialog_AdvanceMode::Enable(int id, bool on) {
  if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
}

BOOL CDialog_AdvanceMode::OnInitDialog() {
  CDialog::OnInitDialog();
  // Seeds the generator behind OnRandomSn.
  srand(static_cast<unsigned>(std::time(nullptr)));

  Enable(IDC_AM_CHECK, true);
  Enable(IDC_AM_CHANGE, false);
  for (int id : kLockedControls) Enable(id, false);
  const std::pair<int, int> limits[] = {{1041, 6}, {1043, 6}, {1045, 6}, {1049, 3},  {1030, 4},
                                        {1031, 4}, {1044, 8}, {1113, 16}, {1114, 4}, {1032, 24},
                                        {1047, 20}, {1050, 3}, {1103, 11}, {1149, 3}, {1051, 9}, {1110, 2}};
  // Each id in the table must exist on the dialog, as the pointer is not checked. The limit holds
  // for typing only; text set by the program may be longer.
  for (const auto& [id, limit] : limits) static_cast<CEdit*>(GetDlgItem(id))->SetLimitText(static_cast<UINT>(limit));
  for (int id : {1041, 1043, 1045, 1049, 1030, 1031, 1032, 1051, 1103, 1110, 1048}) SetDlgItemText(id, "");
  SetDlgItemText(IDC_AM_RW_PERCENT, "0");

  // The order of the items matters: for the scan, S/N and idle lists the position is the stored
  // code, so item 2 of the scan list is saved as "2". New items belong at the end.
  auto fill = [this](int id, std::initializer_list<const char*> items) {
    Combo(id)->ResetContent();
    for (const char* item : items) Combo(id)->AddString(item);
  };
  fill(IDC_AM_PHYSCAN, {"(0) Skip flash scan/check", "(1) Rebuild Defect Marks (SLOW)", "(2) Erase all blocks",
                        "(3) Erase all good blocks", "(4) Rebuild Defect Marks (Temp ODBT)"});
  fill(IDC_AM_SN_MODE, {"(0) Fixed S/N num.", "(1) Random", "(2) Increase"});
  fill(IDC_AM_LED_IDLE, {"(0) FLASH VERY SLOWLY", "(1) FLASH SLOWLY", "(2) FLASH IN MEDIUM", "(3) FLASH FAST",
                         "(4) LED ALWAYS ON on idle"});
  fill(IDC_AM_LED_STRENGTH, {"0", "1", "2", "3", "4", "5", "6", "7"});
  fill(IDC_AM_FORMAT_TYPE, {"Auto", "FAT16", "FAT32", "NTFS"});
  fill(IDC_AM_RW_TEST, {"Quick Test", "File Copy"});
  fill(IDC_AM_REVISION_LIST, {"QV4736AA", "QV4736AB"});
  fill(IDC_AM_RSA, {"By Flash Spec.", "Manual Set", "Max. Size", "Auto Grading"});
  fill(IDC_AM_SIZE, {"16", "32", "64", "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768"});
  for (int id : {IDC_AM_PHYSCAN, IDC_AM_SN_MODE, IDC_AM_LED_IDLE}) Enable(id, false);

  // The sizes are written out because a char pointer no longer knows its array's length. "No data"
  // takes 8 bytes with its terminator and so fits the 10 given for the shorter fields.
  for (char* field : {settings.passText, settings.failText}) std::snprintf(field, 128, "No data");
  for (char* field : {settings.physcanText, settings.snModeText, settings.vendorName}) std::snprintf(field, 10, "No data");
  std::snprintf(settings.vidText, sizeof settings.vidText, "No data");
  std::snprintf(settings.pidText, sizeof settings.pidText, "No data");
  std::snprintf(settings.snText, sizeof settings.snText, "No data");
  std::snprintf(settings.pwdText, sizeof settings.pwdText, "No data");
  std::snprintf(settings.productName, sizeof settings.productName, "USB_DRIVE");
  std::snprintf(settings.productRevision, sizeof settings.productRevision, "1.01");
  std::snprintf(settings.bin2Text, sizeof settings.bin2Text, "0");
  settings.bin2 = 0;
  Combo(IDC_AM_REVISION_LIST)->SetCurSel(0);
  Enable(IDC_AM_REVISION_LIST, false);

  // Has to come after the placeholders, which would otherwise overwrite the values just read.
  const bool read = ReadConfigFile();
  Enable(IDC_AM_CHECK, read);
  Enable(IDC_AM_PASSWORD, read);

  SetDlgItemText(IDC_AM_NAME, g_currentConfigName.c_str());
  Enable(IDC_AM_NAME, false);
  Enable(IDC_AM_DELETE, false);
  return TRUE;
}

// Summary and status line are refreshed after a failed read too, so the dialog then shows whatever
// settings holds. FillEccLevels must follow the read, because bin2 decides which list it offers.
bool CDialog_AdvanceMode::ReadConfigFile() {
  const bool read = ReadConfigRecord(settings, ConfigFilePath(g_currentConfigName), ConfigCopy::Settings);
  ShowSummary();
  SetDlgItemText(IDC_AM_STATUS, read ? "  Load %WorkingDir%//config.txt ok  " : "!! miss config.txt file !!");
  FillEccLevels();
  return read;
}

// Emptying the list also empties the combo's text; once unlocked, the text shown is the level just
// read back, so that a second Save does not store an empty level.
void CDialog_AdvanceMode::FillEccLevels() {
  CComboBox* ecc = Combo(IDC_AM_ECC);
  ecc->ResetContent();
  if (Bin2Mode()) {
    for (const char* item : {"0 Byte", "1 Byte", "2 Byte", "3 Byte", "4 Byte"}) ecc->AddString(item);
  } else {
    for (const char* item : {"High End", "Low End"}) ecc->AddString(item);
  }
  if (unlocked_)
    SetDlgItemText(IDC_AM_ECC, (Bin2Mode() ? settings.rebuildLevel2 : settings.rebuildLevel).c_str());
}

bool CDialog_AdvanceMode::WriteConfigFile() {
  // The name is checked before a path is made from it, so an empty name, as left by a successful
  // Delete, fails here with the same message as a file that cannot be written.
  if (IsConfigNameValid(g_currentConfigName) &&
      WriteConfigRecord(settings, ConfigFilePath(g_currentConfigName), ConfigCopy::Settings))
    return true;
  MessageBox(" creat file(config.txt) fail ", "Info", MB_ICONERROR);
  return false;
}

void CDialog_AdvanceMode::ShowSummary() {
  const PRODUCTION_CONFIG_V1& c = settings;
  SetDlgItemText(1054, PhyscanSummary(c.physcanText[0]));
  SetDlgItemText(1058, SnModeSummary(c.snModeText[0]));
  const std::pair<int, const char*> texts[] = {{1057, c.maxCurrentText}, {1061, c.ledSettingText},
                                               {1055, c.passText},       {1056, c.failText},
                                               {1053, c.lineText},       {1033, c.vidText},
                                               {1034, c.pidText},        {1048, c.vendorName},
                                               {1035, c.snText},         {1095, c.maxProductCountText}};
  for (const auto& [id, text] : texts) SetDlgItemText(id, text);
}

void CDialog_AdvanceMode::OnRandomSn() {
  char text[32];
  // Two separate statements fix the order of the calls, which would be unspecified inside the
  // argument list. The numbers are joined without padding: 41 and 18467 become "4118467". Only the
  // edit changes; settings takes the number over on Save.
  const int first = rand();
  const int second = rand();
  std::snprintf(text, sizeof text, "%d%d", first, second);
  SetDlgItemText(IDC_AM_SN, text);
}

// Clears the counts in settings and on the dialog. The file follows with the next WriteConfigFile,
// be it from Save or from a password change, since both write the whole copy.
void CDialog_AdvanceMode::OnResetPassFail() {
  std::snprintf(settings.passText, sizeof settings.passText, "0");
  std::snprintf(settings.failText, sizeof settings.failText, "0");
  SetDlgItemText(1055, settings.passText);
  SetDlgItemText(1056, settings.failText);
}

void CDialog_AdvanceMode::OnAdjustFlashPriority() {
  const int revision = Combo(IDC_AM_REVISION_LIST)->GetCurSel();
  // Revision 1 is passed for the second list item only; the first item and no selection (-1) both
  // give 0.
  CDialog_Adjust_FlashID_piority dlg(revision == 1 ? 1 : 0, settings.bin2, this);
  dlg.DoModal();
}

// Item 1, "Manual Set", opens the spare edit and item 3, "Auto Grading", the option button; any
// other choice, or none, disables both. The positions follow the list filled in OnInitDialog,
// while Unlock decides the same by text.
void CDialog_AdvanceMode::OnSelchangeSpareArea() {
  const int selected = Combo(IDC_AM_RSA)->GetCurSel();
  Enable(IDC_AM_SPARE, selected == 1);
  Enable(IDC_AM_OPTION, selected == 3);
}

void CDialog_AdvanceMode::OnSpareOption() {
  // Works on the grading fields of settings directly; OnSave copies no grading values from
  // controls, so what these fields hold is what gets written.
  QV3412_AUTO_GRADING_Dlg dlg(settings.gradingSizes, &settings.gradingCount, this);
  dlg.DoModal();
}

// The percentage belongs to "Quick Test", item 0, and is closed for "File Copy".
void CDialog_AdvanceMode::OnSelchangeRwTestType() { Enable(IDC_AM_RW_PERCENT, Combo(IDC_AM_RW_TEST)->GetCurSel() == 0); }

void CDialog_AdvanceMode::OnFixedFlashSize() { Enable(IDC_AM_SIZE, IsDlgButtonChecked(IDC_AM_FIXED_SIZE) == BST_CHECKED); }

void CDialog_AdvanceMode::OnOpenConfigText() {
  ShellExecute(m_hWnd, "open", "config.txt", nullptr, g_workingDirectory, SW_SHOWNORMAL);
}

// Exit and Delete both end the dialog with IDOK, so true does not tell whether anything was saved;
// a dialog that could not be created gives false.
bool RunAdvanceModeDialog(CMpToolV1Dlg& dlg) {
  CDialog_AdvanceMode settings(&dlg);
  return settings.DoModal() == IDOK;
}
