// Process-wide values of the production tool that the application, the main dialog and the run
// share: the working directory, the current configuration's name, the run flags, the test pattern,
// the Windows version code and the two global locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "platform/win/cstring.h"
#include "platform/win/sync_classes.h"
#include "platform/win/win_types.h"

class CProductionToolDlg;

// The process's current directory when the application object was made; nothing changes it later.
extern char g_WorkingDirectory[256];
// Title (no folder, no ".cfg") of the active configuration; empty at start.
extern CString g_CurrentConfigName;
// The main dialog, published by its OnInitDialog for the settings dialogs.
extern CProductionToolDlg* g_pMainDlg;
// 1 Windows 2000, 2 Windows XP, 0 any other version (set by CProductionToolDlg::DetectWindowsVersion).
extern std::atomic<int> g_WindowsVersionCode;

// Flags of a production run, read and written from the UI thread, the run thread and the workers.
struct RUN_FLAGS {
  std::atomic<int> runActive{0};
  std::atomic<int> stopRequest{0};
  std::atomic<LONG> runningPortCount{0};
  std::atomic<int> runInProgress{0};
  std::atomic<int> runFinished{1};
  std::atomic<LONG> llfDoneCount{0};
};
extern RUN_FLAGS g_RunFlags;

// The serial-number routines' 30-byte work text; every Auto-LLF clears it.
extern char g_SerialWorkText[30];

// The 2 MB test pattern: byte i is the low 8 bits of the i-th rand() output after srand(5).
inline constexpr std::size_t kTestPatternSize = 2097152;
extern std::unique_ptr<BYTE[]> g_TestPattern;
void FillTestPattern();
void FreeTestPattern();

// Serial-number lock (the parameter-block step takes a serial under it) and log-line lock (the
// step-start log lines, taken with a 6-second time-out). Made on first use; main() makes them at
// start, after the application object. Each thread takes its own CSingleLock over them: a lock
// object marked acquired lets any other thread that calls Lock on it straight through.
CSemaphore& SerialNumberLock();
CSemaphore& LogLineLock();
