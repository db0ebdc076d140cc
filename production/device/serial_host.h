// What the serial links need of the main dialog; the dialog installs these at start. Missing
// hooks are skipped (their effect is the dialog's, not the link's).
#pragma once

#include <functional>
#include <string>

struct SERIAL_HOST {
  std::function<void()> lockControls;    // disable Exit, Advance.., Reset Hub, Auto-LLF, Stop, 8/16 Ports
  std::function<void()> unlockControls;  // enable them again
  std::function<void()> onStop;          // CProductionToolDlg::OnStop
  std::function<void()> resumeScan;      // clear the scan thread's paused mark and resume it
  std::function<void()> pauseScan;       // pause request, pump until the scan thread has paused
  std::function<bool()> scanPaused;      // the scan thread's paused mark
  std::function<void(int state)> enableRunControls;
  std::function<void()> enableAutoLlf;   // enable button 1023
  std::function<void()> postAutoLlf;     // post WM_COMMAND 1023 to the main dialog
  std::function<void(int field, const char* text)> showLotField;  // field 1..4 in its edit box
  std::function<void()> lotStarted;      // MakeSummaryFileName, StampLotStartTime, the 64 counters to 0
  std::function<void()> lotEnded;        // StampLotEndTime, WriteLotSummary
  std::function<std::string()> summaryFileName;  // the lot summary's file name
  // DOWNLOADINI after the copy: empty the current name, list the configurations, select the name
  // and read it, and what follows a good read. Answers whether the configuration was read.
  std::function<bool(const std::string& name)> takeConfiguration;
  std::function<void()> copySerialToLot;  // the lot's first and last S/N := the dialog's S/N
  std::function<void()> clearPassFail;    // Pass# and Fail# show "0"
  std::function<void()> pumpMessages;     // one pass of the calling thread's message pump
  std::function<bool()> runActive;        // a run is on: its configuration and lot must not change
  // A run's thread is on and not yet ending (its workers may read the configuration); runActive
  // when not installed.
  std::function<bool()> runInProgress;
};
extern SERIAL_HOST g_SerialHost;

// Calls a hook when it is installed.
template <class F, class... A>
void CallHost(const F& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}
