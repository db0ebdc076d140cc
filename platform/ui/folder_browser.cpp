/*
 * Lets the user pick a folder and returns it as a program path with a result code. BrowseForFolder
 * prefers the installed handler and otherwise runs a Qt dialog. That dialog reports its events to
 * the request's callback, which can steer it in return through Send while it is open. Folders are
 * host paths inside Qt and program paths towards the caller, so they are converted at each
 * crossing.
 */
#include "platform/ui/folder_browser.h"

#include <mutex>
#include <utility>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "platform/ui/ui_internal.h"
#include "platform/win/file_paths.h"
#include "platform/win/files.h"

namespace platform::ui {

namespace {
std::mutex g_mutex;
FolderBrowseHandler g_handler;

// Program path of a host folder; empty when it has none.
std::string ProgramPathOf(const QString& host) {
  const ResolvedPath path = ResolvePath(host.toStdString());
  return path.kind == ResolvedPath::Kind::File ? WindowsPathOf(path) : std::string();
}

QString HostFolderOf(const std::string& programPath) {
  // Empty stays empty, which callers test to leave the chooser's folder as it is.
  return programPath.empty() ? QString() : QString::fromStdString(HostPathOf(programPath));
}

// The chooser: Qt's folder dialog with a status line, reporting to the program's callback.
class FolderChooser : public QFileDialog, public FolderBrowseWindow {
 public:
  FolderChooser(QWidget* parent, const FolderBrowseRequest& request)
      : QFileDialog(parent, ToQt(request.title)), request_(request) {
    setOption(QFileDialog::ShowDirsOnly);
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    const QString root = HostFolderOf(request.root);
    if (!root.isEmpty()) {
      setDirectory(root);
      setSidebarUrls({QUrl::fromLocalFile(root)});
    }
    if (request.flags & BIF_STATUSTEXT) {
      status_ = new QLabel(this);
      // The label takes a new row below the existing ones, and the span of -1 stretches it to the
      // right edge.
      if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(status_, grid->rowCount(), 0, 1, -1);
    }
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& host) {
      // The item lives on this stack frame, so the callback must copy what it wants to keep. A
      // folder without a program path is reported with an empty path and fileSystem false.
      FOLDER_ITEM item{ProgramPathOf(host), true};
      item.fileSystem = !item.path.empty();
      Report(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item));
    });
  }

  LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case BFFM_SETSTATUSTEXTA:
        if (status_ != nullptr) status_->setText(ToQt(reinterpret_cast<const char*>(lParam)));
        return 0;
      case BFFM_ENABLEOK:
        if (QPushButton* ok = OkButton()) ok->setEnabled(lParam != 0);
        return 0;
      case BFFM_SETSELECTIONA:
        // A nonzero wParam means lParam is a string, zero means it points to a FOLDER_ITEM.
        // BFFM_SETEXPANDED follows the same rule, but its string is UTF-16.
        Select(wParam ? std::string(reinterpret_cast<const char*>(lParam))
                      : reinterpret_cast<const FOLDER_ITEM*>(lParam)->path);
        return 0;
      case BFFM_SETOKTEXT:
        setLabelText(QFileDialog::Accept, QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)));
        return 0;
      case BFFM_SETEXPANDED:
        Select(wParam ? QString::fromUtf16(reinterpret_cast<const char16_t*>(lParam)).toStdString()
                      : reinterpret_cast<const FOLDER_ITEM*>(lParam)->path);
        return 0;
      default:
        return 0;
    }
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QFileDialog::showEvent(event);
    // Qt can deliver several show events to one dialog; the flag keeps BFFM_INITIALIZED to a
    // single report.
    if (!initialized_) {
      initialized_ = true;
      Report(BFFM_INITIALIZED, 0);
    }
  }

  void accept() override {
    const QStringList chosen = selectedFiles();
    const QString host = chosen.isEmpty() ? QString() : chosen.front();
    // With BIF_VALIDATE, a name that is no existing folder goes to the callback. A nonzero answer
    // keeps the dialog open; zero, also the result when there is no callback, closes it as
    // cancelled.
    if ((request_.flags & BIF_VALIDATE) && !QFileInfo(host).isDir()) {
      const std::string typed = FromQt(host);
      if (Report(BFFM_VALIDATEFAILEDA, reinterpret_cast<LPARAM>(typed.c_str())) != 0) return;
      reject();
      return;
    }
    QFileDialog::accept();
  }

 private:
  int Report(UINT message, LPARAM lParam) {
    return request_.callback ? request_.callback(*this, message, lParam) : 0;
  }
  QPushButton* OkButton() {
    auto* box = findChild<QDialogButtonBox*>();
    return box != nullptr ? box->button(QDialogButtonBox::Open) : nullptr;
  }
  void Select(const std::string& programPath) {
    const QString host = HostFolderOf(programPath);
    // A path that is empty or names no existing folder leaves the current one in place.
    if (!host.isEmpty() && QFileInfo(host).isDir()) setDirectory(host);
  }

  // Held by reference, so the request must outlive the chooser; BrowseForFolder ensures this by
  // running the chooser as a local.
  const FolderBrowseRequest& request_;
  QLabel* status_ = nullptr;
  bool initialized_ = false;
};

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
  // Nobody can answer a modal dialog on the offscreen platform, so exec would not return by
  // itself.
  if (QGuiApplication::platformName() == "offscreen") return {};
  QWidget* parent = nullptr;
  if (WindowImpl* impl = Lookup(request.owner)) parent = impl->TopWidget();
  FolderChooser chooser(parent, request);
  const QString start = HostFolderOf(request.initialFolder);
  // Set after the constructor, so an existing initial folder takes precedence over the root as the
  // starting place.
  if (!start.isEmpty() && QFileInfo(start).isDir()) chooser.setDirectory(start);
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  const std::string folder = ProgramPathOf(chooser.selectedFiles().front());
  // An accepted folder without a program path gets its own result, so the caller can tell it from
  // a cancel.
  if (folder.empty()) return {FolderBrowseResult::NoFileSystemPath, {}};
  return {FolderBrowseResult::Chosen, folder};
}

}  // namespace platform::ui
