#include "qelpad/res/skin_resources.h"

#include <unistd.h>

#include <climits>
#include <string>

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<std::size_t>(n));
  const std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

}  // namespace

void RegisterSkinResources() {
  static bool done = false;
  if (done) return;
  done = true;
  platform::ui::RegisterDialogTemplates(SkinDialogTemplates());
  platform::ui::RegisterStrings(SkinEnglishStrings());
  const std::string beside = ProgramFolder();
  if (!beside.empty()) platform::ui::AddResourceFolder(beside + "/res/bitmaps");
#ifdef QV_QELPAD_BITMAP_DIR
  platform::ui::AddResourceFolder(QV_QELPAD_BITMAP_DIR);
#endif
}
