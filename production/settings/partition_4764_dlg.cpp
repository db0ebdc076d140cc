/*
 * Edits a two-LUN layout on a copy of the configuration record. The constructor fills the members
 * from the record, OnInitDialog puts them into the controls, and OnOK reads them back with
 * UpdateData before Store writes the record. The two LUN shares take another path: they live in
 * their edits, where LUN 0 is tied to the slider and LUN 1 is recomputed when the slider is
 * redrawn. The virtual methods let a derived dialog swap lists, copy switches, texts and working
 * folder within the same sequence. Without a record being edited, nothing is loaded or stored.
 */
#include "production/settings/partition_4764_dlg.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win/files.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/settings/advance_mode_dlg.h"
#include "production/settings/edited_record.h"
#include "production/settings/folder_dialog.h"

namespace {

// The record keeps switches as text; anything but exactly "1" counts as off.
int FlagOf(const CString& text) { return text == "1" ? 1 : 0; }
const char* TextOf(int flag) { return flag == 1 ? "1" : "0"; }

// A percentage or counter text with its range check when the controls are read.
void DDX_CheckedNumber(CDataExchange* dx, int id, CString& value, int maximum) {
  DDX_Text(dx, id, value);
  // atoi reads empty text as 0, so a blank field passes. A value above the maximum makes
  // UpdateData fail, and OnOK then stops before Store.
  if (dx->m_bSaveAndValidate) DDV_MinMaxInt(dx, std::atoi(value), 0, maximum);
}

// One string resource and the controls that show it. baseId is the id before the language offset
// is added, so a new string must sit at the same distance from its base in each language.
struct LabelText {
  UINT baseId;
  std::initializer_list<int> controls;
};
const LabelText kLabelTexts[] = {
    {2044, {1410, 1413}}, {2049, {1408, 1411}},       {2050, {1409, 1412}},       {2054, {1414}},
    {2055, {1401}},       {2057, {1206, 1261, 1018}}, {2136, {1402}},             {2147, {1400}},
    {2148, {1158}},       {2149, {1403}},             {2150, {1404}},             {2151, {1405}},
    {2152, {1406}},       {2153, {1407}},             {2154, {1047, 1063, 1305, 1268}},
    {2155, {1436, 1287, 1292}}, {2156, {1415, 1416}}, {2157, {1417, 1418}},       {2158, {1419, 1421}},
    {2159, {1420, 1422}}, {2160, {IDOK}},             {2161, {IDCANCEL}},         {2162, {1423, 1426}},
    {2163, {1424, 1425}}, {2164, {1294}},             {2165, {1428}},             {2166, {1429}},
    {2183, {1244, 1433}}, {2184, {1156}},             {2185, {1309}},
};

}  // namespace

uint32_t IsoImageSectors(const char* path) {
  HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  const DWORD size = GetFileSize(h, nullptr);
  CloseHandle(h);
  // Counts whole 2048-byte blocks in 512-byte sectors: 5000 bytes round up to 3 blocks or 6144
  // bytes, which gives 12. The 64-bit sum keeps sizes just below 4 GB from wrapping.
  return static_cast<uint32_t>((static_cast<uint64_t>(size) + 2047) / 2048 * 2048 / 512);
}

bool PickIsoImage(CWnd& owner, std::string& path) {
  const SETTINGS_HOST* host = EditedSettingsHost();
  // path goes in as the starting place and comes back as the choice. A host without a picker
  // counts as nothing chosen.
  return host != nullptr && host->pickFile && host->pickFile(&owner, "Auto Play File(*.iso)|*.iso", path);
}

IMPLEMENT_DYNAMIC(QV4764_PARTITION_CRL, CDialog)

BEGIN_MESSAGE_MAP(QV4764_PARTITION_CRL, CDialog)
  ON_NOTIFY(NM_CUSTOMDRAW, 1273, &QV4764_PARTITION_CRL::OnLunSliderDraw)
  ON_CBN_SELCHANGE(1295, &QV4764_PARTITION_CRL::OnSelchangePartitionCount)
  ON_BN_CLICKED(1206, &QV4764_PARTITION_CRL::OnBrowsePreCopyPath)
  ON_BN_CLICKED(1261, &QV4764_PARTITION_CRL::OnBrowsePrivatePreCopyPath)
  ON_BN_CLICKED(1244, &QV4764_PARTITION_CRL::OnBrowsePreCopyImage)
  ON_BN_CLICKED(1433, &QV4764_PARTITION_CRL::OnBrowsePrivatePreCopyImage)
  ON_BN_CLICKED(1018, &QV4764_PARTITION_CRL::OnBrowseIsoImage)
END_MESSAGE_MAP()

QV4764_PARTITION_CRL::QV4764_PARTITION_CRL(CWnd* parent) : CDialog(IDD_PARTITION_4764, parent) {
  if (EditedConfigRecord() == nullptr) return;
  // LUN0 and LUN1 are not read here: they belong to edits that have no window yet, so OnInitDialog
  // fills them.
  const PRODUCTION_CONFIG& c = *EditedConfigRecord();
  m_partitionCount = c.PARTITION_NUM;
  m_hidden = c.HIDDEN;
  m_hardwareWp = FlagOf(c.HARDWARE_WP);
  m_aesKeyLength = c.AES_KEY_LENGTH;
  m_lun0Private = c.LUN0_PRIVATE;
  m_formatType = c.FORMAT_TYPE;
  m_label = c.LABEL;
  m_lun0Pwd = c.LUN0_PRIVATE_PWD;
  m_lun0Hint = c.LUN0_PRIVATE_PWD_HINT;
  m_diskType = c.DISK_TYPE;
  m_wp = FlagOf(c.WP);
  m_privateWp = FlagOf(c.PRIVATE_WP);
  m_precopy = FlagOf(c.PRECOPY);
  m_precopyCmp = FlagOf(c.PRECOPY_CMP);
  m_privatePrecopy = FlagOf(c.PRIVATE_PRECOPY);
  m_lun0PrecopyPath = c.LUN0_PRECOPY_PATH;
  m_lun0PrivatePrecopyPath = c.LUN0_PRIVATE_PRECOPY_PATH;
  m_lun1Private = c.LUN1_PRIVATE;
  m_formatType2 = c.FORMAT_TYPE2;
  m_label2 = c.LABEL2;
  m_lun1Pwd = c.LUN1_PRIVATE_PWD;
  m_lun1PwdConfirm = c.lun1PasswordConfirm;
  m_lun1Hint = c.LUN1_PRIVATE_PWD_HINT;
  m_diskType2 = c.DISK_TYPE2;
  m_wp2 = FlagOf(c.WP2);
  m_privateWp2 = FlagOf(c.PRIVATE_WP2);
  m_precopy2 = FlagOf(c.PRECOPY2);
  m_cdrom = FlagOf(c.CDROM);
  m_cdromCmp = FlagOf(c.CDROM_CMP);
  m_cdromImg = c.CDROM_IMG;
  m_cdromImgSize = c.CDROM_IMG_SIZE;
  m_autorunCount = c.AUTORUN_COUNT;
}

void QV4764_PARTITION_CRL::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // This binding has to happen before AttachSlider runs, because AttachSlider accepts the control
  // only as a bound CNumSlider.
  DDX_Control(dx, 1273, m_lunSlider);
  DDX_CBString(dx, 1295, m_partitionCount);
  DDX_Text(dx, 1274, m_hidden);
  DDX_Check(dx, 1158, m_hardwareWp);
  DDX_CBString(dx, 1230, m_aesKeyLength);
  DDX_Control(dx, 1013, m_lun0);
  DDX_CBString(dx, 1285, m_formatType);
  DDX_Text(dx, 1284, m_label);
  DDX_CheckedNumber(dx, 1016, m_lun0Private, 100);
  DDX_Text(dx, 1019, m_lun0Pwd);
  DDX_Text(dx, 1282, m_lun0Hint);
  DDX_CBString(dx, 1286, m_diskType);
  DDX_Check(dx, 1047, m_wp);
  DDX_Check(dx, 1305, m_privateWp);
  DDX_Text(dx, 1308, m_lun0PrecopyPath);
  ExchangeCopySwitches(dx);
  DDX_Control(dx, 1014, m_lun1);
  DDX_CBString(dx, 1290, m_formatType2);
  DDX_Text(dx, 1289, m_label2);
  DDX_CheckedNumber(dx, 1027, m_lun1Private, 100);
  DDX_Text(dx, 1028, m_lun1Pwd);
  DDX_Text(dx, 1293, m_lun1PwdConfirm);
  DDX_Text(dx, 1283, m_lun1Hint);
  DDX_CBString(dx, 1291, m_diskType2);
  DDX_Check(dx, 1063, m_wp2);
  DDX_Check(dx, 1268, m_privateWp2);
  DDX_Check(dx, 1292, m_precopy2);
  DDX_Check(dx, 1294, m_cdrom);
  // m_cdromImgSize has no control of its own; it keeps the record's value until OnBrowseIsoImage
  // picks an image.
  DDX_Text(dx, 1017, m_cdromImg);
  DDX_CheckedNumber(dx, 1023, m_autorunCount, 65535);
}

void QV4764_PARTITION_CRL::ExchangeCopySwitches(CDataExchange* dx) {
  DDX_Check(dx, 1436, m_precopy);
  DDX_Check(dx, 1309, m_precopyCmp);
  DDX_Check(dx, 1287, m_privatePrecopy);
  DDX_Text(dx, 1149, m_lun0PrivatePrecopyPath);
  DDX_Check(dx, 1156, m_cdromCmp);
}

void QV4764_PARTITION_CRL::FillTemplateLists() {
  for (const char* item : {"1", "2"}) static_cast<CComboBox*>(GetDlgItem(1295))->AddString(item);
  for (const char* item : {"128", "192", "256"}) static_cast<CComboBox*>(GetDlgItem(1230))->AddString(item);
}

void QV4764_PARTITION_CRL::InitEditionTexts() {
  const UINT offset = g_ToolSettings.languageOffset;
  for (int id : {1286, 1291})
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id)))
      for (UINT item : {2087u, 2088u}) combo->AddString(LoadStringRes(item + offset));
  for (int id : {1285, 1290})
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id)))
      for (UINT item : {2094u, 2095u, 2096u}) combo->AddString(LoadStringRes(item + offset));
  for (const LabelText& t : kLabelTexts) {
    const CString text = LoadStringRes(t.baseId + offset);
    for (int id : t.controls) SetDlgItemText(id, text);
  }
}

CString QV4764_PARTITION_CRL::SaveQuestion() const { return LoadStringRes(2175 + g_ToolSettings.languageOffset); }

const char* QV4764_PARTITION_CRL::WorkingFolder() const { return g_ToolSettings.workingDirectory; }

BOOL QV4764_PARTITION_CRL::OnInitDialog() {
  // The lists the template brings, there before the data exchange selects in them.
  FillTemplateLists();
  CDialog::OnInitDialog();
  const PRODUCTION_CONFIG* cfg = EditedConfigRecord();
  // Attached after the base call has bound the controls and before SetIntRange, so that the slider
  // receives the limits 1 to 100.
  m_lun0.AttachSlider(this, 1273);
  m_lun0.SetIntRange(1, 100, 1);
  // SetIntValue refuses a number outside the range, so a stored "0" would not be shown.
  if (cfg != nullptr) m_lun0.SetIntValue(std::atoi(cfg->LUN0));
  // 0 to 99 is what LUN 0's 1 to 100 leaves over. This edit has no slider, so OnUpdate does not
  // clamp it.
  m_lun1.SetIntRange(0, 99, 1);
  if (cfg != nullptr) m_lun1.SetIntValue(std::atoi(cfg->LUN1));

  // Control ids with their longest text: three digits hold the percentage limit of 100, five hold
  // the counter limit of 65535.
  const std::pair<int, UINT> limits[] = {{1284, 11}, {1289, 11}, {1016, 3},  {1027, 3},  {1019, 16},
                                         {1028, 16}, {1288, 16}, {1293, 16}, {1282, 32}, {1283, 32}, {1023, 5}};
  for (const auto& [id, max] : limits)
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(id))) edit->SetLimitText(max);
  InitEditionTexts();

  // Hardware protection, key length and private-area protections are not offered for platform 0x3185.
  const PORT_TABLE* ports = EditedSettingsHost() != nullptr ? EditedSettingsHost()->ports : nullptr;
  if (ports != nullptr) {
    for (int port = kFirstToolPort; port <= kLastToolPort; ++port) {
      // The upper half of the chip id is the platform, so 0x3185 followed by any low half matches.
      // One matching port is enough to disable the controls for the whole dialog.
      if (!ToolPortPresent(port) || ((*ports)[port].dwChipId >> 16) != 0x3185) continue;
      for (int id : {1158, 1230, 1305, 1268}) GetDlgItem(id)->EnableWindow(FALSE);
      break;
    }
  }
  return TRUE;
}

// The slider is redrawn whether it was dragged or moved by typing, so LUN 1 follows in both cases.
// The share comes from LUN 0's text, not the slider position: 70 gives 30.
void QV4764_PARTITION_CRL::OnLunSliderDraw(NMHDR*, LRESULT* result) {
  *result = 0;
  CString text;
  m_lun0.GetWindowText(text);
  char lun1[16];
  std::snprintf(lun1, sizeof lun1, "%d", 100 - std::atoi(text));
  m_lun1.SetWindowText(lun1);
}

bool QV4764_PARTITION_CRL::PickFolder(CString& member, int editId) {
  CFolderDialog picker("Please select the directory where PreCopy files are!!", WorkingFolder(), this,
                       BIF_RETURNONLYFSDIRS);
  if (picker.DoModal() != 1) return false;
  member = picker.GetFolderPath();
  // The control must change along with the member, because UpdateData on OK reads the path back
  // from the control and would overwrite the member with the old text.
  SetDlgItemText(editId, member);
  return true;
}

bool QV4764_PARTITION_CRL::PickImage(CString& path) {
  // The chosen path is collected in a local string, so cancelling leaves the caller's path as it
  // was.
  std::string chosen = WorkingFolder();
  if (!PickIsoImage(*this, chosen)) return false;
  path = chosen.c_str();
  return true;
}

void QV4764_PARTITION_CRL::OnBrowsePreCopyPath() { PickFolder(m_lun0PrecopyPath, 1308); }
void QV4764_PARTITION_CRL::OnBrowsePrivatePreCopyPath() { PickFolder(m_lun0PrivatePrecopyPath, 1149); }

// Shares its field with OnBrowsePreCopyPath, so the pre-copy source may be a folder or an image
// file, and the later pick replaces the earlier one.
void QV4764_PARTITION_CRL::OnBrowsePreCopyImage() {
  if (PickImage(m_lun0PrecopyPath)) SetDlgItemText(1308, m_lun0PrecopyPath);
}

void QV4764_PARTITION_CRL::OnBrowsePrivatePreCopyImage() {
  if (PickImage(m_lun0PrivatePrecopyPath)) SetDlgItemText(1149, m_lun0PrivatePrecopyPath);
}

void QV4764_PARTITION_CRL::OnBrowseIsoImage() {
  if (PickImage(m_cdromImg)) {
    char text[32];
    // The size is taken when the image is picked and kept as text in 512-byte sectors, ready for
    // Store.
    std::snprintf(text, sizeof text, "%u", IsoImageSectors(m_cdromImg));
    m_cdromImgSize = text;
    SetDlgItemText(1017, m_cdromImg);
  }
  // A file dialog can change the process's current directory, so it is set again here, after a
  // cancelled pick too.
  SetCurrentDirectory(WorkingFolder());
}

void QV4764_PARTITION_CRL::OnOK() {
  // Declining the question returns to the open dialog with the entries untouched.
  if (MessageBox(SaveQuestion(), "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;
  // A layout whose checks failed is not stored: a private share above 100 % cannot be laid out.
  if (!UpdateData(TRUE)) return;
  Store();
  EndDialog(IDOK);
}

void QV4764_PARTITION_CRL::Store() {
  if (EditedConfigRecord() == nullptr) return;
  PRODUCTION_CONFIG& c = *EditedConfigRecord();
  c.PARTITION_NUM = m_partitionCount;
  c.HIDDEN = m_hidden;
  c.HARDWARE_WP = TextOf(m_hardwareWp);
  c.AES_KEY_LENGTH = m_aesKeyLength;
  // The LUN shares are read from the windows of their edits, so Store has to run before the dialog
  // is closed.
  m_lun0.GetWindowText(c.LUN0);
  c.LUN0_PRIVATE = m_lun0Private;
  c.FORMAT_TYPE = m_formatType;
  c.LABEL = m_label;
  c.LUN0_PRIVATE_PWD = m_lun0Pwd;
  c.LUN0_PRIVATE_PWD_HINT = m_lun0Hint;
  c.DISK_TYPE = m_diskType;
  c.WP = TextOf(m_wp);
  c.PRIVATE_WP = TextOf(m_privateWp);
  c.PRECOPY = TextOf(m_precopy);
  c.PRECOPY_CMP = TextOf(m_precopyCmp);
  c.PRIVATE_PRECOPY = TextOf(m_privatePrecopy);
  c.LUN0_PRECOPY_PATH = m_lun0PrecopyPath;
  c.LUN0_PRIVATE_PRECOPY_PATH = m_lun0PrivatePrecopyPath;
  m_lun1.GetWindowText(c.LUN1);
  c.LUN1_PRIVATE = m_lun1Private;
  c.FORMAT_TYPE2 = m_formatType2;
  c.LABEL2 = m_label2;
  c.LUN1_PRIVATE_PWD = m_lun1Pwd;
  c.lun1PasswordConfirm = m_lun1PwdConfirm;
  c.LUN1_PRIVATE_PWD_HINT = m_lun1Hint;
  c.DISK_TYPE2 = m_diskType2;
  c.WP2 = TextOf(m_wp2);
  c.PRIVATE_WP2 = TextOf(m_privateWp2);
  c.PRECOPY2 = TextOf(m_precopy2);
  c.CDROM = TextOf(m_cdrom);
  c.CDROM_CMP = TextOf(m_cdromCmp);
  c.CDROM_IMG = m_cdromImg;
  c.CDROM_IMG_SIZE = m_cdromImgSize;
  c.AUTORUN_COUNT = m_autorunCount;
}
