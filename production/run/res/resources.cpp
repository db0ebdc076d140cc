/*
 * Hands the production tool's user interface data to the platform layer: two dialog templates, the
 * advance mode dialog through its own function, the texts, the picture folders and the shortcut
 * keys. A static flag turns repeated calls into no-ops.
 */
#include "production/run/res/resources.h"

#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/run/info_dlg.h"
#include "production/run/res/resource.h"
#include "production/run/res/string_table.h"
#include "production/settings/advance_mode_dlg.h"

void RegisterProductionToolResources() {
  static bool done = false;
  if (done) return;
  done = true;

  platform::ui::RegisterDialogTemplate(ProductionToolDialogTemplate());
  RegisterAdvanceModeDialog();
  platform::ui::RegisterDialogTemplate(InfoDialogTemplate());

  std::vector<platform::ui::StringResource> strings;
  strings.reserve(static_cast<std::size_t>(kProductionStringCount));
  // Copies the plain table entry by entry into the vector type that the registration call takes.
  for (int i = 0; i < kProductionStringCount; ++i) strings.push_back({kProductionStrings[i].id, kProductionStrings[i].text});
  platform::ui::RegisterStrings(strings);

  platform::ui::AddResourceFolderBesideProgram("res/bitmaps");
#ifdef QV_PRODUCTION_RES_DIR
  // Adjacent string literals are joined at compile time, so the macro must expand to a quoted
  // path.
  platform::ui::AddResourceFolder(QV_PRODUCTION_RES_DIR "/bitmaps");
#endif

  // Space starts Auto-LLF; Ctrl+F4..F7 pick the erase mode.
  platform::ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, VK_SPACE, IDC_AUTO_LLF},
                                                        {FVIRTKEY | FCONTROL, VK_F4, IDC_ERASE_GOOD_MANUALLY},
                                                        {FVIRTKEY | FCONTROL, VK_F5, IDC_ERASE_GOOD},
                                                        {FVIRTKEY | FCONTROL, VK_F6, IDC_ERASE_ALL},
                                                        {FVIRTKEY | FCONTROL, VK_F7, IDC_ERASE_NONE}});
}
