// Dialog 148, the PC lock settings, as data (dialog units), with its texts.
#include "platform/ui/afx.h"
#include "qelpad/res/lock_resource.h"
#include "qelpad/res/lock_resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// The static is filled by the lambda on the first call, so callers get a reference that stays
// valid for the rest of the run.
const DialogTemplate& PcLockDialogTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = IDD_PC_LOCK_SETTINGS;
    d.cx = 205;
    d.cy = 160;
    d.fontFace = "Times New Roman";
    d.pointSize = 9;
    // DS_SETFONT makes the two font fields count, and dialog units are measured in that font:
    // another face or size rescales every control below.
    d.style = WS_POPUP | DS_SETFONT;
    // Each row is kind, id, text, style, x, y, width, height. The combo box's 120 allows for its
    // dropped list, not just the closed field.
    d.controls = {
        {CtlKind::LText, IDC_LOCK_PERIOD_LABEL, "", 0, 20, 32, 55, 10},
        {CtlKind::ComboBox, IDC_LOCK_PERIOD, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 80, 30, 90, 120},
        {CtlKind::AutoCheckBox, IDC_LOCK_POWER_DOWN, "", WS_TABSTOP, 20, 50, 150, 10},
        {CtlKind::LText, IDC_LOCK_TEXT_LABEL, "", 0, 20, 70, 55, 10},
        {CtlKind::Edit, IDC_LOCK_TEXT, "", ES_AUTOHSCROLL | WS_TABSTOP, 20, 82, 150, 13},
        {CtlKind::PushButton, IDC_LOCK_FONT, "", 0, 175, 78, 22, 18},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12},
    };
    return d;
  }();
  return t;
}

const std::vector<platform::ui::StringResource>& PcLockEnglishStrings() {
  // The seven period texts count up from IDS_LOCK_1_HOUR without a gap, so base + 3 (2107) is "8
  // Hours"; keep them consecutive and in this order.
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_LOCK_DISABLE, "Disable"},
      {IDS_LOCK_PERIOD, "Lock Period"},
      {IDS_LOCK_DISPLAY_TEXT, "Display Text"},
      {IDS_LOCK_POWER_DOWN, "Power Down and Lock"},
      {IDS_LOCK_1_HOUR, "1 Hour"},
      {IDS_LOCK_1_HOUR + 1, "2 Hours"},
      {IDS_LOCK_1_HOUR + 2, "4 Hours"},
      {IDS_LOCK_1_HOUR + 3, "8 Hours"},
      {IDS_LOCK_1_HOUR + 4, "12 Hours"},
      {IDS_LOCK_1_HOUR + 5, "24 Hours"},
      {IDS_LOCK_1_HOUR + 6, "Forever"},
      {IDS_SELECT_FONT, "Select Font"},
  };
  return t;
}

}  // namespace

void RegisterPcLockResources() {
  // Later calls return here, so nothing is registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplate(PcLockDialogTemplate());
  platform::ui::RegisterStrings(PcLockEnglishStrings());
}
