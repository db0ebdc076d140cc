/*
 * Hands the utility's dialog templates and texts to the platform layer on the first call and does
 * nothing on later ones. The skinned dialogs and the PC lock register through their own functions,
 * called from here.
 */
#include "qelpad/res/resources.h"

#include "qelpad/res/lock_resources.h"
#include "qelpad/res/skin_resources.h"

void RegisterUtilityResources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplate(MainPanelDialogTemplate());
  platform::ui::RegisterDialogTemplate(ZoneLoginDialogTemplate());
  platform::ui::RegisterDialogTemplate(NewPasswordDialogTemplate());
  platform::ui::RegisterStrings(UtilityEnglishStrings());
  RegisterSkinResources();
  RegisterPcLockResources();
  for (const auto& t : ZoneToolDialogTemplates()) platform::ui::RegisterDialogTemplate(t);
  platform::ui::RegisterStrings(ZoneToolEnglishStrings());
}
