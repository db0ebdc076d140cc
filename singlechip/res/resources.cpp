#include "singlechip/res/resources.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "singlechip/res/resource.h"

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

void RegisterMpToolV1Resources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplate(MpToolV1DialogTemplate());
  platform::ui::RegisterDialogTemplate(AutoGradingDialogTemplate());
  platform::ui::RegisterDialogTemplate(FlashPriorityDialogTemplate());
  platform::ui::RegisterDialogTemplate(AdvanceModeDialogTemplate());
  platform::ui::RegisterDialogTemplate(ShowInfoDialogTemplate());
  const std::string beside = ProgramFolder();
  if (!beside.empty()) platform::ui::AddResourceFolder(beside + "/res/bitmaps");
#ifdef QV_SINGLECHIP_RES_DIR
  platform::ui::AddResourceFolder(QV_SINGLECHIP_RES_DIR "/bitmaps");
#endif
  platform::ui::RegisterAccelerators(IDR_ACCELERATORS, {{FVIRTKEY, VK_SPACE, IDC_AUTO_LLF},
                                                        {FVIRTKEY, 'G', IDC_GET_INFO},
                                                        {FVIRTKEY, 'S', IDC_SCAN}});
}
