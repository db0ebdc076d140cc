#include "production/run/res/resources.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/ui/afx.h"
#include "production/run/info_dlg.h"
#include "production/run/res/resource.h"
#include "production/run/res/string_table.h"
#include "production/settings/advance_mode_dlg.h"

namespace {

// The pictures lie in res/bitmaps beside the program (copied there by the build), or in the source tree.
std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

void RegisterProductionToolResources() {
  static bool done = false;
  if (done) return;
  done = true;

  platform::ui::RegisterDialogTemplate(ProductionToolDialogTemplate());
  RegisterAdvanceModeDialog();
  platform::ui::RegisterDialogTemplate(InfoDialogTemplate());

  std::vector<platform::ui::StringResource> strings;
  strings.reserve(static_cast<std::size_t>(kProductionStringCount));
  for (int i = 0; i < kProductionStringCount; ++i) strings.push_back({kProductionStrings[i].id, kProductionStrings[i].text});
  platform::ui::RegisterStrings(strings);

  const std::string beside = ProgramFolder();
  if (!beside.empty()) platform::ui::AddResourceFolder(beside + "/res/bitmaps");
#ifdef QV_PRODUCTION_RES_DIR
  platform::ui::AddResourceFolder(QV_PRODUCTION_RES_DIR "/bitmaps");
#endif

  // Space starts Auto-LLF; Ctrl+F4..F7 pick the erase mode.
  platform::ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, VK_SPACE, IDC_AUTO_LLF},
                                                        {FVIRTKEY | FCONTROL, VK_F4, IDC_ERASE_GOOD_MANUALLY},
                                                        {FVIRTKEY | FCONTROL, VK_F5, IDC_ERASE_GOOD},
                                                        {FVIRTKEY | FCONTROL, VK_F6, IDC_ERASE_ALL},
                                                        {FVIRTKEY | FCONTROL, VK_F7, IDC_ERASE_NONE}});
}
