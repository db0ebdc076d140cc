#include "platform/ui/folder_browser.h"

#include <mutex>
#include <utility>

#include <QFileDialog>
#include <QGuiApplication>

#include "platform/ui/ui_internal.h"
#include "platform/win/file_paths.h"
#include "platform/win/files.h"

namespace platform::ui {

namespace {
std::mutex g_mutex;
FolderBrowseHandler g_handler;
}  // namespace

FolderBrowseHandler SetFolderBrowseHandler(FolderBrowseHandler handler) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_handler, std::move(handler));
}

FolderBrowseAnswer BrowseForFolder(const FolderBrowseRequest& request) {
  FolderBrowseHandler handler;
  {
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  if (handler) return handler(request);
  if (QGuiApplication::platformName() == "offscreen") return {};
  QWidget* parent = nullptr;
  if (WindowImpl* impl = Lookup(request.owner)) parent = impl->TopWidget();
  const std::string start = request.initialFolder.empty() ? std::string() : HostPathOf(request.initialFolder);
  const QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromLocal8Bit(request.title.c_str()),
                                                           QString::fromStdString(start),
                                                           QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (chosen.isEmpty()) return {};
  const ResolvedPath path = ResolvePath(chosen.toStdString());
  if (path.kind != ResolvedPath::Kind::File) return {FolderBrowseResult::NoFileSystemPath, {}};
  return {FolderBrowseResult::Chosen, WindowsPathOf(path)};
}

}  // namespace platform::ui
