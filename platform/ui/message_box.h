// Message boxes. Each box is recorded for tests; a handler (platform/ui/test_driver.h) can answer it
// instead of showing it. A box from a worker thread blocks only that thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace platform::ui {

struct MessageBoxRecord {
  std::string caption;  // ANSI bytes as the program gave them
  std::string text;
  UINT type = 0;        // the MB_* flags as given
  UINT buttons = 0;     // type & MB_TYPEMASK
  UINT icon = 0;        // type & MB_ICONMASK
  int answer = 0;       // IDOK, IDCANCEL, IDYES...
  bool uiThread = true;
};

// Answers a box instead of showing it; returns the button id. Empty: boxes are shown.
using MessageBoxHandler = std::function<int(const MessageBoxRecord&)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// The box itself: caption null means "Error" as on the platform; owner may be null.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

}  // namespace platform::ui

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Caption: the application title.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
