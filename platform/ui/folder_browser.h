// The folder browser behind the programs' folder pickers: a folder chooser window, or the answer of
// a script installed by a test. While it is open it reports to the program's callback and takes the
// browse window's messages, as the shell's browser does.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

// Browse flags.
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_STATUSTEXT = 0x0004;
inline constexpr UINT BIF_VALIDATE = 0x0020;

// Messages of the browser to the program's callback.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;      // lParam: the selected item (const FOLDER_ITEM*)
inline constexpr UINT BFFM_VALIDATEFAILEDA = 3; // lParam: the typed text (ANSI)
inline constexpr UINT BFFM_VALIDATEFAILEDW = 4; // lParam: the typed text (UTF-16)
inline constexpr UINT BFFM_IUNKNOWN = 5;

// Messages of the program to the browse window.
inline constexpr UINT BFFM_SETSTATUSTEXTA = WM_USER + 100;  // lParam: ANSI text
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;        // lParam: nonzero enables
inline constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;   // wParam TRUE: lParam an ANSI path; FALSE: an item
inline constexpr UINT BFFM_SETOKTEXT = WM_USER + 105;       // lParam: UTF-16 text
inline constexpr UINT BFFM_SETEXPANDED = WM_USER + 106;     // wParam TRUE: lParam a UTF-16 path; FALSE: an item

// A shell item of the browser: a program path, or a place without one (fileSystem false).
struct FOLDER_ITEM {
  std::string path;
  bool fileSystem = true;
};

namespace platform::ui {

// The open browser as the callback sees it.
class FolderBrowseWindow {
 public:
  virtual ~FolderBrowseWindow() = default;
  virtual LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

// Called on the UI thread for each BFFM_ message while the browser is open; its result matters for
// BFFM_VALIDATEFAILEDA/W only (nonzero keeps the browser open).
using FolderBrowseCallback = std::function<int(FolderBrowseWindow& window, UINT message, LPARAM lParam)>;

struct FolderBrowseRequest {
  HWND owner = nullptr;
  std::string title;
  std::string initialFolder;  // program path; empty: the chooser's own default
  std::string root;           // program path the browse starts from; empty: the whole machine
  UINT flags = 0;
  FolderBrowseCallback callback;
};

enum class FolderBrowseResult { Chosen, Cancelled, NoFileSystemPath };

struct FolderBrowseAnswer {
  FolderBrowseResult result = FolderBrowseResult::Cancelled;
  std::string folder;  // program path ("C:\a\b") when chosen
};

using FolderBrowseHandler = std::function<FolderBrowseAnswer(const FolderBrowseRequest&)>;
// Installs a script that answers every browse instead of a window; returns the previous one. A
// script may call the request's callback with a window of its own.
FolderBrowseHandler SetFolderBrowseHandler(FolderBrowseHandler handler);

// The script's answer when one is installed; else a modal folder chooser when a display is present.
// Without a display nobody could answer, so the browse is cancelled.
FolderBrowseAnswer BrowseForFolder(const FolderBrowseRequest& request);

}  // namespace platform::ui
