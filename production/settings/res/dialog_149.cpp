// Dialog 149, the flash-ID priority dialog, as data (dialog units).
#include "platform/ui/afx.h"
#include "production/settings/flash_priority_dlg.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

// Describes, once and on first use, a dialog made of one wide list with a row of buttons below it
// for clearing the selection, moving a line up or down, saving and leaving.
const DialogTemplate& FlashPriorityDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_FLASH_PRIORITY;
    d.caption = "ADJUST FLASH ID PIORITY";
    d.cx = 602;
    d.cy = 286;
    d.fontFace = "Microsoft Sans Serif";
    d.pointSize = 9;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    auto& c = d.controls;
    // The order of the lines is the data here, so LVS_NOSORTHEADER keeps header clicks from acting
    // as sort buttons. LVS_SHOWSELALWAYS keeps the selected line marked while the focus is on UP
    // or DOWN.
    c.push_back({CtlKind::ListView, 1098, "",
                 LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_BORDER, 0, 0,
                 602, 238});
    c.push_back({CtlKind::LText, IDC_STATIC, "Note: AP will check the 1st, 2nd and 4th ID as a condition to check ID-conflict",
                 0, 4, 243, 235, 8});
    c.push_back({CtlKind::LText, IDC_STATIC, "Current Seleced line:", 0, 4, 257, 65, 8});
    c.push_back({CtlKind::LText, 1099, "Static", 0, 69, 257, 375, 8});
    c.push_back({CtlKind::PushButton, 1100, "Clear Sel.", 0, 99, 268, 47, 14});
    c.push_back({CtlKind::PushButton, 1095, "UP", 0, 174, 268, 50, 14});
    c.push_back({CtlKind::PushButton, 1096, "DOWN", 0, 232, 268, 50, 14});
    c.push_back({CtlKind::PushButton, 1097, "SAVE", 0, 329, 268, 50, 14});
    c.push_back({CtlKind::DefPushButton, 1046, "EXIT", 0, 395, 268, 50, 14});
    return d;
  }();
  return t;
}
