// Dialog 143, the new zone password, as data (dialog units). The texts are set from the string
// table when it opens. Controls stay inside the skin picture (360 x 300 pixels).
#include "platform/ui/afx.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

const DialogTemplate& NewPasswordDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_NEW_PASSWORD;
    d.cx = 205;
    d.cy = 150;
    d.fontFace = "Times New Roman";
    d.pointSize = 9;
    d.style = WS_POPUP | DS_SETFONT;
    auto& c = d.controls;
    c.push_back({CtlKind::LText, IDC_NEW_PASSWORD_LABEL, "", 0, 16, 30, 70, 10});
    c.push_back({CtlKind::Edit, IDC_NEW_PASSWORD, "", ES_PASSWORD | ES_AUTOHSCROLL, 90, 28, 76, 13});
    c.push_back({CtlKind::LText, IDC_CONFIRM_LABEL, "", 0, 16, 50, 70, 10});
    c.push_back({CtlKind::Edit, IDC_CONFIRM_PASSWORD, "", ES_PASSWORD | ES_AUTOHSCROLL, 90, 48, 76, 13});
    c.push_back({CtlKind::LText, IDC_HINT_LABEL, "", 0, 16, 70, 70, 10});
    c.push_back({CtlKind::Edit, IDC_HINT, "", ES_AUTOHSCROLL, 90, 68, 76, 13});
    c.push_back({CtlKind::LText, IDC_NEW_PASSWORD_NOTE, "", 0, 16, 88, 150, 10});
    c.push_back({CtlKind::DefPushButton, IDOK, "", 0, 77, 106, 27, 24});
    c.push_back({CtlKind::PushButton, IDCANCEL, "", 0, 160, 12, 14, 12});
    return d;
  }();
  return t;
}
