// Dialog 184, the partition dialog of the 4764 controllers, as data (dialog units).
#include <vector>

#include "platform/ui/afx.h"
#include "production/settings/partition_4764_dlg.h"

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Lays out the partition dialog of the 4764 controllers as data: a shared partition strip on top,
// two LUN columns side by side, a CD-ROM strip and the OK and Cancel buttons. The accessor runs
// the Add functions once over one control vector and keeps the result in a static. Both LUN
// columns come from the same function, called once for each. Control ids are unique only within a
// dialog: 1158 is a pre-copy check box in dialog 129 and the hardware write protect box here.
constexpr DWORD kList = CBS_DROPDOWN | WS_VSCROLL;
// Read-only, so the LUN percentages change only when code writes them, never by typing.
constexpr DWORD kPercent = ES_READONLY | ES_CENTER | ES_AUTOHSCROLL;
constexpr DWORD kDigits = ES_NUMBER | ES_AUTOHSCROLL;
// Unlike the password fields of dialog 129 this style has no ES_NUMBER, so letters are accepted.
constexpr DWORD kPwd = ES_PASSWORD | ES_AUTOHSCROLL;

void AddPartition(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, 1400, "Disk Partition", 0, 7, 4, 390, 70});
  c.push_back({CtlKind::LText, IDC_STATIC, "Num of Partition", 0, 300, 16, 56, 8, 0, WS_VISIBLE});
  // CBS_DROPDOWNLIST allows only a choice from the list, while the kList boxes also take typed
  // text.
  c.push_back({CtlKind::ComboBox, 1295, "", CBS_DROPDOWNLIST | WS_VSCROLL, 358, 14, 30, 40, 0, WS_VISIBLE});
  c.push_back({CtlKind::LText, 1401, "Hidden Area", 0, 14, 17, 50, 8});
  c.push_back({CtlKind::Edit, 1274, "", ES_AUTOHSCROLL, 66, 15, 50, 12});
  c.push_back({CtlKind::LText, 1402, "x 512 Bytes(Multiple of 8)", 0, 120, 17, 100, 8});
  c.push_back({CtlKind::AutoCheckBox, 1158, "Enable HW Write Protect", 0, 14, 33, 110, 10});
  c.push_back({CtlKind::LText, 1403, "AES Key Length", 0, 180, 34, 60, 8});
  c.push_back({CtlKind::ComboBox, 1230, "", kList | CBS_SORT, 244, 32, 50, 60});
  c.push_back({CtlKind::LText, 1404, "LUN 0", 0, 14, 54, 24, 8});
  c.push_back({CtlKind::Edit, 1013, "", kPercent, 40, 52, 24, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, 66, 54, 8, 8});
  // Sits between the read-only percentages of LUN 0 and LUN 1. The template carries no range or
  // position for it, so those have to be set at run time.
  c.push_back({CtlKind::Slider, 1273, "", TBS_AUTOTICKS, 78, 50, 240, 16});
  c.push_back({CtlKind::LText, 1405, "LUN 1", 0, 324, 54, 24, 8});
  c.push_back({CtlKind::Edit, 1014, "", kPercent, 350, 52, 24, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, 376, 54, 8, 8});
}

// Adds one LUN column; lun0 selects the left edge, the ids and the extra pre-copy controls. The
// ids of the two columns have no fixed distance: the format label goes from 1284 to 1289, the
// private size from 1016 to 1027. Code that serves both LUNs must therefore map each id pair by
// pair.
void AddLun(std::vector<ControlTemplate>& c, bool lun0) {
  // The left column spans 7 to 201 and the right one 203 to 397, which lines up with the
  // full-width frames, 7 + 390 = 397.
  const int x = lun0 ? 7 : 203;
  c.push_back({CtlKind::GroupBox, lun0 ? 1406 : 1407, lun0 ? "LUN 0" : "LUN1", 0, x, 78, 194, 222});
  c.push_back({CtlKind::LText, lun0 ? 1408 : 1411, lun0 ? "Format Label" : "Format Lable", 0, x + 6, 92, 56, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1284 : 1289, "", ES_AUTOHSCROLL, x + 64, 90, 80, 12});
  c.push_back({CtlKind::LText, lun0 ? 1409 : 1412, "Format Type", 0, x + 6, 108, 56, 8});
  c.push_back({CtlKind::ComboBox, lun0 ? 1285 : 1290, "", kList, x + 64, 106, 120, 60});
  c.push_back({CtlKind::LText, lun0 ? 1410 : 1413, "Disk Type", 0, x + 6, 124, 56, 8});
  c.push_back({CtlKind::ComboBox, lun0 ? 1286 : 1291, "", kList, x + 64, 122, 80, 60});
  c.push_back({CtlKind::AutoCheckBox, lun0 ? 1047 : 1063, "Write Protect", 0, x + 6, 140, 70, 10});
  // Only LUN 0 has a pre-copy path with its browse buttons. LUN 1 gets just a check box that
  // starts hidden, so there is no path control to look up for it.
  if (lun0) {
    c.push_back({CtlKind::AutoCheckBox, 1436, "Enable Pre-Copy File", 0, x + 80, 140, 90, 10});
    c.push_back({CtlKind::AutoCheckBox, 1309, "PreCopy Comparison", 0, x + 80, 152, 90, 10, 0, WS_VISIBLE});
    c.push_back({CtlKind::LText, 1414, "PreCopy Path", 0, x + 6, 156, 60, 8});
    c.push_back({CtlKind::Edit, 1308, "", ES_AUTOHSCROLL, x + 6, 166, 182, 12});
    c.push_back({CtlKind::PushButton, 1206, "DIR Browser", 0, x + 6, 181, 60, 14});
    c.push_back({CtlKind::PushButton, 1244, "IMG Browser", 0, x + 70, 181, 60, 14});
  } else {
    c.push_back({CtlKind::AutoCheckBox, 1292, "Enable Pre-Copy File", 0, x + 80, 140, 90, 10, 0, WS_VISIBLE});
  }
  c.push_back({CtlKind::GroupBox, lun0 ? 1415 : 1416, "Private Area", 0, x + 4, 198, 186, 98});
  c.push_back({CtlKind::LText, lun0 ? 1417 : 1418, "Private Area", 0, x + 10, 212, 50, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1016 : 1027, "", kDigits, x + 62, 210, 30, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, x + 94, 212, 8, 8});
  // This write protect box covers the private area and is separate from 1047 and 1063 above, which
  // belong to the LUN itself.
  c.push_back({CtlKind::AutoCheckBox, lun0 ? 1305 : 1268, "Write Protect", 0, x + 110, 211, 70, 10});
  c.push_back({CtlKind::LText, lun0 ? 1419 : 1421, " Password", 0, x + 10, 228, 50, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1019 : 1028, "", kPwd, x + 62, 226, 70, 12});
  c.push_back({CtlKind::LText, lun0 ? 1423 : 1426, "(16 characters)", 0, x + 134, 228, 54, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "Retype PW", 0, x + 10, 244, 50, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, lun0 ? 1288 : 1293, "", kPwd, x + 62, 242, 70, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::LText, lun0 ? 1420 : 1422, "Hint", 0, x + 10, 260, 50, 8});
  c.push_back({CtlKind::Edit, lun0 ? 1282 : 1283, "", ES_AUTOHSCROLL, x + 62, 258, 70, 12});
  c.push_back({CtlKind::LText, lun0 ? 1424 : 1425, "(32 characters)", 0, x + 134, 260, 54, 8});
  // A second pre-copy group for the private area of LUN 0, with its own ids beside 1436 and 1308
  // above. The edit is 10 high instead of 12 so that it ends at 294, inside the frame that ends at
  // 296.
  if (lun0) {
    c.push_back({CtlKind::AutoCheckBox, 1287, "Enable Pre-Copy File", 0, x + 10, 274, 90, 10});
    c.push_back({CtlKind::LText, IDC_STATIC, "PreCopy Path", 0, x + 104, 275, 50, 8});
    c.push_back({CtlKind::Edit, 1149, "", ES_AUTOHSCROLL, x + 10, 284, 92, 10});
    c.push_back({CtlKind::PushButton, 1261, "DIR Browser", 0, x + 104, 283, 40, 12});
    c.push_back({CtlKind::PushButton, 1433, "IMG Browser", 0, x + 146, 283, 40, 12});
  }
}

void AddCdrom(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, 1427, "CD ROM", 0, 7, 304, 390, 48});
  c.push_back({CtlKind::AutoCheckBox, 1294, "Enable CDROM", 0, 14, 316, 70, 10});
  c.push_back({CtlKind::AutoCheckBox, 1156, "CDROM Comparison", 0, 90, 316, 80, 10});
  c.push_back({CtlKind::LText, 1429, "Autorun Counter", 0, 190, 317, 60, 8});
  c.push_back({CtlKind::Edit, 1023, "", kDigits, 252, 315, 40, 12});
  c.push_back({CtlKind::LText, 1428, "ISO Image", 0, 14, 335, 40, 8});
  c.push_back({CtlKind::Edit, 1017, "", ES_AUTOHSCROLL, 56, 333, 280, 12});
  c.push_back({CtlKind::PushButton, 1018, "Browse", 0, 340, 332, 50, 14});
}

}  // namespace

const DialogTemplate& Partition4764DialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_PARTITION_4764;
    d.caption = "Partition Setting";
    d.cx = 404;
    d.cy = 376;
    d.fontFace = "Microsoft Sans Serif";
    d.pointSize = 9;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    AddPartition(d.controls);
    AddLun(d.controls, true);
    AddLun(d.controls, false);
    AddCdrom(d.controls);
    // IDOK and IDCANCEL are the standard commands, so Enter acts as OK and Esc as Cancel.
    d.controls.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 280, 356, 50, 14});
    d.controls.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 340, 356, 50, 14});
    return d;
  }();
  return t;
}
