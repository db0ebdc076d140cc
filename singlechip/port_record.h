// The single-chip tool's per-port record and the process-wide run flags.
#pragma once

#include <atomic>

#include "platform/win/win_types.h"

struct PORT_RECORD_V1 {
  HANDLE handle;
  char devicePath[256];  // "\\.\%c:"; empty when no drive is assigned
  DWORD codeSwapAddress;
  DWORD flashKind;
  DWORD blocksPerChip;
  DWORD pagesPerBlock;
  DWORD interleave;
  DWORD chipCount;
  DWORD entryIndex;
  int checkResult;
  int eraseResult;
  int llfResult;
  int uBlockResult;
  int rwResult;
  int formatResult;
  int preCopyResult;
  int codeSwapResult;
  int fileCopyResult;
  DWORD errorCode;
  DWORD copiedFolders;
  DWORD copiedFiles;
  char serialNumber[128];
  BYTE flashIds[40];
  DWORD revision;  // 0 QV4736AA, 1 QV4736AB
  DWORD engineType;
  DWORD defectCount;
  DWORD totalSectors;
};

constexpr int kPortCount = 16;
constexpr int kPortRecordCount = kPortCount + 1;  // record 0 belongs to no port

// The folder the program started in, recorded once by the application object.
extern char g_workingDirectory[256];
// Stop asked for (true at start and after a run); a run's workers are going.
extern std::atomic<bool> g_stopRequested;
extern std::atomic<bool> g_runActive;
