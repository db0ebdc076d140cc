// Dialog 153, the port information window, as data (dialog units): one read-only text filling it,
// OK and Cancel hidden.
#include "platform/ui/afx.h"
#include "production/run/info_dlg.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

const DialogTemplate& InfoDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_INFO;
    d.caption = "Info";
    d.cx = 285;
    d.cy = 202;
    d.fontFace = "MS Shell Dlg";
    d.pointSize = 8;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    auto& c = d.controls;
    c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 228, 7, 50, 14, 0, WS_VISIBLE});
    c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 228, 24, 50, 14, 0, WS_VISIBLE});
    c.push_back({CtlKind::Edit, IDC_INFO_TEXT, "",
                 ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL, 0, 0, 285,
                 202});
    return d;
  }();
  return t;
}
