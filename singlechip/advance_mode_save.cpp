// The settings dialog's password gate and the handlers that change files: Change, Save and Delete.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/pin_code.h"
#include "platform/win/files.h"
#include "singlechip/advance_mode_dlg.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/res/resource.h"

namespace {

// The LED text of each idle mode before the strength digits are set.
constexpr const char* kIdleLedTexts[5] = {"ff-04-00-32-07-07-00", "20-04-04-32-07-07-00", "18-04-04-32-07-07-00",
                                          "10-04-04-32-07-07-00", "18-04-64-32-07-07-00"};

// Knows lower-case letters only, so callers run Lower over the text first.
bool IsHexDigit(char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }

void Lower(std::string& text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
}

template <std::size_t N>
void Put(char (&field)[N], const std::string& value) {
  // Clearing the whole field removes the tail of a longer former value and supplies the
  // terminator. At most N - 1 bytes are copied, so "1234567" put into a 5-byte field is stored as
  // "1234".
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), std::min(value.size(), N - 1));
}

}  // namespace

int CDialog_AdvanceMode::EncodePassword(const char* typed, BYTE (&record)[14]) { return EncodePin(typed, record); }

bool CDialog_AdvanceMode::CheckPassword(const char* stored, const char* typed) { return CheckPin(stored, typed); }

// "0AbC" becomes "0abc" and passes. Text of the right length is lower-cased even when it is then
// refused: "12G4" comes back as "12g4" with false.
bool CDialog_AdvanceMode::IsHexIdValid(std::string& text) {
  if (text.size() != 4) return false;
  Lower(text);
  for (char ch : text)
    if (!IsHexDigit(ch)) return false;
  return true;
}

bool CDialog_AdvanceMode::IsCurrentValid(const char* text) {
  // An empty text is refused here because strtol would turn it into 0, which is within the range.
  if (text == nullptr || *text == 0) return false;
  const long value = std::strtol(text, nullptr, 10);
  return value >= 0 && value <= 500;
}

// Expects seven pairs of hex digits joined by dashes: 14 digits and 6 dashes make 20 characters,
// with the dashes at 2, 5, 8, 11, 14 and 17, where i % 3 is 2. Lower-casing works on a copy, so
// the caller's text stays as typed; null counts as empty and fails.
bool CDialog_AdvanceMode::IsLedSettingValid(const char* text) {
  std::string led = text ? text : "";
  if (led.size() != 20) return false;
  Lower(led);
  for (std::size_t i = 0; i < led.size(); ++i) {
    const bool separator = i % 3 == 2;
    if (separator ? led[i] != '-' : !IsHexDigit(led[i])) return false;
  }
  return true;
}

bool CDialog_AdvanceMode::IsConfigNameValid(const std::string& name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string::npos && name.find("..") == std::string::npos;
}

// A wrong password also locks a dialog that was already unlocked. The three password edits are
// emptied either way, so no typed password stays in them.
void CDialog_AdvanceMode::OnCheckPassword() {
  if (CheckPassword(settings.pwdText, Text(IDC_AM_PASSWORD).c_str())) {
    Unlock();
  } else {
    Lock();
  }
  for (int id : {IDC_AM_PASSWORD, IDC_AM_NEW, IDC_AM_NEW_AGAIN}) SetDlgItemText(id, "");
}

// Opens the controls and loads them from settings, so edits that were typed but not saved are
// replaced.
void CDialog_AdvanceMode::Unlock() {
  unlocked_ = true;
  const PRODUCTION_CONFIG_V1& c = settings;
  for (int id : {1040, 1038, 1037, 1094, 1112, 1043, 1045, 1050, 1047, 1102, 1049, 1030, 1031, 1044, 1113, 1114, 1032,
                 1051, 1103, 1107, 1122, 1126, 1127, 1141, 1108, 1109, 1120, 1121})
    Enable(id, true);
  Enable(IDC_AM_CHANGE, false);
  SetDlgItemText(IDC_AM_CURRENT, c.maxCurrentText);
  SetDlgItemText(IDC_AM_LED_TEXT, c.ledSettingText);
  // Character 13 is the second digit of the fifth pair: "ff-04-00-32-07-07-00" gives 7. OnSave
  // writes the strength to the same place; anything outside 0 to 7 leaves the list without a
  // selection.
  const int strength = c.ledSettingText[13] - '0';
  Combo(IDC_AM_LED_STRENGTH)->SetCurSel(strength >= 0 && strength <= 7 ? strength : -1);
  const std::pair<int, const char*> texts[] = {
      {1049, c.lineText}, {1030, c.vidText}, {1031, c.pidText}, {1044, c.vendorName},
      {1113, c.productName}, {1114, c.productRevision}, {1032, c.snText}, {1051, c.maxProductCountText},
      {1103, c.label}, {1106, c.totalFlashSizeText}, {1110, c.spareAreaText}};
  for (const auto& [id, text] : texts) SetDlgItemText(id, text);
  SetDlgItemText(IDC_AM_FORMAT_TYPE, c.formatType.c_str());
  SetDlgItemText(IDC_AM_RW_TEST, c.rwTestType.c_str());
  SetDlgItemText(IDC_AM_ECC, (Bin2Mode() ? c.rebuildLevel2 : c.rebuildLevel).c_str());
  SetDlgItemText(IDC_AM_RSA, c.rsaList.c_str());
  if (c.rwTestType == "Quick Test") {
    Enable(IDC_AM_RW_PERCENT, true);
    SetDlgItemText(IDC_AM_RW_PERCENT, c.rwTestPercent.c_str());
  }
  if (c.checkFlashSize != 0) {
    CheckDlgButton(IDC_AM_FIXED_SIZE, BST_CHECKED);
    Enable(IDC_AM_SIZE, true);
  } else {
    CheckDlgButton(IDC_AM_FIXED_SIZE, BST_UNCHECKED);
    Enable(IDC_AM_SIZE, false);
  }
  CheckDlgButton(IDC_AM_SCAN_ONLY, c.preScanOnly ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_AM_HARDWARE_WP, c.hardwareWp ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_AM_FORCE_NORMAL, c.forceNormalSpeed ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_AM_384M, c.mode384M ? BST_CHECKED : BST_UNCHECKED);
  // Setting a combo's text from code sends no selection notice, so OnSelchangeSpareArea does not
  // run and its rule is applied here.
  Enable(IDC_AM_SPARE, c.rsaList == "Manual Set");
  Enable(IDC_AM_OPTION, c.rsaList == "Auto Grading");
  // The stored digit is the list position: '2' - '0' selects item 2. A character such as 'N' gives
  // 30, past the end of the list, which clears the selection, and ValidateForSave then asks for a
  // mode.
  Combo(IDC_AM_PHYSCAN)->SetCurSel(c.physcanText[0] - '0');
  Combo(IDC_AM_SN_MODE)->SetCurSel(c.snModeText[0] - '0');
  int idle = -1;
  for (int mode = 0; mode < 5 && idle < 0; ++mode)
    if (std::strncmp(c.ledSettingText, kIdleLedTexts[mode], 13) == 0) idle = mode;
  Combo(IDC_AM_LED_IDLE)->SetCurSel(idle);
  for (int id : {1059, 1060, 1062, 1105, 1118, 1119}) Enable(id, true);
}

// Disables the fields and also blanks them, so a locked dialog does not go on showing the values
// for editing. Settings itself is untouched, and the next Unlock fills the controls from it.
// Clearing unlocked_ also keeps FillEccLevels from putting the level's text back.
void CDialog_AdvanceMode::Lock() {
  unlocked_ = false;
  for (int id : {1040, 1038, 1037, 1094, 1112, 1142, 1043, 1045, 1042, 1050, 1047, 1102, 1049, 1030, 1031, 1044, 1113,
                 1114, 1032, 1051, 1103, 1110, 1107, 1106, 1122, 1126, 1149, 1127, 1141, 1108, 1109, 1120, 1121})
    Enable(id, false);
  for (int id : {1050, 1047, 1049, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110}) SetDlgItemText(id, "");
  for (int id : {1102, 1059, 1060, 1062, 1106, 1122, 1126, 1127, 1141}) Combo(id)->SetCurSel(-1);
  for (int id : {1059, 1060, 1062, 1105, 1118, 1119}) Enable(id, false);
}

void CDialog_AdvanceMode::OnPasswordEdit() {
  // Asks only that both edits hold something; whether they agree is checked in OnChangePassword.
  Enable(IDC_AM_CHANGE, !Text(IDC_AM_NEW).empty() && !Text(IDC_AM_NEW_AGAIN).empty());
}

void CDialog_AdvanceMode::OnChangePassword() {
  const std::string fresh = Text(IDC_AM_NEW);
  const std::string again = Text(IDC_AM_NEW_AGAIN);
  if (fresh.empty() || again.empty()) return;
  if (fresh != again) {
    MessageBox(" Password check error , Please input again!!", "Info", MB_ICONERROR);
    SetDlgItemText(IDC_AM_NEW_AGAIN, "");
    return;
  }
  BYTE record[14];
  EncodePassword(fresh.c_str(), record);
  // The record is shorter than a cleared field needs to be trusted to hold nothing else, so the
  // old contents are zeroed before its 14 bytes go in.
  std::memset(settings.pwdText, 0, sizeof settings.pwdText);
  std::memcpy(settings.pwdText, record, sizeof record);
  // Writes the whole of settings, so counts reset since the last Save reach the file as well. On
  // failure the message has already been shown, and the typed passwords stay for another try.
  if (!WriteConfigFile()) return;
  SetDlgItemText(IDC_AM_NEW, "");
  SetDlgItemText(IDC_AM_NEW_AGAIN, "");
  MessageBox(" Update PASSWORD OK!", "Info", MB_OK);
}

// Stops at the first field that fails, so the order of the checks decides which message appears.
// It changes neither settings nor the controls; the lower-cased VID and PID are local, which is
// why OnSave converts them again.
bool CDialog_AdvanceMode::ValidateForSave() {
  auto fail = [this](const char* message) {
    MessageBox(message, "Info", MB_ICONERROR);
    return false;
  };
  std::string vid = Text(IDC_AM_VID), pid = Text(IDC_AM_PID);
  if (Combo(IDC_AM_LED_IDLE)->GetCurSel() == CB_ERR) return fail("Please select a led mode");
  if (Combo(IDC_AM_PHYSCAN)->GetCurSel() == CB_ERR) return fail("Please select a scan mode");
  if (Combo(IDC_AM_SN_MODE)->GetCurSel() == CB_ERR) return fail("Please select S/N generation mode");
  if (Text(IDC_AM_LINE).empty()) return fail("Please input a non-empty number");
  if (!IsHexIdValid(vid)) return fail("VID data error");
  if (!IsHexIdValid(pid)) return fail("PID data error");
  if (Text(IDC_AM_VENDOR).empty()) return fail("vendor name empty");
  if (Text(IDC_AM_SN).empty()) return fail("S/N empty");
  if (Text(IDC_AM_MAX_COUNT).empty()) return fail("MAX PRODUCT COUNT field is empty");
  // Refuses text without leading digits along with a plain 0, as both read as 0.
  if (ReadEditNumber(IDC_AM_MAX_COUNT) == 0) return fail("MAX PRODUCT COUNT error");
  if (!IsCurrentValid(Text(IDC_AM_CURRENT).c_str())) return fail("Current data is invalid");
  // Without a strength the LED text would get a character outside the hex digits.
  if (!IsLedSettingValid(Text(IDC_AM_LED_TEXT).c_str()) || Combo(IDC_AM_LED_STRENGTH)->GetCurSel() == CB_ERR)
    return fail("LED format error");
  return true;
}

// Copies the controls into settings, writes the file and reads it back. The validation has to come
// first, because the steps below use the list selections without checking them.
void CDialog_AdvanceMode::OnSave() {
  if (!ValidateForSave()) return;
  PRODUCTION_CONFIG_V1& c = settings;
  std::snprintf(c.physcanText, sizeof c.physcanText, "%i", Combo(IDC_AM_PHYSCAN)->GetCurSel());
  std::snprintf(c.snModeText, sizeof c.snModeText, "%i", Combo(IDC_AM_SN_MODE)->GetCurSel());
  Put(c.maxCurrentText, Text(IDC_AM_CURRENT));
  // The stored LED text is put together from the idle mode and the strength, not taken from the
  // LED edit. A missing selection would index the table with -1; ValidateForSave has ruled that
  // out.
  std::string led = kIdleLedTexts[Combo(IDC_AM_LED_IDLE)->GetCurSel()];
  const char strength = static_cast<char>('0' + Combo(IDC_AM_LED_STRENGTH)->GetCurSel());
  // Sets the fifth and sixth pairs to the strength: mode 1 with strength 3 gives
  // "20-04-04-32-03-03-00", which Unlock can split into the same two choices.
  led[12] = '0', led[13] = strength, led[15] = '0', led[16] = strength;
  Put(c.ledSettingText, led);
  std::string vid = Text(IDC_AM_VID), pid = Text(IDC_AM_PID);
  // Called for the lower-casing only; both ids have already passed the check.
  IsHexIdValid(vid);
  IsHexIdValid(pid);
  Put(c.lineText, Text(IDC_AM_LINE));
  Put(c.vidText, vid);
  Put(c.pidText, pid);
  Put(c.vendorName, Text(IDC_AM_VENDOR));
  Put(c.productName, Text(IDC_AM_PRODUCT));
  Put(c.productRevision, Text(IDC_AM_REVISION));
  Put(c.snText, Text(IDC_AM_SN));
  Put(c.maxProductCountText, Text(IDC_AM_MAX_COUNT));
  Put(c.label, Text(IDC_AM_LABEL));
  Put(c.totalFlashSizeText, Text(IDC_AM_SIZE));
  Put(c.spareAreaText, Text(IDC_AM_SPARE));
  c.formatType = Text(IDC_AM_FORMAT_TYPE);
  c.rwTestType = Text(IDC_AM_RW_TEST);
  if (c.rwTestType == "Quick Test") {
    c.rwTestPercent = Text(IDC_AM_RW_PERCENT);
    const int percent = ReadEditNumber(IDC_AM_RW_PERCENT);
    // 0 and 100 are both allowed. The check applies to "Quick Test" alone, the one type that uses
    // the percentage.
    if (percent > 100 || percent < 0) {
      MessageBox("RW percent is invalid", "Info", MB_ICONERROR);
      return;
    }
  }
  (Bin2Mode() ? c.rebuildLevel2 : c.rebuildLevel) = Text(IDC_AM_ECC);
  c.rsaList = Text(IDC_AM_RSA);
  const std::pair<int, char*> boxes[] = {{IDC_AM_FIXED_SIZE, c.checkFlashSizeText},
                                         {IDC_AM_SCAN_ONLY, c.preScanOnlyText},
                                         {IDC_AM_HARDWARE_WP, c.hardwareWpText},
                                         {IDC_AM_FORCE_NORMAL, c.forceNormalSpeedText},
                                         {IDC_AM_384M, c.mode384MText}};
  // Stores the text forms "1" and "0". The size is written out because the table holds plain
  // pointers, so each of these fields must have at least 16 bytes.
  for (const auto& [id, field] : boxes) std::snprintf(field, 16, "%s", IsDlgButtonChecked(id) == BST_CHECKED ? "1" : "0");

  // A name that would leave the working folder is refused like a file that cannot be created.
  const std::string name = Text(IDC_AM_NAME);
  if (!IsConfigNameValid(name)) {
    MessageBox(" creat file(config.txt) fail ", "Info", MB_ICONERROR);
    return;
  }
  // Must be set before the write, since WriteConfigFile and ReadConfigFile build their path from
  // it. A new name therefore creates or replaces that file and leaves the one under the former
  // name in place.
  g_currentConfigName = name;
  const bool written = WriteConfigFile();
  // Runs after a failed write too, and the write's result is kept in written so that success is
  // reported only once the reload is done.
  ReadConfigFile();
  if (written) MessageBox("Save OK!", "Info", MB_ICONINFORMATION);
}

void CDialog_AdvanceMode::OnDeleteConfig() {
  if (MessageBox("Are you sure you want to delete this config file?", "Delete", MB_YESNO | MB_ICONWARNING) != IDYES)
    return;
  const std::string name = Text(IDC_AM_NAME);
  char path[600];
  std::snprintf(path, sizeof path, "%s\\%s.cfg", g_workingDirectory, name.c_str());
  // The name is checked before DeleteFile runs, so a refused name deletes nothing. Success clears
  // the current name, so the deleted configuration is no longer the selected one.
  if (IsConfigNameValid(name) && DeleteFile(path)) {
    g_currentConfigName.clear();
  } else {
    MessageBox("Can not delete file!", "File Delete Error", MB_ICONERROR);
  }
  // Once the question is answered with Yes the dialog closes, whether or not the file could be
  // deleted.
  EndDialog(IDOK);
}
