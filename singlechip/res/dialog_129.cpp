// Dialog 129, the settings of the current configuration, as data. Positions and sizes in dialog units.
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {
constexpr DWORD kSummary = SS_SUNKEN | SS_LEFTNOWORDWRAP;
// CBS_DROPDOWN lets the user type into the box, unlike CBS_DROPDOWNLIST, so the text read back
// need not be one of the list's items.
constexpr DWORD kDropDown = CBS_DROPDOWN | WS_VSCROLL;
}  // namespace

// Lays out the summary across the top, then two columns: production values on the left from x 7,
// and test and flash options on the right from x 238. The template carries labels and empty
// fields; list items and current values have to be supplied at run time.
DialogTemplate AdvanceModeDialogTemplate() {
  DialogTemplate t;
  t.id = IDD_ADVANCE_MODE;
  t.caption = "Environment setting";
  t.cx = 470;
  t.cy = 345;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 8;
  auto& c = t.controls;
  // The configuration as read.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Current Setting", 0, 7, 5, 456, 62});
  struct Summary {
    const char* label;
    int id;
  };
  // Several of these IDs, such as 1053 to 1058, also name tiles in the main window. That works
  // because a control ID only has to be unique within its own dialog.
  static const Summary kSummaries[12] = {
      {"LINE", 1053},     {"Pre. Scan", 1054}, {"S/N GEN.", 1058}, {"VID", 1033},     {"PID", 1034},
      {"S/N", 1035},      {"Vendor", 1048},    {"Pass", 1055},     {"Fail", 1056},    {"Curr.", 1057},
      {"LED", 1061},      {"Max Passed", 1095},
  };
  // Fills three columns of four, top to bottom. The entry at i = 5, "S/N", lands in column 1, row
  // 1, at x 162 and y 28.
  for (int i = 0; i < 12; ++i) {
    const int x = 12 + (i / 4) * 150;
    const int y = 16 + (i % 4) * 12;
    // The label is 8 units high and its field 10, so one unit down centres it.
    c.push_back({CtlKind::LText, IDC_STATIC, kSummaries[i].label, 0, x, y + 1, 40, 8});
    c.push_back({CtlKind::LText, kSummaries[i].id, "", kSummary, x + 42, y, 100, 10});
  }
  // Starts hidden through the final WS_VISIBLE, like the other controls here that pass it.
  c.push_back({CtlKind::LText, IDC_AM_STATUS, "", 0, 12, 57, 200, 8, 0, WS_VISIBLE});

  // Name, password and the dialog's buttons.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Config File", 0, 7, 70, 225, 30});
  // Without ES_AUTOHSCROLL the edit box would accept only as much text as fits its width.
  c.push_back({CtlKind::Edit, IDC_AM_NAME, "", ES_AUTOHSCROLL, 12, 81, 160, 13});
  c.push_back({CtlKind::PushButton, IDC_AM_DELETE, "Delete", 0, 177, 80, 50, 14});
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Password", 0, 238, 70, 225, 46});
  // ES_NUMBER blocks typed non-digits, but pasted text can still contain them, so code that reads
  // the field can't assume digits.
  c.push_back({CtlKind::Edit, IDC_AM_PASSWORD, "", ES_PASSWORD | ES_NUMBER, 244, 81, 60, 13});
  c.push_back({CtlKind::PushButton, IDC_AM_CHECK, "Check", 0, 308, 80, 45, 14});
  c.push_back({CtlKind::LText, IDC_STATIC, "New", 0, 244, 101, 18, 8});
  c.push_back({CtlKind::Edit, IDC_AM_NEW, "", ES_PASSWORD | ES_NUMBER, 264, 99, 55, 13});
  // The second box repeats the new password; the single "New" label stands for both.
  c.push_back({CtlKind::Edit, IDC_AM_NEW_AGAIN, "", ES_PASSWORD | ES_NUMBER, 323, 99, 55, 13});
  c.push_back({CtlKind::PushButton, IDC_AM_CHANGE, "Change", 0, 383, 98, 45, 14});
  c.push_back({CtlKind::PushButton, IDC_AM_SAVE, "Save", 0, 360, 80, 45, 14});
  c.push_back({CtlKind::PushButton, IDC_AM_EXIT, "Exit", 0, 410, 80, 45, 14});
  c.push_back({CtlKind::PushButton, IDC_AM_OPEN_TEXT, ">>Open", 0, 12, 102, 40, 12, 0, WS_VISIBLE});

  // Production values.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Production", 0, 7, 118, 225, 220});
  // Adds a label and its field at the left column's fixed positions, x 12 and 84. For y 129 the
  // label sits at 131, centred on a 13-unit edit box. A combo box gets a height of 100 instead, to
  // make room for its dropped list.
  auto row = [&c](int y, const char* label, int id, CtlKind kind, DWORD style, int width) {
    c.push_back({CtlKind::LText, IDC_STATIC, label, 0, 12, y + 2, 70, 8});
    c.push_back({kind, id, "", style, 84, y, width, kind == CtlKind::ComboBox ? 100 : 13});
  };
  // The style limits typing to digits; the range is only label text, and nothing in the template
  // enforces it.
  row(129, "LINE (0~999)", IDC_AM_LINE, CtlKind::Edit, ES_NUMBER, 40);
  row(145, "Pre. Scan", IDC_AM_PHYSCAN, CtlKind::ComboBox, kDropDown, 143);
  row(161, "S/N GEN.", IDC_AM_SN_MODE, CtlKind::ComboBox, kDropDown, 143);
  // No ES_NUMBER here or on PID, because hexadecimal values such as 023A contain letters. The
  // width of 28 leaves room for PID on the same line.
  row(177, "VID", IDC_AM_VID, CtlKind::Edit, 0, 28);
  // Placed by hand, since row would put it at the left column's positions.
  c.push_back({CtlKind::LText, IDC_STATIC, "PID", 0, 115, 179, 14, 8});
  c.push_back({CtlKind::Edit, IDC_AM_PID, "", 0, 130, 177, 28, 13});
  c.push_back({CtlKind::LText, IDC_STATIC, "Hex(EX: 023A )", 0, 162, 179, 68, 8});
  row(193, "Vendor Name", IDC_AM_VENDOR, CtlKind::Edit, ES_AUTOHSCROLL, 60);
  row(209, "Product Name", IDC_AM_PRODUCT, CtlKind::Edit, ES_AUTOHSCROLL, 100);
  row(225, "Revision", IDC_AM_REVISION, CtlKind::Edit, 0, 40);
  // The field ends at x 176, leaving room for the random button at 180.
  row(241, "S/N", IDC_AM_SN, CtlKind::Edit, ES_NUMBER | ES_AUTOHSCROLL, 92);
  c.push_back({CtlKind::PushButton, IDC_AM_RANDOM_SN, "random S/N", 0, 180, 240, 48, 14});
  row(257, "LED Idle setting", IDC_AM_LED_IDLE, CtlKind::ComboBox, kDropDown, 143);
  row(273, "LED Strength", IDC_AM_LED_STRENGTH, CtlKind::ComboBox, kDropDown, 40);
  c.push_back({CtlKind::Edit, IDC_AM_LED_TEXT, "", 0, 128, 273, 100, 13, 0, WS_VISIBLE});
  row(289, "Curr.", IDC_AM_CURRENT, CtlKind::Edit, ES_NUMBER, 30);
  c.push_back({CtlKind::LText, IDC_STATIC, "(0~500 mA is valid)", 0, 118, 291, 80, 8});
  // This label is 82 units wide, more than the 70 that row allows, so the label and its field are
  // placed separately.
  c.push_back({CtlKind::LText, IDC_STATIC, "Max Passed Number", 0, 12, 307, 82, 8});
  c.push_back({CtlKind::Edit, IDC_AM_MAX_COUNT, "", ES_NUMBER, 96, 305, 60, 13});
  c.push_back({CtlKind::PushButton, IDC_AM_RESET_COUNTS, "RESET PASS/FAIL RECORD", 0, 12, 320, 110, 14});

  // Format, test and flash options.
  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Format / Test", 0, 238, 118, 225, 74});
  // The counterpart of row for the right column, with labels at x 244 and fields at 316. Moving
  // the column means changing the hand-placed controls beside it too.
  auto right = [&c](int y, const char* label, int id, CtlKind kind, DWORD style, int width) {
    c.push_back({CtlKind::LText, IDC_STATIC, label, 0, 244, y + 2, 70, 8});
    c.push_back({kind, id, "", style, 316, y, width, kind == CtlKind::ComboBox ? 100 : 13});
  };
  right(129, "Format Label", IDC_AM_LABEL, CtlKind::Edit, ES_AUTOHSCROLL, 80);
  right(145, "Format Type", IDC_AM_FORMAT_TYPE, CtlKind::ComboBox, kDropDown, 72);
  right(161, "Read/Write Test", IDC_AM_RW_TEST, CtlKind::ComboBox, kDropDown, 72);
  // Continues the line of the test type, whose box ends at x 388. ReadWriteTest limits the
  // configured percentage to the same 0 to 100 through RwTestPercent.
  c.push_back({CtlKind::Edit, IDC_AM_RW_PERCENT, "", 0, 392, 161, 20, 13});
  c.push_back({CtlKind::LText, IDC_STATIC, "%   (0-100)", 0, 415, 163, 45, 8});
  right(177, "ECC Level", IDC_AM_ECC, CtlKind::ComboBox, kDropDown, 72);

  c.push_back({CtlKind::GroupBox, IDC_STATIC, "Flash Option", 0, 238, 195, 225, 143});
  c.push_back({CtlKind::ComboBox, IDC_AM_REVISION_LIST, "", kDropDown, 244, 206, 70, 60});
  c.push_back({CtlKind::PushButton, IDC_AM_FLASH_PRIORITY, "Adjust Flash Priority", 0, 320, 205, 90, 14});
  c.push_back({CtlKind::LText, IDC_STATIC, "Reserved Spare Area", 0, 244, 226, 70, 18});
  c.push_back({CtlKind::ComboBox, IDC_AM_RSA, "", kDropDown, 316, 224, 72, 100});
  c.push_back({CtlKind::PushButton, IDC_AM_OPTION, "Option", 0, 392, 223, 40, 14});
  // Accepts any text; the permitted range depends on the channel count and is only stated in the
  // label below.
  c.push_back({CtlKind::Edit, IDC_AM_SPARE, "", 0, 316, 240, 20, 13});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, 339, 242, 8, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "Range: Single Channel 0-99, Dual Channel 0-49", 0, 244, 256, 210, 8});
  c.push_back({CtlKind::AutoCheckBox, IDC_AM_FORCE_NORMAL, "Force Normal Speed for High Speed Flash", 0, 244, 268,
               210, 10});
  c.push_back({CtlKind::AutoCheckBox, IDC_AM_FIXED_SIZE, "Fixed Flash Size", 0, 244, 281, 70, 10});
  c.push_back({CtlKind::ComboBox, IDC_AM_SIZE, "", kDropDown, 318, 279, 50, 100});
  c.push_back({CtlKind::LText, IDC_STATIC, "MB", 0, 372, 281, 15, 8});
  c.push_back({CtlKind::AutoCheckBox, IDC_AM_HARDWARE_WP, "Enable Hardware Write Protect for QV4736AB", 0, 244, 294,
               210, 10});
  c.push_back({CtlKind::AutoCheckBox, IDC_AM_384M, "384MB mode (For 2G + 1G flash, only for QV4736AB)", 0, 244,
               307, 215, 10});
  // When the configuration's preScanOnly is set, ReadWriteTest and FileCopyTest both decline with
  // -1.
  c.push_back({CtlKind::AutoCheckBox, IDC_AM_SCAN_ONLY, "Pre. Scan Only (No Low Level Format)", 0, 244, 320, 210,
               10});
  return t;
}
