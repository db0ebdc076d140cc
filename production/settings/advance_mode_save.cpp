// Save: collect the controls into a copy of the record, check them in order, ask, then write the
// configuration and the counters. A failed check or a Cancel leaves the record and the files as
// they were.
#include <cstring>
#include <string>

#include "production/config/tool_settings.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

void ToUpper(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

}  // namespace

void CDialog_AdvanceMode::OnSave() {
  const TOOL_SETTINGS& s = g_ToolSettings;
  PRODUCTION_CONFIG work = m_config;
  auto fail = [this](const char* message) { MessageBox(message, "Info", MB_OK | MB_ICONERROR); };

  // 1. Collect.
  const int snMode = Combo(1060)->GetCurSel();
  const int ledItem = Combo(1062)->GetCurSel();
  const CString current = Text(1050);
  const CString line = Text(1049);
  std::string vid = Text(1030).str();
  std::string pid = Text(1031).str();
  std::string vendor = Text(1044).str();
  std::string product = Text(1113).str();
  const CString revision = Text(1114);
  const CString serial = Text(1032);
  const CString maxCount = Text(1051);
  work.SCANT_DEFECT_COVERAGE = Text(1191);
  work.PATTERN_MODE = Text(1260);
  if (s.OPALIX_SERIES == 0) work.HIDDEN = Text(1304);

  // 2. Checks in order; the first that fails ends Save.
  if (ledItem < 0) return fail("Please select a led mode");
  if (snMode < 0) return;
  if (!IsNotEmpty(line.str())) return fail("Please input a non-empty number");
  if (!IsVidValid(vid)) return fail("VID data error");
  if (!IsPidValid(pid)) return fail("PID data error");
  if (vendor.empty()) return fail("vendor name empty");
  if (serial.IsEmpty()) return fail("S/N empty");
  if (maxCount.IsEmpty()) return fail("MAX PRODUCT COUNT field is empty");
  if (LeadingDecimal(maxCount) == 0) return fail("MAX PRODUCT COUNT error");
  if (!IsCurrentValid()) return fail("Current data is invalid");
  std::string storedLed = work.LED_SETTING;
  if (!IsLedSettingValid(storedLed)) return fail("LED format error");

  // 3. Store.
  SetFieldText(work.MAX_CURRENT, current);
  char led[21];
  std::memcpy(led, kLedPresets[ledItem], sizeof led);
  const int strength = Combo(1102)->GetCurSel();
  const char strengthDigit = static_cast<char>('0' + (strength >= 0 ? strength : 0));
  led[12] = '0';
  led[15] = '0';
  led[13] = strengthDigit;
  led[16] = strengthDigit;
  SetFieldText(work.LED_SETTING, led);
  SetFieldText(work.PHYSCAN, "1");
  std::snprintf(work.SN_MODE, sizeof work.SN_MODE, "%d", snMode);
  if (s.UseIni == 0) SetFieldText(work.LINE, line);
  SetFieldText(work.VID, vid.c_str());
  SetFieldText(work.PID, pid.c_str());
  SetFieldText(work.TIME_OUT, Text(1267));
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
  std::memset(work.VENDOR_NAME, 0, sizeof work.VENDOR_NAME);
  std::memset(work.PRODUCT_NAME, 0, sizeof work.PRODUCT_NAME);
  SetFieldText(work.VENDOR_NAME, vendor.c_str());
  SetFieldText(work.PRODUCT_NAME, product.c_str());
  SetFieldText(work.PRODUCT_REVISION, revision);
  const std::string padded = "000000000000000000000000" + serial.str();
  SetFieldText(work.SN, padded.substr(padded.size() - 24).c_str());
  SetFieldText(work.MAX_PRODUCT_COUNT, maxCount);
  work.LABEL = Text(1103);
  SetFieldText(work.TOTAL_FLASH_SIZE, Text(1106));
  SetFieldText(work.SPARE_AREA, Text(1110));
  work.FORMAT_TYPE = Text(1122);
  work.LUN0_ALLOCATION_UNIT_SIZE = Text(1263);
  work.DISK_TYPE = Text(1154);
  work.RW_TEST_TYPE = Text(1126);

  // 4 to 9.
  if (work.RW_TEST_TYPE == "Quick Test" || work.RW_TEST_TYPE == OptionText(2135).c_str()) {
    work.RW_TEST_PERCENT = Text(1149);
    const int percent = LeadingDecimal(work.RW_TEST_PERCENT);
    if (percent > 100 || percent < 0) return fail("RW percent is invalid");
  }
  work.REBUILD_LVL = "";
  work.RSA_LIST = Text(1141);
  SetFieldText(work.CHECK_FLASH_SIZE, IsDlgButtonChecked(1107) == BST_CHECKED ? "1" : "0");
  const CString configName = Text(1118);
  const int driving = Combo(1159)->GetCurSel();
  work.FLASH_CURRENT[0] = static_cast<char>('0' + (driving >= 0 ? driving : 0));
  work.PRECOPY = IsDlgButtonChecked(1158) == BST_CHECKED ? "1" : "0";
  work.PRECOPY_CMP = IsDlgButtonChecked(1156) == BST_CHECKED ? "1" : "0";
  work.ERASE_ALL = IsDlgButtonChecked(1309) == BST_CHECKED ? "1" : "0";
  const int version = Combo(1299)->GetCurSel();
  const int versionSlot = version >= 0 ? version : 0;
  if (versionSlot < m_codeBankVersionCount) SetFieldText(work.CODEBANK_VER, m_codeBankVersions[versionSlot]);

  // 10, 11.
  if (ReadCardSizeOption(work) == 0) return;
  std::string minimum = work.MINIMUM_GRADING_SIZE;
  if (work.cardSizeMode == 3) {
    minimum = Text(1252).str();
    if (minimum.empty()) return fail("Please input a non-empty number for Minimum-Grading-Size");
  } else if (minimum.empty()) {
    minimum = "0";
  }
  // The field holds seven characters; a longer text would be cut to another size.
  if (minimum.size() >= sizeof work.MINIMUM_GRADING_SIZE - kFieldSpare) return fail("Minimum-Grading-Size is too long");
  SetFieldText(work.MINIMUM_GRADING_SIZE, minimum.c_str());
  work.minimumGradingSizeValue = LeadingDecimal(minimum.c_str());
  if (!IsPlainConfigName(configName.str())) return fail("Invalid config file name!");

  // 12. Nothing is kept unless the engineer confirms.
  if (MessageBox(OptionText(2175).c_str(), "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;

  // 13.
  m_config = work;
  if (m_host.currentConfigName != nullptr) *m_host.currentConfigName = configName;
  if (m_host.runInterleave != nullptr) *m_host.runInterleave = m_config.INTERLEAVE_ON;
  if (m_host.activeConfig != nullptr) SetFieldText(m_host.activeConfig->CODEBANK_VER, m_config.CODEBANK_VER);
  WriteConfigFile("");
  WriteCounters();
  if (m_host.requestReidentify) m_host.requestReidentify();
  CloseWith(IDOK);
}
