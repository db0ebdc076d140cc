// Dialog 149, the flash-ID priority list, as data. Positions and sizes in dialog units.
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

DialogTemplate FlashPriorityDialogTemplate() {
  DialogTemplate t;
  t.id = IDD_FLASH_PRIORITY;
  t.caption = "ADJUST FLASH ID PIORITY";
  t.cx = 400;
  t.cy = 260;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 8;
  auto& c = t.controls;
  // Report view needs columns, which have to be added at run time. Single selection gives the UP
  // and DOWN buttons one row to refer to, and LVS_SHOWSELALWAYS keeps that row marked when a
  // button takes the focus.
  c.push_back({CtlKind::ListView, IDC_FP_LIST, "", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 7, 7, 386, 190});
  c.push_back({CtlKind::LText, IDC_STATIC,
               "Note: AP will check the 1st, 2nd and 4th ID as a condition to check ID-conflict", 0, 7, 202, 386, 8});
  c.push_back({CtlKind::LText, IDC_STATIC, "Current Seleced line:", 0, 7, 218, 72, 8});
  // Starts empty, right after its label, which ends at x 79.
  c.push_back({CtlKind::LText, IDC_FP_STATUS, "", 0, 82, 218, 200, 8});
  c.push_back({CtlKind::PushButton, IDC_FP_CLEAR, "Clear Sel.", 0, 7, 236, 50, 16});
  c.push_back({CtlKind::PushButton, IDC_FP_UP, "UP", 0, 90, 236, 50, 16});
  c.push_back({CtlKind::PushButton, IDC_FP_DOWN, "DOWN", 0, 145, 236, 50, 16});
  c.push_back({CtlKind::PushButton, IDC_FP_SAVE, "SAVE", 0, 230, 236, 50, 16});
  // As the default button, EXIT is what the Enter key normally triggers, not SAVE.
  c.push_back({CtlKind::DefPushButton, IDC_FP_EXIT, "EXIT", 0, 343, 236, 50, 16});
  return t;
}
