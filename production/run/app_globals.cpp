/*
 * Defines the shared globals and fills the test pattern from a fixed seed, so each fill gives the
 * same bytes.
 */
#include "production/run/app_globals.h"

#include "platform/win/crt_rand.h"

char g_WorkingDirectory[256] = "";
CString g_CurrentConfigName;
CProductionToolDlg* g_pMainDlg = nullptr;
std::atomic<int> g_WindowsVersionCode{0};
RUN_FLAGS g_RunFlags;
std::unique_ptr<BYTE[]> g_TestPattern;

void FillTestPattern() {
  g_TestPattern = std::make_unique<BYTE[]>(kTestPatternSize);
  srand(5);
  for (std::size_t i = 0; i < kTestPatternSize; ++i) g_TestPattern[i] = static_cast<BYTE>(rand() & 0xFF);
}

void FreeTestPattern() { g_TestPattern.reset(); }

CSemaphore& SerialNumberLock() {
  // One permit, no owning thread: a thread that takes it twice without releasing waits on itself.
  static CSemaphore serial{1, 1};
  return serial;
}

CSemaphore& LogLineLock() {
  static CSemaphore logLine{1, 1};
  return logLine;
}

char g_SerialWorkText[30] = {};
