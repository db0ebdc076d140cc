// Dialog 190, the serial-number setting dialog, as data (dialog units).
#include "platform/ui/afx.h"
#include "production/settings/sn_setting_dlg.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

// The lambda builds the template on the first call; later calls return the same read-only object.
const DialogTemplate& SnSettingDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_SN_SETTING;
    d.caption = "SN Setting";
    d.cx = 196;
    d.cy = 90;
    d.fontFace = "Microsoft Sans Serif";
    d.pointSize = 9;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    auto& c = d.controls;
    // The three row captions have ids of their own, unlike the fixed texts at the right, so code
    // can find and change them.
    c.push_back({CtlKind::LText, 1391, "Prefix :", 0, 8, 10, 50, 8});
    c.push_back({CtlKind::Edit, 1149, "", ES_AUTOHSCROLL, 60, 8, 100, 12});
    c.push_back({CtlKind::LText, IDC_STATIC, "13", 0, 166, 10, 20, 8});
    c.push_back({CtlKind::LText, 1392, "Postfix :", 0, 8, 28, 50, 8});
    // Ids 1149 to 1151 also occur in dialog 188 for other controls. An id is unique only within
    // its dialog, so it must be looked up through the right window.
    c.push_back({CtlKind::Edit, 1150, "", ES_AUTOHSCROLL, 60, 26, 60, 12});
    c.push_back({CtlKind::LText, IDC_STATIC, "6", 0, 166, 28, 20, 8});
    c.push_back({CtlKind::LText, 1393, "Begin SN :", 0, 8, 46, 50, 8});
    c.push_back({CtlKind::Edit, 1151, "", ES_AUTOHSCROLL, 60, 44, 50, 12});
    c.push_back({CtlKind::LText, IDC_STATIC, "5", 0, 166, 46, 20, 8});
    c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 40, 68, 50, 14});
    c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 106, 68, 50, 14});
    return d;
  }();
  return t;
}
