/*
 * Lets the user edit one configuration record, m_config, in a dialog whose controls are known by
 * number. OnInitDialog() registers the record as the edited one, fills the lists, puts in
 * defaults, reads a configuration over them and leaves the editing controls disabled. The handlers
 * then change the record, the controls or both, so a value on the screen is not always in the
 * record yet. Much of their work sits in free functions that take the dialog as a CWnd&. Exit and
 * a confirmed delete both end in CloseResumingScan(), which calls the host's resumeScan before the
 * dialog closes.
 */
#include "production/settings/advance_mode_dlg.h"

#include <cstring>
#include <ctime>

#include "platform/win/crt_rand.h"
#include "platform/win/files.h"
#include "platform/win/time_info.h"
#include "production/config/counters.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/settings/edited_record.h"
#include "production/settings/res/initial_lists.h"
#include "production/settings/folder_dialog.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/partition_opalix_dlg.h"
#include "production/settings/sn_setting_dlg.h"

// Null until OnInitDialog() points it at the open dialog, so readers must check it first.
CDialog_AdvanceMode* g_pAdvanceModeDlg = nullptr;

namespace {

// baseId is the string's number before the language is applied: OptionText() adds languageOffset,
// so an offset of 500 would turn 2034 into 2534. Each language's strings must therefore keep the
// same spacing.
struct LabelText {
  int control;
  UINT baseId;
};
constexpr LabelText kLabelTexts[] = {
    {1358, 2034}, {1359, 2035}, {1360, 2036}, {1362, 2037}, {1361, 2038}, {1363, 2039}, {1364, 2040},
    {1365, 2041}, {1038, 2042}, {1206, 2043}, {1366, 2044}, {1367, 2045}, {1368, 2046}, {1369, 2047},
    {1370, 2048}, {1371, 2049}, {1372, 2050}, {1373, 2051}, {1107, 2052}, {1158, 2053}, {1156, 2185},
    {1376, 2054}, {1328, 2055}, {1329, 2136}, {1309, 2056}, {1306, 2057}, {1435, 2183}, {1112, 2058},
    {1377, 2059}, {1378, 2060}, {1046, 2061}, {1119, 2062}, {1037, 2063}, {1379, 2064}, {1380, 2064},
    {1381, 2065}, {1039, 2066}, {1042, 2067}, {1382, 2068}, {1383, 2069}, {1384, 2070}, {1385, 2071},
    {1310, 2137}, {1312, 2138}, {1311, 2143}, {1261, 2144}, {1399, 2146}, {1386, 2072}, {1387, 2073},
    {1388, 2074}, {1431, 2179}, {1389, 2075}, {1390, 2076}, {1400, 2171},
};

// The editing controls that stay disabled until the password is checked.
constexpr int kLockedAtStart[] = {1049, 1050, 1102, 1159, 1030, 1031, 1044, 1113, 1114, 1032,
                                  1051, 1103, 1110, 1158, 1156, 1309, 1267, 1304, 1107, 1106,
                                  1122, 1263, 1191, 1260, 1126, 1149, 1141, 1252, 1307};

}  // namespace

// In the map below IDOK and IDCANCEL go to OnNothing. MFC's own handlers would end the dialog on
// Enter or Esc, past CloseWith(), and the host's scan would not be resumed.
IMPLEMENT_DYNAMIC(CDialog_AdvanceMode, CDialog)

BEGIN_MESSAGE_MAP(CDialog_AdvanceMode, CDialog)
  ON_BN_CLICKED(1039, &CDialog_AdvanceMode::OnCheckPassword)
  ON_COMMAND(IDCANCEL, &CDialog_AdvanceMode::OnNothing)
  ON_COMMAND(IDOK, &CDialog_AdvanceMode::OnNothing)
  ON_BN_CLICKED(1046, &CDialog_AdvanceMode::OnExit)
  ON_WM_DESTROY()
  ON_BN_CLICKED(1037, &CDialog_AdvanceMode::OnSave)
  ON_BN_CLICKED(1042, &CDialog_AdvanceMode::OnChangePassword)
  ON_EN_CHANGE(1043, &CDialog_AdvanceMode::OnChangeNewPassword)
  ON_EN_CHANGE(1045, &CDialog_AdvanceMode::OnChangeNewPassword)
  ON_BN_CLICKED(1107, &CDialog_AdvanceMode::OnFixedFlashSize)
  ON_BN_CLICKED(1112, &CDialog_AdvanceMode::OnResetPassFail)
  ON_BN_CLICKED(1119, &CDialog_AdvanceMode::OnDeleteConfig)
  ON_CBN_SELCHANGE(1141, &CDialog_AdvanceMode::OnSelchangeSpareArea)
  ON_CBN_SELCHANGE(1126, &CDialog_AdvanceMode::OnSelchangeRwTestType)
  ON_EN_CHANGE(1149, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1232, &CDialog_AdvanceMode::OnSelchangeInterleave)
  ON_CBN_SELCHANGE(1233, &CDialog_AdvanceMode::OnSelchangeFlashPart)
  ON_BN_CLICKED(1207, &CDialog_AdvanceMode::OnBrowseMbrFile)
  ON_BN_CLICKED(1208, &CDialog_AdvanceMode::OnBrowsePbrFile)
  ON_BN_CLICKED(1016, &CDialog_AdvanceMode::OnNothing)
  ON_BN_CLICKED(1038, &CDialog_AdvanceMode::OnRandom)
  ON_EN_CHANGE(1110, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1051, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1260, &CDialog_AdvanceMode::OnNothing)
  ON_BN_CLICKED(1262, &CDialog_AdvanceMode::OnNothing)
  ON_BN_CLICKED(1158, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1122, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1103, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1106, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1060, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1267, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1030, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1049, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1154, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1044, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1041, &CDialog_AdvanceMode::OnNothing)
  ON_EN_CHANGE(1032, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1105, &CDialog_AdvanceMode::OnSelchangeController)
  ON_BN_CLICKED(1261, &CDialog_AdvanceMode::OnMultiPartition)
  ON_BN_CLICKED(1309, &CDialog_AdvanceMode::OnEraseAll)
  ON_CBN_SELCHANGE(1105, &CDialog_AdvanceMode::OnSelchangeController)
  ON_CBN_SELCHANGE(1299, &CDialog_AdvanceMode::OnCodeBankVersion)
  ON_CBN_SELCHANGE(1230, &CDialog_AdvanceMode::OnSelchangeCardSize)
  ON_CONTROL_RANGE(EN_CHANGE, 1350, 1357, &CDialog_AdvanceMode::OnChangeUserCardSize)
  ON_BN_CLICKED(1206, &CDialog_AdvanceMode::OnSnSetting)
  ON_BN_CLICKED(1306, &CDialog_AdvanceMode::OnDirBrowser)
  ON_BN_CLICKED(1400, &CDialog_AdvanceMode::OnNothing)
  ON_CBN_SELCHANGE(1432, &CDialog_AdvanceMode::OnSelchangeBusChannel)
  ON_BN_CLICKED(1435, &CDialog_AdvanceMode::OnImgBrowser)
END_MESSAGE_MAP()

CDialog_AdvanceMode::CDialog_AdvanceMode(CWnd* parent, const uint8_t* flashEntry, SETTINGS_HOST host)
    : CDialog(IDD_ADVANCE_MODE, parent), m_host(std::move(host)) {
  // Without a flash entry the buffer stays filled with 0xFF. A caller that passes one must supply
  // at least sizeof m_flashEntry bytes, since that many are copied.
  std::memset(m_flashEntry, 0xFF, sizeof m_flashEntry);
  if (flashEntry != nullptr) std::memcpy(m_flashEntry, flashEntry, sizeof m_flashEntry);
}

CDialog_AdvanceMode::~CDialog_AdvanceMode() {
  // The registration points into this object and must not outlive it. The test leaves a record
  // registered since by someone else in place.
  if (EditedConfigRecord() == &m_config) SetEditedConfigRecord(nullptr, nullptr);
}

// No control is bound to a member here, so UpdateData() moves nothing; values travel by explicit
// calls with control numbers.
void CDialog_AdvanceMode::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

ConfigEnvironment CDialog_AdvanceMode::Environment() const {
  // Built afresh on each call, so a change of the host's current configuration name takes effect
  // at the next read or write.
  ConfigEnvironment env = m_host.environment ? m_host.environment() : ConfigEnvironment{};
  if (m_host.currentConfigName != nullptr) env.selectedConfigName = m_host.currentConfigName->str();
  return env;
}

CString CDialog_AdvanceMode::Text(int id) const {
  CString text;
  GetDlgItemText(id, text);
  return text;
}

std::string CDialog_AdvanceMode::OptionText(UINT baseId) const {
  return LoadStringRes(baseId + g_ToolSettings.languageOffset).str();
}

void CDialog_AdvanceMode::Enable(int id, bool on) {
  if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
}

void CDialog_AdvanceMode::EnableAll(std::initializer_list<int> ids, bool on) {
  for (int id : ids) Enable(id, on);
}

void CDialog_AdvanceMode::Show(int id, int cmd) {
  if (CWnd* w = GetDlgItem(id)) w->ShowWindow(cmd);
}

// Null when the control does not exist, and the cast does not check its kind. Enable() and Show()
// tolerate a missing control, but several callers here use the result directly, so those lists
// must stay in the dialog template.
CComboBox* CDialog_AdvanceMode::Combo(int id) { return static_cast<CComboBox*>(GetDlgItem(id)); }

// The leading :: selects the free function; without it the name would resolve to this member. The
// three wrappers after it do the same.
bool CDialog_AdvanceMode::ReadConfigFile(const CString& name) {
  return ::ReadConfigFile(m_config, name, ConfigDialog::Settings, Environment());
}

bool CDialog_AdvanceMode::WriteConfigFile(const CString& name) {
  return ::WriteConfigFile(m_config, name, ConfigDialog::Settings, Environment());
}

void CDialog_AdvanceMode::ReadCounters() { ::ReadCounters(m_config); }

void CDialog_AdvanceMode::WriteCounters() { ::WriteCounters(m_config); }

// The numbered steps depend on their order: defaults go in before the configuration is read, and
// what is shown from m_config comes after that read. Steps that pick an entry by position come
// after the list is filled.
BOOL CDialog_AdvanceMode::OnInitDialog() {
  g_pAdvanceModeDlg = this;
  SetEditedConfigRecord(&m_config, &m_host);
  CDialog::OnInitDialog();
  for (const InitialList& list : AdvanceModeInitialLists())
    if (CComboBox* combo = Combo(list.id))
      for (const char* item : list.items) combo->AddString(item);
  // Seeds the rand() calls of ShowRandomSerial(); without it each program start would offer the
  // same series of serials.
  srand(static_cast<unsigned>(platform::MachineTime()));
  m_devicePresent = false;
  const TOOL_SETTINGS& s = g_ToolSettings;
  const bool useIni = s.UseIni != 0;

  // 2. Locked.
  Enable(1039, true);
  EnableAll({1042, 1037, 1112, 1261, 1043, 1045}, false);
  for (int id : kLockedAtStart) Enable(id, false);
  SetDlgItemText(1149, "0");

  // 3. Text limits.
  auto limit = [this](int id, int max) {
    // The limit holds for typing only. Text set by the program may be longer, so it does not
    // protect the fields of the record.
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(id))) edit->SetLimitText(static_cast<UINT>(max));
  };
  auto limitList = [this](int id, int max) {
    if (CComboBox* combo = Combo(id)) combo->LimitText(max);
  };
  for (int id : {1041, 1043, 1045}) {
    limit(id, 6);
    SetDlgItemText(id, "");
  }
  limitList(1106, 5);
  limitList(1122, 5);
  limitList(1126, 10);
  // With UseIni set, edit 1049 gets no limit here and is not blanked below.
  if (!useIni) limit(1049, 3);
  const std::pair<int, int> limits[] = {{1030, 4},  {1031, 4},  {1044, 8},  {1113, 16}, {1114, 4}, {1032, 24},
                                        {1051, 10}, {1050, 3},  {1103, 11}, {1110, 4},  {1267, 2}, {1149, 3}};
  // Edit 1032 takes 24 characters, the length to which ShowRandomSerial() pads.
  for (const auto& [id, max] : limits) limit(id, max);
  for (int id : {1030, 1031, 1032, 1051, 1103, 1110, 1304, 1267}) SetDlgItemText(id, "");
  if (!useIni) SetDlgItemText(1049, "");

  // 4. Option lists.
  auto fill = [this](int id, std::initializer_list<UINT> baseIds) {
    if (CComboBox* combo = Combo(id))
      for (UINT baseId : baseIds) combo->AddString(OptionText(baseId).c_str());
  };
  fill(1060, {2078, 2079, 2080, 2081});
  Combo(1060)->SetCurSel(0);
  Enable(1060, false);
  fill(1154, {2087, 2088});
  // EnableSpareEdit() goes by position 1 in this list, so adding or reordering entries changes
  // when edit 1110 opens.
  fill(1141, {2097, 2098});
  fill(1122, {2094, 2095, 2096});
  // The position in this list is the value stored: OnSelchangeBusChannel() puts it into
  // flashByteWordValue. Reordering the entries would change the meaning of stored choices.
  fill(1432, {2180, 2181, 2182});
  fill(1126, {2135});
  fill(1263, {2172});
  for (const char* size : {"512", "1024", "2048", "4096", "8192", "16K", "32K", "64K"}) Combo(1263)->AddString(size);
  fill(1062, {2089, 2090, 2091, 2092, 2093});
  Enable(1062, false);

  // 5. Hints.
  SetDlgItemText(1395, OptionText(2128).c_str());
  SetDlgItemText(1396, OptionText(2129).c_str());
  SetDlgItemText(1397, OptionText(2130).c_str());
  SetDlgItemText(1398, OptionText(2131).c_str());

  // 6. Flash Selection: the sorted list keeps " Part Name in Config" first by its leading blank.
  Combo(1233)->AddString(OptionText(2145).c_str());
  if (PresentToolPortCount() > 0) m_devicePresent = true;
  if (m_host.flashTables != nullptr)
    for (const std::string& name : m_host.flashTables->FlashPartChoices(m_devicePresent))
      Combo(1233)->AddString(name.c_str());
  Combo(1233)->SetCurSel(0);

  // 7 to 10.
  FillInterleaveList();
  SetDlgItemText(1244, "");
  SetDlgItemText(1245, "");
  for (const char* type : {"QV4764", "QV4764AA", "QV4739", "QV4752"}) Combo(1105)->AddString(type);
  Enable(1154, false);
  Combo(1232)->SetCurSel(0);

  // 11. Defaults before the file is read.
  for (char* field : {m_config.PASS, m_config.FAIL, m_config.SN_MODE}) std::strcpy(field, "No data");
  // These assignments must stay above ReadConfigFile(), or they would overwrite what it has just
  // read.
  SetFieldText(m_config.PHYSCAN, "No data");
  SetFieldText(m_config.VID, "No data");
  SetFieldText(m_config.PID, "No data");
  SetFieldText(m_config.VENDOR_NAME, "No data");
  SetFieldText(m_config.SN, "No data");
  SetFieldText(m_config.PWD, "No data");
  SetFieldText(m_config.PRODUCT_NAME, "USB_DRIVE");
  SetFieldText(m_config.PRODUCT_REVISION, "1.01");
  m_config.CDROM_IMG = " ";
  m_config.LUN0_PRECOPY_PATH = " ";
  SetFieldText(m_config.TIME_OUT, "0");

  // 12, 13.
  Combo(1105)->SetCurSel(0);
  EnableAll({1105, 1233, 1432, 1232}, false);
  m_configRead = ReadConfigFile("");
  if (m_configRead) ReadCounters();
  // After a failed read the password button and its edit are disabled, so the password cannot be
  // checked and the controls locked above stay locked.
  EnableAll({1039, 1041}, m_configRead);

  // 14.
  if (m_devicePresent && m_host.activeConfig != nullptr) {
    // With a drive present the active configuration's interleave values replace those read from
    // the file; with a drive but no active configuration the file's values stay. Without a drive
    // both interleave fields become 0.
    m_config.INTERLEAVE_PARA = m_host.activeConfig->INTERLEAVE_PARA;
    m_config.NUMBER_OF_FLASH = m_host.activeConfig->NUMBER_OF_FLASH;
    const CString& para = m_config.INTERLEAVE_PARA;
    // Other values leave INTERLEAVE_ON as read; these three are the ones ShowInterleaveInForce()
    // can name.
    if (para == "0" || para == "1" || para == "2") m_config.INTERLEAVE_ON = para;
  } else if (!m_devicePresent) {
    m_config.INTERLEAVE_ON = "0";
    m_config.INTERLEAVE_PARA = "0";
  }

  // 15, 16.
  const char* const minimumSizes[] = {"8", "16", "32", "64", "128", "256", "512", "1024", "2048", "4096", "8192"};
  for (const char* size : minimumSizes) Combo(1252)->AddString(size);
  Combo(1252)->SetCurSel(-1);
  // The index in the table serves as the index in the list, so the list must keep the order of
  // insertion: 64 selects entry 3. A size not in the table leaves nothing selected. The bound 11
  // must follow the table's length.
  for (int i = 0; i < 11; ++i)
    if (std::strcmp(m_config.MINIMUM_GRADING_SIZE, minimumSizes[i]) == 0) Combo(1252)->SetCurSel(i);
  // Drops whatever the list already holds, so that only the options added next remain.
  Combo(1260)->ResetContent();
  fill(1260, {2132, 2133, 2134, 2173, 2174});
  fill(1230, {2139, 2140, 2141, 2142});

  // 17 to 19.
  SetDlgItemText(1118, m_host.currentConfigName ? m_host.currentConfigName->GetString() : "");
  EnableAll({1118, 1119}, false);
  ListCodeBankVersions();
  for (int id = 1350; id <= 1357; ++id) limit(id, 6);
  ShowCardSizeOption(SW_SHOW);
  ShowCardSizes();

  // 20. Drive series mode works on the first port with a drive.
  m_devicePort = -1;
  // m_devicePort stays -1 when no port has a device path, and PrepareSeriesPartitionPort() then
  // refuses to go on. The matched entry index is saved so that OnExit() can put it back.
  if (s.OPALIX_SERIES != 0) {
    if (m_host.ports != nullptr) {
      for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
        if ((*m_host.ports)[port].szDevicePath[0] != 0) {
          m_devicePort = port;
          m_savedEntryIndex = (*m_host.ports)[port].nMatchedEntryIndex;
          break;
        }
      }
    }
    for (int id : {1328, 1304, 1329}) Show(id, SW_HIDE);
  }

  // 21, 22.
  for (const LabelText& l : kLabelTexts) SetDlgItemText(l.control, OptionText(l.baseId).c_str());
  SetDlgItemText(1262, m_config.FLASH_PART_NUMBER);
  return TRUE;
}

// Called before CloseWith(), so the port has its saved entry index again by the time the scan
// resumes. Outside series mode, or without a port found, nothing is touched.
void RestoreSeriesPort(const SETTINGS_HOST& host, bool series, int devicePort, int savedEntryIndex) {
  if (series && devicePort != -1 && host.ports != nullptr) (*host.ports)[devicePort].nMatchedEntryIndex = savedEntryIndex;
}

// EndDialog() only marks the dialog for closing, and the modal loop ends after the handler
// returns. The scan is therefore resumed while the window still exists.
void CloseResumingScan(CDialog& dialog, const SETTINGS_HOST& host, int result) {
  if (host.resumeScan) host.resumeScan();
  dialog.EndDialog(result);
}

void CDialog_AdvanceMode::CloseWith(int result) { CloseResumingScan(*this, m_host, result); }

void CDialog_AdvanceMode::OnExit() {
  RestoreSeriesPort(m_host, g_ToolSettings.OPALIX_SERIES != 0, m_devicePort, m_savedEntryIndex);
  CloseWith(IDOK);
}

// A name passes only if it cannot lead out of the folder it is joined to: line1.cfg passes, while
// ..\line1.cfg and C:line1.cfg do not. Two dots in a row are refused anywhere, so a..b fails too.
bool IsPlainConfigName(const std::string& name) {
  if (name.empty()) return false;
  if (name.find_first_of("\\/:") != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

// Returns false only when the user declines. A deletion that was refused or failed shows its
// message and still returns true, so OnDeleteConfig() closes the dialog then as well. currentName
// is emptied only after the file is gone.
bool DeleteListedConfig(CWnd& dialog, const std::function<std::string(const std::string&)>& pathOf,
                        CString* currentName) {
  if (dialog.MessageBox("Are you sure you want to delete this config file?", "Delete", MB_YESNO | MB_ICONWARNING) !=
      IDYES)
    return false;
  CString text;
  dialog.GetDlgItemText(1118, text);
  const std::string name = text.str();
  // Only a configuration of the list's folder can go; a name reaching elsewhere is refused.
  if (IsPlainConfigName(name) && DeleteFile(pathOf(name).c_str())) {
    if (currentName != nullptr) currentName->Empty();
  } else {
    dialog.MessageBox("Can not delete file!", "File Delete Error", MB_OK | MB_ICONERROR);
  }
  return true;
}

void CDialog_AdvanceMode::OnDeleteConfig() {
  const ConfigEnvironment env = Environment();
  const auto pathOf = [&env](const std::string& name) { return ConfigFilePath(name.c_str(), env); };
  if (DeleteListedConfig(*this, pathOf, m_host.currentConfigName)) CloseWith(0);
}

// Each counter exists as text and as a number, and both forms must be reset together. Only the
// record in memory changes here.
void CDialog_AdvanceMode::OnResetPassFail() {
  std::strcpy(m_config.PASS, "0");
  std::strcpy(m_config.FAIL, "0");
  m_config.passCount = 0;
  m_config.failCount = 0;
}

bool PrepareSeriesPartitionPort(CWnd& dialog, const SETTINGS_HOST& host, int devicePort) {
  if (devicePort == -1 || host.ports == nullptr) {
    dialog.MessageBox(
        "Invalid Device Selection!!\nPlease leave the advance mode and let program rescan device again\n to get "
        "correct device info!!",
        "", MB_OK);
    return false;
  }
  PORT_RECORD& rec = (*host.ports)[devicePort];
  if (rec.nMatchedEntryIndex == -1) {
    dialog.MessageBox("Flash ID not match!!\nPlease Select a match Flash in Flash Selection first!!\n", "", MB_OK);
    return false;
  }
  // The drive's capacity in MB goes into its record's capacity field before the dialog opens.
  const uint64_t bytes = static_cast<uint64_t>(rec.nBlocksPerChip) * static_cast<uint64_t>(rec.nPagesPerBlock) *
                         static_cast<uint64_t>(rec.nBytesPerPage) * static_cast<uint64_t>(rec.nFlashCount);
  // The factors are widened to 64 bits first: 4096 blocks of 128 pages of 4096 bytes on 2 chips
  // make 4294967296 bytes, which 32 bits would turn into 0, and here give 4096. The field now
  // holds megabytes, whereas WriteUsbParameterBlock() keeps a sector count in it.
  rec.dwSectorCount = static_cast<DWORD>(bytes / 1048576);
  return true;
}

// A value other than these three leaves the text of 1272 as it was.
void ShowInterleaveInForce(CWnd& dialog, const CString& on) {
  if (on == "0") dialog.SetDlgItemText(1272, "None");
  if (on == "1") dialog.SetDlgItemText(1272, "2-Way");
  if (on == "2") dialog.SetDlgItemText(1272, "4-Way");
}

void CDialog_AdvanceMode::OnMultiPartition() {
  const bool series = g_ToolSettings.OPALIX_SERIES != 0;
  // When this returns false the controls keep their contents. Otherwise they are refilled from
  // m_config; 1304 is left out in series mode, where OnInitDialog() has hidden it.
  if (!RunPartitionDialog<CPartitionDialog_OPALIX, QV4764_PARTITION_CRL>(*this, m_host, series, m_devicePort)) return;
  if (!series) SetDlgItemText(1304, m_config.HIDDEN);
  SetDlgItemText(1103, m_config.LABEL);
  SetDlgItemText(1122, m_config.FORMAT_TYPE);
  SetDlgItemText(1263, m_config.LUN0_ALLOCATION_UNIT_SIZE);
  SetDlgItemText(1191, m_config.SCANT_DEFECT_COVERAGE);
  SetDlgItemText(1260, m_config.PATTERN_MODE);
  SetDlgItemText(1154, m_config.DISK_TYPE);
  SetDlgItemText(1307, m_config.LUN0_PRECOPY_PATH);
  if (m_config.PRECOPY == "1") CheckDlgButton(1158, BST_CHECKED);
  if (m_config.PRECOPY_CMP == "1") CheckDlgButton(1156, BST_CHECKED);
}

void CDialog_AdvanceMode::OnSnSetting() {
  SN_SETTING dialog(nullptr);
  dialog.DoModal();
}

void ShowRandomSerial(CWnd& dialog) {
  char text[32];
  // The two numbers are joined without padding between them: 0x1a2 and 0x3f give 1a23f, which
  // becomes 19 zeros and 1A23F. The result goes into the edit only, not into the record.
  std::snprintf(text, sizeof text, "%x%x", rand(), rand());
  CString serial(text);
  while (serial.GetLength() < 24) serial.Insert(0, '0');
  serial.MakeUpper();
  dialog.SetDlgItemText(1032, serial);
}

void CDialog_AdvanceMode::OnRandom() { ShowRandomSerial(*this); }

int AskEraseAll(CWnd& dialog, const CString& eraseAll) {
  // 0 means that no question was asked, because the record already has erase-all set; otherwise
  // the result is the button pressed. The test looks at the record, not at the tick on the screen.
  if (eraseAll != "0") return 0;
  return dialog.MessageBox("Waring Message: System infomation will be eliminated after erase all !!!", "Info",
                           MB_OKCANCEL | MB_ICONINFORMATION);
}

void CDialog_AdvanceMode::OnEraseAll() {
  const int answer = AskEraseAll(*this, m_config.ERASE_ALL);
  // A refused erase-all must not stay ticked, or Save would store it.
  if (answer != 0) CheckDlgButton(1309, answer == IDOK ? BST_CHECKED : BST_UNCHECKED);
}

void EnableFlashSizeList(CWnd& dialog) {
  if (CWnd* list = dialog.GetDlgItem(1106)) list->EnableWindow(dialog.IsDlgButtonChecked(1107) == BST_CHECKED);
}

// Edit 1110 opens only for the second entry of list 1141; with no selection, or without the list,
// it is disabled.
void EnableSpareEdit(CWnd& dialog) {
  const auto* area = static_cast<CComboBox*>(dialog.GetDlgItem(1141));
  if (CWnd* edit = dialog.GetDlgItem(1110)) edit->EnableWindow(area != nullptr && area->GetCurSel() == 1);
}

void ShowZeroWhenEmpty(CWnd& dialog, int id) {
  CString text;
  dialog.GetDlgItemText(id, text);
  // In a single-line edit, setting the text raises EN_CHANGE again and so re-enters
  // OnChangeUserCardSize(). The second pass finds 0 instead of an empty text and stops there;
  // writing an empty text here would never end.
  if (text.IsEmpty()) dialog.SetDlgItemText(id, "0");
}

void CDialog_AdvanceMode::OnFixedFlashSize() { EnableFlashSizeList(*this); }

void CDialog_AdvanceMode::OnSelchangeSpareArea() { EnableSpareEdit(*this); }

void CDialog_AdvanceMode::OnSelchangeRwTestType() { Enable(1149, Combo(1126)->GetCurSel() == 0); }

void CDialog_AdvanceMode::OnSelchangeBusChannel() { m_config.flashByteWordValue = Combo(1432)->GetCurSel(); }

void CDialog_AdvanceMode::OnChangeUserCardSize(UINT id) { ShowZeroWhenEmpty(*this, static_cast<int>(id)); }

void PickPreCopyFolder(CWnd& dialog, const char* start, CString& field) {
  CFolderDialog picker("Please select the directory where PreCopy files are!!", start, &dialog, BIF_RETURNONLYFSDIRS);
  // 1 is IDOK; after a cancel both the field and the edit keep their old path.
  if (picker.DoModal() != 1) return;
  field = picker.GetFolderPath();
  dialog.SetDlgItemText(1307, field);
}

void CDialog_AdvanceMode::OnDirBrowser() {
  PickPreCopyFolder(*this, g_ToolSettings.workingDirectory, m_config.LUN0_PRECOPY_PATH);
}

void CDialog_AdvanceMode::OnImgBrowser() {
  // path goes in as the start folder and comes back as the chosen file. The result shares its
  // field and edit 1307 with OnDirBrowser(), so the later choice replaces the earlier one, whether
  // folder or image.
  std::string path = g_ToolSettings.workingDirectory;
  if (!m_host.pickFile || !m_host.pickFile(this, "Auto Play File(*.iso)|*.iso", path)) return;
  m_config.LUN0_PRECOPY_PATH = path.c_str();
  SetDlgItemText(1307, m_config.LUN0_PRECOPY_PATH);
}

void BrowseNameOnly(CWnd& dialog, const SETTINGS_HOST& host, std::string start, int editId, CString& field) {
  std::string name;
  if (host.pickFile && host.pickFile(&dialog, nullptr, start)) {
    // Only the part after the last separator is kept: D:\images\boot.bin gives boot.bin. `start`
    // is a by-value copy because pickFile overwrites it with the chosen path.
    const std::size_t slash = start.find_last_of("\\/");
    name = slash == std::string::npos ? start : start.substr(slash + 1);
    dialog.SetDlgItemText(editId, name.c_str());
  }
  field = name.c_str();
}

void CDialog_AdvanceMode::OnBrowseMbrFile() {
  BrowseNameOnly(*this, m_host, g_ToolSettings.workingDirectory, 1244, m_config.MBR_FILE_PATH);
}

void CDialog_AdvanceMode::OnBrowsePbrFile() {
  BrowseNameOnly(*this, m_host, g_ToolSettings.workingDirectory, 1245, m_config.PBR_FILE_PATH);
}
