#include "production/settings/folder_dialog.h"

#include <cstring>

#include "platform/ui/folder_browser.h"

CFolderDialog::CFolderDialog(const char* title, const char* initialFolder, CWnd* parent, UINT flags)
    : m_owner(parent != nullptr ? parent->GetSafeHwnd() : nullptr), m_title(title), m_flags(flags) {
  if (initialFolder != nullptr) SetInitialFolder(initialFolder);
}

void CFolderDialog::SetInitialFolder(const char* folder) {
  std::strncpy(m_initial, folder, sizeof m_initial - 1);
  m_initial[sizeof m_initial - 1] = '\0';
}

int CFolderDialog::DoModal() {
  platform::ui::FolderBrowseRequest request;
  request.owner = m_owner;
  request.title = m_title != nullptr ? m_title : "";
  request.initialFolder = m_initial;
  request.flags = m_flags;
  const platform::ui::FolderBrowseAnswer answer = platform::ui::BrowseForFolder(request);
  switch (answer.result) {
    case platform::ui::FolderBrowseResult::Chosen:
      m_chosen = answer.folder.c_str();
      return 1;
    case platform::ui::FolderBrowseResult::NoFileSystemPath:
      return -1;
    default:
      return 2;
  }
}
