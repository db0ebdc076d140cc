// Dialog 188, the partition dialog of the drive series mode, as data (dialog units).
#include <vector>

#include "platform/ui/afx.h"
#include "production/settings/partition_opalix_dlg.h"
#include "production/settings/res/initial_lists.h"

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// CBS_SORT keeps added strings in alphabetical order, so an item's index follows its text and not
// the order of insertion. CBS_DROPDOWN leaves the field open to typing, so its text need not match
// an item.
constexpr DWORD kSortedDrop = CBS_DROPDOWN | CBS_SORT | WS_VSCROLL;
// ES_NUMBER blocks typed non-digits only; pasted text can still hold them, so a reader of these
// fields can't count on digits.
constexpr DWORD kSize = ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL;
constexpr DWORD kShown = ES_READONLY | ES_RIGHT | ES_AUTOHSCROLL;
constexpr DWORD kPwd = ES_PASSWORD | ES_AUTOHSCROLL;

// Fixed captions share IDC_STATIC, while the empty texts have ids of their own so that code can
// find and fill them. A size before "X 512K" counts units of 512K: 2048 of them are 1 GB. The LUN
// sizes are read-only for the user, but the program can still set them.
void AddPartition(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Disk Partition", 0, 7, 4, 390, 72});
  c.push_back({CtlKind::AutoCheckBox, 1158, "Enable HW Write Protect", 0, 14, 16, 110, 10});
  c.push_back({CtlKind::LText, IDC_STATIC, "AES Key Length", 0, 180, 17, 60, 8});
  c.push_back({CtlKind::ComboBox, 1230, "", kSortedDrop, 244, 15, 50, 60});
  c.push_back({CtlKind::LText, IDC_STATIC, "LUN 0", 0, 14, 33, 24, 8});
  c.push_back({CtlKind::Edit, 1149, "", kShown, 40, 31, 44, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "X 512K", 0, 88, 33, 26, 8});
  c.push_back({CtlKind::LText, 1322, "", 0, 116, 33, 60, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "LUN 1", 0, 206, 33, 24, 8});
  c.push_back({CtlKind::Edit, 1150, "", kShown, 232, 31, 44, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "X 512K", 0, 280, 33, 26, 8});
  c.push_back({CtlKind::LText, 1323, "", 0, 308, 33, 60, 8});
  c.push_back({CtlKind::LText, 1320, "", 0, 14, 55, 40, 8});
  // The slider fills the row between the texts 1320 (14 to 54) and 1321 (350 to 390). The template
  // gives it no range; TBS_AUTOTICKS draws a tick for each step of the range it is given.
  c.push_back({CtlKind::Slider, 1313, "", TBS_AUTOTICKS | TBS_BOTH, 56, 50, 290, 18});
  c.push_back({CtlKind::LText, 1321, "", 0, 350, 55, 40, 8});
}

void AddHidden(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Hidden Area", 0, 7, 80, 390, 34});
  c.push_back({CtlKind::Edit, 1153, "", kSize, 14, 94, 44, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "X 512K", 0, 62, 96, 26, 8});
  c.push_back({CtlKind::LText, 1324, "", 0, 90, 96, 66, 8});
  c.push_back({CtlKind::Edit, 1154, "", ES_AUTOHSCROLL, 160, 94, 180, 12});
  c.push_back({CtlKind::PushButton, 1207, "Browse", 0, 344, 93, 46, 14});
}

// One LUN's box; x is its left edge.
void AddLun(std::vector<ControlTemplate>& c, bool lun0) {
  // Each box is 194 wide: the first covers 7 to 201, the second 203 to 397, which is also the
  // right edge of the full-width boxes. Everything inside is placed relative to x.
  const int x = lun0 ? 7 : 203;
  c.push_back({CtlKind::GroupBox, IDC_STATIC, lun0 ? "LUN 0" : "LUN 1", 0, x, 118, 194, 186});
  c.push_back({CtlKind::LText, IDC_STATIC, "Format Label", 0, x + 6, 132, 56, 8});
  // The ids of the two LUNs lie at no constant distance (1155 and 1161, but 1191 and 1193), so
  // each pair is spelled out instead of computed.
  c.push_back({CtlKind::Edit, lun0 ? 1155 : 1161, "", ES_AUTOHSCROLL, x + 64, 130, 80, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "Format Type", 0, x + 6, 148, 56, 8});
  c.push_back({CtlKind::ComboBox, lun0 ? 1191 : 1193, "", kSortedDrop, x + 64, 146, 120, 60});
  c.push_back({CtlKind::LText, IDC_STATIC, "Disk Type", 0, x + 6, 164, 56, 8});
  c.push_back({CtlKind::ComboBox, lun0 ? 1192 : 1194, "", kSortedDrop, x + 64, 162, 80, 60});
  c.push_back({CtlKind::AutoCheckBox, lun0 ? 1156 : 1163, "Write Protect", 0, x + 6, 180, 70, 10});
  // LUN 1 has no pre-copy row; its space stays empty so that both private areas start at 222.
  if (lun0) {
    c.push_back({CtlKind::AutoCheckBox, 1157, "Enable Pre-Copy File", 0, x + 6, 194, 90, 10});
    c.push_back({CtlKind::Edit, 1160, "", ES_AUTOHSCROLL, x + 6, 206, 130, 12});
    c.push_back({CtlKind::PushButton, 1208, "Browse", 0, x + 140, 205, 46, 14});
  }
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Private Area", 0, x + 4, 222, 186, 78});
  c.push_back({CtlKind::AutoCheckBox, lun0 ? 1164 : 1166, "Write Protect", 0, x + 10, 234, 70, 10});
  c.push_back({CtlKind::Edit, lun0 ? 1162 : 1318, "", kSize, x + 10, 248, 44, 12});
  // The private size is a percentage for LUN 0 but a count of 512K units for LUN 1, so values from
  // 1162 and 1318 can't be treated alike.
  c.push_back({CtlKind::LText, IDC_STATIC, lun0 ? "%" : "X 512K", 0, x + 58, 250, 26, 8});
  c.push_back({CtlKind::LText, lun0 ? 1325 : 1327, "", 0, x + 86, 250, 70, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "Password", 0, x + 10, 266, 40, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1314 : 1316, "", kPwd, x + 52, 264, 80, 12});
  // The lengths in brackets are only text; a dialog template can't carry an edit's length limit.
  c.push_back({CtlKind::LText, IDC_STATIC, "(16 chars.)", 0, x + 136, 266, 44, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "Hint", 0, x + 10, 282, 40, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1315 : 1317, "", ES_AUTOHSCROLL, x + 52, 280, 80, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "(32 chars.)", 0, x + 136, 282, 44, 8});
}

void AddCdrom(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "CD ROM", 0, 7, 308, 390, 50});
  c.push_back({CtlKind::AutoCheckBox, 1159, "Enable CDROM", 0, 14, 320, 70, 10});
  c.push_back({CtlKind::LText, IDC_STATIC, "Autorun Counter", 0, 100, 321, 60, 8});
  c.push_back({CtlKind::Edit, 1152, "", ES_NUMBER | ES_AUTOHSCROLL, 162, 319, 40, 12});
  c.push_back({CtlKind::Edit, 1319, "", kSize, 214, 319, 44, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "X 512K", 0, 262, 321, 26, 8});
  c.push_back({CtlKind::LText, 1330, "", 0, 290, 321, 80, 8});
  c.push_back({CtlKind::Edit, 1151, "", ES_AUTOHSCROLL, 14, 338, 320, 12});
  c.push_back({CtlKind::PushButton, 1206, "Browse", 0, 344, 337, 46, 14});
}

}  // namespace

const DialogTemplate& PartitionOpalixDialogTemplate() {
  // Built once, on the first call, and then shared, so the returned reference stays valid.
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_PARTITION_OPALIX;
    d.caption = "Partition Setting";
    d.cx = 404;
    d.cy = 384;
    // Dialog units derive from the font, so another face or size rescales the whole layout.
    d.fontFace = "Microsoft Sans Serif";
    d.pointSize = 9;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    AddPartition(d.controls);
    AddHidden(d.controls);
    AddLun(d.controls, true);
    AddLun(d.controls, false);
    AddCdrom(d.controls);
    d.controls.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 280, 364, 50, 14});
    d.controls.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 340, 364, 50, 14});
    return d;
  }();
  return t;
}

const std::vector<InitialList>& PartitionOpalixInitialLists() {
  // The ids must match combo boxes of the template above. The items stand in alphabetical order
  // already, so CBS_SORT leaves their positions as written here, for example FAT16 at index 1.
  static const std::vector<InitialList> lists = {
      {1230, {"128", "192", "256"}},
      {1191, {"Auto (under 2GB -->FAT16)", "FAT16", "FAT32"}},
      {1193, {"Auto (under 2GB -->FAT16)", "FAT16", "FAT32"}},
      {1192, {"Fixed", "Removable"}},
      {1194, {"Fixed", "Removable"}},
  };
  return lists;
}
