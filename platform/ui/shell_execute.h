// The shell's "open a document" call. Every call is recorded for tests; on the host machine the
// document is also handed to the desktop's opener (xdg-open), on an emulated machine it is only
// recorded, as there is no desktop to show it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace platform::ui {

struct ShellExecuteRecord {
  std::string operation;  // "open" when the caller gave none
  std::string file;       // the full program path of the document
  std::string parameters;
  int show = 0;
  bool found = false;     // whether the document existed
};

std::vector<ShellExecuteRecord> ShellExecuteRecords();
void ClearShellExecuteRecords();

}  // namespace platform::ui

// Returns a value above 32 on success; SE_ERR_FNF when the document does not exist.
HINSTANCE ShellExecute(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, int show);

#ifndef SE_ERR_FNF
#define SE_ERR_FNF 2
#endif
