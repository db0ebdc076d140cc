// Dialog 154, the auto-grading size list, as data. Positions and sizes in dialog units.
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

DialogTemplate AutoGradingDialogTemplate() {
  DialogTemplate t;
  t.id = IDD_AUTO_GRADING;
  t.caption = "Dialog";
  t.cx = 186;
  t.cy = 150;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 8;
  auto& c = t.controls;
  // The four numbers after the style are x, y, width and height. The list ends at 7 + 136 = 143,
  // the same line as Cancel at 129 + 14, so a change to the height of 150 has to move both.
  c.push_back({CtlKind::ListBox, IDC_AG_LIST, "", 0, 7, 7, 100, 136});
  c.push_back({CtlKind::PushButton, IDC_AG_ADD, "ADD", 0, 114, 7, 30, 14});
  c.push_back({CtlKind::Edit, IDC_AG_EDIT, "", 0, 148, 7, 31, 14});
  c.push_back({CtlKind::PushButton, IDC_AG_REMOVE, "Remove", 0, 114, 27, 65, 14});
  c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 114, 110, 65, 14});
  c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 114, 129, 65, 14});
  return t;
}
