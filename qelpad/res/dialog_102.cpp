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
    // Inside the panel's picture (220 x 70 pixels).
    c.push_back({CtlKind::DefPushButton, IDOK, "", 0, 4, 5, 28, 30});
    c.push_back({CtlKind::Progress, IDC_SPACE_BAR, "", 0, 35, 9, 50, 8});
    c.push_back({CtlKind::CText, IDC_SPACE_TEXT, "", 0, 35, 21, 50, 10});
    c.push_back({CtlKind::PushButton, IDC_PANEL_HIDDEN, "", 0, 88, 4, 15, 15});
    c.push_back({CtlKind::PushButton, IDC_PANEL_EJECT, "", 0, 88, 21, 15, 15});
    return d;
  }();
  return t;
}
