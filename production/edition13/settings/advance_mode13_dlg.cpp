/*
 * Runs the advanced settings dialog on a configuration record of its own, m_config, while the
 * host's active configuration supplies the interleave mode, flash count and bus width. Opening the
 * dialog registers that record for shared editing, fills and locks the controls, and loads the
 * configuration file. The change handlers then write selections into m_config. Leaving by the exit
 * button first restores the port entry remembered at opening, and the destructor withdraws the
 * registration.
 */
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/settings/advance_mode_dlg.h"

#include <cstdio>
#include <cstring>

#include "platform/win/crt_rand.h"
#include "platform/win/debug_output.h"
#include "platform/win/time_info.h"
#include "production/settings/edited_record.h"
#include "production/device/topology.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"

namespace e13 {

namespace {

// Control ids that OnInitDialog disables in addition to the six in its own loop. A control added
// to the dialog that must start locked belongs here.
constexpr int kLockedAtStart[] = {1049, 1050, 1102, 1159, 1030, 1031, 1044, 1113, 1114, 1032, 1051, 1103, 1110,
                                  1158, 1309, 1267, 1304, 1107, 1106, 1122, 1126, 1149, 1141, 1307};

// The lists the dialog's resource brings.
const std::pair<int, std::vector<const char*>> kResourceLists[] = {
    {1102, {"0", "1", "2", "3", "4", "5", "6", "7"}},
    {1159, {"0", "1", "2", "3", "4", "5", "6", "7"}},
    {1106, {"0", "16", "32", "64", "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768"}},
    {1122, {"Auto", "FAT16", "FAT32", "None"}},
    {1126, {"Quick Test"}},
    {1154, {"Removable", "Fixed"}},
    {1141, {"By Flash Spec.", "Manual Set"}},
};

}  // namespace

// OK and Cancel, which Enter and Escape also send, go to OnNothing instead of the base class's
// handlers. The eight edits 1350 to 1357 share one handler that receives the id.
IMPLEMENT_DYNAMIC(CDialog_AdvanceMode, CDialog)

BEGIN_MESSAGE_MAP(CDialog_AdvanceMode, CDialog)
  ON_BN_CLICKED(1039, &CDialog_AdvanceMode::OnCheckPassword)
  ON_COMMAND(IDOK, &CDialog_AdvanceMode::OnNothing)
  ON_COMMAND(IDCANCEL, &CDialog_AdvanceMode::OnNothing)
  ON_BN_CLICKED(1046, &CDialog_AdvanceMode::OnExit)
  ON_BN_CLICKED(1037, &CDialog_AdvanceMode::OnSave)
  ON_BN_CLICKED(1042, &CDialog_AdvanceMode::OnChangePassword)
  ON_EN_CHANGE(1043, &CDialog_AdvanceMode::OnChangeNewPassword)
  ON_EN_CHANGE(1045, &CDialog_AdvanceMode::OnChangeNewPassword)
  ON_BN_CLICKED(1107, &CDialog_AdvanceMode::OnFixedFlashSize)
  ON_BN_CLICKED(1112, &CDialog_AdvanceMode::OnResetPassFail)
  ON_BN_CLICKED(1119, &CDialog_AdvanceMode::OnDeleteConfig)
  ON_CBN_SELCHANGE(1141, &CDialog_AdvanceMode::OnSelchangeSpareArea)
  ON_CBN_SELCHANGE(1126, &CDialog_AdvanceMode::OnSelchangeRwTestType)
  ON_CBN_SELCHANGE(1232, &CDialog_AdvanceMode::OnSelchangeInterleave)
  ON_CBN_SELCHANGE(1233, &CDialog_AdvanceMode::OnSelchangeFlashPart)
  ON_BN_CLICKED(1207, &CDialog_AdvanceMode::OnBrowseMbrFile)
  ON_BN_CLICKED(1208, &CDialog_AdvanceMode::OnBrowsePbrFile)
  ON_BN_CLICKED(1038, &CDialog_AdvanceMode::OnRandomSn)
  ON_CBN_SELCHANGE(1105, &CDialog_AdvanceMode::OnSelchangeController)
  ON_BN_CLICKED(1261, &CDialog_AdvanceMode::OnMultiPartition)
  ON_BN_CLICKED(1309, &CDialog_AdvanceMode::OnEraseAll)
  ON_CBN_SELCHANGE(1299, &CDialog_AdvanceMode::OnCodeBankVersion)
  ON_CBN_SELCHANGE(1230, &CDialog_AdvanceMode::OnSelchangeCardSize)
  ON_CONTROL_RANGE(EN_CHANGE, 1350, 1357, &CDialog_AdvanceMode::OnChangeCardSizeEdit)
  ON_BN_CLICKED(1306, &CDialog_AdvanceMode::OnBrowsePreCopyDir)
  ON_CBN_SELCHANGE(1234, &CDialog_AdvanceMode::OnSelchange1234)
END_MESSAGE_MAP()

CDialog_AdvanceMode::CDialog_AdvanceMode(CWnd* parent, const uint8_t* flashEntry, SETTINGS_HOST host,
                                         CONFIG_LOAD_OPTIONS options)
    : CDialog(129, parent), m_host(std::move(host)), m_options(std::move(options)) {
  // Without a flash entry the bytes stay 0xFF. A caller that passes one must supply at least
  // sizeof m_flashEntry bytes.
  std::memset(m_flashEntry, 0xFF, sizeof m_flashEntry);
  if (flashEntry != nullptr) std::memcpy(m_flashEntry, flashEntry, sizeof m_flashEntry);
}

// Withdraws the registration only if it still points at this dialog's record. Left in place it
// would dangle, and cleared blindly it could drop another record's registration.
CDialog_AdvanceMode::~CDialog_AdvanceMode() {
  if (EditedConfigRecord() == &m_config) SetEditedConfigRecord(nullptr, nullptr);
}

void CDialog_AdvanceMode::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

CString CDialog_AdvanceMode::Text(int id) const {
  CString text;
  GetDlgItemText(id, text);
  return text;
}

void CDialog_AdvanceMode::Enable(int id, bool on) {
  if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
}

void CDialog_AdvanceMode::Show(int id, int cmd) {
  if (CWnd* w = GetDlgItem(id)) w->ShowWindow(cmd);
}

// Null when the control does not exist. Selection and SelectText check for that; calls chained
// directly on the result rely on the dialog having the control.
CComboBox* CDialog_AdvanceMode::Combo(int id) { return static_cast<CComboBox*>(GetDlgItem(id)); }

// A missing control and a list without a selection both give -1.
int CDialog_AdvanceMode::Selection(int id) {
  CComboBox* combo = Combo(id);
  return combo != nullptr ? combo->GetCurSel() : -1;
}

// The search covers the whole list. A text that is not found gives -1, and SetCurSel then clears
// the selection.
void CDialog_AdvanceMode::SelectText(int id, const char* text) {
  if (CComboBox* combo = Combo(id)) combo->SetCurSel(combo->FindStringExact(-1, text));
}

std::string CDialog_AdvanceMode::ConfigPath() const {
  const std::string name = m_host.currentConfigName != nullptr ? m_host.currentConfigName->str() : "";
  return std::string(g_ToolSettings13.CONFIGPATH) + "\\" + name;
}

// Empty without an active configuration, so comparisons with "QV4752AA" then fail and take the
// other branch.
std::string CDialog_AdvanceMode::ActiveControllerType() const {
  return m_host.activeConfig != nullptr ? m_host.activeConfig->CONTROLLER_TYPE.str() : "";
}

// Returns the lowest port with a device path, or null when there is no port table or no drive.
PORT_RECORD* CDialog_AdvanceMode::FirstPortWithDrive() {
  if (m_host.ports == nullptr) return nullptr;
  for (int port = kFirstToolPort; port <= kLastToolPort; ++port)
    if ((*m_host.ports)[port].szDevicePath[0] != 0) return &(*m_host.ports)[port];
  return nullptr;
}

// Runs twice while the dialog opens, once through LoadHubModeOptions and once directly, so
// showSummary, when set, is called after each successful load.
bool CDialog_AdvanceMode::LoadConfig() {
  const bool loaded = LoadConfigFile(ConfigPath(), m_config, m_options);
  if (loaded && showSummary) showSummary(m_config);
  return loaded;
}

// Item 0 is a fixed heading and empty names are skipped, so a position in this list is not an
// index into FlashPartChoices.
void CDialog_AdvanceMode::FillPartList() {
  CComboBox* parts = Combo(1233);
  parts->ResetContent();
  parts->AddString(" Part Name in Config ");
  if (m_host.flashTables != nullptr) {
    // Without a drive the names come from the index lists: no candidates were matched.
    const bool present = FirstPortWithDrive() != nullptr;
    for (const std::string& name : m_host.flashTables->FlashPartChoices(present))
      if (!name.empty()) parts->AddString(name.c_str());
  }
  parts->SetCurSel(0);
}

// The order of the steps matters: lists are filled before anything is selected in them, and the
// configuration is loaded before the steps that depend on its controller type or flags.
BOOL CDialog_AdvanceMode::OnInitDialog() {
  SetEditedConfigRecord(&m_config, &m_host);
  CDialog::OnInitDialog();
  for (const auto& [id, items] : kResourceLists)
    for (const char* item : items) Combo(id)->AddString(item);
  srand(static_cast<unsigned>(platform::MachineTime()));
  m_counterFile = m_options.counterFile;
  const bool useIni = g_ToolSettings13.UseIni != 0;

  // 3. Locked.
  Enable(1039, true);
  for (int id : {1042, 1037, 1112, 1261, 1043, 1045}) Enable(id, false);
  for (int id : kLockedAtStart) Enable(id, false);
  SetDlgItemText(1149, "0");

  // 4. Text limits.
  auto limit = [this](int id, int max) {
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(id))) edit->SetLimitText(static_cast<UINT>(max));
  };
  for (int id : {1041, 1043, 1045}) {
    limit(id, 6);
    SetDlgItemText(id, "");
  }
  // In Win32 a limit of 0 means the largest length an edit control allows, not an edit that takes
  // no text. Three characters is the limit when the ini settings are off.
  limit(1049, useIni ? 0 : 3);
  const std::pair<int, int> limits[] = {{1030, 4},  {1031, 4},  {1044, 8},  {1113, 16}, {1114, 4}, {1032, 24},
                                        {1051, 10}, {1050, 3},  {1103, 11}, {1110, 4},  {1267, 2}, {1304, 4}};
  for (const auto& [id, max] : limits) limit(id, max);
  if (!useIni) SetDlgItemText(1049, "");
  for (int id : {1030, 1031, 1032, 1051, 1103, 1110, 1304, 1267}) SetDlgItemText(id, "");

  // 5, 6.
  for (const char* item : {"(0) Fixed S/N num.", "(1) Random", "(2) Increase", "(3) Reserve Existed SN"})
    Combo(1060)->AddString(item);
  Combo(1060)->SetCurSel(0);
  Enable(1060, false);
  for (const char* item : {"(0) FLASH VERY SLOWLY", "(1) FLASH SLOWLY", "(2) FLASH IN MEDIUM", "(3) FLASH FAST",
                           "(4) LED ALWAYS ON on idle", "(5) LED OFF on idle"})
    Combo(1062)->AddString(item);
  Enable(1062, false);

  // 7 to 10.
  LoadHubModeOptions();
  // The part name is already the file's here, because LoadHubModeOptions has loaded the
  // configuration. This line must stay after that call.
  SetDlgItemText(1262, m_config.FLASH_PART_NUMBER);
  FillPartList();
  SetDlgItemText(1244, "");
  SetDlgItemText(1245, "");

  // 11 to 13.
  CComboBox* controllers = Combo(1105);
  // Only the exact type "QV4752" offers the AA and BA variants; another type is the single entry.
  // BA is selected unless the active configuration says AA, so also when there is none.
  if (std::strcmp(g_ToolSettings13.CTRL_TYPE, "QV4752") != 0) {
    controllers->AddString(g_ToolSettings13.CTRL_TYPE);
    controllers->SetCurSel(0);
  } else {
    controllers->AddString("QV4752AA");
    controllers->AddString("QV4752BA");
    controllers->SetCurSel(ActiveControllerType() == "QV4752AA" ? 0 : 1);
  }
  Enable(1154, false);
  for (int id : {1105, 1233, 1232}) Enable(id, false);

  // 14, 15.
  const bool loaded = LoadConfig();
  // Without a loaded configuration the password button and edit 1041 are disabled, so the check
  // cannot be started from this dialog.
  Enable(1039, loaded);
  Enable(1041, loaded);
  // Copied again after the second load, since LoadConfig works on the same record that
  // LoadHubModeOptions had already completed from the active configuration.
  if (m_host.activeConfig != nullptr) {
    m_config.INTERLEAVE_PARA = m_host.activeConfig->INTERLEAVE_PARA;
    m_config.NUMBER_OF_FLASH = m_host.activeConfig->NUMBER_OF_FLASH;
    m_config.flashByteWordValue = m_host.activeConfig->flashByteWordValue;
  }
  // para refers to the member just copied. The values 0, 1 and 2 become the interleave setting;
  // another value leaves the setting as loaded.
  const CString& para = m_config.INTERLEAVE_PARA;
  if (para == "0" || para == "1" || para == "2") m_config.INTERLEAVE_ON = para;

  // 16, 17.
  SetDlgItemText(1118, m_host.currentConfigName != nullptr ? m_host.currentConfigName->GetString() : "");
  Enable(1118, false);
  Enable(1119, false);
  ListCodeBankVersions(ActiveControllerType() == "QV4752AA" ? 0 : 1);

  // 18, 19.
  for (int id = 1350; id <= 1357; ++id) limit(id, 6);
  for (const char* item : {"Default Card Size", "User Defined Card Size"}) Combo(1230)->AddString(item);
  // This is the type in the edited record, not the active one, so it must be read after
  // LoadConfig. The substring test takes in both QV4752 variants, while QV4739 must match exactly.
  const std::string controller = m_config.CONTROLLER_TYPE.str();
  if (controller.find("QV4752") != std::string::npos || controller == "QV4739") {
    ShowCardSizeOption(SW_SHOW);
    ResetCombo1230();
  } else {
    HideCardSizeArea();
    ShowCardSizeOption(SW_HIDE);
  }

  // 20, 21.
  m_devicePort = -1;
  if (g_ToolSettings13.OPALIX_SERIES != 0) {
    if (m_host.ports != nullptr)
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port)
        if ((*m_host.ports)[port].szDevicePath[0] != 0) {
          m_devicePort = port;
          m_savedEntryIndex = (*m_host.ports)[port].nMatchedEntryIndex;
          break;
        }
    for (int id : {1328, 1304, 1329}) Show(id, SW_HIDE);
  }

  // 22, 23.
  for (const char* item : {"Disable", "Enable"}) Combo(1234)->AddString(item);
  if (g_ToolSettings13.EN_PRE_RW != 0) {
    Show(1234, SW_SHOW);
    Show(1332, SW_SHOW);
  }
  Enable(1234, false);
  Combo(1234)->SetCurSel(m_config.EN_PRE_RW_TEST);
  for (const char* item : {"Single Channel", "Dual Channel"}) Combo(1358)->AddString(item);
  Enable(1358, false);
  // A nonzero bus value selects Dual Channel; zero or no active configuration selects Single
  // Channel.
  const int32_t busWord = m_host.activeConfig != nullptr ? m_host.activeConfig->flashByteWordValue : 0;
  Combo(1358)->SetCurSel(busWord != 0 ? 1 : 0);
  return TRUE;
}

// items and digits run in parallel, so a list position leads to the digit to store. With para "2"
// and on "1" the selection is position 1, "2-Way"; choosing position 2, "Disable", stores '0'.
// Another para leaves both lists empty.
InterleaveList InterleaveItems(const std::string& para, const std::string& on) {
  InterleaveList l;
  if (para == "0") {
    l.items = {"None"};
    l.digits = {'0'};
    l.selected = 0;
  } else if (para == "1") {
    l.items = {"2-Way", "Disable"};
    l.digits = {'1', '0'};
    l.selected = on == "1" ? 0 : 1;
  } else if (para == "2") {
    l.items = {"4-Way", "2-Way", "Disable"};
    l.digits = {'2', '1', '0'};
    l.selected = on == "2" ? 0 : on == "1" ? 1 : 2;
  }
  return l;
}

// Emptying the list first keeps a repeated call from doubling its items. The result is TRUE even
// when the load fails.
BOOL CDialog_AdvanceMode::LoadHubModeOptions() {
  Combo(1232)->ResetContent();
  LoadConfig();
  // A reference into m_config: the copies below do not touch INTERLEAVE_ON, so the selection
  // follows the file while the choices follow the active configuration.
  const CString& on = m_config.INTERLEAVE_ON;
  ShowInterleaveInForce(*this, on);
  if (m_host.activeConfig != nullptr) {
    m_config.INTERLEAVE_PARA = m_host.activeConfig->INTERLEAVE_PARA;
    m_config.NUMBER_OF_FLASH = m_host.activeConfig->NUMBER_OF_FLASH;
    m_config.flashByteWordValue = m_host.activeConfig->flashByteWordValue;
  }
  const InterleaveList l = InterleaveItems(m_config.INTERLEAVE_PARA.str(), on.str());
  for (const std::string& item : l.items) Combo(1232)->AddString(item.c_str());
  Combo(1232)->SetCurSel(l.selected);
  return TRUE;
}

// Rebuilds the same list to turn the position into a digit. This holds as long as INTERLEAVE_PARA
// is unchanged since the combo box was filled. A position outside the list leaves the setting
// alone.
void CDialog_AdvanceMode::OnSelchangeInterleave() {
  const InterleaveList l = InterleaveItems(m_config.INTERLEAVE_PARA.str(), m_config.INTERLEAVE_ON.str());
  const int item = Selection(1232);
  if (item < 0 || item >= static_cast<int>(l.digits.size())) return;
  m_config.INTERLEAVE_ON = CString(std::string(1, l.digits[static_cast<std::size_t>(item)]).c_str());
}

// Filters the keys of edit 1149 before they are translated, so a swallowed key produces no
// character message either. Messages for other controls, and other messages for this one, go on to
// the base class.
BOOL CDialog_AdvanceMode::PreTranslateMessage(MSG* msg) {
  CWnd* percent = GetDlgItem(1149);
  if (percent != nullptr && msg->hwnd == percent->m_hWnd) {
    OutputDebugString("\nIDC_EDIT_RW_PERCENT Get Message\n");
    if (msg->message == WM_KEYDOWN) {
      OutputDebugString("\nIDC_EDIT_RW_PERCENT Key Down\n");
      const WPARAM key = msg->wParam;
      // Lets through the digits of both key rows, the period, the keypad's decimal point,
      // Backspace and Num Lock. Other keys, Tab and the arrows included, stop here while the edit
      // has the focus.
      const bool passes = (key >= 0x30 && key <= 0x39) || (key >= 0x60 && key <= 0x69) || key == 0xBE ||
                          key == 0x6E || key == 0x08 || key == 0x90;
      if (!passes) return TRUE;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

void CDialog_AdvanceMode::OnSelchange1234() { m_config.EN_PRE_RW_TEST = static_cast<uint8_t>(Selection(1234)); }

void CDialog_AdvanceMode::CloseWith(int result) { CloseResumingScan(*this, m_host, result); }

// The port entry is handed back before the dialog closes; m_savedEntryIndex has meaning only when
// m_devicePort is not -1.
void CDialog_AdvanceMode::OnExit() {
  RestoreSeriesPort(m_host, g_ToolSettings13.OPALIX_SERIES != 0, m_devicePort, m_savedEntryIndex);
  CloseWith(IDOK);
}

void CDialog_AdvanceMode::OnDeleteConfig() {
  // Turns a listed name into its file: "A" becomes the configuration folder followed by "\A.cfg".
  const auto pathOf = [](const std::string& name) {
    return std::string(g_ToolSettings13.CONFIGPATH) + "\\" + name + ".cfg";
  };
  // The scan stays paused: the main dialog has no configuration to scan for until one is chosen.
  if (DeleteListedConfig(*this, pathOf, m_host.currentConfigName)) EndDialog(0);
}

void CDialog_AdvanceMode::OnRandomSn() { ShowRandomSerial(*this); }

void CDialog_AdvanceMode::OnEraseAll() {
  // Cancel leaves the box as the click set it.
  if (AskEraseAll(*this, m_config.ERASE_ALL) == IDOK) CheckDlgButton(1309, BST_CHECKED);
}

void CDialog_AdvanceMode::OnFixedFlashSize() { EnableFlashSizeList(*this); }

void CDialog_AdvanceMode::OnSelchangeSpareArea() { EnableSpareEdit(*this); }

void CDialog_AdvanceMode::OnChangeCardSizeEdit(UINT id) { ShowZeroWhenEmpty(*this, static_cast<int>(id)); }

void CDialog_AdvanceMode::OnBrowsePreCopyDir() {
  PickPreCopyFolder(*this, g_WorkingDirectory, m_config.LUN0_PRECOPY_PATH);
}

// The MBR and PBR pickers differ only in the control and the record member they pass: 1244 with
// MBR_FILE_PATH here, 1245 with PBR_FILE_PATH below. OnInitDialog empties both controls.
void CDialog_AdvanceMode::OnBrowseMbrFile() { BrowseNameOnly(*this, m_host, "", 1244, m_config.MBR_FILE_PATH); }

void CDialog_AdvanceMode::OnBrowsePbrFile() { BrowseNameOnly(*this, m_host, "", 1245, m_config.PBR_FILE_PATH); }

}  // namespace e13
