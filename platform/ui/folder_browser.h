// The folder browser behind the programs' folder pickers: a folder chooser window, or the answer of
// a script installed by a test.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace platform::ui {

struct FolderBrowseRequest {
  HWND owner = nullptr;
  std::string title;
  std::string initialFolder;  // program path; empty: the chooser's own default
  UINT flags = 0;
};

enum class FolderBrowseResult { Chosen, Cancelled, NoFileSystemPath };

struct FolderBrowseAnswer {
  FolderBrowseResult result = FolderBrowseResult::Cancelled;
  std::string folder;  // program path ("C:\a\b") when chosen
};

using FolderBrowseHandler = std::function<FolderBrowseAnswer(const FolderBrowseRequest&)>;
// Installs a script that answers every browse instead of a window; returns the previous one.
FolderBrowseHandler SetFolderBrowseHandler(FolderBrowseHandler handler);

// The script's answer when one is installed; else a modal folder chooser when a display is present.
// Without a display nobody could answer, so the browse is cancelled.
FolderBrowseAnswer BrowseForFolder(const FolderBrowseRequest& request);

}  // namespace platform::ui
