// Starting processes on the machine. A command line whose program is one of ours (a Linux
// executable at a machine path) starts that program on the same machine, in the given working
// folder, with its module name taken from the path; every command line, started or not, is
// written to the machine's launch log (launches.txt beside its named objects), so that a program
// that starts a tool this platform does not have is seen doing so and nothing unknown runs.
#pragma once

#include <string>
#include <vector>

#include "platform/win/win_types.h"

struct STARTUPINFOA {
  DWORD cb;
  DWORD dwFlags;
  WORD wShowWindow;
};
using STARTUPINFO = STARTUPINFOA;
using LPSTARTUPINFO = STARTUPINFOA*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

#define STARTF_USESHOWWINDOW 0x00000001u
#define STILL_ACTIVE 259u

// application may be null (the program is the command line's first word). Fails with
// ERROR_FILE_NOT_FOUND when the program is not ours: the launch is logged, nothing runs.
BOOL CreateProcess(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                   LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                   LPCSTR currentDirectory, LPSTARTUPINFO startup, LPPROCESS_INFORMATION info);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
DWORD GetCurrentProcessId();

namespace platform {

// The words of a Windows command line, by the C runtime's rules for quotes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// One launch as the log keeps it.
struct LaunchRecord {
  std::string commandLine;
  std::string currentDirectory;
  bool started = false;
  DWORD processId = 0;  // of a started program
};
std::string LaunchLogPath();
std::vector<LaunchRecord> ReadLaunchLog();

}  // namespace platform
