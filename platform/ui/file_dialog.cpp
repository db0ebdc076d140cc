/*
 * Runs an open or save chooser and keeps the outcome as program paths. The constructor packs its
 * arguments into a request; DoModal answers it through the installed handler or, without one,
 * through a Qt dialog. Several choices share one string with '\0' between them, which GetPathNames
 * splits again. The handler is shared by all threads behind a mutex, while the last error belongs
 * to the calling thread.
 */
#include "platform/ui/file_dialog.h"

#include <mutex>
#include <utility>

#include <QFileDialog>
#include <QStringList>

#include "platform/ui/ui_internal.h"
#include "platform/win/file_paths.h"
#include "platform/win/files.h"

namespace platform::ui {

namespace {
std::mutex g_mutex;
FileDialogHandler g_handler;
thread_local DWORD t_lastError = 0;

// "text file (*.txt)|*.txt||" as Qt's name filters: "text file (*.txt)".
QString QtFilter(const std::string& filter) {
  QStringList parts = ToQt(filter).split('|');
  QStringList out;
  // Labels sit at even positions, each followed by its pattern. "text file (*.txt)|*.txt||" splits
  // into label, pattern and two empty strings, so the empty label at index 2 is dropped.
  for (int i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) out << parts[i];
  return out.join(";;");
}
}  // namespace

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_handler, std::move(handler));
}

}  // namespace platform::ui

CFileDialog::CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags, LPCSTR filter,
                         CWnd* parent)
    : parent_(parent) {
  request_.open = openFileDialog != FALSE;
  request_.defaultExtension = defaultExtension ? defaultExtension : "";
  request_.fileName = fileName ? fileName : "";
  request_.filter = filter ? filter : "";
  request_.flags = flags;
}

std::string CFileDialog::GetFileName() const {
  std::size_t slash = path_.find_last_of("\\/");
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::vector<std::string> CFileDialog::GetPathNames() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty pieces are skipped, so "a\0b" and "a\0b\0" both give a and b.
  while (start < path_.size()) {
    std::size_t end = path_.find('\0', start);
    if (end == std::string::npos) end = path_.size();
    if (end > start) out.push_back(path_.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

DWORD CommDlgExtendedError() { return platform::ui::t_lastError; }

INT_PTR CFileDialog::DoModal() {
  using namespace platform::ui;
  FileDialogHandler handler;
  {
    // The handler is copied and then called without the lock, so it may itself call
    // SetFileDialogHandler or open another chooser without deadlock.
    std::lock_guard lock(g_mutex);
    handler = g_handler;
  }
  path_.clear();
  t_lastError = 0;
  if (handler) {
    if (!handler(request_, path_)) return IDCANCEL;
    // The added 1 counts the terminating null: with maxChars 260, 259 characters pass and 260
    // fail. Separators between several paths count too.
    if (request_.maxChars && path_.size() + 1 > request_.maxChars) {
      path_.clear();
      t_lastError = FNERR_BUFFERTOOSMALL;
      return IDCANCEL;
    }
    // The chooser leaves the current folder where the user chose, as the platform's does.
    const std::vector<std::string> chosen = GetPathNames();
    if (!(request_.flags & OFN_NOCHANGEDIR) && !chosen.empty()) {
      const std::size_t slash = chosen.front().find_last_of('\\');
      // The backslash stays in the folder, so "C:\a.txt" gives the root "C:\" and not "C:", which
      // means the current folder of that drive.
      if (slash != std::string::npos) SetCurrentDirectory(chosen.front().substr(0, slash + 1).c_str());
    }
    return IDOK;
  }
  QWidget* parent = nullptr;
  if (parent_)
    if (WindowImpl* impl = Lookup(parent_->m_hWnd)) parent = impl->TopWidget();
  QFileDialog dialog(parent);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(request_.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  const bool several = request_.open && (request_.flags & OFN_ALLOWMULTISELECT);
  dialog.setFileMode(several ? QFileDialog::ExistingFiles : request_.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!request_.defaultExtension.empty()) dialog.setDefaultSuffix(ToQt(request_.defaultExtension));
  if (!request_.filter.empty()) dialog.setNameFilter(QtFilter(request_.filter));
  // A name with an asterisk is a pattern, not a file that could be preselected.
  if (!request_.fileName.empty() && request_.fileName.find('*') == std::string::npos)
    dialog.selectFile(ToQt(request_.fileName));
  // The program answers an existing name itself, as it asks before overwriting.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return IDCANCEL;
  for (const QString& file : dialog.selectedFiles()) {
    const platform::ResolvedPath resolved = platform::ResolvePath(file.toStdString());
    // The separator goes before each path except the first, so a single choice carries no trailing
    // '\0'.
    if (!path_.empty()) path_ += '\0';
    path_ += resolved.kind == platform::ResolvedPath::Kind::File ? platform::WindowsPathOf(resolved) : file.toStdString();
    if (!several) break;
  }
  return IDOK;
}
