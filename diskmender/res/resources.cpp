#include "diskmender/res/resources.h"

#include <string>

void RegisterDiskMenderResources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplates(DiskMenderDialogs());
  platform::ui::RegisterStrings(DiskMenderStrings());
  // The icon travels with the program (res/icons beside it), or is taken from the source tree.
  platform::ui::AddResourceFolderBesideProgram("res/icons");
#ifdef QV_DISKMENDER_RES_DIR
  platform::ui::AddResourceFolder(QV_DISKMENDER_RES_DIR "/icons");
#endif
}
