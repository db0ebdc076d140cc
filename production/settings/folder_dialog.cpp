/*
 * Wraps the window layer's folder browser: DoModal packs the settings into a request and turns the
 * answer into a result code. While the browser runs, it reports through BrowseCallback, which
 * passes each message to an overridable handler. The handlers act on the browser through
 * SendToBrowser, using a window pointer that is set only for the duration of one callback.
 */
#include "production/settings/folder_dialog.h"

#include <cstring>
#include <vector>

#include "platform/win/codepage.h"
#include "platform/win/file_paths.h"
#include "platform/win/files.h"

namespace {

// The first call only measures. With a source length of -1 the size includes the terminator, which
// is where the returned string ends. A failed conversion gives an empty string.
std::u16string Utf16(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::vector<WCHAR> wide(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return std::u16string(wide.data());
}

}  // namespace

// Only the title's pointer is kept, so that text must stay alive until DoModal has used it; the
// initial folder is copied.
CFolderDialog::CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, UINT flags)
    : m_owner(parent != nullptr ? parent->GetSafeHwnd() : nullptr), m_title(title), m_flags(flags) {
  if (initialFolder != nullptr) SetInitialFolder(initialFolder);
}

void CFolderDialog::SetInitialFolder(const char* folder) {
  std::strncpy(m_initial, folder, sizeof m_initial - 1);
  // strncpy writes no terminator when it has to cut, so the last byte is set here; at most 259
  // characters are kept.
  m_initial[sizeof m_initial - 1] = '\0';
}

// Null removes the root. A path that fails a check returns FALSE and leaves the previous root in
// place.
BOOL CFolderDialog::SetRootFolder(const char* path) {
  if (path == nullptr) {
    m_root.clear();
    return TRUE;
  }
  const DWORD attributes = GetFileAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
  const platform::ResolvedPath resolved = platform::ResolvePath(path);
  if (resolved.kind != platform::ResolvedPath::Kind::File) return FALSE;
  m_root = platform::WindowsPathOf(resolved);
  return TRUE;
}

BOOL CFolderDialog::GetRootFolder(char* path) const {
  // The caller's 260 bytes must also hold the terminator, so 259 characters is the longest root
  // returned. On FALSE the buffer is not written.
  if (m_root.empty() || m_root.size() >= 260) return FALSE;
  std::strcpy(path, m_root.c_str());
  return TRUE;
}

int CFolderDialog::DoModal() {
  platform::ui::FolderBrowseRequest request;
  request.owner = m_owner;
  request.title = m_title != nullptr ? m_title : "";
  request.initialFolder = m_initial;
  request.root = m_root;
  request.flags = m_flags;
  request.callback = [this](platform::ui::FolderBrowseWindow& window, UINT message, LPARAM lParam) {
    return BrowseCallback(this, window, message, lParam);
  };
  const platform::ui::FolderBrowseAnswer answer = platform::ui::BrowseForFolder(request);
  switch (answer.result) {
    case platform::ui::FolderBrowseResult::Chosen:
      // Set on this path only; after a cancel GetFolderPath still returns the earlier choice.
      m_chosen = answer.folder.c_str();
      return 1;
    case platform::ui::FolderBrowseResult::NoFileSystemPath:
      return -1;
    default:
      return 2;
  }
}

// Publishes the window before the handler runs and withdraws it afterwards, so a later call cannot
// reach a closed browser. Only a failed validation can give a nonzero result.
int CFolderDialog::BrowseCallback(CFolderDialog* dialog, platform::ui::FolderBrowseWindow& window, UINT message,
                                  LPARAM lParam) {
  dialog->m_browseWindow = &window;
  int result = 0;
  switch (message) {
    case BFFM_INITIALIZED:
      dialog->OnInitialized();
      break;
    case BFFM_SELCHANGED:
      dialog->OnSelChanged(reinterpret_cast<const FOLDER_ITEM*>(lParam));
      break;
    case BFFM_VALIDATEFAILEDA:
      result = dialog->OnValidateFailed(reinterpret_cast<const char*>(lParam));
      break;
    case BFFM_IUNKNOWN:
      dialog->OnIUnknown(lParam);
      break;
    default:
      break;
  }
  dialog->m_browseWindow = nullptr;
  return result;
}

// Outside a callback there is no window, and the request is dropped with a result of 0.
LRESULT CFolderDialog::SendToBrowser(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_browseWindow != nullptr ? m_browseWindow->Send(message, wParam, lParam) : 0;
}

void CFolderDialog::SetStatusText(const char* text) {
  SendToBrowser(BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>(text));
}

void CFolderDialog::EnableOK(BOOL enable) { SendToBrowser(BFFM_ENABLEOK, 0, enable); }

void CFolderDialog::SetSelection(const char* path) {
  // TRUE tells the browser that the last argument is a path; the other overload passes FALSE for
  // an item.
  SendToBrowser(BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(path));
}

void CFolderDialog::SetSelection(const FOLDER_ITEM* item) {
  SendToBrowser(BFFM_SETSELECTIONA, FALSE, reinterpret_cast<LPARAM>(item));
}

void CFolderDialog::SetOKText(const char* text) {
  const std::u16string wide = Utf16(text);
  SendToBrowser(BFFM_SETOKTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void CFolderDialog::SetExpanded(const char* path) {
  const std::u16string wide = Utf16(path);
  SendToBrowser(BFFM_SETEXPANDED, TRUE, reinterpret_cast<LPARAM>(wide.c_str()));
}

void CFolderDialog::SetExpanded(const FOLDER_ITEM* item) {
  SendToBrowser(BFFM_SETEXPANDED, FALSE, reinterpret_cast<LPARAM>(item));
}

void CFolderDialog::OnInitialized() {
  if (m_initial[0] != '\0') SetSelection(m_initial);
}

// Needs the status-text flag and an item of the file system. A path that does not fit leaves the
// old status text standing.
void CFolderDialog::OnSelChanged(const FOLDER_ITEM* item) {
  if (!(m_flags & BIF_STATUSTEXT) || item == nullptr || !item->fileSystem) return;
  char path[260] = {};
  if (item->path.size() >= sizeof path) return;
  // Copies no terminator; the zero-filled buffer and the size test above supply it.
  std::memcpy(path, item->path.data(), item->path.size());
  SetStatusText(path);
}

int CFolderDialog::OnValidateFailed(const char*) {
  MessageBeep(MB_ICONHAND);
  // Nonzero keeps the browser open, so the user can correct the name.
  return 1;
}
