// The skinned dialogs as data (dialog units): the message box 149, the splash 152, the plug-in
// prompt 135, the options 145 and the autorun editor 167. Texts come from the string table.
#include "platform/ui/afx.h"
#include "qelpad/res/resource.h"
#include "qelpad/res/skin_resource.h"
#include "qelpad/res/skin_resources.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// Leaves the controls empty for the caller to fill. The other dialog sources set the same font and
// style for themselves, so a change of look has to be made in each of them.
DialogTemplate Skinned(UINT id, int cx, int cy) {
  DialogTemplate d;
  d.id = id;
  d.cx = cx;
  d.cy = cy;
  d.fontFace = "Times New Roman";
  d.pointSize = 9;
  d.style = WS_POPUP | DS_SETFONT;
  return d;
}

}  // namespace

const std::vector<DialogTemplate>& SkinDialogTemplates() {
  static const std::vector<DialogTemplate> t = [] {
    std::vector<DialogTemplate> list;
    DialogTemplate message = Skinned(IDD_SKIN_MESSAGE, 182, 66);
    // The picture sits in a push button, not a static control. It spans x 7 to 28, and the text
    // starts at 30.
    message.controls = {
        {CtlKind::PushButton, IDC_MESSAGE_PICTURE, "", 0, 7, 7, 21, 18},
        {CtlKind::LText, IDC_MESSAGE_TEXT, "", 0, 30, 7, 140, 30},
        {CtlKind::PushButton, IDCANCEL, "", 0, 130, 42, 21, 19},
        {CtlKind::DefPushButton, IDOK, "", 0, 155, 42, 21, 19},
    };
    list.push_back(message);
    // No controls are added, so this template gives only the window's size, font and style.
    list.push_back(Skinned(IDD_ABOUT, 180, 80));
    DialogTemplate prompt = Skinned(IDD_PLUG_PROMPT, 90, 90);
    // Replaces the shared font, which also changes the unit: these 90 x 90 are measured in System
    // 10, not in Times New Roman 9.
    prompt.fontFace = "System";
    prompt.pointSize = 10;
    list.push_back(prompt);
    DialogTemplate options = Skinned(IDD_OPTIONS, 205, 160);
    const int boxes[] = {IDC_OPTION_PROMPT, IDC_OPTION_AUTORUN, IDC_OPTION_PC_LOCK,
                         IDC_OPTION_PANEL, IDC_OPTION_ON_TOP, IDC_OPTION_STARTUP};
    // Rows are 15 units apart: box 0 is at y 30 and box 5 at 105, ending at 115. The 6 must match
    // the length of boxes[], so a new option changes both.
    for (int i = 0; i < 6; ++i) options.controls.push_back({CtlKind::AutoCheckBox, boxes[i], "", 0, 25, 30 + 15 * i, 120, 10});
    options.controls.push_back({CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23});
    options.controls.push_back({CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12});
    list.push_back(options);
    DialogTemplate autorun = Skinned(IDD_AUTORUN, 205, 160);
    // WS_GROUP on the first radio button opens the group and the one on the edit ends it, so
    // choosing one of the three clears the other two.
    autorun.controls = {
        {CtlKind::AutoRadioButton, IDC_AUTORUN_INF, "", WS_GROUP, 10, 30, 120, 10},
        {CtlKind::AutoRadioButton, IDC_AUTORUN_FILES, "", 0, 10, 45, 120, 10},
        {CtlKind::AutoRadioButton, IDC_AUTORUN_WWW, "", 0, 10, 60, 120, 10},
        {CtlKind::Edit, IDC_AUTORUN_JOB, "", ES_AUTOHSCROLL | WS_GROUP, 10, 80, 140, 12},
        {CtlKind::PushButton, IDC_AUTORUN_SELECT, "", 0, 175, 75, 22, 18},
        {CtlKind::PushButton, IDC_AUTORUN_TEST, "", 0, 140, 100, 22, 18},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12},
    };
    list.push_back(autorun);
    return list;
  }();
  return t;
}

const std::vector<platform::ui::StringResource>& SkinEnglishStrings() {
  // Each row carries its own id, so the order is free: IDS_PC_LOCK_ENABLE (2056) stands before
  // IDS_PANEL_ENABLE (2052).
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_PROMPT_ENABLE, "Plugin Prompt Enable"},
      {IDS_AUTORUN_ENABLE, "Autorun Enable"},
      {IDS_PC_LOCK_ENABLE, "PC Lock Enable"},
      {IDS_PANEL_ENABLE, "Panel Enable"},
      {IDS_PANEL_ON_TOP, "Panel on the Top"},
      {IDS_STARTUP, "Start-up by System"},
      {IDS_SELECT_FILES, "Select Files"},
      {IDS_AUTORUN_TEST, "Autorun Test"},
      {IDS_EXECUTE_FILES, "Execution Files"},
      {IDS_EXECUTE_WWW, "Execution WWW"},
      {IDS_EXECUTE_AUTORUN_INF, "Execution Autorun.inf"},
  };
  return t;
}
