// CFileDialog: the open and save file choosers of the programs, as Qt's file dialog over the
// machine's paths, or the answer of a script installed by a test.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;

namespace platform::ui {
struct FileDialogRequest {
  bool open = true;
  std::string defaultExtension;
  std::string fileName;  // the initial name
  std::string filter;    // "text file (*.txt)|*.txt||"
  DWORD flags = 0;
  std::string initialDir;  // program path the chooser starts in; empty: the current folder
  std::size_t maxChars = 0;  // the program's name buffer; 0: no limit
};
// Answers the next choosers instead of a window: true and the program path when the user chose, false
// when cancelled. With OFN_ALLOWMULTISELECT the answer may hold several program paths, each ended by
// a '\0'. Returns the handler it replaces; an empty handler shows the window again.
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
  // Every chosen path, in the chooser's order (several with OFN_ALLOWMULTISELECT).
  std::vector<std::string> GetPathNames() const;
  void SetInitialDir(const std::string& folder) { request_.initialDir = folder; }
  // The name buffer's size in characters: a longer choice fails with FNERR_BUFFERTOOSMALL.
  void SetMaxChars(std::size_t chars) { request_.maxChars = chars; }

 private:
  platform::ui::FileDialogRequest request_;
  CWnd* parent_;
  std::string path_;
};

inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
// The error of the last chooser on this thread: 0 when it ended by a choice or a cancel.
DWORD CommDlgExtendedError();
