/*
 * Edits a two-LUN layout whose working values live mostly in the dialog's controls. OnInitDialog
 * loads them from the configuration record, change handlers refresh the MB texts, and OnOK runs
 * ValidateSettings before StoreSettings writes the record. Size fields count units of 512 KB, two
 * per MB, while the record holds hidden and CD-ROM sizes in 512-byte sectors, 1024 per unit. LUN
 * 0's private field differs: it is a percentage of LUN 0 less the hidden area. The slider holds
 * LUN 1's share, and its redraw rewrites both LUN size texts, which the checks read back.
 */
#include "production/settings/partition_opalix_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win/files.h"
#include "production/config/tool_settings.h"
#include "production/device/port_open.h"
#include "production/settings/advance_mode_dlg.h"
#include "production/settings/edited_record.h"
#include "production/settings/folder_dialog.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/res/initial_lists.h"

namespace {

constexpr const char* kOpalixMbFormat = "(= %.2fMB)";

bool IsFolder(const char* path) {
  const DWORD a = GetFileAttributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Exists(const char* path) { return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

// The format and disk type lists of one LUN must have a selection.
void CheckLunLists(const CWnd& dlg, int formatId, int diskId, int lun, std::string& msg) {
  char text[80];
  // A list has no selection when SelectPrefix found no item for the record's text and the user has
  // not chosen one since.
  if (static_cast<CComboBox*>(dlg.GetDlgItem(formatId))->GetCurSel() == CB_ERR) {
    std::snprintf(text, sizeof text, "* Please Select an invalid Format Type for LUN %d!!\n", lun);
    msg += text;
  }
  if (static_cast<CComboBox*>(dlg.GetDlgItem(diskId))->GetCurSel() == CB_ERR) {
    std::snprintf(text, sizeof text, "* Please Select an invalid Disk Type for LUN %d!!\n", lun);
    msg += text;
  }
}

// Called when PercentOf has rounded down to 0. The suggested bound is a hundredth of the public
// size: 4000 units give 40.
void AppendBelowOnePercent(int lun, uint32_t publicUnits, std::string& msg) {
  char text[200];
  std::snprintf(text, sizeof text,
                "Lun %d private Area < 1%% of Lun %d public Area!! Please input the value of private Area larger "
                "than %u!!",
                lun, lun, publicUnits / 100);
  msg += text;
}

}  // namespace

int PercentOf(int part, int whole) {
  if (whole == 0) return 0;
  // The fraction is cut off, so 0 means less than 1 %: 39 of 4000 is 0.975 and returns 0, while 50
  // of 4000 is 1.25 and returns 1.
  return static_cast<int>(static_cast<double>(part) / whole * 100);
}

IMPLEMENT_DYNAMIC(CPartitionDialog_OPALIX, CDialog)

BEGIN_MESSAGE_MAP(CPartitionDialog_OPALIX, CDialog)
  ON_NOTIFY(NM_CUSTOMDRAW, 1313, &CPartitionDialog_OPALIX::OnCustomdrawLunSlider)
  ON_BN_CLICKED(1206, &CPartitionDialog_OPALIX::OnBrowseIsoImage)
  ON_BN_CLICKED(1207, &CPartitionDialog_OPALIX::OnBrowseHiddenFolder)
  ON_BN_CLICKED(1208, &CPartitionDialog_OPALIX::OnBrowsePreCopyFolder)
  ON_EN_CHANGE(1153, &CPartitionDialog_OPALIX::OnChangeHiddenSize)
  ON_EN_CHANGE(1162, &CPartitionDialog_OPALIX::OnChangeLun0PrivateSize)
  ON_EN_CHANGE(1318, &CPartitionDialog_OPALIX::OnChangeLun1PrivateSize)
  ON_EN_CHANGE(1152, &CPartitionDialog_OPALIX::OnChangeAutorunCounter)
  ON_EN_CHANGE(1314, &CPartitionDialog_OPALIX::OnChangeLun0Password)
  ON_EN_CHANGE(1319, &CPartitionDialog_OPALIX::OnChangeCdromArea)
END_MESSAGE_MAP()

CPartitionDialog_OPALIX::CPartitionDialog_OPALIX(CWnd* parent) : CDialog(IDD_PARTITION_OPALIX, parent) {
  if (const PRODUCTION_CONFIG* cfg = Config()) {
    m_lun0Percent = static_cast<int>(std::strtoul(cfg->LUN0, nullptr, 10));
    m_lun1Percent = static_cast<int>(std::strtoul(cfg->LUN1, nullptr, 10));
  }
}

PRODUCTION_CONFIG* CPartitionDialog_OPALIX::Config() const {
  return EditedConfigRecord();
}

void CPartitionDialog_OPALIX::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  // The position exchanged here is provisional; OnInitDialog sets the range and the position from
  // LUN 0's share afterwards.
  DDX_Slider(dx, 1313, m_sliderPos);
}

uint32_t CPartitionDialog_OPALIX::Units(int id) const {
  CString text;
  GetDlgItemText(id, text);
  // Text without a leading number reads as 0, so an empty field counts as no area.
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// Returns true when it wrote the "0". That write raises the field's change notification again, and
// the nested call does the update, which is why the handlers return at once on true.
bool CPartitionDialog_OPALIX::ZeroWhenEmpty(int id) {
  CString text;
  GetDlgItemText(id, text);
  text.Trim();
  if (!text.IsEmpty()) return false;
  SetDlgItemText(id, "0");
  return true;
}

bool CPartitionDialog_OPALIX::IsPlatform3185() const {
  // A negative index stands for no device, and then the platform counts as a different one.
  if (m_deviceIndex < 0 || EditedConfigRecord() == nullptr) return false;
  const PORT_TABLE* ports = EditedSettingsHost()->ports;
  return ports != nullptr && ((*ports)[m_deviceIndex].dwChipId >> 16) == 0x3185;
}

void CPartitionDialog_OPALIX::ShowMb(int id, const char* format, double mb) {
  char text[64];
  std::snprintf(text, sizeof text, format, mb);
  SetDlgItemText(id, text);
}

uint32_t CPartitionDialog_OPALIX::Lun0PrivateUnits() const {
  // Signed 64-bit, because a hidden area larger than LUN 0 makes the difference negative; it then
  // counts as 0 instead of wrapping to a huge size.
  const int64_t base = static_cast<int64_t>(Units(1149)) - Units(1153);
  // Field 1162 is a percentage: with LUN 0 at 4000 units, 200 hidden and 10 entered, the private
  // area is 3800 * 10 / 100 = 380 units, or 190 MB.
  return static_cast<uint32_t>((base < 0 ? 0 : base) * Units(1162) / 100);
}

void CPartitionDialog_OPALIX::ShowLun0PrivateMb() { ShowMb(1325, kOpalixMbFormat, Lun0PrivateUnits() * 512 / 1024.0); }

void CPartitionDialog_OPALIX::SelectPrefix(int id, const CString& text) {
  // The search starts at the top and takes the first item that begins with the text, so list order
  // matters when one item is a prefix of another. Without a match the selection stays as it is.
  if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id))) combo->SelectString(-1, text);
}

BOOL CPartitionDialog_OPALIX::OnInitDialog() {
  CDialog::OnInitDialog();
  // The lists must be filled before the SelectPrefix calls below, which can select only items
  // already present.
  for (const InitialList& list : PartitionOpalixInitialLists())
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(list.id)))
      for (const char* item : list.items) combo->AddString(item);
  PRODUCTION_CONFIG* cfg = Config();
  if (cfg == nullptr) return TRUE;
  CheckDlgButton(1158, cfg->HARDWARE_WP == "1" ? BST_CHECKED : BST_UNCHECKED);
  SelectPrefix(1230, cfg->AES_KEY_LENGTH);
  const PORT_TABLE* ports = EditedSettingsHost()->ports;
  if (m_deviceIndex >= 0 && ports != nullptr) m_capacity = PortCapacityMb((*ports)[m_deviceIndex], cfg->mode384MValue);
  auto limit = [this](int id, UINT max) {
    if (auto* edit = static_cast<CEdit*>(GetDlgItem(id))) edit->SetLimitText(max);
  };
  limit(1162, 7);
  limit(1318, 7);
  m_partitionCount = cfg->PARTITION_NUM;
  char text[64];
  // Sectors to units: 204800 sectors are 200 units, shown as 100 MB.
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(std::strtoul(cfg->HIDDEN, nullptr, 10) / 1024));
  SetDlgItemText(1153, text);
  SetDlgItemText(1154, cfg->HIDDEN_PRECOPY_PATH);
  if (auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(1313))) {
    // The position is LUN 1's percentage. Ending at 99 leaves LUN 0 at least 1 %.
    slider->SetRange(0, 99, FALSE);
    slider->SetTicFreq(1);
    slider->SetPos(100 - m_lun0Percent);
  }
  // Needs m_capacity and the percentages, and fills the LUN size texts from which the private
  // sizes below are worked out.
  UpdateLunSizeTexts();
  ShowMb(1324, kOpalixMbFormat, Units(1153) * 512 / 1024.0);
  limit(1153, 8);

  limit(1155, 15);
  SetDlgItemText(1155, cfg->LABEL);
  SelectPrefix(1191, cfg->FORMAT_TYPE);
  SelectPrefix(1192, cfg->DISK_TYPE);
  CheckDlgButton(1156, cfg->WP == "1");
  CheckDlgButton(1157, cfg->PRECOPY == "1");
  SetDlgItemText(1160, cfg->LUN0_PRECOPY_PATH);
  CheckDlgButton(1164, cfg->PRIVATE_WP == "1");
  limit(1314, 16);
  // Set before the private size, because an empty password makes the change handler write 0 into
  // 1162; the lines below then put the record's value there.
  SetDlgItemText(1314, cfg->LUN0_PRIVATE_PWD);
  limit(1315, 32);
  SetDlgItemText(1315, cfg->LUN0_PRIVATE_PWD_HINT);
  ShowLun0PrivateSize();
  SetDlgItemText(1162, cfg->LUN0_PRIVATE_SIZE);

  limit(1161, 15);
  SetDlgItemText(1161, cfg->LABEL2);
  SelectPrefix(1193, cfg->FORMAT_TYPE2);
  SelectPrefix(1194, cfg->DISK_TYPE2);
  CheckDlgButton(1163, cfg->WP2 == "1");
  CheckDlgButton(1166, cfg->PRIVATE_WP2 == "1");
  limit(1316, 16);
  SetDlgItemText(1316, cfg->LUN1_PRIVATE_PWD);
  limit(1317, 32);
  SetDlgItemText(1317, cfg->LUN1_PRIVATE_PWD_HINT);
  ShowLun1PrivateSize();
  SetDlgItemText(1318, cfg->LUN1_PRIVATE_SIZE);

  CheckDlgButton(1159, cfg->CDROM == "1");
  limit(1152, 5);
  SetDlgItemText(1152, cfg->AUTORUN_COUNT);
  SetDlgItemText(1151, cfg->CDROM_IMG);
  // Measured from the file as it is now, apart from the area size in the record, so that
  // CheckCdromImage can compare the two.
  m_isoSectors = IsoImageSectors(cfg->CDROM_IMG);
  const unsigned long cdSectors = std::strtoul(cfg->CDROM_IMG_SIZE, nullptr, 10);
  ShowMb(1330, kOpalixMbFormat, cdSectors * 0.5 / 1024);
  // Sectors to units again: 10240 sectors become 10 units, the 5 MB shown beside the field.
  std::snprintf(text, sizeof text, "%lu", cdSectors / 1024);
  SetDlgItemText(1319, text);

  if (IsPlatform3185())
    for (int id : {1158, 1230, 1164, 1166}) GetDlgItem(id)->EnableWindow(FALSE);
  return TRUE;
}

void CPartitionDialog_OPALIX::UpdateLunSizeTexts() {
  char text[64];
  std::snprintf(text, sizeof text, "(= %u%%)", static_cast<unsigned>(m_lun0Percent));
  SetDlgItemText(1320, text);
  std::snprintf(text, sizeof text, "(= %u%%)", static_cast<unsigned>(m_lun1Percent));
  SetDlgItemText(1321, text);
  // An unknown capacity may be negative and is shown as 0.
  const int capacity = m_capacity < 0 ? 0 : m_capacity;
  // Integer division drops the fraction: 70 % of 3999 MB is 2799 MB, or 5598 units.
  m_lun0Mb = capacity * m_lun0Percent / 100;
  const unsigned u0 = static_cast<unsigned>(m_lun0Mb * 2);
  std::snprintf(text, sizeof text, "%u", u0);
  SetDlgItemText(1149, text);
  std::snprintf(text, sizeof text, "(= %uMB)", u0 * 512 / 1024);
  SetDlgItemText(1322, text);
  m_lun1Mb = capacity - m_lun0Mb;
  // LUN 1 takes the remainder rather than its own percentage, so both always add up to the
  // capacity: 7998 - 5598 = 2400 units.
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(capacity * 2) - u0);
  SetDlgItemText(1150, text);
  std::snprintf(text, sizeof text, "(= %uMB)", static_cast<unsigned>(capacity) - u0 * 512 / 1024);
  SetDlgItemText(1323, text);
}

void CPartitionDialog_OPALIX::ShowLun0PrivateSize() {
  if (const PRODUCTION_CONFIG* cfg = Config()) SetDlgItemText(1162, cfg->LUN0_PRIVATE_SIZE);
  ShowLun0PrivateMb();
}

void CPartitionDialog_OPALIX::ShowLun1PrivateSize() {
  if (const PRODUCTION_CONFIG* cfg = Config()) SetDlgItemText(1318, cfg->LUN1_PRIVATE_SIZE);
  // Unlike LUN 0's field, 1318 holds units directly, so no percentage is applied.
  ShowMb(1327, kOpalixMbFormat, Units(1318) * 512 / 1024.0);
}

void CPartitionDialog_OPALIX::OnChangeHiddenSize() {
  if (ZeroWhenEmpty(1153)) return;
  const uint32_t u = Units(1153);
  m_hiddenKb = static_cast<int>(u * 512);
  ShowMb(1324, kOpalixMbFormat, u * 512 / 1024.0);
  // LUN 0's private area is a share of what the hidden area leaves, so it changes with it.
  ShowLun0PrivateMb();
}

void CPartitionDialog_OPALIX::OnChangeLun0PrivateSize() {
  if (ZeroWhenEmpty(1162)) return;
  ShowLun0PrivateMb();
}

void CPartitionDialog_OPALIX::OnChangeLun1PrivateSize() {
  if (ZeroWhenEmpty(1318)) return;
  ShowMb(1327, kOpalixMbFormat, Units(1318) * 512 / 1024.0);
}

void CPartitionDialog_OPALIX::OnChangeAutorunCounter() { ZeroWhenEmpty(1152); }

void CPartitionDialog_OPALIX::OnChangeLun0Password() {
  CString pwd;
  GetDlgItemText(1314, pwd);
  pwd.Trim();
  // Without a password LUN 0 gets no private area; StoreSettings applies the same rule.
  if (pwd.IsEmpty()) SetDlgItemText(1162, "0");
}

void CPartitionDialog_OPALIX::OnChangeCdromArea() {
  if (ZeroWhenEmpty(1319)) return;
  ShowMb(1330, "(= %.4fMB)", Units(1319) * 512 / 1024.0);
}

void CPartitionDialog_OPALIX::OnCustomdrawLunSlider(NMHDR*, LRESULT* result) {
  *result = 0;
  auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(1313));
  if (slider == nullptr) return;
  // Overrides the percentages read by the constructor: with LUN 0 stored as 70 the slider stands
  // at 30, and LUN 1 becomes 30 whatever the record said.
  m_lun1Percent = slider->GetPos();
  m_lun0Percent = 100 - m_lun1Percent;
  UpdateLunSizeTexts();
  // Rewriting LUN 0's size does not refresh its private MB text, so the hidden-size handler is
  // called to do it.
  OnChangeHiddenSize();
}

std::string CPartitionDialog_OPALIX::PickFolder(int editId, const char* fallback, const char* title) {
  CString current;
  GetDlgItemText(editId, current);
  std::string folder = current.Left(299).str();
  // A path that is no longer a folder is replaced as the starting place by the fallback under the
  // working directory.
  if (!IsFolder(folder.c_str())) folder = std::string(g_ToolSettings.workingDirectory) + "\\" + fallback;
  CFolderDialog picker(title, folder.c_str(), this, BIF_RETURNONLYFSDIRS);
  // Cancelling yields an empty string, on which the callers leave their field alone.
  if (picker.DoModal() != 1) return {};
  return picker.GetFolderPath().str();
}

void CPartitionDialog_OPALIX::OnBrowsePreCopyFolder() {
  if (!Checked(1157)) return;
  const std::string folder =
      PickFolder(1160, "PreCopy", "Please select the Directory where you wnat to copy files to Public Area is!!");
  if (!folder.empty()) SetDlgItemText(1160, folder.c_str());
}

void CPartitionDialog_OPALIX::OnBrowseHiddenFolder() {
  // With no hidden area there is nothing to copy into, so the picker does not open.
  if (Units(1153) == 0) return;
  const std::string folder = PickFolder(
      1154, "PreCopyForHidden", "Please select the Directory where you want to copy files to Hidden Area is!!");
  if (!folder.empty()) SetDlgItemText(1154, folder.c_str());
}

void CPartitionDialog_OPALIX::OnBrowseIsoImage() {
  if (!Checked(1159)) return;
  CString current;
  GetDlgItemText(1151, current);
  std::string path = current.Left(299).str();
  if (!Exists(path.c_str())) path = std::string(g_ToolSettings.workingDirectory) + "\\CDROM";
  if (PickIsoImage(*this, path)) {
    SetDlgItemText(1151, path.c_str());
    // Keeps the image size in step with the new path; the area size in 1319 stays as entered and
    // is compared with it on OK.
    m_isoSectors = IsoImageSectors(path.c_str());
  }
  // The file dialog can change the current directory, so it is set again after a cancelled pick
  // too.
  SetCurrentDirectory(g_ToolSettings.workingDirectory);
}

void CPartitionDialog_OPALIX::CheckPartition(std::string& msg) {
  auto* aes = static_cast<CComboBox*>(GetDlgItem(1230));
  if (aes != nullptr && aes->GetCurSel() == CB_ERR) {
    // The key length list is disabled on this platform and the user could not correct it, so the
    // first item is selected instead of reporting an error.
    if (IsPlatform3185())
      aes->SetCurSel(0);
    else
      msg += "* AES Key Length is not an invalid value!! Please select a valid one!1\n";
  }
  const int position = static_cast<CSliderCtrl*>(GetDlgItem(1313))->GetPos();
  if (100 - position < 0 || 100 - position > 100) msg += "* Lun 0 Percentage Error!!\n";
  if (position < 0 || position > 100) msg += "* Lun 1 Percentage Error!!\n";
}

void CPartitionDialog_OPALIX::CheckHiddenArea(std::string& msg) {
  const int64_t hidden = Units(1153);
  // Both sides are in bytes, with the cast first so that the product is 64-bit. For 4000 MB at 50
  // % the share is 2000 MB, and 4000 hidden units reach exactly that and are refused. With a
  // capacity of 0 even a hidden size of 0 fails.
  const int64_t lun0Share = static_cast<int64_t>(m_capacity) * m_lun0Percent * 1024 * 1024 / 100;
  if (hidden * 512 * 1024 >= lun0Share) msg += "* Hidden Area Size should be smaller than LUN 0 public size!!\n";
  // The source folder matters only when there is a hidden area to fill.
  if (hidden == 0) return;
  CString folder;
  GetDlgItemText(1154, folder);
  if (!IsFolder(folder.Left(299))) {
    msg += "* Please Get the invalid folder path for saving files to hidden area!!\n";
  } else if (FolderFilesExceed(hidden * 512)) {
    msg += "* Total file size is larger than hidden area size!! Please Choose another Folder for copying file to "
           "hidden area!!\n";
  }
}

void CPartitionDialog_OPALIX::CheckLun0Settings(std::string& msg) {
  CheckLunLists(*this, 1191, 1192, 0, msg);
  CString folder;
  GetDlgItemText(1160, folder);
  if (Checked(1157) && !IsFolder(folder.Left(299)))
    msg += "* Precopy File Path doesnt exist!! Please choose another folder for copying file to public area!!\n";
  const uint32_t lun0 = Units(1149);
  const uint32_t q = Lun0PrivateUnits();
  // Zero covers both no private area and a percentage too small to give one whole unit.
  if (q == 0) return;
  // The private size is taken from LUN 0 less the hidden area, so this fails for percentages above
  // 100: 4000 units with 200 hidden and 110 % give 4180 + 200.
  if (static_cast<uint64_t>(q) + Units(1153) > lun0) {
    msg += "* LUN 0 Private Area Size + Hidden Area Size > LUN 0 Public Size!! Please re-adjust size of them!!\n";
  } else if (PercentOf(static_cast<int>(q), static_cast<int>(lun0)) == 0) {
    AppendBelowOnePercent(0, lun0, msg);
  }
}

void CPartitionDialog_OPALIX::CheckLun1Settings(std::string& msg) {
  CheckLunLists(*this, 1193, 1194, 1, msg);
  const uint32_t r = Units(1318);
  const uint32_t m = Units(1150);
  constexpr const char* kTooLarge = "* LUN 1 Private Area Size > LUN 1 Public Size!! Please re-adjust size of them!!\n";
  const int position = static_cast<CSliderCtrl*>(GetDlgItem(1313))->GetPos();
  // At position 0 LUN 1 has no share, so any private size is too large and the percentage test is
  // skipped.
  if (position == 0) {
    if (r != 0) msg += kTooLarge;
    return;
  }
  if (r == 0) return;
  if (r > m) {
    msg += kTooLarge;
  } else if (PercentOf(static_cast<int>(r), static_cast<int>(m)) == 0) {
    AppendBelowOnePercent(1, m, msg);
  }
}

void CPartitionDialog_OPALIX::CheckCdromImage(std::string& msg) {
  if (!Checked(1159)) return;
  CString path;
  GetDlgItemText(1151, path);
  if (!Exists(path.Left(299))) msg += "* Image File For CDROM doesn't exist!! Please choose another file again!!\n";
  // Units to sectors, compared with the capacity at 2048 sectors per MB: 200 hidden units are
  // 204800 sectors, and 4000 MB are 8192000.
  const uint32_t hidden = Units(1153) * 1024;
  const uint32_t cdrom = Units(1319) * 1024;
  if (hidden + cdrom > static_cast<uint32_t>(m_capacity) * 2048)
    msg += "* CDROM file size adds Hidden Area Size larger than total capacity!! Please re-adjust size of them!!\n";
  // The image size is already rounded up to whole 2048-byte blocks. An area of 0 units is refused
  // for an image that has any sectors.
  if (cdrom < m_isoSectors)
    msg += "* Selected file size is larger than CDROM Image Area Size!! Please select a file smaller than 5MB!!\n";
}

BOOL CPartitionDialog_OPALIX::FolderFilesExceed(int64_t limitKb) {
  // The limit comes in KB, file sizes in bytes. A total equal to the limit still fits.
  const int64_t limit = limitKb * 1024;
  CString folder;
  GetDlgItemText(1154, folder);
  std::string pattern = folder.Left(299).str();
  if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
  const std::string dir = pattern;
  pattern += "*.*";
  WIN32_FIND_DATA found{};
  HANDLE find = FindFirstFile(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  int64_t total = 0;
  BOOL exceeded = FALSE;
  do {
    // Subfolders are not entered, so only files directly in the folder count. continue jumps to
    // the loop condition, which still fetches the next entry.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    const std::string file = dir + found.cFileName;
    HANDLE h = CreateFile(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened for reading is left out of the total.
    if (h == INVALID_HANDLE_VALUE) continue;
    CloseHandle(h);
    total += found.nFileSizeLow;
    if (total > limit) exceeded = TRUE;
  } while (!exceeded && FindNextFile(find, &found));
  FindClose(find);
  return exceeded;
}

BOOL CPartitionDialog_OPALIX::ValidateSettings() {
  std::string msg;
  // The checks append to one text, so the user sees all problems in a single message.
  // CheckPartition may also select a key length, so StoreSettings has to come after validation.
  CheckPartition(msg);
  CheckHiddenArea(msg);
  CheckLun0Settings(msg);
  CheckLun1Settings(msg);
  CheckCdromImage(msg);
  if (msg.empty()) return TRUE;
  MessageBox(msg.c_str(), AfxGetAppName(), MB_OK);
  return FALSE;
}

void CPartitionDialog_OPALIX::StoreSettings() {
  PRODUCTION_CONFIG* cfg = Config();
  if (cfg == nullptr) return;
  auto text = [this](int id) {
    CString t;
    GetDlgItemText(id, t);
    return t;
  };
  auto number = [](unsigned long v) {
    char t[32];
    std::snprintf(t, sizeof t, "%lu", v);
    return CString(t);
  };
  cfg->HARDWARE_WP = Flag(1158);
  cfg->AES_KEY_LENGTH = text(1230);
  cfg->LUN0 = number(static_cast<unsigned>(m_lun0Percent));
  cfg->LUN1 = number(static_cast<unsigned>(m_lun1Percent));
  // Back from units to the sectors that OnInitDialog divides by 1024.
  cfg->HIDDEN = number(Units(1153) * 1024UL);
  cfg->HIDDEN_PRECOPY_PATH = text(1154);
  cfg->LABEL = text(1155);
  cfg->FORMAT_TYPE = text(1191);
  cfg->DISK_TYPE = text(1192);
  cfg->WP = Flag(1156);
  cfg->PRECOPY = Flag(1157);
  cfg->LUN0_PRECOPY_PATH = text(1160);
  cfg->PRIVATE_WP = Flag(1164);
  cfg->LUN0_PRIVATE_PWD = text(1314);
  if (!cfg->LUN0_PRIVATE_PWD.IsEmpty()) {
    cfg->LUN0_PRIVATE_SIZE = text(1162);
    // Both fields receive the same percentage for LUN 0.
    cfg->LUN0_PRIVATE = number(std::strtoul(cfg->LUN0_PRIVATE_SIZE, nullptr, 10));
  } else {
    cfg->LUN0_PRIVATE_SIZE = "0";
    cfg->LUN0_PRIVATE = "0";
  }
  cfg->LUN0_PRIVATE_PWD_HINT = text(1315);
  cfg->LABEL2 = text(1161);
  cfg->FORMAT_TYPE2 = text(1193);
  cfg->DISK_TYPE2 = text(1194);
  cfg->WP2 = Flag(1163);
  cfg->PRIVATE_WP2 = Flag(1166);
  cfg->LUN1_PRIVATE_SIZE = text(1318);
  // For LUN 1 the size field keeps units and this one the percentage: 600 of 2400 units are stored
  // as 25.
  cfg->LUN1_PRIVATE = number(static_cast<unsigned>(
      PercentOf(static_cast<int>(std::strtoul(cfg->LUN1_PRIVATE_SIZE, nullptr, 10)), static_cast<int>(Units(1150)))));
  cfg->LUN1_PRIVATE_PWD = text(1316);
  cfg->LUN1_PRIVATE_PWD_HINT = text(1317);
  cfg->CDROM = Flag(1159);
  // The field accepts five digits, so values up to 99999 can be typed; those above 65535 are
  // stored as 65535.
  cfg->AUTORUN_COUNT = Units(1152) > 65535 ? CString("65535") : text(1152);
  cfg->CDROM_IMG = text(1151);
  char sectors[32];
  std::snprintf(sectors, sizeof sectors, "%i", static_cast<int>(Units(1319) * 1024));
  cfg->CDROM_IMG_SIZE = sectors;
}

void CPartitionDialog_OPALIX::OnOK() {
  const CString question = LoadStringRes(2175 + g_ToolSettings.languageOffset);
  // Declining the question closes the dialog too, with nothing checked or stored; a failed check
  // further down keeps it open.
  if (MessageBox(question, "Info", MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
    CDialog::OnOK();
    return;
  }
  if (!ValidateSettings()) return;
  // Stored while the controls still exist, because most values are read from them.
  StoreSettings();
  CDialog::OnOK();
}
