// Dialog 129, the environment setting dialog, as data. Positions and sizes in dialog units.
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/settings/advance_mode_dlg.h"
#include "production/settings/res/initial_lists.h"
#include "production/settings/auto_grading_dlg.h"
#include "production/settings/flash_priority_dlg.h"
#include "production/settings/isp_verify_dlg.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/partition_opalix_dlg.h"
#include "production/settings/show_param_dlg.h"
#include "production/settings/sn_setting_dlg.h"

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Builds the layout of the environment setting dialog as plain data and hands it to the UI layer
// together with the layouts of its child dialogs. Build fills one control vector through four Add
// functions, each covering a region of the window, and an accessor keeps the finished template in
// a static. Starting texts for a few combo boxes sit in a separate table keyed by control id.
// Nothing here reads or checks what the user enters, so ranges printed in labels are hints only.
constexpr DWORD kList = CBS_DROPDOWN | WS_VSCROLL | ES_AUTOHSCROLL;
// CBS_SORT orders entries as text when they are added, so a selection index need not match the
// order of insertion: "10" lands before "2".
constexpr DWORD kSortedList = kList | CBS_SORT;
// ES_NUMBER refuses typed non-digits, a minus sign included, but pasted text can still bring them
// in and the field can be left empty.
constexpr DWORD kDigits = ES_NUMBER | ES_AUTOHSCROLL;
constexpr DWORD kPassword = ES_PASSWORD | ES_NUMBER | ES_AUTOHSCROLL;
constexpr DWORD kReadOut = SS_SUNKEN | SS_LEFTNOWORDWRAP;

// Identity, counting, configuration file and password: the top of the dialog.
void AddIdentity(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::LText, 1358, "LINE", 0, 10, 8, 50, 8});
  c.push_back({CtlKind::Edit, 1049, "", kDigits, 62, 6, 30, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "0~999", 0, 96, 8, 40, 8});
  c.push_back({CtlKind::LText, 1359, "VID", 0, 10, 23, 50, 8});
  // VID and PID are entered in hex, and ES_NUMBER would block A to F. The field therefore accepts
  // any character, and whoever reads it has to check the digits.
  c.push_back({CtlKind::Edit, 1030, "", ES_AUTOHSCROLL, 62, 21, 30, 12});
  c.push_back({CtlKind::LText, 1395, "Hex(EX: 023A )", 0, 96, 23, 80, 8});
  c.push_back({CtlKind::LText, 1360, "PID", 0, 10, 38, 50, 8});
  c.push_back({CtlKind::Edit, 1031, "", ES_AUTOHSCROLL, 62, 36, 30, 12});
  c.push_back({CtlKind::LText, 1396, "Hex(EX: 023A )", 0, 96, 38, 80, 8});
  c.push_back({CtlKind::LText, 1362, "Vendor Name", 0, 10, 53, 50, 8});
  c.push_back({CtlKind::Edit, 1044, "", ES_AUTOHSCROLL, 62, 51, 60, 12});
  c.push_back({CtlKind::LText, 1361, "Product Name", 0, 10, 68, 50, 8});
  c.push_back({CtlKind::Edit, 1113, "", ES_AUTOHSCROLL, 62, 66, 100, 12});
  c.push_back({CtlKind::LText, 1365, "Revision", 0, 10, 83, 50, 8});
  c.push_back({CtlKind::Edit, 1114, "", ES_AUTOHSCROLL, 62, 81, 30, 12});
  c.push_back({CtlKind::LText, 1366, "Disk Type", 0, 100, 83, 40, 8});
  // In a dialog template the height of a combo box includes its opened list, so 60 is drop room,
  // not the height of the closed field.
  c.push_back({CtlKind::ComboBox, 1154, "", kList, 142, 81, 84, 60});
  c.push_back({CtlKind::LText, 1363, "S/N", 0, 10, 98, 50, 8});
  c.push_back({CtlKind::Edit, 1032, "", ES_AUTOHSCROLL, 62, 96, 124, 12});
  c.push_back({CtlKind::PushButton, 1038, "Random", 0, 188, 95, 38, 14});
  c.push_back({CtlKind::LText, 1364, "S/N Gen.", 0, 10, 113, 50, 8});
  c.push_back({CtlKind::ComboBox, 1060, "", kSortedList, 62, 111, 110, 60});
  c.push_back({CtlKind::PushButton, 1206, "SN Setting", 0, 176, 110, 50, 14});
  // The trailing WS_VISIBLE marks a control that starts hidden, as it does on the file pickers at
  // the bottom. Label, edit and hint all carry it, so the row has to be shown or kept hidden as a
  // whole.
  c.push_back({CtlKind::LText, IDC_STATIC, "Time Out", 0, 10, 130, 50, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, 1267, "", kDigits, 62, 128, 20, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::LText, IDC_STATIC, "0(disable),1-15", 0, 86, 130, 60, 8, 0, WS_VISIBLE});

  c.push_back({CtlKind::LText, 1377, "Max Passed Number", 0, 233, 6, 95, 8});
  c.push_back({CtlKind::Edit, 1051, "", kDigits, 233, 17, 90, 12});
  c.push_back({CtlKind::PushButton, 1112, "RESET PASS/FAIL RECORD", BS_MULTILINE, 233, 35, 90, 22});
  c.push_back({CtlKind::PushButton, 1261, "Multi-Partition", 0, 233, 62, 90, 14});

  c.push_back({CtlKind::PushButton, 1046, "Exit", 0, 396, 3, 50, 14});
  c.push_back({CtlKind::GroupBox, 1378, "Config File", 0, 334, 20, 112, 75});
  c.push_back({CtlKind::Edit, 1118, "", ES_AUTOHSCROLL, 340, 34, 100, 12});
  c.push_back({CtlKind::PushButton, 1119, "Delete", 0, 340, 53, 100, 14});
  c.push_back({CtlKind::PushButton, 1037, "Save", 0, 340, 73, 100, 14});

  c.push_back({CtlKind::GroupBox, 1379, "PassWord", 0, 231, 99, 215, 75});
  c.push_back({CtlKind::LText, 1380, "Password", 0, 238, 115, 50, 8});
  c.push_back({CtlKind::Edit, 1041, "", kPassword, 292, 113, 60, 12});
  // The only default button of this dialog, so Enter in an edit presses Check, not Save or Exit.
  c.push_back({CtlKind::DefPushButton, 1039, "Check", 0, 362, 112, 76, 14});
  c.push_back({CtlKind::LText, 1381, "New", 0, 238, 137, 50, 8});
  c.push_back({CtlKind::Edit, 1043, "", kPassword, 292, 135, 60, 12});
  c.push_back({CtlKind::Edit, 1045, "", kPassword, 292, 153, 60, 12});
  c.push_back({CtlKind::PushButton, 1042, "Change", 0, 362, 143, 76, 14});
}

// Format, test, pre-copy and hidden-area options.
void AddModify(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, 1367, "Modify", 0, 8, 145, 220, 187});
  c.push_back({CtlKind::LText, 1371, "Format Label", 0, 14, 158, 102, 8});
  c.push_back({CtlKind::Edit, 1103, "", ES_AUTOHSCROLL, 118, 156, 60, 12});
  c.push_back({CtlKind::LText, 1372, "Format Type", 0, 14, 172, 64, 8});
  c.push_back({CtlKind::ComboBox, 1122, "", kList, 80, 170, 142, 80});
  // SS_NOTIFY makes this label report clicks to the dialog; a static without it lets them pass
  // unnoticed.
  c.push_back({CtlKind::LText, 1400, "Allocation Unit Size of Format", SS_NOTIFY, 14, 186, 102, 8});
  c.push_back({CtlKind::ComboBox, 1263, "", kList, 118, 184, 104, 100});
  c.push_back({CtlKind::LText, 1398, "Pattern Mode", 0, 14, 200, 102, 8});
  c.push_back({CtlKind::ComboBox, 1260, "", kList, 118, 198, 104, 80});
  c.push_back({CtlKind::LText, 1373, "Read/Write Test", 0, 14, 214, 64, 8});
  c.push_back({CtlKind::ComboBox, 1126, "", kList, 80, 212, 64, 40});
  c.push_back({CtlKind::Edit, 1149, "", kDigits, 148, 212, 18, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "%   (0-100)", SS_LEFTNOWORDWRAP, 170, 214, 50, 8});
  c.push_back({CtlKind::AutoCheckBox, 1107, "Fixed Flash Size", 0, 14, 227, 102, 10});
  c.push_back({CtlKind::ComboBox, 1106, "", kList, 118, 226, 60, 100});
  c.push_back({CtlKind::LText, IDC_STATIC, "MB", 0, 182, 228, 20, 8});
  c.push_back({CtlKind::AutoCheckBox, 1158, "Enable Pre-Copy File", 0, 14, 241, 102, 10});
  c.push_back({CtlKind::AutoCheckBox, 1156, "PreCopy Comparison", 0, 118, 241, 104, 10, 0, WS_VISIBLE});
  c.push_back({CtlKind::AutoCheckBox, 1309, "Erase All", 0, 14, 255, 102, 10});
  c.push_back({CtlKind::LText, 1376, "PreCopy Path", 0, 14, 271, 60, 8});
  c.push_back({CtlKind::PushButton, 1306, "DIR Browser", 0, 118, 268, 50, 14});
  c.push_back({CtlKind::PushButton, 1435, "IMG Browser", 0, 172, 268, 50, 14});
  c.push_back({CtlKind::Edit, 1307, "", ES_AUTOHSCROLL, 14, 284, 208, 12});
  c.push_back({CtlKind::LText, 1328, "Hidden Area", 0, 14, 302, 50, 8});
  // The value counts 512-byte units, so the smallest step the label allows is 8 x 512 = 4096
  // bytes.
  c.push_back({CtlKind::Edit, 1304, "", ES_AUTOHSCROLL, 66, 300, 40, 12});
  c.push_back({CtlKind::LText, 1329, "x 512 Bytes(Multiple of 8)", 0, 110, 302, 112, 8});
  c.push_back({CtlKind::LText, 1385, "Scan Defect Coverage", 0, 14, 318, 100, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::ComboBox, 1191, "", kList, 118, 316, 40, 80, 0, WS_VISIBLE});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, 162, 318, 10, 8, 0, WS_VISIBLE});
}

// Code bank, controller, flash part, bus, interleave, LED and current.
void AddFlashOption(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, 1382, "Flash Option", 0, 231, 177, 215, 156});
  struct Row {
    int label;
    const char* text;
    int y;
  };
  // Labels are 14 units apart, from 190 to 190 + 9 x 14 = 316. The control of each row is added
  // further down with its y written out 2 units higher, for example 204 and 202 for Controller, so
  // moving a row means changing both places.
  const Row rows[] = {{1384, "Code Bank Ver", 190}, {1386, "Controller", 204}, {1387, "Part Name in Config", 218},
                      {1388, "Flash Selection", 232}, {1431, "Bus Channel", 246},
                      {1389, "ExtInterleave in Config", 260}, {1390, "External Interleave", 274},
                      {1368, "LED Idle setting", 288}, {1369, "LED Strength", 302}, {1370, "Curr.", 316}};
  // No label text has an & shortcut, which would act on the control that follows it, so the labels
  // can all be added ahead of their controls.
  for (const Row& r : rows) c.push_back({CtlKind::LText, r.label, r.text, 0, 237, r.y, 88, 8});
  c.push_back({CtlKind::ComboBox, 1299, "", kList, 327, 188, 113, 100});
  c.push_back({CtlKind::ComboBox, 1105, "", kList, 327, 202, 113, 80});
  c.push_back({CtlKind::LText, 1262, "Static", kReadOut | SS_NOTIFY, 327, 216, 113, 11});
  c.push_back({CtlKind::ComboBox, 1233, "", kSortedList, 327, 230, 113, 120});
  c.push_back({CtlKind::ComboBox, 1432, "", kList, 327, 244, 113, 60});
  c.push_back({CtlKind::LText, 1272, "Static", kReadOut, 327, 258, 113, 11});
  c.push_back({CtlKind::ComboBox, 1232, "", kList, 327, 272, 113, 60});
  c.push_back({CtlKind::ComboBox, 1062, "", kList, 327, 286, 113, 80});
  c.push_back({CtlKind::ComboBox, 1102, "", kList, 327, 300, 40, 100});
  // This hidden pair shares the LED Strength row, which is why box 1102 is only 40 wide: it ends
  // at 367, the label runs from 371 to 411 and box 1159 from 412 to 440, the right edge of the
  // column.
  c.push_back({CtlKind::LText, IDC_STATIC, "Flash Driving Curr.", 0, 371, 302, 40, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::ComboBox, 1159, "", kSortedList, 412, 300, 28, 100, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, 1050, "", kDigits, 327, 314, 24, 12});
  c.push_back({CtlKind::LText, 1397, "(0~500 mA is valid)", 0, 355, 316, 85, 8});
}

// Capacity (card size) options across the bottom, and the file pickers no code shows.
void AddCardSize(std::vector<ControlTemplate>& c) {
  c.push_back({CtlKind::GroupBox, 1310, "Card Size Option", 0, 7, 335, 439, 88});
  c.push_back({CtlKind::LText, 1312, "Card Size", 0, 14, 350, 50, 8, 0, WS_VISIBLE});
  c.push_back({CtlKind::ComboBox, 1230, "", kList, 66, 348, 120, 60, 0, WS_VISIBLE});
  c.push_back({CtlKind::GroupBox, 1311, "User Defined Card Size", 0, 14, 364, 206, 54, 0, WS_VISIBLE});
  // Two rows of four edits with consecutive ids 1350 to 1357. For i = 5 the id is 1355, x is 22 +
  // 49 x 1 = 71 and y is 378 + 18 x 1 = 396. A ninth edit would take 1358, which the LINE label
  // already uses.
  for (int i = 0; i < 8; ++i)
    c.push_back({CtlKind::Edit, 1350 + i, "", kDigits, 22 + 49 * (i % 4), 378 + 18 * (i / 4), 42, 12});
  c.push_back({CtlKind::LText, 1383, "Reserved Spare Area", 0, 232, 350, 88, 8});
  c.push_back({CtlKind::ComboBox, 1141, "", kList, 322, 348, 86, 40});
  c.push_back({CtlKind::Edit, 1110, "", ES_AUTOHSCROLL, 410, 348, 24, 12});
  c.push_back({CtlKind::LText, IDC_STATIC, "%", 0, 436, 350, 8, 8});
  c.push_back({CtlKind::LText, 1399, "minimum size(MB)", 0, 232, 368, 88, 8});
  c.push_back({CtlKind::ComboBox, 1252, "", kList, 322, 366, 86, 100});

  c.push_back({CtlKind::Edit, 1244, "", ES_AUTOHSCROLL, 232, 400, 60, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, 1207, "...", 0, 294, 400, 14, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, 1245, "", ES_AUTOHSCROLL, 312, 400, 60, 12, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, 1208, "...", 0, 374, 400, 14, 12, 0, WS_VISIBLE});
}

// The order of the Add calls is the order of the control vector, and in a dialog template that is
// also the tab order.
DialogTemplate Build() {
  DialogTemplate t;
  t.id = IDD_ADVANCE_MODE;
  t.caption = "Environment setting";
  t.cx = 459;
  t.cy = 427;
  t.fontFace = "Microsoft Sans Serif";
  t.pointSize = 9;
  // DS_SETFONT is what puts the font fields above into effect. Dialog units scale with the font,
  // so a change of face or point size resizes the whole layout.
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  AddIdentity(t.controls);
  AddModify(t.controls);
  AddFlashOption(t.controls);
  AddCardSize(t.controls);
  return t;
}

}  // namespace

// The template is built on the first call and lives until the program ends, so callers may keep
// the reference. Initialization of a local static is thread-safe.
const DialogTemplate& AdvanceModeDialogTemplate() {
  static const DialogTemplate t = Build();
  return t;
}

// Pairs a combo box id with the texts it starts with. Boxes without an entry get nothing from this
// table.
const std::vector<InitialList>& AdvanceModeInitialLists() {
  // Boxes 1106 and 1191 use the unsorted style, which keeps the order written here; as sorted text
  // "1024" would come before "16". In 1106 entry 0 is "0" and entry n is 2 to the power n + 3, so
  // entry 7 is "1024". The coverage list in 1191 runs downwards, so its index is not the
  // percentage: index 2 means 25.
  static const std::vector<InitialList> lists = {
      {1102, {"0", "1", "2", "3", "4", "5", "6", "7"}},
      {1159, {"0", "1", "2", "3", "4", "5", "6", "7"}},
      {1106, {"0", "16", "32", "64", "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768"}},
      {1191, {"100", "50", "25", "13", "7", "0"}},
  };
  return lists;
}

// The dialogs that dialog 129 opens come with it.
void RegisterAdvanceModeDialog() {
  // One call registers this dialog and its seven child dialogs, so it belongs before the first of
  // them is opened. Each accessor builds its template here if it has not been used yet. A further
  // child dialog needs its own line.
  platform::ui::RegisterDialogTemplate(AdvanceModeDialogTemplate());
  platform::ui::RegisterDialogTemplate(SnSettingDialogTemplate());
  platform::ui::RegisterDialogTemplate(PartitionOpalixDialogTemplate());
  platform::ui::RegisterDialogTemplate(Partition4764DialogTemplate());
  platform::ui::RegisterDialogTemplate(FlashPriorityDialogTemplate());
  platform::ui::RegisterDialogTemplate(AutoGradingDialogTemplate());
  platform::ui::RegisterDialogTemplate(ShowParamDialogTemplate());
  platform::ui::RegisterDialogTemplate(IspVerifyDialogTemplate());
}
