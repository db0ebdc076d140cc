#include "production/edition13/run/board13.h"

#include <bit>
#include <cstring>

#include "platform/win/threads.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_host.h"
#include "production/device/serial_link.h"
#include "production/device/topology.h"
#include "production/edition13/run/handler13.h"

namespace e13 {

std::atomic<LONG> g_StopBlocked{1};
std::atomic<WORD> g_ActivePortValue{0};

void HandleBoardEvent(const char* reply) {
  if (std::strncmp(reply, "START_EVENT", 11) == 0) {
    if (g_PowerBoard.m_bStartPending || g_PowerBoard.m_bPortsStarted) return;
    CallHost(g_SerialHost.resumeScan);
    g_PowerBoard.m_bStartPending = 1;
    WORD params[kBoardCommandParams] = {g_PowerBoard.DutMask()};
    if (!g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone)) g_PowerBoard.m_bStartPending = 0;
  } else if (std::strncmp(reply, "STOP_EVENT", 10) == 0) {
    if (g_PowerBoard.m_bStopPending || g_StopBlocked) return;
    g_PowerBoard.m_bStopPending = 1;
    WORD params[kBoardCommandParams] = {g_PowerBoard.DutMask()};
    if (!g_PowerBoard.PostCommand(kBoardStop, params, OnStopPortsDone)) g_PowerBoard.m_bStopPending = 0;
  }
}

void OnStartPortsDone(const char*) {
  CompleteBoardEvent(kStartEvent);
  const BYTE mode = g_PowerBoard.m_bHubCtrlMode;
  if (mode == 1 || mode == 2) {
    // Auto-LLF is posted also when the wait ran out: the run marks the ports without a drive.
    WaitForDrives(std::popcount(static_cast<unsigned>(g_PowerBoard.DutMask())));
    // Asked only: the settle below and the run's lock keep the scan apart from the run.
    if (g_Handler13Host.requestScanPause) g_Handler13Host.requestScanPause();
    Sleep(kStartSettleMs);
    if (!LinkStopping(kHandlerLink) && !LinkStopping(kBoardLink)) {
      if (HandlerFlags() & kHandlerLocked) CallHost(g_SerialHost.enableAutoLlf);
      CallHost(g_SerialHost.postAutoLlf);
    }
  }
  g_PowerBoard.m_bPortsStarted = 1;
  g_PowerBoard.m_bPortsStopped = 0;
  g_StopBlocked = 1;
  g_PowerBoard.m_bStartPending = 0;
  g_ActivePortValue = g_PowerBoard.DutMask();
}

void OnPromptReply(const char*) { CompleteBoardEvent(kHandshakeEvent); }

void OnActivePortReply(const char* reply) {
  g_ActivePortValue = static_cast<WORD>(DecimalPrefix(reply, 4));
  CompleteBoardEvent(kHandshakeEvent);
}

void OnStopPortsDone(const char* reply) {
  g_StopBlocked = 1;
  g_ActivePortValue = static_cast<WORD>(g_ActivePortValue | static_cast<WORD>(~g_PowerBoard.DutMask()));
  ::OnStopPortsDone(reply);
}

namespace {

bool BoardMode() { return g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0; }

// Waits for one of the board's events; false when the board's link is closed first.
bool WaitBoardSignal(BoardEventId id) {
  while (WaitForSingleObject(BoardEvent(id), 100) == WAIT_TIMEOUT)
    if (LinkStopping(kBoardLink)) return false;
  return true;
}

}  // namespace

bool WaitForBoardStart() {
  if (!BoardMode()) return true;
  return WaitBoardSignal(kStartEvent) && g_bWatchdogEnded.load() == 0;
}

void WaitForBoardStopAfterRun() {
  if (!BoardMode() || g_PowerBoard.m_bHubCtrlMode.load() != 1 || g_bWatchdogEnded.load() != 0) return;
  // No STOP gets through before the block is cleared: an earlier stop's completion (the opening's)
  // is not the operator's.
  ResetEvent(BoardEvent(kStopEvent));
  g_StopBlocked = 0;
  if (WaitBoardSignal(kStopEvent)) ForgetSwitchedOffPorts();
}

void InstallBoard13() {
  g_StopBlocked = 1;
  g_ActivePortValue = 0;
  WATCHDOG_SETUP setup;
  setup.divisor = kWatchdogDivisor13;
  setup.stallLimit = kWatchdogStall13;
  setup.buttonPoll = &HandleBoardEvent;
  SetWatchdogSetup(setup);
  BOARD_OPEN_SETUP open;
  open.stopMask = 0xFFFF;
  open.hubCommand = false;
  // The handshake's replies are due within 1000 ms each: the next command goes out at once.
  open.sendAfterReply = true;
  open.promptReply = OnPromptReply;
  open.activePortsReply = OnActivePortReply;
  SetBoardOpenSetup(open);
}

void RemoveBoard13() {
  SetWatchdogSetup(WATCHDOG_SETUP{});
  SetBoardOpenSetup(BOARD_OPEN_SETUP{});
}

}  // namespace e13
