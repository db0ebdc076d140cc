// The zone partition dialog 130 and the DOS boot dialog 170 as data (dialog units), with their texts.
#include "platform/ui/afx.h"
#include "qelpad/res/resources.h"
#include "qelpad/res/zone_tools_resource.h"

using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

// The frame both dialogs share: a popup of 205 by 160 dialog units with no caption or border
// styles. DS_SETFONT has to stay in the style, since it is what makes the face and point size
// count. The control list is left empty for the caller to fill.
DialogTemplate Skinned(UINT id) {
  DialogTemplate d;
  d.id = id;
  d.cx = 205;
  d.cy = 160;
  d.fontFace = "Times New Roman";
  d.pointSize = 9;
  d.style = WS_POPUP | DS_SETFONT;
  return d;
}

}  // namespace

// The lambda runs once, on the first call, and the static vector then lives until the program
// ends, so the returned reference stays valid.
const std::vector<DialogTemplate>& ZoneToolDialogTemplates() {
  static const std::vector<DialogTemplate> t = [] {
    DialogTemplate partition = Skinned(IDD_DISK_PARTITION);
    // Each row gives kind, id, text, style, then x, y, width and height. The OK button at 175, 100
    // sized 27 by 23 ends at 202, 123, inside the 205 by 160 frame; a moved control must keep
    // within it too.
    partition.controls = {
        {CtlKind::Progress, IDC_VISIBLE_GAUGE, "", PBS_VERTICAL, 14, 24, 14, 100},
        {CtlKind::Slider, IDC_SECURITY_SLIDER, "", TBS_VERT, 34, 20, 18, 108},
        {CtlKind::LText, IDC_SECURITY_LABEL, "", 0, 62, 30, 70, 10},
        {CtlKind::Edit, IDC_SECURITY_MB, "", ES_AUTOHSCROLL, 132, 28, 40, 12},
        {CtlKind::LText, IDC_STATIC, "MB", 0, 176, 30, 16, 10},
        {CtlKind::LText, IDC_VISIBLE_LABEL, "", 0, 62, 52, 70, 10},
        {CtlKind::Edit, IDC_VISIBLE_MB, "", ES_AUTOHSCROLL, 132, 50, 40, 12},
        {CtlKind::LText, IDC_STATIC, "MB", 0, 176, 52, 16, 10},
        {CtlKind::LText, IDC_TOTAL_LABEL, "", 0, 62, 74, 70, 10},
        {CtlKind::LText, IDC_TOTAL_MB, "", 0, 132, 74, 40, 10},
        {CtlKind::LText, IDC_STATIC, "MB", 0, 176, 74, 16, 10},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12},
    };
    // WS_GROUP on the first radio button opens a group and WS_GROUP on the folder edit ends it, so
    // the two FAT choices clear each other and nothing else.
    DialogTemplate dos = Skinned(IDD_DOS_BOOT);
    dos.controls = {
        {CtlKind::AutoRadioButton, IDC_DOS_FAT16, "FAT 16", WS_GROUP, 10, 30, 80, 10},
        {CtlKind::AutoRadioButton, IDC_DOS_FAT32, "FAT 32", 0, 10, 47, 80, 10},
        {CtlKind::Edit, IDC_DOS_FOLDER, "", ES_AUTOHSCROLL | WS_GROUP, 10, 65, 140, 12},
        {CtlKind::PushButton, IDC_DOS_BROWSE, "", 0, 175, 60, 22, 18},
        {CtlKind::LText, IDC_DOS_NOTE, "", 0, 10, 80, 140, 30},
        {CtlKind::DefPushButton, IDOK, "", 0, 175, 100, 27, 23},
        {CtlKind::PushButton, IDCANCEL, "", 0, 186, 12, 14, 12},
    };
    return std::vector<DialogTemplate>{partition, dos};
  }();
  return t;
}

// Built once like the templates. A new text needs its id in zone_tools_resource.h as well as a row
// here.
const std::vector<platform::ui::StringResource>& ZoneToolEnglishStrings() {
  static const std::vector<platform::ui::StringResource> t = {
      {IDS_SELECT_DOS_FOLDER, "Select a DOS Folder"},
      {IDS_ERASE_QUESTION, "All of the data on the USB flash drive will be erased. Do you want to continue?"},
      {IDS_VISIBLE_TOO_LARGE, "Visible Zone is Too Large"},
      {IDS_SECURITY_TOO_LARGE, "Security Zone is Too Large"},
      {IDS_PARTITION_DONE, "Disk Partition Completed"},
      {IDS_DOS_BOOT_OK, "DOS Boot OK"},
      {IDS_DOS_BOOT_FAIL, "DOS Boot Fail"},
      {IDS_PARTITION_FAIL, "Disk Partition Fail"},
      {IDS_DOS_FOLDER_NOTE, "Please select the DOS folder including IO.SYS, MSDOS.SYS and COMMAND.COM"},
      {IDS_SECURITY_SPACE, "Security Space"},
      {IDS_VISIBLE_SPACE, "Visible Space"},
      {IDS_TOTAL_SPACE, "Total Space"},
  };
  return t;
}
