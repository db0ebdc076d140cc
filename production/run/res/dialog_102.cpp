// Dialog 102, the production tool's main window, as data. Positions and sizes in dialog units.
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/run/port_tiles.h"
#include "production/run/res/resource.h"
#include "production/run/res/resources.h"

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// This works only on LText controls, whose type bits are zero. SS_LEFTNOWORDWRAP is itself a type
// value (0xC), so or-ed into a CText (1) it would give 0xD, which is SS_OWNERDRAW. A text too long
// for its box is cut off instead of wrapping onto a second line that the 12-unit height could not
// show.
constexpr DWORD kValue = SS_SUNKEN | SS_LEFTNOWORDWRAP | SS_NOTIFY;  // read-out of the configuration summary

// Columns of the tiles, upper row (ports 1-8) and lower row (ports 9-16).
constexpr int kUpperX[8] = {6, 70, 134, 199, 270, 335, 403, 467};
// Differs from the upper row by up to two units, so the two tables can't be merged. The step from
// the fourth to the fifth column is wider (201 to 271) than the others and splits each row into
// two groups of four.
constexpr int kLowerX[8] = {7, 71, 135, 201, 271, 337, 402, 469};

// Top edges of the parts of one row of tiles; the x positions come from the column tables.
struct RowPlace {
  int number;  // port-number picture
  int tile;
  int lamp;
  // Lies within the height of the lamp, because the label is drawn over it: 251 to 268 inside 249
  // to 270 in the upper row.
  int label;
};
constexpr RowPlace kUpperRow{175, 190, 249, 251};
// The lamps end at 350 + 21 = 371, exactly the dialog height set in Build, so moving this row down
// needs a larger cy as well.
constexpr RowPlace kLowerRow{274, 290, 350, 352};

// Appends five controls per port: number picture, tile picture, text field, lamp and label. The
// column tables hold eight entries each, so kToolPortCount must not exceed 16.
void AddTiles(std::vector<ControlTemplate>& c) {
  // Static so that the c_str() pointers put into the templates stay valid after the return. A
  // second call would clear the strings that an earlier template's pointers refer to; Build runs
  // only once, so this does not arise.
  static std::vector<std::string> numberTexts;
  numberTexts.clear();
  numberTexts.reserve(kToolPortCount);
  for (int port = 1; port <= kToolPortCount; ++port) numberTexts.push_back("#" + std::to_string(PortNumberBitmapId(port)));

  // A separate loop, so that no pointer is taken until the vector is complete. Short texts are
  // stored inside the string objects, and a growing vector would move them.
  for (int port = 1; port <= kToolPortCount; ++port) {
    const bool upper = port <= 8;
    // The column tables count from 0 and the ports from 1: port 9 takes kLowerX[0] = 7 and port 16
    // takes kLowerX[7] = 469. kPortTileIds, by contrast, is indexed with the port number itself.
    const int x = upper ? kUpperX[port - 1] : kLowerX[port - 9];
    const RowPlace& row = upper ? kUpperRow : kLowerRow;
    const PORT_TILE_IDS& ids = kPortTileIds[port];
    // The offset of 21 centres the 15-unit picture over the 57-unit tile: (57 - 15) / 2. All ports
    // share IDC_STATIC here, so a number picture can't be looked up by its ID.
    c.push_back({CtlKind::Picture, IDC_STATIC, numberTexts[static_cast<std::size_t>(port - 1)].c_str(),
                 SS_CENTERIMAGE, x + 21, row.number, 15, 14});
    // "#150" is the Windows notation for a resource by number, as are the port-number texts.
    // SS_NOTIFY makes clicks on the picture reach the dialog.
    c.push_back({CtlKind::Picture, ids.tile, "#150", SS_NOTIFY | SS_CENTERIMAGE, x, row.tile, 57, 57,
                 WS_EX_CLIENTEDGE});
    // Occupies the same place as the tile picture, so it starts hidden. The last value lists
    // default styles to take away; without WS_TABSTOP the Tab key passes over the field even once
    // it is shown.
    c.push_back({CtlKind::Edit, ids.field, "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, x, row.tile, 56, 57, 0,
                 WS_VISIBLE | WS_TABSTOP});
    // Starts with no picture; whatever drives the port has to set one.
    c.push_back({CtlKind::Picture, ids.lamp, "", SS_NOTIFY | SS_CENTERIMAGE, x, row.lamp, 57, 21});
    // Narrower than the lamp, so the lamp's colour stays visible on both sides: 12 units on the
    // left and 57 - 12 - 34 = 11 on the right.
    c.push_back({CtlKind::CText, ids.label, "", SS_CENTERIMAGE, x + 12, row.label, 34, 17, 0, WS_VISIBLE});
  }
}

DialogTemplate Build() {
  DialogTemplate t;
  t.id = IDD_PRODUCTION_TOOL;
  t.caption = "QV47XX_AP";
  t.cx = 531;
  t.cy = 371;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 9;
  // DS_SETFONT is what makes Windows use the font face and size above. Dialog units are derived
  // from that font, so changing it rescales the whole layout. There is no sizing border, which
  // suits the fixed positions.
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  t.exStyle = WS_EX_APPWINDOW;
  auto& c = t.controls;

  // Console buttons.
  c.push_back({CtlKind::DefPushButton, IDOK, "Exit", 0, 472, 7, 50, 14});
  c.push_back({CtlKind::PushButton, IDC_ADVANCE, "Advance..", 0, 472, 27, 50, 14});
  c.push_back({CtlKind::PushButton, IDC_PORT_ROWS, "8/16 Ports", 0, 472, 51, 50, 14});
  c.push_back({CtlKind::PushButton, IDC_RESET_HUB, "Reset Hub", 0, 414, 7, 50, 14});
  c.push_back({CtlKind::PushButton, IDC_STOP, "Stop", 0, 414, 27, 50, 14});
  c.push_back({CtlKind::PushButton, IDC_AUTO_LLF, "Auto-LLF", BS_MULTILINE, 414, 51, 50, 34});
  c.push_back({CtlKind::LText, IDC_HOT_KEY_TEXT, "Hot-Key", 0, 416, 93, 106, 8});
  c.push_back({CtlKind::LText, IDC_HOT_KEY_SPACE_TEXT, "Space -> Auto-LLF", 0, 416, 105, 106, 8});

  // Time.
  c.push_back({CtlKind::GroupBox, IDC_TIME_GROUP, "Time", 0, 5, 2, 149, 60});
  c.push_back({CtlKind::LText, IDC_START_TIME_TEXT, "Start Time", 0, 10, 15, 40, 8});
  c.push_back({CtlKind::Edit, IDC_START_TIME, "", ES_READONLY | ES_AUTOHSCROLL, 51, 13, 82, 12});
  c.push_back({CtlKind::LText, IDC_END_TIME_TEXT, "End Time", 0, 10, 30, 40, 8});
  c.push_back({CtlKind::Edit, IDC_END_TIME, "", ES_READONLY | ES_AUTOHSCROLL, 51, 28, 82, 12});
  c.push_back({CtlKind::LText, IDC_TOTAL_TIME_TEXT, "Total Time", 0, 10, 44, 40, 8});
  c.push_back({CtlKind::Edit, IDC_TOTAL_TIME, "", ES_READONLY | ES_AUTOHSCROLL, 51, 42, 82, 12});

  // Configuration selection and lot fields.
  c.push_back({CtlKind::LText, IDC_CONFIG_SELECTION_TEXT, "Configuration Selection", 0, 6, 65, 100, 8});
  // The height of a drop-down combo box includes its opened list, so the 88 units do not cover the
  // lot fields below while it is closed.
  c.push_back({CtlKind::ComboBox, IDC_CONFIG_LIST, "", CBS_DROPDOWNLIST | WS_VSCROLL, 6, 76, 98, 88});
  c.push_back({CtlKind::PushButton, IDC_BROWSE, "Browse", 0, 110, 74, 43, 15});
  c.push_back({CtlKind::LText, IDC_LOT_NO_TEXT, "Lot NO", 0, 4, 95, 27, 8});
  c.push_back({CtlKind::Edit, IDC_LOT_NO, "", ES_READONLY | ES_AUTOHSCROLL, 32, 92, 121, 14});
  c.push_back({CtlKind::LText, IDC_OPERATOR_TEXT, "Operator", 0, 4, 111, 30, 8});
  c.push_back({CtlKind::Edit, IDC_OPERATOR, "", ES_READONLY | ES_AUTOHSCROLL, 35, 108, 42, 14});
  c.push_back({CtlKind::LText, IDC_MACHINE_TEXT, "Machine", 0, 78, 111, 29, 8});
  c.push_back({CtlKind::Edit, IDC_MACHINE, "", ES_READONLY | ES_AUTOHSCROLL, 108, 108, 45, 14});
  c.push_back({CtlKind::LText, IDC_TEST_TYPE_TEXT, "Test Type", 0, 5, 129, 33, 8});
  c.push_back({CtlKind::Edit, IDC_TEST_TYPE, "", ES_READONLY | ES_AUTOHSCROLL, 39, 125, 114, 14});

  // Configuration summary.
  c.push_back({CtlKind::GroupBox, IDC_CONFIG_GROUP, "Configuration", 0, 156, 3, 255, 127});
  c.push_back({CtlKind::LText, IDC_PROD_LINE_TEXT, "Prod. Line", 0, 163, 19, 40, 8});
  c.push_back({CtlKind::LText, IDC_PROD_LINE, "", kValue, 206, 17, 80, 12});
  c.push_back({CtlKind::LText, IDC_SN_GEN_TEXT, "S/N GEN.", 0, 163, 35, 40, 8});
  c.push_back({CtlKind::LText, IDC_SN_GEN, "", kValue, 206, 33, 80, 12});
  c.push_back({CtlKind::LText, IDC_CURRENT_TEXT, "Curr.", 0, 163, 51, 40, 8});
  c.push_back({CtlKind::LText, IDC_CURRENT, "", kValue, 206, 49, 40, 12});
  c.push_back({CtlKind::LText, IDC_MA_TEXT, "mA", 0, 250, 51, 20, 8});
  // The LED setting has seven hex pairs ("32-04-32-32-07-07-00"): its value takes the row up to the
  // Pass# column, and "(Hex)" follows it there as "mA" follows the current, in a row that column
  // leaves free, wide enough for the Chinese texts too.
  c.push_back({CtlKind::LText, IDC_LED_TEXT, "LED", 0, 163, 67, 40, 8});
  c.push_back({CtlKind::LText, IDC_LED, "", kValue, 206, 65, 84, 12});
  c.push_back({CtlKind::LText, IDC_HEX_TEXT, "(Hex)", 0, 292, 67, 50, 8});
  c.push_back({CtlKind::LText, IDC_VENDOR_TEXT, "Vendor", 0, 163, 83, 40, 8});
  c.push_back({CtlKind::LText, IDC_VENDOR, "", kValue, 206, 81, 80, 12});
  c.push_back({CtlKind::LText, IDC_PRODUCT_TEXT, "Product", 0, 163, 99, 40, 8});
  c.push_back({CtlKind::LText, IDC_PRODUCT, "", kValue, 205, 97, 80, 12});
  c.push_back({CtlKind::LText, IDC_SN_TEXT, "S/N", 0, 163, 115, 40, 8});
  // After a pass the S/N shows the last drive's serial, up to 24 characters: its value reaches past
  // the Pass# column's edge, and the VID and PID labels beside it start a little further right.
  c.push_back({CtlKind::LText, IDC_SN, "", kValue, 205, 113, 93, 12});
  c.push_back({CtlKind::LText, IDC_PASS_TEXT, "Pass#", SS_LEFTNOWORDWRAP, 290, 20, 57, 8});
  c.push_back({CtlKind::LText, IDC_PASS, "", kValue, 348, 18, 56, 12});
  c.push_back({CtlKind::LText, IDC_FAIL_TEXT, "Fail#", SS_LEFTNOWORDWRAP, 290, 37, 57, 8});
  c.push_back({CtlKind::LText, IDC_FAIL, "", kValue, 348, 35, 56, 12});
  // Has no caption and starts hidden. It fits the gap between the Fail# value, which ends at 47,
  // and the Max Prod.Count value, which begins at 82.
  c.push_back({CtlKind::LText, IDC_CARD_TYPE, "", kValue, 348, 52, 56, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::LText, IDC_MAX_PROD_COUNT_TEXT, "Max Prod.Count", SS_LEFTNOWORDWRAP, 290, 84, 57, 8});
  c.push_back({CtlKind::LText, IDC_MAX_PROD_COUNT, "", kValue, 348, 82, 56, 12});
  // Ten units further right than the labels above but ten narrower, so it still ends at 347, just
  // before its value. The S/N value ends at 205 + 93 = 298.
  c.push_back({CtlKind::LText, IDC_VID_TEXT, "VID", SS_LEFTNOWORDWRAP, 300, 101, 47, 8});
  c.push_back({CtlKind::LText, IDC_VID, "", kValue, 349, 99, 55, 12});
  c.push_back({CtlKind::LText, IDC_PID_TEXT, "PID", SS_LEFTNOWORDWRAP, 300, 116, 47, 8});
  c.push_back({CtlKind::LText, IDC_PID, "", kValue, 349, 114, 55, 12});

  // Scan summary and error-code descriptions.
  c.push_back({CtlKind::ComboBox, IDC_SCAN_SUMMARY, "", CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL, 6, 141, 518, 30});
  c.push_back({CtlKind::LText, IDC_ERROR_CODE_TEXT, "Error Code Description ==>", 0, 6, 157, 94, 8});
  // CBS_DROPDOWN, unlike the lists above, also lets the user type into the box. The 108 units
  // again include the opened list, which drops over the tiles.
  c.push_back(
      {CtlKind::ComboBox, IDC_ERROR_CODES, "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL, 102, 155, 422, 108});

  AddTiles(c);

  // Hidden controls the code uses: single-device tools, erase modes, the language switch and the
  // single-device status area.
  constexpr DWORD hidden = WS_VISIBLE;
  // This button and the check box after it lie in free space. Many of the controls that follow
  // share their place with the tiles, such as Test Code with the number picture of port 3, so
  // showing one also means moving it or hiding what is there.
  c.push_back({CtlKind::PushButton, IDC_SCAN, "SCAN", 0, 416, 118, 30, 14, 0, hidden});
  c.push_back({CtlKind::AutoCheckBox, IDC_AUTO_SCAN, "Auto Scan", 0, 450, 120, 50, 10, 0, hidden});
  // WS_GROUP opens a radio group that runs to the next control carrying that style. The four erase
  // choices must therefore stay together and in front of Connection, or selecting one would no
  // longer clear the others.
  c.push_back({CtlKind::AutoRadioButton, IDC_ERASE_GOOD, "Erase Good", WS_GROUP, 416, 170, 60, 10, 0, hidden});
  c.push_back({CtlKind::AutoRadioButton, IDC_ERASE_ALL, "Erase All", 0, 416, 180, 60, 10, 0, hidden});
  c.push_back({CtlKind::AutoRadioButton, IDC_ERASE_NONE, "Erase None", 0, 416, 190, 60, 10, 0, hidden});
  c.push_back(
      {CtlKind::AutoRadioButton, IDC_ERASE_GOOD_MANUALLY, "Erase Good Manually", 0, 416, 200, 90, 10, 0, hidden});
  c.push_back({CtlKind::AutoRadioButton, IDC_CONNECTION, "Connection", WS_GROUP, 416, 210, 60, 10, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_TEST_CODE, "Test Code", 0, 160, 170, 50, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_RW_TEST, "R/W test", 0, 214, 170, 50, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_AUTO_RW, "AUTO R/W", 0, 268, 170, 50, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_LLF, "LLF", 0, 322, 170, 50, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_TEST, "TEST", 0, 376, 170, 36, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_LED_OFF, "OFF LED", 0, 160, 186, 50, 14, 0, hidden});
  c.push_back({CtlKind::PushButton, IDC_BUTTON2, "Button2", 0, 214, 186, 50, 14, 0, hidden});
  c.push_back({CtlKind::AutoCheckBox, IDC_ENGLISH_UI, "English UI", 0, 268, 188, 60, 10, 0, hidden});
  c.push_back({CtlKind::Edit, IDC_SINGLE_EDIT, "", ES_AUTOHSCROLL, 332, 186, 40, 14, 0, hidden});
  c.push_back({CtlKind::Progress, IDC_STATUS_PROGRESS, "", 0, 160, 204, 250, 10, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_TEXT1, "", 0, 160, 218, 60, 8, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_TEXT2, "", 0, 224, 218, 60, 8, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_TEXT3, "", 0, 288, 218, 60, 8, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_STEP, "", 0, 160, 228, 120, 8, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_TEXT5, "", 0, 284, 228, 60, 8, 0, hidden});
  c.push_back({CtlKind::LText, IDC_STATUS_TEXT6, "", 0, 348, 228, 60, 8, 0, hidden});
  return t;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference. The local static also guarantees the single run of Build that the texts in AddTiles
// depend on.
const DialogTemplate& ProductionToolDialogTemplate() {
  static const DialogTemplate t = Build();
  return t;
}
