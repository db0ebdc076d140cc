/*
 * Starts a program with a switch as a new process and returns without waiting for it to finish.
 */
#include "qelpad/program_start.h"

#include "platform/ui/afx.h"
#include "platform/win/files.h"
#include "platform/win/process.h"

bool StartUtility(const std::string& program, const char* switchText) {
  char windows[MAX_PATH] = {};
  GetWindowsDirectory(windows, sizeof windows);
  // Kept in a non-const string because CreateProcess may modify the buffer.
  std::string commandLine = "\"" + program + "\" " + switchText;
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  if (!CreateProcess(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, windows, &startup, &info))
    return false;
  CloseHandle(info.hProcess);
  return true;
}
