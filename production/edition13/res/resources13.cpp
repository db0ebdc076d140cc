/*
 * Derives this edition's main dialog from the shared one and registers it with the edition's other
 * dialogs and shortcut keys. Build edits a copy of the shared template, and registration puts the
 * shared resources in first, then the edition's own.
 */
#include "production/edition13/res/resources13.h"

#include <vector>

#include "platform/ui/afx.h"
#include "production/edition13/settings/advance_mode13_dlg.h"
#include "production/edition13/settings/customization13_dlg.h"
#include "production/run/res/resource.h"
#include "production/run/res/resources.h"

namespace e13 {
namespace {

platform::ui::DialogTemplate Build() {
  // The leading :: matters: e13 has a function of the same name, which itself gets its value from
  // Build.
  platform::ui::DialogTemplate t = ::ProductionToolDialogTemplate();
  std::vector<platform::ui::ControlTemplate> controls;
  for (platform::ui::ControlTemplate c : t.controls) {
    // Edition 1.3 gives these ids to its buttons: the time labels keep their texts as plain labels.
    if (c.id == IDC_CUSTOMIZE || c.id == IDC_LOAD_BARCODE_CONFIG) c.id = IDC_STATIC;
    if (c.id == IDC_LOT_NO) {
      // The 26 units make room for a gap of 2 and a button 24 wide, so the right edge stays: a
      // field at 10, 60 wide, shrinks to 34 and the button spans 46 to 70.
      c.cx -= 26;
      controls.push_back(c);
      controls.push_back({platform::ui::CtlKind::PushButton, IDC_LOAD_BARCODE_CONFIG, "Load", 0,
                          c.x + c.cx + 2, c.y, 24, c.cy, 0, 0});
      continue;
    }
    controls.push_back(c);
  }
  controls.push_back({platform::ui::CtlKind::PushButton, IDC_CUSTOMIZE, "", 0, 0, 0, 1, 1, 0, WS_VISIBLE});
  t.controls = controls;
  return t;
}

}  // namespace

const platform::ui::DialogTemplate& ProductionToolDialogTemplate() {
  // Built on the first call; later calls return the same object, so references to it stay valid.
  static const platform::ui::DialogTemplate t = Build();
  return t;
}

void RegisterEdition13Resources() {
  RegisterProductionToolResources();
  RegisterAdvanceModeDialog13();
  platform::ui::RegisterDialogTemplate(ProductionToolDialogTemplate());
  platform::ui::RegisterDialogTemplate(CustomizationDialogTemplate());
  // Space starts Auto-LLF; Ctrl+F9 opens the customization; Ctrl+F4, F6 and F7 pick the erase mode
  // (Erase Good has no key).
  platform::ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, VK_SPACE, IDC_AUTO_LLF},
                                                        {FVIRTKEY | FCONTROL, VK_F9, IDC_CUSTOMIZE},
                                                        {FVIRTKEY | FCONTROL, VK_F6, IDC_ERASE_ALL},
                                                        {FVIRTKEY | FCONTROL, VK_F4, IDC_ERASE_GOOD_MANUALLY},
                                                        {FVIRTKEY | FCONTROL, VK_F7, IDC_ERASE_NONE}});
}

}  // namespace e13
