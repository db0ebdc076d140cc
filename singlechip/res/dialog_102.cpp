// Dialog 102, the single-chip tool's main window, as data. Positions and sizes in dialog units.
#include <vector>

#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

// Indexed by port number from 1 to 16; entry 0 is filler. The IDs have gaps, so they can't be
// computed from the port.
const int kPictureTileIds[17] = {0,    1050, 1051, 1057, 1058, 1059, 1061, 1063, 1065,
                                 1074, 1080, 1081, 1082, 1083, 1085, 1087, 1089};
// Same indexing, and the order counts: port 2 has 1054 and port 3 has 1053. Sorting the list would
// swap their status tiles.
const int kStatusTileIds[17] = {0,    1052, 1054, 1053, 1055, 1056, 1060, 1062, 1064,
                                1075, 1076, 1077, 1078, 1079, 1084, 1086, 1088};

namespace {

constexpr DWORD kSummary = SS_SUNKEN | SS_LEFTNOWORDWRAP;

// Adds three controls per port, in two rows of eight. Port 10 falls in column 1 of the second row,
// at x 72 and y 219.
void AddTiles(std::vector<ControlTemplate>& c) {
  for (int port = 1; port <= 16; ++port) {
    const int column = (port - 1) % 8;
    const int x = 7 + column * 65;
    // A tile with its status strip is 81 units high, so the first row ends at 213, just above the
    // second at 219.
    const int y = port <= 8 ? 132 : 219;
    c.push_back({CtlKind::Picture, kPictureTileIds[port], "", SS_CENTERIMAGE | SS_SUNKEN, x, y, 57, 57});
    // SS_NOTIFY makes the static control report clicks to the dialog.
    c.push_back({CtlKind::Picture, kStatusTileIds[port], "", SS_NOTIFY | SS_CENTERIMAGE, x, y + 60, 57, 21});
    // The overlay has the same rectangle as the picture. The final WS_VISIBLE is the style to
    // leave out, as for the hidden controls below, so it starts hidden.
    c.push_back({CtlKind::Edit, OverlayId(port), "", ES_MULTILINE | ES_READONLY | ES_CENTER, x, y, 57, 57, 0,
                 WS_VISIBLE});
  }
}

}  // namespace

DialogTemplate MpToolV1DialogTemplate() {
  DialogTemplate t;
  t.id = IDD_MP_TOOL_V1;
  t.caption = "QV4736_MP_TOOL_V1.2(2006/01/05-1)";
  t.cx = 530;
  t.cy = 351;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 9;
  t.style |= WS_MINIMIZEBOX;
  // A reference into t, so everything added through c is part of the returned template.
  auto& c = t.controls;
  // Time.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Time", 0, 7, 5, 150, 70});
  c.push_back({CtlKind::LText, IDC_STATIC, "Start Time", 0, 14, 19, 40, 8});
  c.push_back({CtlKind::Edit, IDC_START_TIME, "", ES_READONLY, 58, 17, 92, 13});
  c.push_back({CtlKind::LText, IDC_STATIC, "End Time", 0, 14, 37, 40, 8});
  c.push_back({CtlKind::Edit, IDC_END_TIME, "", ES_READONLY, 58, 35, 92, 13});
  c.push_back({CtlKind::LText, IDC_STATIC, "Total Time", 0, 14, 55, 40, 8});
  c.push_back({CtlKind::Edit, IDC_TOTAL_TIME, "", ES_READONLY, 58, 53, 92, 13});
  // Configuration.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Configuration", 0, 165, 5, 255, 105});
  c.push_back({CtlKind::LText, IDC_STATIC, "Configuration Selection", 0, 172, 18, 80, 8});
  // As in Win32 templates, a combo box's height includes its dropped list, so 120 may reach over
  // the controls beneath.
  c.push_back({CtlKind::ComboBox, IDC_CONFIG_LIST, "", CBS_DROPDOWNLIST | WS_VSCROLL, 255, 16, 158, 120});
  // The list jumps from 1073 to 1090 because the port tiles use all IDs from 1074 to 1089.
  static const int kSummaryIds[12] = {1066, 1067, 1068, 1069, 1070, 1071, 1072, 1073, 1090, 1091, 1092, 1094};
  for (int i = 0; i < 12; ++i) {
    // Six fields go down the left column, then six down the right: i = 7 lands at x 295, y 45.
    const int x = i < 6 ? 172 : 295;
    const int y = 34 + (i % 6) * 11;
    c.push_back({CtlKind::LText, kSummaryIds[i], "", kSummary, x, y, 118, 10});
  }
  c.push_back({CtlKind::LText, IDC_STATIC, "CodeSwap", 0, 172, 97, 36, 8});
  c.push_back({CtlKind::LText, IDC_CODE_SWAP_TEXT, "", kSummary, 210, 96, 203, 10});
  // Buttons.
  c.push_back({CtlKind::DefPushButton, IDOK, "Exit", 0, 428, 7, 95, 15});
  c.push_back({CtlKind::PushButton, IDC_ADVANCE, "Advance..", 0, 428, 25, 95, 15});
  c.push_back({CtlKind::PushButton, IDC_SCAN, "SCAN", 0, 428, 43, 95, 15});
  c.push_back({CtlKind::PushButton, IDC_STOP, "Stop", 0, 428, 61, 95, 15});
  c.push_back({CtlKind::PushButton, IDC_AUTO_LLF, "Auto-LLF", 0, 428, 79, 95, 15});
  // This button and the check box beside it share the column's 95 units: 46, a gap of 4, then 45.
  c.push_back({CtlKind::PushButton, IDC_OFF_LED, "OFF LED", 0, 428, 97, 46, 13});
  c.push_back({CtlKind::AutoCheckBox, IDC_AUTO_SCAN, "Auto Scan", 0, 478, 99, 45, 10});
  // Device and error lists.
  c.push_back({CtlKind::ComboBox, IDC_DEVICE_LIST, "", CBS_DROPDOWNLIST | WS_VSCROLL, 7, 114, 180, 120});
  c.push_back({CtlKind::LText, IDC_STATIC, "Error Code Description ==>", 0, 195, 116, 92, 8});
  c.push_back({CtlKind::ComboBox, IDC_ERROR_LIST, "", CBS_DROPDOWNLIST | WS_VSCROLL, 290, 114, 233, 120});
  AddTiles(c);
  // Hidden controls.
  c.push_back({CtlKind::Progress, IDC_PROGRESS, "", 0, 7, 330, 100, 8, 0, WS_VISIBLE});
  // These six share one rectangle, which does no harm while they are hidden. The hidden controls
  // lie below the tiles, which end at y 300.
  for (int id : {1001, 1003, 1004, 1005, 1009, 1027})
    c.push_back({CtlKind::LText, id, "", 0, 110, 330, 20, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDC_GET_INFO, "Get Info", 0, 140, 328, 40, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDC_RW_TEST, "R/W test", 0, 185, 328, 40, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDC_AUTO_RW, "AUTO R/W", 0, 230, 328, 40, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDC_LLF, "LLF", 0, 275, 328, 40, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDC_TEST, "TEST", 0, 320, 328, 40, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, IDC_COUNT_EDIT, "", 0, 365, 328, 40, 14, 0, WS_VISIBLE});
  return t;
}
