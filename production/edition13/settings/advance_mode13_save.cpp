// The password gate, Change, the pass/fail reset and Save of edition 1.3's settings dialog. Save
// checks the controls in order and stores them into a copy of the record; only the operator's OK at
// the last question makes the copy the record, writes the file and touches anything outside.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win/profile.h"
#include "production/config/atomic_file.h"
#include "production/config/pin_code.h"
#include "production/device/chip_ids.h"
#include "production/device/topology.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/settings/advance_mode_dlg.h"

namespace e13 {

namespace {

// Unlock enables these as a block and afterwards turns 1106 and 1110 off again where the record
// calls for it. 1049 and 1149 are absent because each depends on a condition. A control added here
// also belongs in the lists of Lock.
constexpr int kEditsOnUnlock[] = {1158, 1309, 1043, 1045, 1050, 1102, 1159, 1030, 1031, 1044, 1113, 1114, 1032,
                                  1051, 1103, 1110, 1267, 1304, 1107, 1106, 1122, 1126, 1141, 1154, 1307};
constexpr int kListsOnUnlock[] = {1060, 1062, 1105, 1118, 1119, 1299, 1230, 1234, 1358};

// These are the two test types that use the percentage in 1149; Unlock and Save both rely on this
// test.
bool IsQuickTest(const CString& type) { return type == "Quick Test" || type == "Quick Test Cleared"; }

}  // namespace

// Characters 12 to 13 and 15 to 16 are the fifth and sixth bytes, so preset 0 with strength 3
// gives "ff-04-00-32-03-03-00". A strength above 9 also becomes 0, keeping it to one digit. The
// preset indexes the table unchecked and must be 0 to 5.
std::string LedTextOf(int preset, int strength) {
  std::string led = kLedPresets13[preset];
  const char digit = static_cast<char>('0' + (strength >= 0 && strength <= 9 ? strength : 0));
  led[12] = '0';
  led[15] = '0';
  led[13] = digit;
  led[16] = digit;
  return led;
}

// Accepts digits with at most one dot, which needs a digit before it and exactly one after it. The
// tests run in order, so the text is known to be well formed before it is converted.
const char* RwTestPercentProblem(const std::string& text) {
  static constexpr const char* kFormat = "R/W Test Percentage value Format Invalid!!\nPlease re-input it!!";
  if (text.empty()) return "R/W Test Percentage value can't be NULL!!\nPlease re-input it!!";
  int dots = 0;
  std::size_t dotAt = 0;
  for (std::size_t i = 0; i < text.size() && dots < 3; ++i) {
    const char c = text[i];
    if (c == '.') {
      ++dots;
      dotAt = i;
    } else if (c < '0' || c > '9') {
      return kFormat;
    }
  }
  if (dots > 1) return kFormat;
  // For "15.5" the dot is at 2 and the length is 4, so it passes; "1." has the dot at 1 and length
  // 2, and "1.22" length 4, so both fail. ".5" fails on the dot at 0.
  if (dots == 1 && (dotAt == 0 || dotAt + 2 != text.size()))
    return "R/W Test Percentage value can only be 1 digit after \".\"\nValid Format: 1.2, 15.5\nInvalid Format: "
           "1.22, 15.55, 1. & .5";
  const double value = std::strtod(text.c_str(), nullptr);
  // The limit itself is allowed: "100.0" passes and "100.1" does not.
  if (value > 100.0) return "R/W Test Percentage value over 100.0!!\nPlease re-input value smaller than that!!";
  if (value < 0.0) return "R/W Test Percentage value samller than 0.0!!\nPlease re-input value bigger than that!!";
  return nullptr;
}

// The operator has already seen the reason when this returns 0, so Save simply stops without a
// message of its own.
int CDialog_AdvanceMode::CheckRwTestPercent(const std::string& text) {
  const char* problem = RwTestPercentProblem(text);
  if (problem == nullptr) return 1;
  MessageBox(problem, "Info", MB_OK | MB_ICONERROR);
  return 0;
}

bool CDialog_AdvanceMode::CheckPassword(const char* stored) { return CheckPin(stored, Text(1041)); }

int CDialog_AdvanceMode::EncodePassword(uint8_t (&form)[kPinCodeSize]) { return EncodePin(Text(1043), form); }

// An empty field is not only read as 0, it is also rewritten to show "0".
int CDialog_AdvanceMode::ReadEditInt(int id) {
  const CString text = Text(id);
  if (text.IsEmpty()) {
    SetDlgItemText(id, "0");
    return 0;
  }
  return std::atoi(text.Left(255));
}

// The parameter is ignored and 1050 is read directly. The empty test must come first, since
// ReadEditInt would turn an empty field into a valid "0". Both ends count as valid: 500 passes and
// 501 does not.
bool CDialog_AdvanceMode::IsCurrentValid(const CString&) {
  if (Text(1050).IsEmpty()) return false;
  const int mA = ReadEditInt(1050);
  return mA >= 0 && mA <= 500;
}

// A wrong password also locks a dialog that was already unlocked. The three password fields are
// emptied in either case, so typed text doesn't remain on screen.
void CDialog_AdvanceMode::OnCheckPassword() {
  CheckDlgButton(1107, BST_CHECKED);
  if (CheckPassword(m_config.PWD)) {
    Unlock();
  } else {
    Lock();
  }
  for (int id : {1041, 1043, 1045}) SetDlgItemText(id, "");
}

// Enables the controls and fills them from m_config, so edits typed but not yet saved are replaced
// when the password is entered again. The block enabling comes before the single conditions that
// disable some controls again.
void CDialog_AdvanceMode::Unlock() {
  const PRODUCTION_CONFIG& c = m_config;
  Enable(1042, false);
  Enable(1037, true);
  Enable(1112, true);
  // Multi-Partition: the first present port decides; a 3185-0801 chip offers no partitions.
  Enable(1261, false);
  if (m_host.ports != nullptr)
    for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
      if (!ToolPortPresent(port)) continue;
      // A present port with this chip turns 1261 off and ends the loop; a present port without it
      // turns 1261 on and the search goes on. One such chip on any present port is therefore
      // enough to keep it off, and so is having no port present.
      const bool partitionable = (*m_host.ports)[port].dwChipId != kChip3185_0801;
      Enable(1261, partitionable);
      if (!partitionable) break;
    }
  for (int id : kEditsOnUnlock) Enable(id, true);
  // With UseIni set the line can't be edited here, and Save likewise leaves LINE alone.
  if (g_ToolSettings13.UseIni == 0) Enable(1049, true);

  SetDlgItemText(1050, c.MAX_CURRENT);
  // Character 13 is the strength digit LedTextOf writes, so '3' selects item 3.
  Combo(1102)->SetCurSel(c.LED_SETTING[13] - '0');
  Combo(1159)->SetCurSel(c.FLASH_CURRENT[0] - '0');
  SetDlgItemText(1049, c.LINE);
  const std::pair<int, const char*> texts[] = {
      {1030, c.VID},  {1031, c.PID},  {1044, c.VENDOR_NAME},       {1307, c.LUN0_PRECOPY_PATH},
      {1113, c.PRODUCT_NAME},         {1114, c.PRODUCT_REVISION},  {1032, c.SN},
      {1051, c.MAX_PRODUCT_COUNT},    {1103, c.LABEL},             {1110, c.SPARE_AREA},
      {1267, c.TIME_OUT},             {1304, c.HIDDEN},
  };
  for (const auto& [id, text] : texts) SetDlgItemText(id, text);
  SelectText(1106, c.TOTAL_FLASH_SIZE);
  SelectText(1122, c.FORMAT_TYPE);
  Combo(1126)->SetCurSel(0);
  if (IsQuickTest(c.RW_TEST_TYPE)) {
    Enable(1149, true);
    SetDlgItemText(1149, c.RW_TEST_PERCENT);
  }
  SelectText(1141, c.RSA_LIST);
  SelectText(1154, c.DISK_TYPE);
  Enable(1233, true);
  Enable(1232, true);
  if (c.checkFlashSizeValue != 0) {
    CheckDlgButton(1107, BST_CHECKED);
  } else {
    CheckDlgButton(1107, BST_UNCHECKED);
    // Undoes the block enabling above: the flash size can be chosen only while its check is on.
    Enable(1106, false);
  }
  // The spare area can be typed only when the list stands on "Manual Set".
  Enable(1110, c.RSA_LIST == "Manual Set");
  CheckDlgButton(1158, c.PRECOPY == "1" ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(1309, c.ERASE_ALL == "1" ? BST_CHECKED : BST_UNCHECKED);
  Combo(1060)->SetCurSel(c.SN_MODE[0] - '0');
  int led = -1;
  for (int i = 0; i < 6 && led < 0; ++i)
    if (std::strncmp(c.LED_SETTING, kLedPresets13[i], 13) == 0) led = i;
  Combo(1062)->SetCurSel(led);
  for (int id : kListsOnUnlock) Enable(id, true);
  for (int id = 1350; id <= 1357; ++id) Enable(id, true);
}

// Disables and blanks the controls only; m_config keeps its values, which is what lets Unlock fill
// them again. 1049 is left alone when UseIni is set.
void CDialog_AdvanceMode::Lock() {
  const bool useIni = g_ToolSettings13.UseIni != 0;
  for (int id : {1042, 1037, 1112, 1261, 1043, 1045, 1050, 1102, 1159, 1030, 1031, 1044, 1113, 1114, 1032, 1051,
                 1103, 1107, 1106, 1110, 1122, 1126, 1149, 1141, 1154, 1158, 1309, 1267, 1304, 1307})
    Enable(id, false);
  if (!useIni) Enable(1049, false);
  for (int id : {1050, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110, 1267, 1304}) SetDlgItemText(id, "");
  if (!useIni) SetDlgItemText(1049, "");
  for (int id : {1102, 1159, 1060, 1062, 1106, 1122, 1126, 1141, 1154}) Combo(id)->SetCurSel(-1);
  for (int id : {1060, 1062, 1105, 1118, 1119, 1233, 1232, 1299, 1230, 1234, 1358}) Enable(id, false);
  for (int id = 1350; id <= 1357; ++id) Enable(id, false);
}

// The button needs only both fields filled; whether they agree is left to NewPasswordConfirmed.
void CDialog_AdvanceMode::OnChangeNewPassword() { Enable(1042, !Text(1043).IsEmpty() && !Text(1045).IsEmpty()); }

void CDialog_AdvanceMode::OnChangePassword() {
  if (!NewPasswordConfirmed(*this)) return;
  uint8_t form[kPinCodeSize];
  EncodePassword(form);
  StorePasswordForm(m_config.PWD, sizeof m_config.PWD, form, sizeof form);
  // The whole record is written, not just the password, so changes other handlers have already
  // made to m_config reach the file too. Values merely typed into controls do not.
  if (!WriteConfigFile(ConfigPath(), m_config, m_options)) return;
  ShowPasswordUpdated(*this);
}

// The counts exist as numbers and as text, and both forms are reset together. The counter file is
// changed at once, without waiting for Save.
void CDialog_AdvanceMode::OnResetPassFail() {
  m_config.passCount = 0;
  m_config.failCount = 0;
  std::strcpy(m_config.PASS, "0");
  std::strcpy(m_config.FAIL, "0");
  prodcfg::EditFileAtomically(m_counterFile, [](const std::string& temp) {
    // If the first write fails the second is skipped and the callback reports failure.
    return WritePrivateProfileString("Test Result", "Pass Num", "0", temp.c_str()) &&
           WritePrivateProfileString("Test Result", "Fail Num", "0", temp.c_str());
  });
}

void CDialog_AdvanceMode::OnSave() {
  const bool useIni = g_ToolSettings13.UseIni != 0;
  // Starting from the full record carries along the fields that no control sets, such as the
  // password, and lets every early return below drop the work without a trace in m_config.
  PRODUCTION_CONFIG work = m_config;

  const auto fail = [this](const char* message) { ShowSaveError(*this, message); };

  // 1 to 4. Collect.
  SaveControls c = CollectSaveControls(*this);
  std::string& vendor = c.vendor;
  std::string& product = c.product;
  const int controller = Selection(1105);
  CString controllerText;
  // Without a selection the first item's text is used; an empty list leaves the type empty.
  if (Combo(1105)->GetCount() > 0) Combo(1105)->GetLBText(controller >= 0 ? controller : 0, controllerText);
  work.CONTROLLER_TYPE = controllerText;
  if (g_ToolSettings13.OPALIX_SERIES == 0) work.HIDDEN = Text(1304);
  const int bus = Selection(1358);
  work.flashByteWordValue = bus >= 0 ? bus : 0;

  // 5. Checks in order; the first that fails ends Save.
  if (const char* problem = FirstSaveProblem(c)) {
    if (*problem != 0) fail(problem);
    return;
  }
  if (!IsCurrentValid(c.current)) return fail("Current data is invalid");
  // The LED text checked is the one Save writes: a file without an LED text can be saved.
  std::string led = LedTextOf(c.ledItem, Selection(1102));
  if (!IsLedSettingValid(led)) return fail("LED format error");

  // 6. Store.
  SetText(work.MAX_CURRENT, width::MAX_CURRENT, c.current);
  SetText(work.LED_SETTING, width::LED_SETTING, led.c_str());
  SetText(work.PHYSCAN, width::PHYSCAN, "1");
  std::snprintf(work.SN_MODE, sizeof work.SN_MODE, "%d", c.snMode);
  if (!useIni) SetText(work.LINE, width::LINE, c.line);
  SetText(work.VID, width::VID, c.vid.c_str());
  SetText(work.PID, width::PID, c.pid.c_str());
  SetText(work.TIME_OUT, width::TIME_OUT, Text(1267));
  ClearReservedNames(vendor, product);
  // Clearing the whole field first means that any bytes SetText leaves untouched are zero and not
  // the tail of a longer old name.
  std::memset(work.VENDOR_NAME, 0, sizeof work.VENDOR_NAME);
  std::memset(work.PRODUCT_NAME, 0, sizeof work.PRODUCT_NAME);
  SetText(work.VENDOR_NAME, width::VENDOR_NAME, vendor.c_str());
  SetText(work.PRODUCT_NAME, width::PRODUCT_NAME, product.c_str());
  SetText(work.PRODUCT_REVISION, width::PRODUCT_REVISION, Text(1114));
  SetText(work.SN, width::SN, PaddedSerial(c.serial).c_str());
  SetText(work.MAX_PRODUCT_COUNT, width::MAX_PRODUCT_COUNT, c.maxCount);
  work.LABEL = Text(1103);
  SetText(work.TOTAL_FLASH_SIZE, width::TOTAL_FLASH_SIZE, Text(1106));
  SetText(work.SPARE_AREA, width::SPARE_AREA, Text(1110));
  work.FORMAT_TYPE = Text(1122);
  work.DISK_TYPE = Text(1154);
  work.RW_TEST_TYPE = Text(1126);
  // For other test types the stored percentage is kept and not checked.
  if (IsQuickTest(work.RW_TEST_TYPE)) {
    work.RW_TEST_PERCENT = Text(1149);
    if (CheckRwTestPercent(work.RW_TEST_PERCENT.str()) == 0) return;
  }
  work.REBUILD_LVL = "";
  work.RSA_LIST = Text(1141);
  SetText(work.CHECK_FLASH_SIZE, width::CHECK_FLASH_SIZE, IsDlgButtonChecked(1107) == BST_CHECKED ? "1" : "0");
  // The same flag is held as text and as a number; Unlock reads the number, so the two must be set
  // together.
  work.checkFlashSizeValue = IsDlgButtonChecked(1107) == BST_CHECKED ? 1 : 0;
  const CString configName = Text(1118);
  const int driving = Selection(1159);
  // Only the first character is replaced; Unlock turns it back into the list position by
  // subtracting '0'.
  work.FLASH_CURRENT[0] = static_cast<char>('0' + (driving >= 0 ? driving : 0));
  work.PRECOPY = IsDlgButtonChecked(1158) == BST_CHECKED ? "1" : "0";
  work.ERASE_ALL = IsDlgButtonChecked(1309) == BST_CHECKED ? "1" : "0";
  const int version = Selection(1299);
  const int slot = version >= 0 ? version : 0;
  // No selection falls back to the first version. With an empty table the test fails and the
  // record keeps its old version, so no unfilled slot is stored.
  if (slot < m_codeBankVersionCount) SetText(work.CODEBANK_VER, width::CODEBANK_VER, m_codeBankVersions[slot]);

  // 7. Card size, on the copy.
  std::swap(work, m_config);
  const int cardSize = ReadCardSizeOption();
  std::swap(work, m_config);
  if (cardSize == 0) return;
  if (!IsPlainConfigName(configName.str())) return fail("Invalid config file name!");

  // 8. Nothing outside the dialog changes unless the operator confirms.
  if (MessageBox("Save OK!.....Exit?", "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;

  // 9.
  m_config = work;
  if (m_host.currentConfigName != nullptr) *m_host.currentConfigName = configName;
  if (m_host.runInterleave != nullptr) *m_host.runInterleave = m_config.INTERLEAVE_ON;
  // Of the saved settings only the code-bank version is passed to activeConfig here.
  if (m_host.activeConfig != nullptr) SetText(m_host.activeConfig->CODEBANK_VER, width::CODEBANK_VER, m_config.CODEBANK_VER);
  // The length is capped at 24, so a serial number that fills those characters without a
  // terminator is still read correctly.
  const std::string start(m_config.SN, strnlen(m_config.SN, 24));
  prodcfg::EditFileAtomically(m_counterFile, [&start](const std::string& temp) {
    return WritePrivateProfileString("Serial NO", "SNStart", start.c_str(), temp.c_str()) != 0;
  });
  ApplySerialStart(start);
  WriteConfigFile(ConfigPath(), m_config, m_options);
  if (m_host.requestReidentify) m_host.requestReidentify();
  CloseWith(IDOK);
}

}  // namespace e13
