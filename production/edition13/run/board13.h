// Edition 1.3's side of the power-board link: its button poll and the start and stop completions
// with the stop-blocked flag, over edition 2.0's board reader, queue and probe.
#pragma once

#include <atomic>

#include "production/device/power_board.h"

namespace e13 {

// While set the board's STOP button is ignored: set by every start and stop completion, cleared by
// END_SESSION.
extern std::atomic<LONG> g_StopBlocked;
extern std::atomic<WORD> g_ActivePortValue;

// The watchdog's run limit is counted in 1.5 s ticks; an unmoved queue alarms after 40 of them.
constexpr WORD kWatchdogDivisor13 = 1500;
constexpr WORD kWatchdogStall13 = 40;
constexpr DWORD kStartSettleMs = 500;

// Completion of the button poll: START_EVENT starts the DUT ports, STOP_EVENT stops them.
void HandleBoardEvent(const char* reply);
// Waits for the drives, then posts Auto-LLF (hub-control modes 1 and 2).
void OnStartPortsDone(const char* reply);
void OnStopPortsDone(const char* reply);
// The handshake's completions: the board's prompt, and the active-port value read from the reply.
void OnPromptReply(const char* reply);
void OnActivePortReply(const char* reply);
// The run's gate (power-board mode: RS232Enable 1 and a board found): waits for the board's
// start-done event; false when the watchdog has given up on the line, or the link closes, and no run
// may follow. True at once without a board.
bool WaitForBoardStart();
// After a run in hub-control mode 1: lets the board's STOP through and waits for it, which switches
// the ports off; the scan then finds the drives anew.
void WaitForBoardStopAfterRun();
// The watchdog's limits and button poll of this edition; RemoveBoard13 puts edition 2.0's back.
void InstallBoard13();
void RemoveBoard13();

}  // namespace e13
