// Edition 1.3's dialogs 129 and 184 as data, made from edition 2.0's layouts: the controls only
// edition 2.0 has are gone, and edition 1.3's bus channel, pre-run test and pre-copy controls come in.
#include <algorithm>
#include <set>
#include <vector>

#include "platform/ui/afx.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/settings/partition13_dlgs.h"
#include "production/settings/advance_mode_dlg.h"
#include "production/settings/partition_4764_dlg.h"
#include "production/settings/partition_opalix_dlg.h"

namespace e13 {

using platform::ui::ControlTemplate;
using platform::ui::CtlKind;
using platform::ui::DialogTemplate;

namespace {

constexpr DWORD kList = CBS_DROPDOWNLIST | WS_VSCROLL;

DialogTemplate BuildAdvanceMode() {
  DialogTemplate t = ::AdvanceModeDialogTemplate();
  // No system menu: Save, Exit and Delete are the only ways out.
  t.style &= ~static_cast<DWORD>(WS_SYSMENU);
  const std::set<int> dropped = {1206, 1156, 1435, 1385, 1191, 1400, 1263, 1398, 1260, 1432, 1399, 1252};
  std::vector<ControlTemplate> controls;
  for (ControlTemplate c : t.controls) {
    if (dropped.count(c.id) != 0) continue;
    if (c.id == 1358) c.id = IDC_STATIC;  // edition 2.0's LINE label: the id is the bus channel list here
    if (c.id == 1431) c.id = 1333;        // the bus channel label
    if (c.id == 1310) c.notStyle |= WS_VISIBLE;
    // The percentage edit takes any character; its key filter and Save's check judge them.
    if (c.id == 1149) c.style = ES_AUTOHSCROLL;
    controls.push_back(c);
    if (c.id == 1333) controls.push_back({CtlKind::ComboBox, 1358, "", kList, 327, c.y - 2, 113, 60});
    if (c.id == 1141) {
      controls.push_back({CtlKind::LText, 1332, "Pre R/W Test", 0, 232, 368, 88, 8, 0, WS_VISIBLE});
      controls.push_back({CtlKind::ComboBox, 1234, "", kList, 322, 366, 86, 40, 0, WS_VISIBLE});
    }
  }
  t.controls = controls;
  return t;
}

DialogTemplate BuildPartition4764() {
  DialogTemplate t = ::Partition4764DialogTemplate();
  t.caption = "PARTITION_Setting";
  const std::set<int> dropped = {1436, 1309, 1244, 1149, 1261, 1433, 1156};
  std::vector<ControlTemplate> controls;
  for (ControlTemplate c : t.controls) {
    if (dropped.count(c.id) != 0) continue;
    if (c.id == 1287) c.text = "Enable PreCopy File";
    controls.push_back(c);
  }
  t.controls = controls;
  return t;
}

}  // namespace

const DialogTemplate& AdvanceModeDialogTemplate13() {
  static const DialogTemplate t = BuildAdvanceMode();
  return t;
}

const DialogTemplate& Partition4764DialogTemplate13() {
  static const DialogTemplate t = BuildPartition4764();
  return t;
}

void RegisterAdvanceModeDialog13() {
  ::RegisterAdvanceModeDialog();
  platform::ui::RegisterDialogTemplate(AdvanceModeDialogTemplate13());
  platform::ui::RegisterDialogTemplate(Partition4764DialogTemplate13());
}

}  // namespace e13
