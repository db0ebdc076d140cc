// Save: collect the controls into a copy of the record, check them in order, ask, then write the
// configuration and the counters. A failed check or a Cancel leaves the record and the files as
// they were.
#include <cstring>
#include <string>

#include "production/config/tool_settings.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

// Folds only ASCII a to z, in place and without the locale; every other byte stays as it is.
void ToUpper(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

// Reads the controls raw and checks nothing. A combo box that is missing or has no selection gives
// -1, which FirstSaveProblem relies on to tell that nothing was chosen.
SaveControls CollectSaveControls(CWnd& dialog) {
  const auto text = [&dialog](int id) {
    CString t;
    dialog.GetDlgItemText(id, t);
    return t;
  };
  const auto selection = [&dialog](int id) {
    const auto* combo = static_cast<CComboBox*>(dialog.GetDlgItem(id));
    return combo != nullptr ? combo->GetCurSel() : -1;
  };
  SaveControls c;
  c.snMode = selection(1060);
  c.ledItem = selection(1062);
  c.current = text(1050);
  c.line = text(1049);
  c.vid = text(1030).str();
  c.pid = text(1031).str();
  c.vendor = text(1044).str();
  c.product = text(1113).str();
  c.serial = text(1032);
  c.maxCount = text(1051);
  return c;
}

// Returns null when everything passes, an empty text when Save must stop without a message, and
// otherwise the message to show. The order of the tests decides which message appears when several
// fields are wrong.
const char* FirstSaveProblem(SaveControls& c) {
  if (c.ledItem < 0) return "Please select a led mode";
  if (c.snMode < 0) return "";
  if (!IsNotEmpty(c.line.str())) return "Please input a non-empty number";
  if (!IsVidValid(c.vid)) return "VID data error";
  if (!IsPidValid(c.pid)) return "PID data error";
  if (c.vendor.empty()) return "vendor name empty";
  if (c.serial.IsEmpty()) return "S/N empty";
  if (c.maxCount.IsEmpty()) return "MAX PRODUCT COUNT field is empty";
  // An entered count that reads as 0 is refused, apart from the empty field tested just above.
  if (LeadingDecimal(c.maxCount) == 0) return "MAX PRODUCT COUNT error";
  return nullptr;
}

// Compares whole names without regard to ASCII case, so any mix of capitals matches but the same
// word with a suffix does not. A match empties the caller's string and tells the user; there is no
// return value, so the caller carries on with the empty name.
void ClearReservedNames(std::string& vendor, std::string& product) {
  std::string upper = vendor;
  ToUpper(upper);
  if (upper == "QELVORA") {
    vendor.clear();
    AfxMessageBox("Please Change Vender Name!", MB_OK);
  }
  upper = product;
  ToUpper(upper);
  if (upper == "QELVORA") {
    product.clear();
    AfxMessageBox("Please Change Product Name!", MB_OK);
  }
}

// Puts zeros in front and keeps the last 24 characters: "12AB" becomes twenty zeros and then 12AB.
// A serial longer than 24 characters loses its leading ones. The zeros also keep the substr start
// from going below 0 when the serial is short or empty.
std::string PaddedSerial(const CString& serial) {
  const std::string padded = "000000000000000000000000" + serial.str();
  return padded.substr(padded.size() - 24);
}

void ShowSaveError(CWnd& dialog, const char* message) { dialog.MessageBox(message, "Info", MB_OK | MB_ICONERROR); }

void CDialog_AdvanceMode::OnSave() {
  const TOOL_SETTINGS& s = g_ToolSettings;
  // New values go into this copy and not into m_config, because any return further down must be
  // able to drop them all at once.
  PRODUCTION_CONFIG work = m_config;
  auto fail = [this](const char* message) { ShowSaveError(*this, message); };

  // 1. Collect.
  SaveControls c = CollectSaveControls(*this);
  const int snMode = c.snMode;
  const int ledItem = c.ledItem;
  std::string& vendor = c.vendor;
  std::string& product = c.product;
  const CString revision = Text(1114);
  work.SCANT_DEFECT_COVERAGE = Text(1191);
  work.PATTERN_MODE = Text(1260);
  // For a nonzero OPALIX_SERIES the control is not read and the copy keeps the value the record
  // had.
  if (s.OPALIX_SERIES == 0) work.HIDDEN = Text(1304);

  // 2. Checks in order; the first that fails ends Save.
  if (const char* problem = FirstSaveProblem(c)) {
    if (*problem != 0) fail(problem);
    return;
  }
  if (!IsCurrentValid()) return fail("Current data is invalid");
  // Tests the setting the record already holds; the new one is composed only further down. The
  // validator gets a separate string, so the field itself is out of its reach.
  std::string storedLed = work.LED_SETTING;
  if (!IsLedSettingValid(storedLed)) return fail("LED format error");

  // 3. Store.
  SetFieldText(work.MAX_CURRENT, c.current);
  char led[21];
  // FirstSaveProblem has ruled out a negative index. The combo box must not offer more items than
  // kLedPresets has rows, and each row must supply 21 bytes with its terminator among them.
  std::memcpy(led, kLedPresets[ledItem], sizeof led);
  const int strength = Combo(1102)->GetCurSel();
  // One character holds the strength, so this works for selections 0 to 9; no selection counts as
  // 0.
  const char strengthDigit = static_cast<char>('0' + (strength >= 0 ? strength : 0));
  // Overwrites two digit pairs inside the preset: strength 3 puts "03" at positions 12 and 13 and
  // again at 15 and 16. Position 14 and the rest keep the preset's characters.
  led[12] = '0';
  led[15] = '0';
  led[13] = strengthDigit;
  led[16] = strengthDigit;
  SetFieldText(work.LED_SETTING, led);
  SetFieldText(work.PHYSCAN, "1");
  std::snprintf(work.SN_MODE, sizeof work.SN_MODE, "%d", snMode);
  // The line text must be non-empty in either case, but it is stored only when UseIni is 0.
  if (s.UseIni == 0) SetFieldText(work.LINE, c.line);
  SetFieldText(work.VID, c.vid.c_str());
  SetFieldText(work.PID, c.pid.c_str());
  SetFieldText(work.TIME_OUT, Text(1267));
  ClearReservedNames(vendor, product);
  // Wiping the whole field first leaves no tail of a longer old name behind a shorter new one.
  std::memset(work.VENDOR_NAME, 0, sizeof work.VENDOR_NAME);
  std::memset(work.PRODUCT_NAME, 0, sizeof work.PRODUCT_NAME);
  SetFieldText(work.VENDOR_NAME, vendor.c_str());
  SetFieldText(work.PRODUCT_NAME, product.c_str());
  SetFieldText(work.PRODUCT_REVISION, revision);
  SetFieldText(work.SN, PaddedSerial(c.serial).c_str());
  SetFieldText(work.MAX_PRODUCT_COUNT, c.maxCount);
  work.LABEL = Text(1103);
  SetFieldText(work.TOTAL_FLASH_SIZE, Text(1106));
  SetFieldText(work.SPARE_AREA, Text(1110));
  work.FORMAT_TYPE = Text(1122);
  work.LUN0_ALLOCATION_UNIT_SIZE = Text(1263);
  work.DISK_TYPE = Text(1154);
  work.RW_TEST_TYPE = Text(1126);

  // 4 to 9.
  if (work.RW_TEST_TYPE == "Quick Test" || work.RW_TEST_TYPE == OptionText(2135).c_str()) {
    // Read for the quick test only, recognised by the fixed text or by option text 2135; with
    // another type the record keeps its former percentage. Both 0 and 100 are accepted.
    work.RW_TEST_PERCENT = Text(1149);
    const int percent = LeadingDecimal(work.RW_TEST_PERCENT);
    if (percent > 100 || percent < 0) return fail("RW percent is invalid");
  }
  work.REBUILD_LVL = "";
  work.RSA_LIST = Text(1141);
  SetFieldText(work.CHECK_FLASH_SIZE, IsDlgButtonChecked(1107) == BST_CHECKED ? "1" : "0");
  const CString configName = Text(1118);
  const int driving = Combo(1159)->GetCurSel();
  // Replaces the first character only, with one digit; no selection is stored as 0.
  work.FLASH_CURRENT[0] = static_cast<char>('0' + (driving >= 0 ? driving : 0));
  work.PRECOPY = IsDlgButtonChecked(1158) == BST_CHECKED ? "1" : "0";
  work.PRECOPY_CMP = IsDlgButtonChecked(1156) == BST_CHECKED ? "1" : "0";
  work.ERASE_ALL = IsDlgButtonChecked(1309) == BST_CHECKED ? "1" : "0";
  const int version = Combo(1299)->GetCurSel();
  const int versionSlot = version >= 0 ? version : 0;
  // Without a selection slot 0 is used. When the slot lies past the known versions, as with an
  // empty version list, the field keeps its former value.
  if (versionSlot < m_codeBankVersionCount) SetFieldText(work.CODEBANK_VER, m_codeBankVersions[versionSlot]);

  // 10, 11.
  if (ReadCardSizeOption(work) == 0) return;
  std::string minimum = work.MINIMUM_GRADING_SIZE;
  // Mode 3 takes the minimum from its control and insists on a text; the other modes reuse the
  // record's value, with "0" in place of an empty one.
  if (work.cardSizeMode == 3) {
    minimum = Text(1252).str();
    if (minimum.empty()) return fail("Please input a non-empty number for Minimum-Grading-Size");
  } else if (minimum.empty()) {
    minimum = "0";
  }
  // The field holds seven characters; a longer text would be cut to another size.
  if (minimum.size() >= sizeof work.MINIMUM_GRADING_SIZE - kFieldSpare) return fail("Minimum-Grading-Size is too long");
  SetFieldText(work.MINIMUM_GRADING_SIZE, minimum.c_str());
  // Text and number are set together from the same string, so the two forms agree.
  work.minimumGradingSizeValue = LeadingDecimal(minimum.c_str());
  if (!IsPlainConfigName(configName.str())) return fail("Invalid config file name!");

  // 12. Nothing is kept unless the engineer confirms.
  if (MessageBox(OptionText(2175).c_str(), "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;

  // 13.
  m_config = work;
  // Each host pointer may be null, and its update is then skipped. The values come from m_config,
  // so the assignment above has to be done first.
  if (m_host.currentConfigName != nullptr) *m_host.currentConfigName = configName;
  if (m_host.runInterleave != nullptr) *m_host.runInterleave = m_config.INTERLEAVE_ON;
  if (m_host.activeConfig != nullptr) SetFieldText(m_host.activeConfig->CODEBANK_VER, m_config.CODEBANK_VER);
  // Neither writer is handed the working copy, so the record must be replaced before they run.
  WriteConfigFile("");
  WriteCounters();
  if (m_host.requestReidentify) m_host.requestReidentify();
  CloseWith(IDOK);
}
