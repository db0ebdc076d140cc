// Dialog 144, the private-zone login, as data (dialog units). The texts are set from the string
// table when it opens. Controls stay inside the skin picture (360 x 300 pixels) and the buttons hold
// their pictures.
#include "platform/ui/afx.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

const DialogTemplate& ZoneLoginDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_ZONE_LOGIN;
    d.cx = 205;
    d.cy = 160;
    d.fontFace = "Times New Roman";
    d.pointSize = 9;
    d.style = WS_POPUP | DS_SETFONT;
    auto& c = d.controls;
    c.push_back({CtlKind::LText, IDC_LOGIN_PASSWORD_LABEL, "", 0, 22, 40, 50, 10});
    c.push_back({CtlKind::Edit, IDC_LOGIN_PASSWORD, "", ES_PASSWORD | ES_AUTOHSCROLL, 78, 38, 90, 13});
    c.push_back({CtlKind::LText, IDC_LOGIN_HINT_LABEL, "", 0, 22, 60, 50, 10});
    c.push_back({CtlKind::CText, IDC_LOGIN_HINT, "?", 0, 78, 60, 90, 10});
    c.push_back({CtlKind::LText, IDC_LOGIN_NOTE, "", 0, 22, 78, 160, 10});
    c.push_back({CtlKind::DefPushButton, IDOK, "", 0, 30, 100, 27, 24});
    c.push_back({CtlKind::PushButton, IDC_DISK_PARTITION, "", 0, 77, 100, 27, 24});
    c.push_back({CtlKind::PushButton, IDC_NEW_PASSWORD_BUTTON, "", 0, 124, 100, 27, 24});
    c.push_back({CtlKind::PushButton, IDCANCEL, "", 0, 160, 12, 14, 12});
    return d;
  }();
  return t;
}
