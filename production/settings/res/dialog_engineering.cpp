// Dialogs 154, 166 and 162, the engineering dialogs without an entry point, as data (dialog units).
#include "platform/ui/afx.h"
#include "production/settings/auto_grading_dlg.h"
#include "production/settings/isp_verify_dlg.h"
#include "production/settings/show_param_dlg.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// The frame the three dialogs share. Both buttons are placed from the bottom right corner and so
// follow the size: at 180 by 212, OK covers 62 to 112 and Cancel 119 to 169, both at y 191.
DialogTemplate Engineering(UINT id, int cx, int cy) {
  DialogTemplate d;
  d.id = id;
  d.caption = "Dialog";
  d.cx = cx;
  d.cy = cy;
  d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  d.controls.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, cx - 118, cy - 21, 50, 14});
  d.controls.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, cx - 61, cy - 21, 50, 14});
  return d;
}

DialogTemplate WithListView(UINT id, int listId, int cx, int cy) {
  DialogTemplate d = Engineering(id, cx, cy);
  // The list takes the room above the buttons: at height 212 it is 176 high and ends at 183, eight
  // units above them.
  d.controls.push_back({CtlKind::ListView, listId, "", LVS_REPORT | LVS_SINGLESEL | WS_BORDER, 7, 7, cx - 14, cy - 36});
  return d;
}

}  // namespace

const DialogTemplate& AutoGradingDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d = Engineering(IDD_AUTO_GRADING, 186, 162);
    auto& c = d.controls;
    // These controls follow OK and Cancel in the vector. The list box ends at 131, clear of the
    // buttons at 141.
    c.push_back({CtlKind::ListBox, 1143, "", 0, 7, 7, 100, 124});
    c.push_back({CtlKind::Edit, 1145, "", ES_AUTOHSCROLL, 116, 7, 63, 14});
    c.push_back({CtlKind::PushButton, 1144, "ADD", 0, 116, 26, 63, 14});
    c.push_back({CtlKind::PushButton, 1146, "Remove", 0, 116, 45, 63, 14});
    return d;
  }();
  return t;
}

const DialogTemplate& ShowParamDialogTemplate() {
  static const DialogTemplate t = WithListView(IDD_SHOW_PARAM, 1257, 180, 212);
  return t;
}

const DialogTemplate& IspVerifyDialogTemplate() {
  // Tall enough for a site row and the 14 titles.
  static const DialogTemplate t = WithListView(IDD_ISP_VERIFY, 1251, 420, 242);
  return t;
}
