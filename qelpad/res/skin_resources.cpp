/*
 * Registers the skinned dialogs, their texts and the picture folders on the first call; later
 * calls return at once.
 */
#include "qelpad/res/skin_resources.h"

#include <string>

void RegisterSkinResources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplates(SkinDialogTemplates());
  platform::ui::RegisterStrings(SkinEnglishStrings());
  platform::ui::AddResourceFolderBesideProgram("res/bitmaps");
#ifdef QV_QELPAD_BITMAP_DIR
  platform::ui::AddResourceFolder(QV_QELPAD_BITMAP_DIR);
#endif
}
