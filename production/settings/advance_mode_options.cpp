// The option rules of the settings dialog: LED text, VID and PID, current, card sizes, controller
// and external interleave.
#include <cstring>

#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

// Validates the option texts and translates between the dialog's controls and the configuration
// record for current, card sizes, controller and interleave. The text checks work on plain
// strings, while the dialog methods read controls by id and store into m_config or the record
// passed in. Selection handlers keep dependent controls in step, and the controller choice also
// reaches the host's active configuration and refills the code-bank versions. FillInterleaveList
// decides the item order that OnSelchangeInterleave later interprets, so the two must change
// together.
bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void ToLower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool IsFourHexDigits(std::string& text) {
  if (text.size() != 4) return false;
  // The caller's string itself is lowered, even when a later character fails; a text of the wrong
  // length is returned unchanged.
  ToLower(text);
  for (char c : text)
    if (!IsLowerHexDigit(c)) return false;
  return true;
}

}  // namespace

bool IsLedSettingValid(std::string& text) {
  if (text.size() != 20) return false;
  ToLower(text);
  for (std::size_t i = 0; i < 20; ++i) {
    // Seven digit pairs with six dashes make 20 characters; the dashes fall on indexes 2, 5, 8 and
    // so on up to 17.
    const bool dash = i % 3 == 2;
    if (dash ? text[i] != '-' : !IsLowerHexDigit(text[i])) return false;
  }
  return true;
}

bool IsVidValid(std::string& text) { return IsFourHexDigits(text); }

bool IsPidValid(std::string& text) { return IsFourHexDigits(text); }

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An empty text passes, so a caller that needs digits has to test for emptiness as well.
bool IsHexText(const std::string& text) {
  for (char c : text)
    if (HexDigitValue(c) < 0) return false;
  return true;
}

bool IsNotEmpty(const std::string& text) { return !text.empty(); }

// Index 13 is left out of the comparison because ShowRecord shows that digit separately in 1102:
// "20-04-04-32-05-07-00" still gives item 1, with 5 as the digit.
int MatchLedPreset(const char* ledSetting) {
  for (int i = 0; i < 5; ++i)
    if (std::strncmp(ledSetting, kLedPresets[i], 13) == 0) return i;
  return -1;
}

// Each pass brings the largest remaining size to position i: 4, 8, 6 becomes 8, 4, 6 and then 8,
// 6, 4.
void SortCardSizes(int32_t (&sizes)[kDefinedCardSizes]) {
  for (int i = 0; i < kDefinedCardSizes; ++i)
    for (int j = i + 1; j < kDefinedCardSizes; ++j)
      if (sizes[j] >= sizes[i]) std::swap(sizes[i], sizes[j]);
}

// Reading has a side effect: an empty edit is filled with "0" on screen as well as counted as 0.
int CDialog_AdvanceMode::ReadEditNumber(int id) {
  const CString text = Text(id);
  if (text.IsEmpty()) {
    SetDlgItemText(id, "0");
    return 0;
  }
  return LeadingDecimal(text.Left(255));
}

bool CDialog_AdvanceMode::IsCurrentValid() {
  // Tested before ReadEditNumber, which would turn an empty edit into 0 and so into an accepted
  // value; 0 and 500 themselves are both allowed.
  if (Text(1050).IsEmpty()) return false;
  const int value = ReadEditNumber(1050);
  return value >= 0 && value <= 500;
}

void CDialog_AdvanceMode::ReadUserDefinedCardSizes(PRODUCTION_CONFIG& cfg) {
  int32_t sizes[kDefinedCardSizes];
  // Six characters at most are parsed, so no size exceeds 999999. After sorting, the record's
  // order no longer follows the order of the edits.
  for (int i = 0; i < kDefinedCardSizes; ++i) sizes[i] = LeadingDecimal(Text(1350 + i).Left(6));
  SortCardSizes(sizes);
  std::memcpy(cfg.definedCardSizes, sizes, sizeof sizes);
}

// Returns 1 when a mode was stored. Item 0 leaves the record's defined sizes untouched, items 1 to
// 3 replace them, and no selection shows the message and returns 0 with the record unchanged.
int CDialog_AdvanceMode::ReadCardSizeOption(PRODUCTION_CONFIG& cfg) {
  const int item = Combo(1230)->GetCurSel();
  if (item == 0) {
    cfg.cardSizeMode = 0;
    return 1;
  }
  if (item >= 1 && item <= 3) {
    cfg.cardSizeMode = item;
    ReadUserDefinedCardSizes(cfg);
    return 1;
  }
  MessageBox("Card Size Option error", "Info", MB_OK | MB_ICONERROR);
  return 0;
}

void ShowCardSizeGroup(CWnd& dialog, int cmd) {
  for (int id : {1310, 1312, 1230, 1311})
    if (CWnd* w = dialog.GetDlgItem(id)) w->ShowWindow(cmd);
  for (int id = 1350; id <= 1357; ++id)
    if (CWnd* w = dialog.GetDlgItem(id)) w->EnableWindow(FALSE);
  if (CWnd* w = dialog.GetDlgItem(1230)) w->EnableWindow(FALSE);
}

void CDialog_AdvanceMode::ShowCardSizeOption(int show) { ShowCardSizeGroup(*this, show); }

void CDialog_AdvanceMode::ShowCardSizes() {
  Combo(1230)->SetCurSel(m_config.cardSizeMode);
  for (int i = 0; i < kDefinedCardSizes; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", m_config.definedCardSizes[i]);
    SetDlgItemText(1350 + i, text);
    // The texts are filled in every mode, but the edits are visible in mode 1 only;
    // OnSelchangeCardSize follows the same rule.
    Show(1350 + i, m_config.cardSizeMode == 1 ? SW_SHOW : SW_HIDE);
  }
}

void CDialog_AdvanceMode::HideCardSizeArea() {
  CRect group;
  CRect window;
  GetDlgItem(1310)->GetWindowRect(&group);
  GetWindowRect(&window);
  // The height is taken from the window as it stands, so a second call would shrink it again: 600
  // with a group of 100 gives 496, then 392.
  MoveWindow(window.left, window.top, window.Width(), window.Height() - group.Height() - 4);
  ShowWindow(SW_SHOW);
}

void CDialog_AdvanceMode::OnSelchangeCardSize() {
  const int mode = Combo(1230)->GetCurSel();
  for (int id = 1350; id <= 1357; ++id) Show(id, mode == 1 ? SW_SHOW : SW_HIDE);
  // Modes 0 and 2 work with the spare area and mode 3 with 1252. Unlock applies the same pairing
  // from the record, so a change here belongs there too.
  const bool spare = mode == 0 || mode == 2;
  const CString rsa = Text(1141);
  const bool manual = rsa == "Manual Set" || rsa == OptionText(2098).c_str();
  Enable(1141, spare);
  Enable(1110, spare && manual);
  Enable(1252, mode == 3);
}

void CDialog_AdvanceMode::OnSelchangeController() {
  const int item = Combo(1105)->GetCurSel();
  // Taken before the switch overwrites the type, because item 1 stands for QV4769 or QV4764AA
  // depending on the previous controller.
  const bool is4769 = m_config.CONTROLLER_TYPE.Left(6) == "QV4769";
  switch (item) {
    case 0: m_config.CONTROLLER_TYPE = "QV4764"; break;
    case 1: m_config.CONTROLLER_TYPE = is4769 ? "QV4769" : "QV4764AA"; break;
    case 2: m_config.CONTROLLER_TYPE = "QV4739"; break;
    case 3: m_config.CONTROLLER_TYPE = "QV4752"; break;
    default: break;
  }
  if (m_host.activeConfig != nullptr) m_host.activeConfig->CONTROLLER_TYPE = m_config.CONTROLLER_TYPE;
  if (item == 0 || item == 2 || item == 3 || (item == 1 && m_config.CONTROLLER_TYPE == "QV4769"))
    ListCodeBankVersions();
  // Has to come last, since ListCodeBankVersions disables 1299.
  Enable(1299, true);
}

void CDialog_AdvanceMode::FillInterleaveList() {
  CComboBox* list = Combo(1232);
  list->ResetContent();
  if (!m_devicePresent) {
    for (const char* item : {"Disable", "2-Way", "4-Way", "Auto"}) list->AddString(item);
    return;
  }
  // With a drive present the record is read anew first; the active configuration's interleave
  // values are then laid over it, so the reverse order would lose them.
  ReadConfigFile("");
  ReadCounters();
  const CString& on = m_config.INTERLEAVE_ON;
  ShowInterleaveInForce(*this, on);
  if (m_host.activeConfig != nullptr) {
    m_config.INTERLEAVE_PARA = m_host.activeConfig->INTERLEAVE_PARA;
    m_config.NUMBER_OF_FLASH = m_host.activeConfig->NUMBER_OF_FLASH;
  }
  const CString& para = m_config.INTERLEAVE_PARA;
  if (para == "1") {
    list->AddString("2-Way");
    list->AddString("Disable");
  } else if (para == "2") {
    list->AddString("4-Way");
    list->AddString("Disable");
  } else {
    list->AddString("None");
  }
}

void CDialog_AdvanceMode::OnSelchangeInterleave() {
  const int item = Combo(1232)->GetCurSel();
  if (item < 0) return;
  if (!m_devicePresent) {
    // Without a drive the item index is the stored digit: "4-Way" is item 2 and gives "2" in both
    // fields.
    const char digit[2] = {static_cast<char>('0' + item), 0};
    m_config.INTERLEAVE_PARA = digit;
    m_config.INTERLEAVE_ON = digit;
    return;
  }
  const CString& para = m_config.INTERLEAVE_PARA;
  // With a drive, item 1 is "Disable" in either two-item list, and item 0 is the interleave
  // offered by INTERLEAVE_PARA.
  if (item == 1) {
    m_config.INTERLEAVE_ON = "0";
  } else if (para == "1" || para == "2") {
    m_config.INTERLEAVE_ON = para;
  } else {
    // "None" is the only item: the drive offers no interleave.
    m_config.INTERLEAVE_ON = "0";
  }
}
