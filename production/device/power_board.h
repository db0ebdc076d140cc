// The hub power board: its command ring, the commands' texts and completions, the board reader's
// protocol, the probe, the handshake and the watchdog of the line.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/sync.h"
#include "production/device/serial_link.h"

constexpr int kBoardRingSlots = 21;  // one slot always stays free
constexpr int kBoardCommandParams = 20;

// Command codes.
enum : BYTE {
  kBoardPrompt = 0,
  kBoardVersion = 1,
  kBoardHubCtrlMode = 2,
  kBoardActivePorts = 3,
  kBoardDelayTime = 4,
  kBoardStartButtonMode = 5,
  kBoardDelay = 6,
  kBoardStart = 7,
  kBoardStop = 8,
  kBoardInitialize = 9,
  kBoardAd7904 = 10,
  kBoardAdin8051 = 11,
  kBoardStartHub = 12,
  kBoardStopHub = 13,
};

using BOARD_COMPLETION = void (*)(const char* reply);

struct POWER_BOARD_CMD {
  BYTE bCode;
  WORD wParams[kBoardCommandParams];
  BOARD_COMPLETION pfnCompletion;
  std::uint64_t qwTicket;  // order of queuing: a completion releases only the wait for its command
};

// A queued command, for the wait on its completion; empty when the ring refused the command.
struct BoardTicket {
  std::uint64_t number = 0;
  explicit operator bool() const { return number != 0; }
};

// The board's events, auto-reset.
enum BoardEventId {
  kQueueEvent,
  kStartEvent,
  kStartHubEvent,
  kStopEvent,
  kStopHubEvent,
  kAdin8051Event,
  kAd7904Event,
  kHandshakeEvent,
  kSpareEvent,
  kBoardEventCount
};
HANDLE BoardEvent(BoardEventId id);

class CPowerBoard {
 public:
  CPowerBoard();
  ~CPowerBoard();
  CPowerBoard(const CPowerBoard&) = delete;
  CPowerBoard& operator=(const CPowerBoard&) = delete;

  // ticket (optional) receives the queued command's ticket, empty when the ring is full.
  BOOL PostCommand(BYTE code, const WORD* params, BOARD_COMPLETION completion, BoardTicket* ticket = nullptr);
  // The ticket number of the last command queued.
  std::uint64_t LastTicket();
  int PopCommand(POWER_BOARD_CMD* out);
  WORD GetQueueCount();
  void ClearQueue();
  void SetDutMask(WORD mask);
  BOOL PostDelay(WORD delay);
  BOOL PostStopPorts(WORD mask, BoardTicket* ticket = nullptr);
  BOOL PostInitialize(WORD mask);
  int WaitQueueEmpty();
  BOOL Handshake();

  // Read under the lock (the watchdog's view).
  WORD ReadIndex();
  WORD DutMask();
  WORD Delay();
  void SetDelayValue(WORD delay);
  // Back to the state at program start (flags, indices, mode); the events are reset but the handshake event.
  void Reset();

  std::atomic<LONG> m_bStartPending{0};
  std::atomic<LONG> m_bPortsStarted{0};
  std::atomic<LONG> m_bStopPending{0};
  std::atomic<LONG> m_bPortsStopped{1};
  std::atomic<BYTE> m_bHubCtrlMode{255};

 private:
  WORD m_wRead = 0;
  WORD m_wWrite = 0;
  POWER_BOARD_CMD m_Ring[kBoardRingSlots] = {};
  CRITICAL_SECTION m_Lock{};
  WORD m_wDelay = 0;
  WORD m_wDutMask = 0;
  std::uint64_t m_qwLastTicket = 0;  // never reset: a late completion must not match a new command
};

extern CPowerBoard g_PowerBoard;
extern std::atomic<BYTE> g_bBoardFound;
extern std::atomic<LONG> g_bWatchdogStop;
extern std::atomic<LONG> g_bWatchdogEnded;
// The main dialog's reading texts: eight currents and one voltage, 4 characters each.
extern char g_CurrentReadings[8][5];
extern char g_VoltageReading[5];

// text: at least 32 bytes.
void FormatBoardCommand(const POWER_BOARD_CMD* cmd, char* text);

// Sets a completion's event for the command being completed (another edition's completions).
void CompleteBoardEvent(BoardEventId id);

void OnHandshakeReply(const char* reply);
void OnHubCtrlModeReply(const char* reply);
void OnActivePortsReply(const char* reply);
void OnDelayTimeReply(const char* reply);
void OnStartHubDone(const char* reply);
void OnStopHubDone(const char* reply);
void OnStopPortsDone(const char* reply);
void OnStartPortsDone(const char* reply);
void OnAd7904Reply(const char* reply);
void OnAdin8051Reply(const char* reply);
// The decimal value of the first n characters; a non-digit ends the number.
unsigned DecimalPrefix(const char* text, int n);
void OnSpareDone(const char* reply);
void HandleBoardEvent(const char* text);

// Waits for the completion event of the queued command (an empty ticket: the ring refused it and
// nothing is waited for); the event set by an earlier command's completion does not count. Once the
// watchdog has ended the line counts as broken and the wait gives up after kBrokenLineWaitMs of
// machine time. True when the completion came, or the watchdog released the command's wait.
constexpr DWORD kBrokenLineWaitMs = 10000;
bool WaitBoardCompletion(BoardEventId id, BoardTicket ticket);
// Queues the command and waits for its completion event, which is then reset.
bool RunBoardCommand(BYTE code, const WORD* params, BOARD_COMPLETION completion, BoardEventId done);

// The drive wait of START_TEST and of the "start" completion: polls the port map once a second
// ("WaitDevRecognizedTimer") until `expected` tool ports are present HubDevEqlMRXDevTimes times running.
bool WaitForDrives(int expected);

// What the watchdog carries from tick to tick: busy ticks of a start or stop against their limit,
// idle ticks in which the ring held commands and its read index did not move.
struct WATCHDOG_COUNTS {
  WORD divisor = 150;     // of the run limit
  WORD stallLimit = 400;  // idle ticks with an unmoved ring allowed
  WORD limit = 255;
  WORD busyTicks = 0;
  WORD idleTicks = 0;
  WORD lastRead = 0;
};
// One 1.5-second tick of the watchdog over the board's state; true when the alarm is due.
bool WatchdogTick(WATCHDOG_COUNTS& counts);

// What the editions' watchdogs differ in: the divisor of the run limit, the stalled ticks allowed
// and the button poll queued on idle ticks (none by default).
struct WATCHDOG_SETUP {
  WORD divisor = 150;
  WORD stallLimit = 400;
  BOARD_COMPLETION buttonPoll = nullptr;
};
void SetWatchdogSetup(const WATCHDOG_SETUP& setup);
WATCHDOG_SETUP WatchdogSetup();

// What the opening queues once the board is found: the stop of these ports, then the hub's power
// command (edition 2.0) or nothing.
struct BOARD_OPEN_SETUP {
  WORD stopMask = 0x00FF;
  bool hubCommand = true;
  // The reader sends the next queued command in the pass that completed the last one (edition
  // 1.3) rather than in its next pass, after that pass's read wait of up to 500 ms (edition 2.0).
  bool sendAfterReply = false;
  // The handshake's completions of the empty line and of "currentactiveport".
  BOARD_COMPLETION promptReply = OnHandshakeReply;
  BOARD_COMPLETION activePortsReply = OnActivePortsReply;
};
void SetBoardOpenSetup(const BOARD_OPEN_SETUP& setup);
BOARD_OPEN_SETUP BoardOpenSetup();

// The board link's reader loop: sends the queued commands and completes their replies; returns when
// the link stops.
void BoardReaderAndStatusProc(int link);
UINT BoardReaderThreadProc(LPVOID param);
DWORD HubCtrlTimerProc(LPVOID param);
// CProductionToolDlg::OpenPowerBoardPort: probes COM1 to COM32 and sets the board up. True when found.
bool OpenPowerBoardPort();
// Exit: the watchdog asked to stop and waited for, the ring emptied, the link stopped.
void ClosePowerBoardLink();
