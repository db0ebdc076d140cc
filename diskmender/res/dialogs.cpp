// Dialogs 100 (About), 102 (main window) and 129 (warning) as data, in dialog units. The texts of
// 100 and 129 and the caption of 102 are replaced when they open.
#include "diskmender/res/resource.h"
#include "diskmender/res/resources.h"
#include "platform/ui/ui_types.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Common to the three dialogs; the main window adds a minimize box to it.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// The four numbers after the style are x, y, width and height. The right column ends at 214 + 43 =
// 257 and the log at 31 + 72 = 103, which leaves a margin of 7 inside 264 by 110.
DialogTemplate MainDialog() {
  DialogTemplate d;
  d.id = IDD_DISKMENDER_DIALOG;
  d.caption = "DiskMender";
  d.cx = 264;
  d.cy = 110;
  d.fontFace = "Times New Roman";
  d.pointSize = 8;
  d.style = kDialogStyle | WS_MINIMIZEBOX;
  auto& c = d.controls;
  c.push_back({CtlKind::DefPushButton, IDC_START, "START", 0, 214, 7, 43, 16});
  c.push_back({CtlKind::PushButton, IDC_EXIT, "EXIT", 0, 214, 27, 43, 16});
  // Both scale labels share IDC_STATIC, so neither can be looked up by its own id.
  c.push_back({CtlKind::LText, IDC_STATIC, "0%", 0, 7, 7, 20, 8});
  c.push_back({CtlKind::RText, IDC_STATIC, "100%", 0, 180, 7, 26, 8});
  c.push_back({CtlKind::Progress, IDC_PROGRESS, "", WS_BORDER, 7, 16, 199, 10});
  c.push_back({CtlKind::Edit, IDC_LOG, "", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL, 7, 31, 199, 72});
  // RunRecovery reads this box once at its start to choose between 12 and 8 progress steps.
  c.push_back({CtlKind::AutoCheckBox, IDC_RW_TEST, "Read/Write Test", 0, 214, 50, 43, 10, 0, WS_VISIBLE});
  c.push_back({CtlKind::Edit, IDC_INFO, "", ES_READONLY | ES_AUTOHSCROLL, 214, 89, 43, 14});
  return d;
}

// OnStart begins a run only when this dialog returns IDOK, so the button ids carry meaning beyond
// their captions.
DialogTemplate WarningDialog() {
  DialogTemplate d;
  d.id = IDD_WARNING;
  d.caption = "Notice";
  d.cx = 220;
  d.cy = 70;
  d.style = kDialogStyle;
  auto& c = d.controls;
  c.push_back({CtlKind::LText, IDC_WARNING_TEXT, "Static", 0, 12, 10, 196, 30});
  c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 52, 48, 50, 14});
  c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 118, 48, 50, 14});
  return d;
}

DialogTemplate AboutDialog() {
  DialogTemplate d;
  d.id = IDD_ABOUTBOX;
  d.caption = "About";
  d.cx = 180;
  d.cy = 62;
  d.style = kDialogStyle;
  auto& c = d.controls;
  // The "#128" form names a resource by number.
  c.push_back({CtlKind::Icon, IDC_STATIC, "#128", 0, 12, 10, 20, 20});
  c.push_back({CtlKind::LText, IDC_ABOUT_TEXT, "Static", 0, 44, 14, 124, 10});
  c.push_back({CtlKind::DefPushButton, IDOK, "OK", 0, 30, 40, 50, 14});
  c.push_back({CtlKind::PushButton, IDCANCEL, "Cancel", 0, 100, 40, 50, 14});
  return d;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<DialogTemplate>& DiskMenderDialogs() {
  static const std::vector<DialogTemplate> list = {AboutDialog(), MainDialog(), WarningDialog()};
  return list;
}
