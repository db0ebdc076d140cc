// FlashProbe's dialogs as data (dialog units): the main window 102, the Flash Test page 129, the
// About page 131 and the Flash PN choice 133.
#include "flashprobe/res/dialogs.h"

#include "flashprobe/res/resource.h"
#include "platform/ui/afx.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Builds four dialog templates as plain values and hands them to the platform's UI layer in one
// call. Each builder fills in id, caption, size and style, and two of them also add controls,
// whose ids are how the page code finds them. The order of the controls carries meaning: it sets
// the tab order, and a radio group runs from one WS_GROUP control to the next.
constexpr DWORD kPageStyle = WS_CHILD | WS_CAPTION | DS_SETFONT;

// Sets a font of its own, which the other three templates leave at the defaults of DialogTemplate,
// and lists no controls.
DialogTemplate MainDialog() {
  DialogTemplate d;
  d.id = IDD_FLASHPROBE_DIALOG;
  d.caption = "QV47XX_FAT_20080808";
  d.cx = 320;
  d.cy = 200;
  d.fontFace = "MS Shell Dlg";
  d.pointSize = 9;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SETFONT | WS_VISIBLE;
  return d;
}

DialogTemplate FlashTestPage() {
  DialogTemplate d;
  d.id = IDD_FLASH_TEST;
  d.caption = "Flash Test";
  d.cx = 566;
  d.cy = 390;
  d.style = kPageStyle;
  auto& c = d.controls;
  using K = CtlKind;
  // Device selection and information.
  c.push_back({K::GroupBox, -1, "USB Device Select", 0, 7, 4, 182, 70});
  // Ids and captions are paired by index, so both arrays must keep the same order and length.
  const int radios[8] = {IDC_DEVICE1, 1043, 1044, 1045, 1046, 1047, 1048, IDC_DEVICE8};
  const char* names[8] = {"USB Device1", "USB Device2", "USB Device3", "USB Device4",
                          "USB Device5", "USB Device6", "USB Device7", "USB Device8"};
  // Two columns of four: i = 5 lands at x = 12 + 60 = 72 and y = 16 + 13 = 29. Only the first
  // button opens a group, so choosing one device clears the other seven.
  for (int i = 0; i < 8; ++i)
    c.push_back({K::AutoRadioButton, radios[i], names[i], i == 0 ? WS_GROUP : 0u, 12 + (i / 4) * 60, 16 + (i % 4) * 13, 60, 10});
  c.push_back({K::PushButton, IDC_RESCAN, "ReScan Device", 0, 134, 16, 52, 14});
  c.push_back({K::GroupBox, -1, "USB Device Information", 0, 7, 77, 182, 36});
  c.push_back({K::LText, -1, "Flash PN", 0, 14, 93, 30, 8});
  c.push_back({K::Edit, IDC_FLASH_PN, "", ES_READONLY | ES_AUTOHSCROLL, 46, 91, 82, 12});
  c.push_back({K::PushButton, IDC_GET_INFO, "Get Info", 0, 132, 90, 52, 14});
  // Functions.
  c.push_back({K::GroupBox, -1, "Functions", 0, 7, 116, 182, 120});
  // BuildScriptLine finds the chosen function by these ids and not by position, so the order here
  // affects only the layout and the tab order.
  struct F { int id; const char* text; } fns[] = {
      {IDC_ERASE, "Erase"}, {IDC_READ, "Read"}, {IDC_WRITE, "Write"}, {IDC_RW_TEST, "RW Test"},
      {IDC_RW_MODE1, "RW Test(mode1 for phsical)"}, {IDC_RW_MODE2, "RW Test(mode2 for phsical)"},
      {IDC_RW_MODE3, "RW Test(mode3 for phsical)"}, {IDC_SCAN_DEFECT, "Scan Defect (all physical block)"},
      {IDC_GET_DEFECT, "Get Defect Info"}};
  // The bound must follow the table. The ninth button ends at 127 + 96 + 10 = 233, just inside the
  // box that ends at 236, so a tenth needs a taller box.
  for (int i = 0; i < 9; ++i)
    c.push_back({K::AutoRadioButton, fns[i].id, fns[i].text, i == 0 ? WS_GROUP : 0u, 14, 127 + i * 12, 170, 10});
  // Configurations.
  c.push_back({K::GroupBox, -1, "Configurations", 0, 195, 4, 204, 62});
  c.push_back({K::GroupBox, -1, "Pattern Option", 0, 199, 14, 196, 49});
  c.push_back({K::LText, -1, "Pattern Mode", SS_LEFTNOWORDWRAP, 204, 26, 48, 8});
  // The height of 120 includes the dropped-down list. The index of the selected item picks the
  // pattern name in BuildScriptLine, so the items must be filled in that same order.
  c.push_back({K::ComboBox, IDC_PATTERN_MODE, "", CBS_DROPDOWNLIST | WS_VSCROLL, 254, 23, 118, 120});
  c.push_back({K::LText, IDC_INPUT_PATTERN_LABEL, "Input Pattern", 0, 204, 42, 46, 8});
  c.push_back({K::Edit, IDC_INPUT_PATTERN, "", ES_AUTOHSCROLL, 252, 40, 60, 12});
  // Covers the same place as the "Input Pattern" label and its edit field, so the page can
  // usefully show only one of the two sets at a time.
  c.push_back({K::Edit, IDC_PATTERN_FILE, "", ES_AUTOHSCROLL, 204, 40, 120, 12});
  c.push_back({K::PushButton, IDC_OPEN_PATTERN, ">>open", 0, 328, 39, 44, 14});
  // Start address.
  c.push_back({K::GroupBox, -1, "Start Address (0x???? for Hex input, other for Decimal input)", 0, 195, 69, 204, 118});
  // Opens the group that also holds the PBA button; the controls between the two carry no WS_GROUP
  // and so do not split it. A WS_GROUP on any of them would let both address kinds be checked at
  // once.
  c.push_back({K::AutoRadioButton, IDC_LOGICAL_ADDRESS, "Logical Address", WS_GROUP, 200, 84, 72, 10});
  c.push_back({K::GroupBox, IDC_LBA_GROUP, "LBA", 0, 274, 77, 56, 28});
  c.push_back({K::Edit, IDC_LBA, "", ES_AUTOHSCROLL, 278, 88, 48, 12});
  c.push_back({K::PushButton, IDC_LOGICAL_TO_PHYSICAL, "Logical to Phisical", 0, 296, 110, 80, 14});
  c.push_back({K::AutoRadioButton, IDC_PBA, "PBA", 0, 202, 116, 40, 10});
  c.push_back({K::GroupBox, IDC_BLOCK_GROUP, "Block", 0, 202, 128, 58, 26});
  c.push_back({K::Edit, IDC_BLOCK, "", ES_AUTOHSCROLL, 207, 138, 48, 12});
  c.push_back({K::GroupBox, IDC_PAGE_GROUP, "Page", 0, 262, 128, 56, 26});
  c.push_back({K::Edit, IDC_PAGE, "", ES_AUTOHSCROLL, 267, 138, 46, 12});
  c.push_back({K::GroupBox, IDC_PARTITION_GROUP, "Partition", 0, 320, 128, 57, 26});
  c.push_back({K::Edit, IDC_PARTITION, "", ES_AUTOHSCROLL, 325, 138, 47, 12});
  c.push_back({K::GroupBox, -1, "Physical Block", 0, 202, 156, 58, 27});
  // This and the next two result fields are read-only: the user can copy from them, but only code
  // can fill them.
  c.push_back({K::Edit, IDC_PHYS_BLOCK, "", ES_READONLY | ES_AUTOHSCROLL, 207, 167, 48, 12});
  c.push_back({K::GroupBox, -1, "Physical Page", 0, 262, 156, 56, 27});
  c.push_back({K::Edit, IDC_PHYS_PAGE, "", ES_READONLY | ES_AUTOHSCROLL, 267, 167, 46, 12});
  c.push_back({K::GroupBox, -1, "Physical Partition", 0, 320, 156, 57, 27});
  c.push_back({K::Edit, IDC_PHYS_PARTITION, "", ES_READONLY | ES_AUTOHSCROLL, 325, 167, 47, 12});
  // Test range.
  c.push_back({K::GroupBox, -1, "Test Range", 0, 195, 188, 204, 60});
  // All, Sectors and Percentage exclude each other. The two check boxes after them lie in the same
  // group but keep their own state.
  c.push_back({K::AutoRadioButton, IDC_RANGE_ALL, "All", WS_GROUP, 202, 199, 30, 10});
  c.push_back({K::AutoRadioButton, IDC_RANGE_SECTORS, "Sectors", 0, 236, 199, 44, 10});
  c.push_back({K::Edit, IDC_SECTORS_EDIT, "", ES_AUTOHSCROLL, 290, 197, 40, 12});
  c.push_back({K::AutoRadioButton, IDC_RANGE_PERCENT, "Percentage", 0, 236, 211, 56, 10});
  c.push_back({K::Edit, IDC_PERCENT, "", ES_AUTOHSCROLL, 294, 210, 28, 12});
  c.push_back({K::AutoCheckBox, IDC_BYPASS, "Bypass System and Bad block", 0, 202, 223, 140, 10});
  c.push_back({K::AutoCheckBox, IDC_CHECK_ECC, "Check ECC Status", 0, 202, 235, 100, 10});
  // Script.
  c.push_back({K::GroupBox, -1, "Command/Script", 0, 405, 4, 154, 244});
  // Read-only, so the script changes only through the buttons. Without ES_AUTOHSCROLL a long
  // script line wraps inside the box.
  c.push_back({K::Edit, IDC_SCRIPT, "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, 411, 15, 142, 172});
  struct B { int id; const char* text; } scriptButtons[] = {
      {IDC_ADD_SCRIPT, "Add"}, {IDC_DELETE_SCRIPT, "Delete"}, {IDC_CLEAR_SCRIPT, "Clear"}, {IDC_SAVE_SCRIPT, "Save"},
      {IDC_LOAD_SCRIPT, "Load"}, {IDC_EXECUTION, "Execution"}, {IDC_STOP, "STOP"}};
  // Three rows: the script's lines, its file, its run.
  const int column[7] = {0, 1, 2, 0, 1, 0, 1}, row[7] = {0, 0, 0, 1, 1, 2, 2};
  // Position comes from the two arrays: "Save" (i = 3) has column 0 and row 1, so it lands at x =
  // 411, y = 209.
  for (int i = 0; i < 7; ++i)
    c.push_back({K::PushButton, scriptButtons[i].id, scriptButtons[i].text, 0, 411 + column[i] * 48, 192 + row[i] * 17, 44, 14});
  // Information.
  c.push_back({K::GroupBox, -1, "Information", 0, 7, 251, 552, 134});
  struct B2 { int id; const char* text; } infoButtons[] = {
      {IDC_SAVE_INFO, "Save"}, {IDC_SAVE_AS, "Save as"}, {IDC_LOAD_INFO, "Load"}, {IDC_COMPARE, "Compare"},
      {IDC_CLEAR_SCREEN, "Clear Screen"}};
  // The last button ends at 14 + 4 * 54 + 50 = 280, well clear of the progress figure at 500.
  for (int i = 0; i < 5; ++i)
    c.push_back({K::PushButton, infoButtons[i].id, infoButtons[i].text, 0, 14 + i * 54, 262, 50, 14});
  // Right-aligned up to 540, so the number grows to the left and stays next to the "%" that begins
  // at 542.
  c.push_back({K::RText, IDC_PROGRESS, "0", 0, 500, 265, 40, 8});
  c.push_back({K::LText, -1, "%", 0, 542, 265, 10, 8});
  // ES_AUTOHSCROLL together with the horizontal bar keeps the edit from wrapping, so each report
  // line stays on one line.
  c.push_back({K::Edit, IDC_INFO, "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL,
               14, 280, 538, 100});
  return d;
}

// Has the size and style of the Flash Test page but no controls.
DialogTemplate AboutPage() {
  DialogTemplate d;
  d.id = IDD_ABOUT_PAGE;
  d.caption = "About";
  d.cx = 566;
  d.cy = 390;
  d.style = kPageStyle;
  return d;
}

DialogTemplate FlashPnDialog() {
  DialogTemplate d;
  d.id = IDD_FLASH_PN;
  d.caption = "Flash PN Select";
  d.cx = 200;
  d.cy = 70;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  auto& c = d.controls;
  c.push_back({CtlKind::LText, -1, "Please select the current flash part number", 0, 10, 8, 180, 8});
  c.push_back({CtlKind::LText, -1, "Flash PN", 0, 10, 26, 32, 8});
  // CBS_DROPDOWN also accepts typed text that is not in the list. CBS_SORT orders the entries by
  // name, so an index does not tell the order in which they were added.
  c.push_back({CtlKind::ComboBox, IDC_FLASH_PN_COMBO, "", CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL, 44, 24, 146, 100});
  c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 75, 48, 50, 14});
  return d;
}

}  // namespace

// The flag makes later calls return at once, so several callers may ask for the templates without
// registering the same ids twice.
void RegisterFlashProbeResources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplates({MainDialog(), FlashTestPage(), AboutPage(), FlashPnDialog()});
}
