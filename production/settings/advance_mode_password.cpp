// The settings password gate: Check unlocks or locks every editing control, Change stores a new
// password's encoded form and writes the configuration.
#include <algorithm>
#include <cstring>

#include "production/config/pin_code.h"
#include "production/config/tool_settings.h"
#include "production/settings/advance_mode_dlg.h"

// Guards the settings behind a password and lets it be changed. OnCheckPassword compares the typed
// text in 1041 with the stored form and then either unlocks the controls and fills them from
// m_config, or locks and empties them. The change path takes the new password from 1043 and its
// repetition from 1045, encodes it into m_config.PWD and writes the configuration. Both paths
// share the record, and neither locking nor clearing the controls alters it.
int CDialog_AdvanceMode::EncodePassword(uint8_t (&form)[14]) { return EncodePin(Text(1043), form); }

int CDialog_AdvanceMode::EncodeTypedPassword(uint8_t (&form)[14]) { return EncodePin(Text(1041), form); }

bool CDialog_AdvanceMode::CheckPassword(const char* stored) { return CheckPin(stored, Text(1041)); }

void CDialog_AdvanceMode::OnCheckPassword() {
  // Only a starting state: Unlock sets 1107 again from checkFlashSizeValue, while after a wrong
  // password it stays ticked but disabled.
  CheckDlgButton(1107, BST_CHECKED);
  if (CheckPassword(m_config.PWD)) {
    Unlock();
  } else {
    Lock(true);
  }
  // The typed passwords are removed whatever the outcome, and only after CheckPassword has read
  // 1041.
  for (int id : {1041, 1043, 1045}) SetDlgItemText(id, "");
}

// Works from broad to narrow: controls are enabled in bulk, filled from the record, then disabled
// again where the record's options rule them out. Moving a bulk enable to the end would undo those
// restrictions.
void CDialog_AdvanceMode::Unlock() {
  const bool useIni = g_ToolSettings.UseIni != 0;
  // Change stays disabled until OnChangeNewPassword finds both new-password edits filled.
  Enable(1042, false);
  EnableAll({1037, 1112, 1261, 1158, 1156, 1309, 1043, 1045, 1050, 1102, 1159}, true);
  if (!useIni) Enable(1049, true);
  EnableAll({1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110, 1267, 1304, 1107, 1106, 1122, 1263, 1191, 1260,
             1126, 1141, 1154, 1252, 1307},
            true);
  ShowRecord();
  Enable(1233, g_ToolSettings.MIXEDFLASH == 0);
  EnableAll({1432, 1232}, true);
  if (m_config.RW_TEST_TYPE == OptionText(2135).c_str()) {
    Enable(1149, true);
    SetDlgItemText(1149, m_config.RW_TEST_PERCENT);
  }
  if (m_config.checkFlashSizeValue != 0) {
    CheckDlgButton(1107, BST_CHECKED);
  } else {
    CheckDlgButton(1107, BST_UNCHECKED);
    Enable(1106, false);
  }
  Enable(1110, m_config.RSA_LIST == "Manual Set" || m_config.RSA_LIST == OptionText(2098).c_str());
  // Overrides the line above: with "Manual Set" and card-size mode 1, the spare edit is enabled
  // there and disabled again here.
  if (m_config.cardSizeMode != 0 && m_config.cardSizeMode != 2) EnableAll({1110, 1141}, false);
  if (m_config.cardSizeMode != 3) Enable(1252, false);
  CheckDlgButton(1158, m_config.PRECOPY == "1" ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1156, m_config.PRECOPY_CMP == "1" ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1309, m_config.ERASE_ALL == "1" ? BST_CHECKED : BST_UNCHECKED);
  // The mode is stored as a digit character, so '2' selects item 2.
  Combo(1060)->SetCurSel(m_config.SN_MODE[0] - '0');
  Combo(1062)->SetCurSel(MatchLedPreset(m_config.LED_SETTING));
  EnableAll({1060, 1062, 1105, 1118, 1119, 1299, 1230}, true);
  for (int id = 1350; id <= 1357; ++id) Enable(id, true);
}

void CDialog_AdvanceMode::ShowRecord() {
  const PRODUCTION_CONFIG& c = m_config;
  SetDlgItemText(1050, c.MAX_CURRENT);
  // Index 13 is the second digit of the fifth pair: "20-04-04-32-07-07-00" selects item 7.
  Combo(1102)->SetCurSel(c.LED_SETTING[13] - '0');
  Combo(1159)->SetCurSel(c.FLASH_CURRENT[0] - '0');
  SetDlgItemText(1105, c.CONTROLLER_TYPE);
  SetDlgItemText(1049, c.LINE);
  const std::pair<int, const char*> texts[] = {
      {1030, c.VID},
      {1031, c.PID},
      {1044, c.VENDOR_NAME},
      {1307, c.LUN0_PRECOPY_PATH},
      {1113, c.PRODUCT_NAME},
      {1114, c.PRODUCT_REVISION},
      {1032, c.SN},
      {1051, c.MAX_PRODUCT_COUNT},
      {1103, c.LABEL},
      {1106, c.TOTAL_FLASH_SIZE},
      {1110, c.SPARE_AREA},
      {1122, c.FORMAT_TYPE},
  };
  for (const auto& [id, text] : texts) SetDlgItemText(id, text);
  Combo(1432)->SetCurSel(c.flashByteWordValue);
  const std::pair<int, const char*> lists[] = {
      {1263, c.LUN0_ALLOCATION_UNIT_SIZE},
      {1191, c.SCANT_DEFECT_COVERAGE},
      {1260, c.PATTERN_MODE},
      {1126, c.RW_TEST_TYPE},
      {1141, c.RSA_LIST},
      {1154, c.DISK_TYPE},
      {1267, c.TIME_OUT},
      {1304, c.HIDDEN},
  };
  for (const auto& [id, text] : lists) SetDlgItemText(id, text);
}

// Without clearFields the controls are disabled but keep their contents. Clearing touches the
// controls only, so a later Unlock can show the record's values again.
void CDialog_AdvanceMode::Lock(bool clearFields) {
  const bool useIni = g_ToolSettings.UseIni != 0;
  EnableAll({1042, 1037, 1112, 1261, 1043, 1045, 1050, 1102, 1159}, false);
  if (!useIni) Enable(1049, false);
  EnableAll({1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1107, 1106, 1110, 1122, 1263, 1191, 1260, 1126, 1149,
             1141, 1252, 1154, 1158, 1156, 1309, 1267, 1304, 1307},
            false);
  if (clearFields) {
    for (int id : {1050, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110, 1267, 1304}) SetDlgItemText(id, "");
    if (!useIni) SetDlgItemText(1049, "");
    for (int id : {1102, 1159, 1060, 1062, 1106, 1122, 1432, 1263, 1191, 1260, 1105, 1126, 1141, 1154})
      Combo(id)->SetCurSel(-1);
  }
  EnableAll({1060, 1062, 1105, 1118, 1119, 1233, 1432, 1232, 1299, 1230}, false);
  for (int id = 1350; id <= 1357; ++id) Enable(id, false);
}

void CDialog_AdvanceMode::OnChangeNewPassword() {
  Enable(1042, !Text(1043).IsEmpty() && !Text(1045).IsEmpty());
}

bool NewPasswordConfirmed(CWnd& dialog) {
  CString fresh, again;
  dialog.GetDlgItemText(1043, fresh);
  dialog.GetDlgItemText(1045, again);
  // An empty edit stops the change silently; only two differing passwords bring up the message.
  if (fresh.IsEmpty() || again.IsEmpty()) return false;
  if (fresh != again) {
    dialog.MessageBox(" Password check error , Please input again!!", "Info", MB_OK | MB_ICONERROR);
    dialog.SetDlgItemText(1045, "");
    return false;
  }
  return true;
}

void StorePasswordForm(char* field, std::size_t fieldSize, const uint8_t* form, std::size_t formSize) {
  // Zeroing first keeps bytes of an older, longer value from surviving behind a shorter form; the
  // copy is cut to the field's size. A 14-byte form in a 20-byte field leaves six zero bytes.
  std::memset(field, 0, fieldSize);
  std::memcpy(field, form, std::min(formSize, fieldSize));
}

void ShowPasswordUpdated(CWnd& dialog) {
  dialog.SetDlgItemText(1043, "");
  dialog.SetDlgItemText(1045, "");
  dialog.MessageBox(" Update PASSWORD OK!", "Info", MB_OK);
}

void CDialog_AdvanceMode::OnChangePassword() {
  if (!NewPasswordConfirmed(*this)) return;
  uint8_t form[kPinCodeSize];
  // Reads 1043, so it must run before ShowPasswordUpdated empties that edit.
  EncodePassword(form);
  StorePasswordForm(m_config.PWD, sizeof m_config.PWD, form, sizeof form);
  // If the write fails, the counters are not written, no success message appears and the typed
  // passwords stay in their edits.
  if (!WriteConfigFile("")) return;
  WriteCounters();
  ShowPasswordUpdated(*this);
}
