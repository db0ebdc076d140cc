// CFileDialog: the open and save file choosers of the programs, as Qt's file dialog over the
// machine's paths, or the answer of a script installed by a test.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/wnd.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;

namespace platform::ui {
struct FileDialogRequest {
  bool open = true;
  std::string defaultExtension;
  std::string fileName;  // the initial name
  std::string filter;    // "text file (*.txt)|*.txt||"
  DWORD flags = 0;
};
// Answers the next choosers instead of a window: true and the program path when the user chose, false
// when cancelled. Returns the handler it replaces; an empty handler shows the window again.
using FileDialogHandler = std::function<bool(const FileDialogRequest& request, std::string& path)>;
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);
}  // namespace platform::ui

class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
  // IDOK when a file was chosen, IDCANCEL otherwise.
  INT_PTR DoModal();
  std::string GetPathName() const { return path_; }
  std::string GetFileName() const;

 private:
  platform::ui::FileDialogRequest request_;
  CWnd* parent_;
  std::string path_;
};
