// Dialog 153, a drive's information: one read-only multi-line edit over the whole dialog; its OK and
// Cancel buttons are there for the keyboard but hidden. Positions and sizes in dialog units.
#include "singlechip/res/resource.h"
#include "singlechip/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

DialogTemplate ShowInfoDialogTemplate() {
  DialogTemplate t;
  t.id = IDD_SHOW_INFO;
  t.caption = "Info";
  t.cx = 250;
  t.cy = 220;
  t.fontFace = "MS Shell Dlg";
  t.pointSize = 8;
  auto& c = t.controls;
  c.push_back({CtlKind::Edit, IDC_INFO_TEXT, "", ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY | WS_VSCROLL, 0, 0, 250,
               220});
  c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 193, 7, 50, 14, 0, WS_VISIBLE});
  c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 193, 24, 50, 14, 0, WS_VISIBLE});
  return t;
}
