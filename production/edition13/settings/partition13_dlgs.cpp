/*
 * Adapts two partition dialogs by deriving from global classes of the same names and overriding
 * parts of them. The first one changes lists, texts and the slider's effect on the edited record.
 * The second one loads the record into its controls in OnInitDialog, keeps the size labels in step
 * with the edits and the slider, and has check methods that append their complaints to one message
 * string. Its StoreSettings writes the controls back to the record as text. The slider handler
 * sets the two LUN percentages, which the LUN 1 check and the store use later.
 */
#include "production/edition13/settings/partition13_dlgs.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/win/files.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/settings/edited_record.h"

namespace e13 {

namespace {

bool IsFolder(const char* path) {
  const DWORD a = GetFileAttributes(path);
  // The failure value has all bits set, the directory bit too, so it must be ruled out first or a
  // missing path would count as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// True for a folder as well as for a file.
bool Exists(const char* path) { return GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// Dialog 184.

// The runtime class by hand: the base has the same name in the global namespace.
const CRuntimeClass QV4764_PARTITION_CRL::classQV4764_PARTITION_CRL = {
    "QV4764_PARTITION_CRL", &::QV4764_PARTITION_CRL::classQV4764_PARTITION_CRL};
const CRuntimeClass* QV4764_PARTITION_CRL::GetRuntimeClass() const { return &classQV4764_PARTITION_CRL; }

// This map is searched before the base class's, so the empty handler for 1295 ends the search and
// a base handler for that list would not run.
BEGIN_MESSAGE_MAP(QV4764_PARTITION_CRL, ::QV4764_PARTITION_CRL)
  ON_NOTIFY(NM_CUSTOMDRAW, 1273, &QV4764_PARTITION_CRL::OnLunSliderDraw)
  ON_CBN_SELCHANGE(1295, &QV4764_PARTITION_CRL::OnNothing)
END_MESSAGE_MAP()

void QV4764_PARTITION_CRL::FillTemplateLists() {
  // Items are appended without clearing the list, so a second call would double them; a control
  // that is absent is skipped.
  auto fill = [this](int id, std::initializer_list<const char*> items) {
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id)))
      for (const char* item : items) combo->AddString(item);
  };
  fill(1295, {"1", "2"});
  fill(1230, {"128", "192", "256"});
  for (int id : {1285, 1290}) fill(id, {"Auto", "FAT16", "FAT32", "None"});
  for (int id : {1286, 1291}) fill(id, {"Removable", "Fixed"});
}

// One pre-copy switch and no comparisons.
void QV4764_PARTITION_CRL::ExchangeCopySwitches(CDataExchange* dx) { DDX_Check(dx, 1287, m_precopy); }

void QV4764_PARTITION_CRL::InitEditionTexts() {
  // The limit holds for typing and pasting only; text set by the program may be longer.
  if (auto* edit = static_cast<CEdit*>(GetDlgItem(1274))) edit->SetLimitText(4);
}

CString QV4764_PARTITION_CRL::SaveQuestion() const { return "Save OK!.....Exit?"; }

const char* QV4764_PARTITION_CRL::WorkingFolder() const { return g_WorkingDirectory; }

void QV4764_PARTITION_CRL::OnLunSliderDraw(NMHDR* hdr, LRESULT* result) {
  CString text;
  // Custom-draw notifications come whenever the slider is painted, so the record follows it
  // without a separate move handler. The text is read before the base handler runs; without a
  // record only the base handler acts.
  m_lun0.GetWindowText(text);
  if (PRODUCTION_CONFIG* cfg = EditedConfigRecord()) cfg->LUN0 = text;
  ::QV4764_PARTITION_CRL::OnLunSliderDraw(hdr, result);
}

// Dialog 188.

// The runtime class by hand: the base has the same name in the global namespace.
const CRuntimeClass CPartitionDialog_OPALIX::classCPartitionDialog_OPALIX = {
    "CPartitionDialog_OPALIX", &::CPartitionDialog_OPALIX::classCPartitionDialog_OPALIX};
const CRuntimeClass* CPartitionDialog_OPALIX::GetRuntimeClass() const { return &classCPartitionDialog_OPALIX; }

// SetDlgItemText on 1319 raises EN_CHANGE too, so the empty handler also takes the changes this
// class makes itself.
BEGIN_MESSAGE_MAP(CPartitionDialog_OPALIX, ::CPartitionDialog_OPALIX)
  ON_NOTIFY(NM_CUSTOMDRAW, 1313, &CPartitionDialog_OPALIX::OnCustomdrawLunSlider)
  ON_BN_CLICKED(1206, &CPartitionDialog_OPALIX::OnBrowseIsoImage)
  ON_EN_CHANGE(1153, &CPartitionDialog_OPALIX::OnChangeHiddenSize)
  ON_EN_CHANGE(1162, &CPartitionDialog_OPALIX::OnChangeLun0PrivateSize)
  ON_EN_CHANGE(1314, &CPartitionDialog_OPALIX::OnNothing)
  ON_EN_CHANGE(1319, &CPartitionDialog_OPALIX::OnNothing)
END_MESSAGE_MAP()

uint32_t CPartitionDialog_OPALIX::Number(int id) const {
  CString text;
  GetDlgItemText(id, text);
  // Reading stops at the first character that is no digit, so "12ab" gives 12, and an empty field
  // gives 0.
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

BOOL CPartitionDialog_OPALIX::OnInitDialog() {
  ::CPartitionDialog_OPALIX::OnInitDialog();
  // The disk types in this edition's order, each list on the item equal to its value.
  for (int id : {1192, 1194})
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id))) {
      // Clearing drops the base class's items and the selection with them, so the selection has to
      // be set again further down, after the refill.
      combo->ResetContent();
      combo->InsertString(0, "Removable");
      combo->InsertString(1, "Fixed");
    }
  const PRODUCTION_CONFIG* cfg = Config();
  if (cfg == nullptr) return TRUE;
  const std::pair<int, const CString*> lists[] = {{1230, &cfg->AES_KEY_LENGTH}, {1191, &cfg->FORMAT_TYPE},
                                                  {1192, &cfg->DISK_TYPE},      {1193, &cfg->FORMAT_TYPE2},
                                                  {1194, &cfg->DISK_TYPE2}};
  // A value that is not in the list gives CB_ERR, which is -1, and SetCurSel(-1) leaves the list
  // without a selection. For the format and disk types CheckLunLists then reports it.
  for (const auto& [id, value] : lists)
    if (auto* combo = static_cast<CComboBox*>(GetDlgItem(id))) combo->SetCurSel(combo->FindStringExact(-1, *value));
  // The settings dialog put the drive's capacity in MB into the port's capacity field.
  const SETTINGS_HOST* host = EditedSettingsHost();
  if (m_deviceIndex >= 0 && host != nullptr && host->ports != nullptr) {
    m_capacity = static_cast<int>((*host->ports)[m_deviceIndex].dwSectorCount);
    // The size texts depend on the capacity just replaced, so they are worked out again.
    UpdateLunSizeTexts();
  }
  // The CD-ROM area and the private sizes are shown as the record holds them.
  const unsigned long cdSectors = std::strtoul(cfg->CDROM_IMG_SIZE, nullptr, 10);
  char text[32];
  std::snprintf(text, sizeof text, "%lu", cdSectors);
  SetDlgItemText(1319, text);
  // A sector of 512 bytes is half a KB: 1331200 sectors give 665600 KB, shown as 650.00MB.
  ShowMb(1330, "(= %.2fMB)", cdSectors * 0.5 / 1024);
  SetDlgItemText(1162, cfg->LUN0_PRIVATE_SIZE);
  // The private size counts units of 512 KB, so 100 is shown as 50.00MB.
  ShowMb(1325, "(= %.2fMB)", Number(1162) * 512 / 1024.0);
  return TRUE;
}

void CPartitionDialog_OPALIX::OnChangeHiddenSize() {
  CString text;
  GetDlgItemText(1153, text);
  if (text.IsEmpty()) {
    // Setting the text raises EN_CHANGE again, and that nested call, now finding "0", updates the
    // label; hence the return.
    SetDlgItemText(1153, "0");
    return;
  }
  ShowMb(1324, "(= %.2fMB)", Number(1153) * 512 / 1024.0);
}

void CPartitionDialog_OPALIX::OnChangeLun0PrivateSize() {
  CString text;
  GetDlgItemText(1162, text);
  if (text.IsEmpty()) {
    SetDlgItemText(1162, "0");
    return;
  }
  ShowMb(1325, "(= %.2fMB)", Number(1162) * 512 / 1024.0);
}

void CPartitionDialog_OPALIX::OnCustomdrawLunSlider(NMHDR*, LRESULT* result) {
  *result = 0;
  auto* slider = static_cast<CSliderCtrl*>(GetDlgItem(1313));
  if (slider == nullptr) return;
  // The slider position is LUN 1's share and LUN 0 gets the rest: position 30 means 30 and 70
  // percent.
  m_lun1Percent = slider->GetPos();
  m_lun0Percent = 100 - m_lun1Percent;
  UpdateLunSizeTexts();
}

void CPartitionDialog_OPALIX::OnBrowseIsoImage() {
  if (IsDlgButtonChecked(1159) != BST_CHECKED) return;
  CString current;
  GetDlgItemText(1151, current);
  std::string path = current.Left(299).str();
  // An empty or missing path makes the choice start in the CDROM folder under the working
  // directory.
  if (!Exists(path.c_str())) path = std::string(g_WorkingDirectory) + "\\CDROM";
  if (PickIsoImage(*this, path)) {
    SetDlgItemText(1151, path.c_str());
    const uint32_t sectors = IsoImageSectors(path.c_str());
    char text[32];
    std::snprintf(text, sizeof text, "%u", sectors);
    SetDlgItemText(1319, text);
    ShowMb(1330, "(= %.4fMB)", sectors * 0.5 / 1024);
  }
  // A Windows file dialog can change the process's current directory, so it is put back whether or
  // not an image was picked.
  SetCurrentDirectory(g_WorkingDirectory);
}

// Both lists are tested even if the first one fails, so the user sees all complaints about a LUN
// together.
void CPartitionDialog_OPALIX::CheckLunLists(int formatId, int diskId, int lun, std::string& msg) {
  char text[80];
  if (static_cast<CComboBox*>(GetDlgItem(formatId))->GetCurSel() == CB_ERR) {
    std::snprintf(text, sizeof text, "* Please Select an invalid Format Type for LUN %d!!\n", lun);
    msg += text;
  }
  if (static_cast<CComboBox*>(GetDlgItem(diskId))->GetCurSel() == CB_ERR) {
    std::snprintf(text, sizeof text, "* Please Select an invalid Disk Type for LUN %d!!\n", lun);
    msg += text;
  }
}

void CPartitionDialog_OPALIX::CheckLun0Settings(std::string& msg) {
  CheckLunLists(1191, 1192, 0, msg);
  CString folder;
  GetDlgItemText(1160, folder);
  if (IsDlgButtonChecked(1157) == BST_CHECKED && !IsFolder(folder.Left(299)))
    msg += "* Precopy File Path doesnt exist!! Please choose another folder for copying file to public area!!\n";
  const uint32_t priv = Number(1162);
  // Zero means no private area, and the size rules below do not apply; a hidden area alone is not
  // measured here.
  if (priv == 0) return;
  const uint32_t lun0 = Number(1149);
  // The sum is made in 64 bits so that two large sizes cannot wrap round and pass. Equality is
  // refused too: with a LUN of 1000, private 600 and hidden 400 fail, while hidden 399 passes this
  // test.
  if (static_cast<uint64_t>(priv) + Number(1153) >= lun0) {
    msg += "* LUN 0 Private Area Size + Hidden Area Size > LUN 0 Public Size!! Please re-adjust size of them!!\n";
  } else if (PercentOf(static_cast<int>(priv), static_cast<int>(lun0)) == 0) {
    // StoreSettings saves this same percentage in LUN0_PRIVATE, where a small area would end up as
    // 0. For a LUN of 2000 the message names 2000 / 100 = 20 as the bound.
    char text[200];
    std::snprintf(text, sizeof text,
                  "Lun 0 private Area < 1%% of Lun 0 public Area!! Please input the value of private Area larger "
                  "than %u!!",
                  lun0 / 100);
    msg += text;
  }
}

void CPartitionDialog_OPALIX::CheckLun1Settings(std::string& msg) {
  CheckLunLists(1193, 1194, 1, msg);
  constexpr const char* kTooLarge = "* LUN 1 Private Area Size > LUN 1 Public Size!! Please re-adjust size of them!!\n";
  const uint32_t priv = Number(1318);
  if (priv == 0) return;
  // A LUN 1 with no share of the drive has no room for a private area of any size, so 1150 is not
  // consulted.
  if (m_lun1Percent == 0) {
    msg += kTooLarge;
    return;
  }
  const uint32_t lun1 = Number(1150);
  // The private area must be smaller than the LUN, not as large.
  if (priv >= lun1) {
    msg += kTooLarge;
  } else if (PercentOf(static_cast<int>(priv), static_cast<int>(lun1)) == 0) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Lun 1 private Area < 1%% of Lun 1 public Area!! Please input the value of private Area larger "
                  "than %u!!",
                  lun1 / 100);
    msg += text;
  }
}

void CPartitionDialog_OPALIX::CheckCdromImage(std::string& msg) {
  // Without the CD-ROM switch the path is not used as an image, so a stale or empty one raises no
  // complaint.
  if (IsDlgButtonChecked(1159) != BST_CHECKED) return;
  CString path;
  GetDlgItemText(1151, path);
  if (!Exists(path.Left(299))) msg += "* Image File For CDROM doesn't exist!! Please choose another file again!!\n";
}

// Nothing is validated here, so the checks have to run before it; without a record it does
// nothing.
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
  auto flag = [this](int id) { return IsDlgButtonChecked(id) == BST_CHECKED ? "1" : "0"; };
  cfg->HARDWARE_WP = flag(1158);
  cfg->AES_KEY_LENGTH = text(1230);
  cfg->LUN0 = number(static_cast<unsigned>(m_lun0Percent));
  cfg->LUN1 = number(static_cast<unsigned>(m_lun1Percent));
  // HIDDEN is kept in sectors while the edit counts units of 1024 sectors: 100 is stored as
  // 102400. The private sizes below are stored in the edit's own unit.
  cfg->HIDDEN = number(Number(1153) * 1024UL);
  cfg->HIDDEN_PRECOPY_PATH = text(1154);
  cfg->LABEL = text(1155);
  cfg->FORMAT_TYPE = text(1191);
  cfg->DISK_TYPE = text(1192);
  cfg->WP = flag(1156);
  cfg->PRECOPY = flag(1157);
  cfg->LUN0_PRECOPY_PATH = text(1160);
  cfg->PRIVATE_WP = flag(1164);
  cfg->LUN0_PRIVATE_SIZE = text(1162);
  // The record holds the private area twice, as the size typed and as its percentage of the LUN's
  // size.
  cfg->LUN0_PRIVATE =
      number(static_cast<unsigned>(PercentOf(static_cast<int>(Number(1162)), static_cast<int>(Number(1149)))));
  cfg->LUN0_PRIVATE_PWD = text(1314);
  cfg->LUN0_PRIVATE_PWD_HINT = text(1315);
  cfg->LABEL2 = text(1161);
  cfg->FORMAT_TYPE2 = text(1193);
  cfg->DISK_TYPE2 = text(1194);
  cfg->WP2 = flag(1163);
  cfg->PRIVATE_WP2 = flag(1166);
  cfg->LUN1_PRIVATE_SIZE = text(1318);
  cfg->LUN1_PRIVATE =
      number(static_cast<unsigned>(PercentOf(static_cast<int>(Number(1318)), static_cast<int>(Number(1150)))));
  cfg->LUN1_PRIVATE_PWD = text(1316);
  cfg->LUN1_PRIVATE_PWD_HINT = text(1317);
  cfg->CDROM = flag(1159);
  cfg->AUTORUN_COUNT = text(1152);
  cfg->CDROM_IMG = text(1151);
  // This is the sector count that OnBrowseIsoImage put into 1319, and OnInitDialog turns it back
  // into a number.
  cfg->CDROM_IMG_SIZE = text(1319);
}

}  // namespace e13
