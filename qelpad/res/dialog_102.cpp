// Dialog 102, the panel, as data (dialog units): the feature-menu button at the left, the usable
// space as a bar and a text, Hidden and Eject small at the right.
#include "platform/ui/afx.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

const DialogTemplate& MainPanelDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_MAIN_PANEL;
    d.cx = 125;
    d.cy = 41;
    d.fontFace = "Times New Roman";
    d.pointSize = 9;
    d.style = WS_POPUP | DS_SETFONT;
    auto& c = d.controls;
    c.push_back({CtlKind::DefPushButton, IDOK, "", 0, 3, 4, 30, 33});
    c.push_back({CtlKind::Progress, IDC_SPACE_BAR, "", 0, 36, 8, 66, 8});
    c.push_back({CtlKind::CText, IDC_SPACE_TEXT, "", 0, 36, 22, 66, 10});
    c.push_back({CtlKind::PushButton, IDC_PANEL_HIDDEN, "", 0, 105, 4, 17, 15});
    c.push_back({CtlKind::PushButton, IDC_PANEL_EJECT, "", 0, 105, 22, 17, 15});
    return d;
  }();
  return t;
}
