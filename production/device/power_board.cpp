/*
 * Drives a power board over a serial line with queued text commands. Callers put commands into a
 * ring; the board reader thread sends one at a time and, once the prompt comes back, runs that
 * command's completion. Completions update the start and stop flags and release waiters, who hold
 * a ticket so that only their own or a later command frees them. A watchdog thread follows the
 * ring's progress and frees the waiters when the line seems stuck. OpenPowerBoardPort starts the
 * reader, shakes hands and then starts the watchdog; ClosePowerBoardLink ends the watchdog before
 * the link.
 */
#include "production/device/power_board.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/leading_number.h"
#include "platform/win/interlocked.h"
#include "platform/win/threads.h"
#include "platform/win/timers.h"
#include "production/device/handler_protocol.h"
#include "production/device/serial_host.h"
#include "production/device/topology.h"

#ifndef MB_OK
#define MB_OK 0x00000000u
#endif
#ifndef MB_OKCANCEL
#define MB_OKCANCEL 0x00000001u
#endif
#ifndef MB_ICONINFORMATION
#define MB_ICONINFORMATION 0x00000040u
#endif

CPowerBoard g_PowerBoard;
std::atomic<BYTE> g_bBoardFound{0};
std::atomic<LONG> g_bWatchdogStop{0};
std::atomic<LONG> g_bWatchdogEnded{0};
// Eight readings of up to 4 characters, each with its closing zero, refilled by OnAd7904Reply.
char g_CurrentReadings[8][5];
char g_VoltageReading[5];

namespace {

HANDLE g_hWatchdog = nullptr;

// Per event, the highest ticket whose completion set it (or whose wait the watchdog released).
std::atomic<std::uint64_t> g_CompletedTicket[kBoardEventCount];
// The ticket of the command whose completion runs (the board reader calls the completions).
std::atomic<std::uint64_t> g_CompletingTicket{0};

// Both the reader and the watchdog raise these numbers, so the exchange loop lets a value only
// grow: raising 7 to 5 changes nothing. A failed exchange reloads the current value for the next
// comparison.
void RaiseTicket(BoardEventId id, std::uint64_t ticket) {
  std::uint64_t seen = g_CompletedTicket[id].load();
  while (seen < ticket && !g_CompletedTicket[id].compare_exchange_weak(seen, ticket)) {
  }
}

// A completion's event: it releases the wait for the command being completed, no other.
void CompleteEvent(BoardEventId id) {
  // The number goes up before the event is set. The other way round, a woken waiter could find its
  // ticket not done and sleep again with the event used up.
  RaiseTicket(id, g_CompletingTicket.load());
  SetEvent(BoardEvent(id));
}

// Tickets rise in queue order, so a recorded 7 also covers a wait for 5 on the same event.
bool TicketDone(BoardEventId id, BoardTicket ticket) { return g_CompletedTicket[id].load() >= ticket.number; }

// Waits up to ms for the event of the ticket's completion; earlier completions' sets are used up.
bool WaitTicket(BoardEventId id, BoardTicket ticket, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (TicketDone(id, ticket)) return true;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const DWORD waited = GetTickCount() - start;
    if (waited >= ms) return false;
    WaitForSingleObject(BoardEvent(id), ms - waited);
  }
}

}  // namespace

// A count of 0 or less reads nothing, and a text that ends before n characters is not read past
// its zero.
unsigned DecimalPrefix(const char* text, int n) {
  return qv::LeadingDigitsWrapped(std::string_view(text, n > 0 ? strnlen(text, static_cast<std::size_t>(n)) : 0));
}

namespace {

// Copies up to 4 characters (fewer when the reply ends) and a closing zero.
void CopyReading(char* out, const char* text) {
  int i = 0;
  for (; i < 4 && text[i]; ++i) out[i] = text[i];
  out[i] = 0;
}

void ShowBox(const char* text, const char* caption, UINT type) {
  if (g_SerialSettings.messageBox) g_SerialSettings.messageBox(text, caption, type);
}

}  // namespace

// The events are created at the first call, which the constructor of the global g_PowerBoard
// already makes through Reset. They are auto-reset, so one set wakes one wait.
HANDLE BoardEvent(BoardEventId id) {
  static HANDLE events[kBoardEventCount] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    for (auto& e : events) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  });
  return events[id];
}

CPowerBoard::CPowerBoard() {
  InitializeCriticalSection(&m_Lock);
  Reset();
}

CPowerBoard::~CPowerBoard() { DeleteCriticalSection(&m_Lock); }

// Leaves the ports marked as stopped, so a STOP_EVENT is ignored until a start has completed. The
// ticket counter is not reset: if numbers started again, new commands would count as done by old
// completions.
void CPowerBoard::Reset() {
  EnterCriticalSection(&m_Lock);
  m_wRead = m_wWrite = 0;
  m_wDelay = 0;
  m_wDutMask = 0;
  LeaveCriticalSection(&m_Lock);
  m_bStartPending = 0;
  m_bPortsStarted = 0;
  m_bStopPending = 0;
  m_bPortsStopped = 1;
  m_bHubCtrlMode = 255;
  for (int i = 0; i < kBoardEventCount; ++i)
    if (i != kHandshakeEvent) ResetEvent(BoardEvent(static_cast<BoardEventId>(i)));
}

// Stores the command, gives it the next ticket and wakes the reader, all under the lock, so ticket
// order equals ring order. When the ring is full it returns FALSE and leaves the caller's ticket
// in its default state.
BOOL CPowerBoard::PostCommand(BYTE code, const WORD* params, BOARD_COMPLETION completion, BoardTicket* ticket) {
  if (ticket) *ticket = BoardTicket{};
  EnterCriticalSection(&m_Lock);
  // One slot always stays free, because equal indexes mean empty; a ring of 8 slots would hold 7
  // commands.
  if ((m_wWrite + 1) % kBoardRingSlots == m_wRead) {
    LeaveCriticalSection(&m_Lock);
    return FALSE;
  }
  bool wasEmpty = m_wRead == m_wWrite;
  POWER_BOARD_CMD& slot = m_Ring[m_wWrite];
  slot.bCode = code;
  // With null params the slot keeps the values of an earlier command, so a command whose text
  // carries a parameter has to pass its own.
  if (params) std::memcpy(slot.wParams, params, sizeof slot.wParams);
  slot.pfnCompletion = completion;
  slot.qwTicket = ++m_qwLastTicket;
  if (ticket) ticket->number = slot.qwTicket;
  m_wWrite = static_cast<WORD>((m_wWrite + 1) % kBoardRingSlots);
  // A signal is needed only when the ring was empty, since the reader sleeps only on an empty
  // ring.
  if (wasEmpty) SetEvent(BoardEvent(kQueueEvent));
  LeaveCriticalSection(&m_Lock);
  return TRUE;
}

int CPowerBoard::PopCommand(POWER_BOARD_CMD* out) {
  EnterCriticalSection(&m_Lock);
  if (m_wRead == m_wWrite) {
    LeaveCriticalSection(&m_Lock);
    return 0;
  }
  *out = m_Ring[m_wRead];
  m_wRead = static_cast<WORD>((m_wRead + 1) % kBoardRingSlots);
  // Takes back a signal the reader did not need to wait for, which would otherwise wake it later
  // for an empty ring.
  if (m_wRead == m_wWrite) ResetEvent(BoardEvent(kQueueEvent));
  LeaveCriticalSection(&m_Lock);
  return 1;
}

WORD CPowerBoard::GetQueueCount() {
  EnterCriticalSection(&m_Lock);
  // After the write index has wrapped the difference is negative: in a ring of 8, read 6 and write
  // 2 give -4 + 8 = 4.
  int n = m_wWrite - m_wRead;
  if (m_wWrite < m_wRead) n += kBoardRingSlots;
  LeaveCriticalSection(&m_Lock);
  return static_cast<WORD>(n);
}

// The completions of dropped commands never run, so a wait for one of their tickets is not
// released by the board.
void CPowerBoard::ClearQueue() {
  EnterCriticalSection(&m_Lock);
  m_wRead = m_wWrite = 0;
  LeaveCriticalSection(&m_Lock);
}

void CPowerBoard::SetDutMask(WORD mask) {
  EnterCriticalSection(&m_Lock);
  m_wDutMask = mask;
  LeaveCriticalSection(&m_Lock);
}

// PostCommand enters the same critical section again, which Windows allows within one thread. The
// delay is remembered even when the ring has no room, and the watchdog uses it for its limit.
BOOL CPowerBoard::PostDelay(WORD delay) {
  EnterCriticalSection(&m_Lock);
  m_wDelay = delay;
  WORD params[kBoardCommandParams] = {delay};
  BOOL ok = PostCommand(kBoardDelay, params, nullptr);
  LeaveCriticalSection(&m_Lock);
  return ok;
}

BOOL CPowerBoard::PostStopPorts(WORD mask, BoardTicket* ticket) {
  WORD params[kBoardCommandParams] = {mask};
  return PostCommand(kBoardStop, params, OnStopPortsDone, ticket);
}

// Shares the stop completion, so the ports count as stopped once the board has answered.
BOOL CPowerBoard::PostInitialize(WORD mask) {
  WORD params[kBoardCommandParams] = {mask};
  return PostCommand(kBoardInitialize, params, OnStopPortsDone);
}

// Takes at least one second. An empty ring means that the last command was taken, not that its
// reply has arrived.
int CPowerBoard::WaitQueueEmpty() {
  do {
    CallHost(g_SerialHost.pumpMessages);
    Sleep(1000);
  } while (GetQueueCount() != 0);
  return 1;
}

std::uint64_t CPowerBoard::LastTicket() {
  EnterCriticalSection(&m_Lock);
  std::uint64_t t = m_qwLastTicket;
  LeaveCriticalSection(&m_Lock);
  return t;
}

WORD CPowerBoard::ReadIndex() {
  EnterCriticalSection(&m_Lock);
  WORD r = m_wRead;
  LeaveCriticalSection(&m_Lock);
  return r;
}

WORD CPowerBoard::DutMask() {
  EnterCriticalSection(&m_Lock);
  WORD m = m_wDutMask;
  LeaveCriticalSection(&m_Lock);
  return m;
}

WORD CPowerBoard::Delay() {
  EnterCriticalSection(&m_Lock);
  WORD d = m_wDelay;
  LeaveCriticalSection(&m_Lock);
  return d;
}

void CPowerBoard::SetDelayValue(WORD delay) {
  EnterCriticalSection(&m_Lock);
  m_wDelay = delay;
  LeaveCriticalSection(&m_Lock);
}

// Sends four commands one after another and gives each a second to complete. The reader thread
// must already be running, because it both sends them and runs the completions.
BOOL CPowerBoard::Handshake() {
  const BOARD_OPEN_SETUP setup = BoardOpenSetup();
  const std::pair<BYTE, BOARD_COMPLETION> kSteps[] = {
      {kBoardPrompt, setup.promptReply},
      {kBoardHubCtrlMode, OnHubCtrlModeReply},
      {kBoardActivePorts, setup.activePortsReply},
      {kBoardDelayTime, OnDelayTimeReply},
  };
  HANDLE done = BoardEvent(kHandshakeEvent);
  for (const auto& [code, completion] : kSteps) {
    ResetEvent(done);
    BoardTicket ticket;
    PostCommand(code, nullptr, completion, &ticket);
    if (!ticket || !WaitTicket(kHandshakeEvent, ticket, 1000)) return FALSE;
    // The completion stores the mode before it releases the wait, so it can be judged here. Modes
    // other than 1 and 2 fail the handshake.
    if (code == kBoardHubCtrlMode && m_bHubCtrlMode != 1 && m_bHubCtrlMode != 2) return FALSE;
  }
  return TRUE;
}

// The text buffer must hold 32 characters. Parameters are written as at least four hex digits: a
// stop with mask 0x00FF becomes "stop 00ff" and a carriage return.
void FormatBoardCommand(const POWER_BOARD_CMD* cmd, char* text) {
  unsigned p = cmd->wParams[0];
  switch (cmd->bCode) {
    case kBoardPrompt: std::strcpy(text, "\r"); break;
    case kBoardVersion: std::strcpy(text, "ver\r"); break;
    case kBoardHubCtrlMode: std::strcpy(text, "hubctrlmode\r"); break;
    case kBoardActivePorts: std::strcpy(text, "currentactiveport\r"); break;
    case kBoardDelayTime: std::strcpy(text, "currentdelaytime\r"); break;
    case kBoardStartButtonMode: std::strcpy(text, "poolingstartbutton_mode1\r"); break;
    case kBoardDelay: std::snprintf(text, 32, "delay %04x\r", p); break;
    case kBoardStart: std::snprintf(text, 32, "start %04x\r", p); break;
    case kBoardStop: std::snprintf(text, 32, "stop %04x\r", p); break;
    case kBoardInitialize: std::snprintf(text, 32, "initialize %04x\r", p); break;
    case kBoardAd7904: std::snprintf(text, 32, "ad7904 %04x\r", p); break;
    case kBoardAdin8051: std::strcpy(text, "adin8051\r"); break;
    case kBoardStartHub: std::strcpy(text, "start_hub\r"); break;
    case kBoardStopHub: std::strcpy(text, "stop_hub\r"); break;
    default: std::strcpy(text, "\r"); break;
  }
}

void CompleteBoardEvent(BoardEventId id) { CompleteEvent(id); }

void OnHandshakeReply(const char*) { CompleteEvent(kHandshakeEvent); }

void OnHubCtrlModeReply(const char* reply) {
  unsigned mode = DecimalPrefix(reply, 2);
  // Any number above 2 is stored as 255, the same value Reset uses before a mode is known.
  g_PowerBoard.m_bHubCtrlMode = static_cast<BYTE>(mode > 2 ? 255 : mode);
  CompleteEvent(kHandshakeEvent);
}

void OnActivePortsReply(const char* reply) {
  (void)DecimalPrefix(reply, 4);
  CompleteEvent(kHandshakeEvent);
}

void OnDelayTimeReply(const char* reply) {
  g_PowerBoard.SetDelayValue(static_cast<WORD>(DecimalPrefix(reply, 4)));
  CompleteEvent(kHandshakeEvent);
}

void OnStartHubDone(const char*) { CompleteEvent(kStartHubEvent); }

// The flags change before the event is set, so whoever waited for the hub sees the ports as
// stopped.
void OnStopHubDone(const char*) {
  g_PowerBoard.m_bPortsStarted = 0;
  g_PowerBoard.m_bPortsStopped = 1;
  g_PowerBoard.m_bStopPending = 0;
  CompleteEvent(kStopHubEvent);
}

void OnStopPortsDone(const char*) {
  g_PowerBoard.m_bPortsStarted = 0;
  g_PowerBoard.m_bPortsStopped = 1;
  g_PowerBoard.m_bStopPending = 0;
  CompleteEvent(kStopEvent);
}

// Counts the present tool ports about once a second and succeeds when the expected number was seen
// HubDevEqlMRXDevTimes times in a row. With 4 expected and 3 in a row needed, the counts 4, 4, 3,
// 4, 4, 4 succeed on the sixth. It makes at most MaxWaitTimeAfterHubPwrEn + 1 tries.
bool WaitForDrives(int expected) {
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, "WaitDevRecognizedTimer");
  bool done = false;
  int run = 0;
  for (int tries = 0; tries <= g_SerialSettings.MaxWaitTimeAfterHubPwrEn && !done; ++tries) {
    // A stop of either link ends the wait early with false, so closing does not have to sit out
    // the whole time.
    if (LinkStopping(kHandlerLink) || LinkStopping(kBoardLink)) break;
    LARGE_INTEGER due;
    // A negative due time is relative and in units of 100 ns, so this is one second.
    due.QuadPart = -10000000LL;
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
      WaitForSingleObject(timer, INFINITE);
    else
      Sleep(1000);
    const int count = PresentToolPortCount();
    if (count == expected) {
      if (++run >= g_SerialSettings.HubDevEqlMRXDevTimes) done = true;
    } else {
      run = 0;
    }
  }
  if (timer) CloseHandle(timer);
  return done;
}

// Runs on the board reader thread, so no further command is sent while it waits for the drives.
// The start stays pending until the end, which keeps repeated START_EVENTs out and makes the
// watchdog apply its busy limit.
void OnStartPortsDone(const char*) {
  CompleteEvent(kStartEvent);
  CallHost(g_SerialHost.resumeScan);
  BYTE mode = g_PowerBoard.m_bHubCtrlMode;
  if (mode == 1 || mode == 2) {
    // A mask of 0x000F expects 4 drives. The result is not used: after a timeout the run goes on
    // with the drives that are there.
    WaitForDrives(std::popcount(static_cast<unsigned>(g_PowerBoard.DutMask())));
    CallHost(g_SerialHost.pauseScan);
    if (LinkStopping(kHandlerLink) || LinkStopping(kBoardLink)) return;
    CallHost(g_SerialHost.enableRunControls, 2);
    if (HandlerFlags() & kHandlerLocked) CallHost(g_SerialHost.enableAutoLlf);
    CallHost(g_SerialHost.postAutoLlf);
  }
  g_PowerBoard.m_bPortsStarted = 1;
  // The ports are on: not stopped (a later STOP_EVENT must be able to switch them off).
  g_PowerBoard.m_bPortsStopped = 0;
  g_PowerBoard.m_bStartPending = 0;
}

// Readings begin at every fifth character. A reply of 12 characters fills the readings at 0, 5 and
// 10 and empties the other five, so no old value remains.
void OnAd7904Reply(const char* reply) {
  std::size_t len = std::strlen(reply);
  for (std::size_t i = 0; i < 8; ++i) {
    if (5 * i < len)
      CopyReading(g_CurrentReadings[i], reply + 5 * i);
    else
      g_CurrentReadings[i][0] = 0;
  }
  CompleteEvent(kAd7904Event);
}

void OnAdin8051Reply(const char* reply) {
  CopyReading(g_VoltageReading, reply);
  CompleteEvent(kAdin8051Event);
}

void OnSpareDone(const char*) { CompleteEvent(kSpareEvent); }

// Waits without limit while the watchdog is running, in slices of 1.5 seconds. Once the watchdog
// has ended, kBrokenLineWaitMs is counted from the first slice that notices it, and then the wait
// fails. Completions run on the board reader thread, so a call from that thread would hold up the
// very reply it waits for.
bool WaitBoardCompletion(BoardEventId id, BoardTicket ticket) {
  if (!ticket) return false;
  std::int64_t brokenSince = -1;
  for (;;) {
    if (WaitTicket(id, ticket, 1500)) return true;
    if (g_bWatchdogEnded) {
      std::int64_t now = static_cast<std::int64_t>(GetTickCount());
      if (brokenSince < 0) brokenSince = now;
      if (now - brokenSince >= kBrokenLineWaitMs) return false;
    }
  }
}

bool RunBoardCommand(BYTE code, const WORD* params, BOARD_COMPLETION completion, BoardEventId done) {
  BoardTicket ticket;
  g_PowerBoard.PostCommand(code, params, completion, &ticket);
  const bool completed = WaitBoardCompletion(done, ticket);
  // Clears a set that the wait did not use up because the ticket was already done.
  ResetEvent(BoardEvent(done));
  return completed;
}

// Turns the board's start and stop messages into commands. The flags drop a message whose action
// is pending or already done. Only the beginning of the text is compared, so anything after the
// event name is ignored.
void HandleBoardEvent(const char* text) {
  if (std::strncmp(text, "START_EVENT", 11) == 0) {
    if (g_PowerBoard.m_bStartPending || g_PowerBoard.m_bPortsStarted) return;
    CallHost(g_SerialHost.resumeScan);
    g_PowerBoard.m_bStartPending = 1;
    // The hub must have power before the ports are started, hence the wait here; on a stop the
    // ports are queued first and the hub follows.
    if (g_SerialSettings.AutoHubPower) RunBoardCommand(kBoardStartHub, nullptr, OnStartHubDone, kStartHubEvent);
    WORD params[kBoardCommandParams] = {g_PowerBoard.DutMask()};
    g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone);
  } else if (std::strncmp(text, "STOP_EVENT", 10) == 0) {
    if (g_PowerBoard.m_bStopPending || g_PowerBoard.m_bPortsStopped) return;
    g_PowerBoard.m_bStopPending = 1;
    WORD params[kBoardCommandParams] = {g_PowerBoard.DutMask()};
    g_PowerBoard.PostCommand(kBoardStop, params, OnStopPortsDone);
    if (g_SerialSettings.AutoHubPower) RunBoardCommand(kBoardStopHub, nullptr, OnStopHubDone, kStopHubEvent);
  }
}

namespace {

// The reader's memory between passes: whether a reply is outstanding, for which command, and
// whether the next command goes out directly after a reply.
struct BoardReaderState {
  bool waiting = false;
  bool sendAfterReply = false;
  POWER_BOARD_CMD current{};
};

// One step of the dialogue: with no reply outstanding it sends the next command, otherwise it
// looks for the end of the reply. Only one command is on the line at a time, which is how a reply
// is matched to its completion.
void BoardProtocolPass(RECEIVE_BUFFER& b, BoardReaderState& s) {
  if (!s.waiting) {
    // Sleeps only while there is nothing to send, and not at all once the watchdog has ended.
    if (g_PowerBoard.GetQueueCount() == 0 && !g_bWatchdogEnded) {
      HANDLE handles[2] = {BoardEvent(kQueueEvent), LinkStopEvent(kBoardLink)};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        // A stop while idle: hand it back to the loop, which ends on it.
        SetEvent(LinkStopEvent(kBoardLink));
        return;
      }
    }
    // The ring may have been cleared since the wake-up; then nothing is sent and the state stays
    // idle.
    if (g_PowerBoard.PopCommand(&s.current)) {
      char text[32];
      FormatBoardCommand(&s.current, text);
      WriterGeneric(text, kBoardLink);
      s.waiting = true;
    }
    return;
  }
  if (b.length >= 5 && std::memcmp(b.text + b.length - 5, "CMD> ", 5) == 0) {
    // The reply proper starts after the first line feed: in "hubctrlmode\r\n2\r\nCMD> " it starts
    // at the 2. Without a line feed the completion gets the text's end.
    const char* lf = static_cast<const char*>(std::memchr(b.text, '\n', b.length));
    const char* reply = lf ? lf + 1 : b.text + b.length;
    // Must be set before the completion runs, because CompleteEvent takes the ticket from here.
    g_CompletingTicket = s.current.qwTicket;
    if (s.current.pfnCompletion) s.current.pfnCompletion(reply);
    // Cleared only after the completion, whose reply pointer leads into this buffer.
    std::memset(b.text, 0, sizeof b.text);
    b.length = 0;
    s.waiting = false;
    // Goes one level deep at most, since waiting is now false and the sending branch returns.
    if (s.sendAfterReply) BoardProtocolPass(b, s);
  }
}

}  // namespace

void BoardReaderAndStatusProc(int link) {
  BoardReaderState state;
  // Read once, so a setup changed later applies only to the next reader.
  state.sendAfterReply = BoardOpenSetup().sendAfterReply;
  ReaderAndStatusProc(link, [&state](RECEIVE_BUFFER& b) { BoardProtocolPass(b, state); });
}

UINT BoardReaderThreadProc(LPVOID) {
  BoardReaderAndStatusProc(kBoardLink);
  SetEvent(LinkExitEvent(kBoardLink));
  return 0;
}

// Judges one tick and returns true when the line looks stuck: a start or stop has been pending for
// more ticks than its limit, or commands lie in the ring while the read index stands still for
// more than stallLimit ticks.
bool WatchdogTick(WATCHDOG_COUNTS& c) {
  if (g_PowerBoard.m_bStartPending || g_PowerBoard.m_bStopPending) {
    c.lastRead = g_PowerBoard.ReadIndex();
    ++c.busyTicks;
    if (c.busyTicks == 1) {
      std::uint64_t k = static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(g_PowerBoard.DutMask())));
      std::uint64_t d = g_PowerBoard.Delay();
      std::uint64_t m = g_SerialSettings.MaxWaitTimeAfterHubPwrEn;
      // Fixed at the first busy tick. With 4 ports, delay 100, a maximum wait of 20 and divisor
      // 1500 it is (6 * 1600 + 3000 + 30000) / 1500 = 28 ticks, about 42 seconds at 1.5 seconds a
      // tick. A divisor of 0 counts as 1.
      c.limit = static_cast<WORD>(((k + 2) * (d + 1500) + 3000 + (m + 10) * 1000) / (c.divisor ? c.divisor : 1));
    }
    c.idleTicks = 0;
  } else {
    WORD now = g_PowerBoard.ReadIndex();
    if (g_PowerBoard.GetQueueCount() > 0)
      c.idleTicks = now != c.lastRead ? 0 : static_cast<WORD>(c.idleTicks + 1);
    else
      c.idleTicks = 0;
    c.lastRead = now;
    c.busyTicks = 0;
    c.limit = 255;
  }
  return c.idleTicks > c.stallLimit || c.busyTicks > c.limit;
}

namespace {
// Guards both setups below, which are copied in and out whole so that a thread never sees one half
// changed.
std::mutex g_WatchdogSetupLock;
WATCHDOG_SETUP g_WatchdogSetup;
BOARD_OPEN_SETUP g_BoardOpenSetup;
}  // namespace

void SetBoardOpenSetup(const BOARD_OPEN_SETUP& setup) {
  std::lock_guard lock(g_WatchdogSetupLock);
  g_BoardOpenSetup = setup;
}

BOARD_OPEN_SETUP BoardOpenSetup() {
  std::lock_guard lock(g_WatchdogSetupLock);
  return g_BoardOpenSetup;
}

void SetWatchdogSetup(const WATCHDOG_SETUP& setup) {
  std::lock_guard lock(g_WatchdogSetupLock);
  g_WatchdogSetup = setup;
}

WATCHDOG_SETUP WatchdogSetup() {
  std::lock_guard lock(g_WatchdogSetupLock);
  return g_WatchdogSetup;
}

// The watchdog thread: every 1.5 seconds it may queue a button poll and then judges the line. It
// ends on the stop flag, which it sets itself after reporting a stuck line.
DWORD HubCtrlTimerProc(LPVOID) {
  const WATCHDOG_SETUP setup = WatchdogSetup();
  WATCHDOG_COUNTS counts;
  counts.divisor = setup.divisor;
  counts.stallLimit = setup.stallLimit;
  counts.lastRead = g_PowerBoard.ReadIndex();
  HANDLE timer = CreateWaitableTimer(nullptr, TRUE, "HubCtrlTimer");
  if (!timer) return 1;
  while (!g_bWatchdogStop) {
    LARGE_INTEGER due;
    due.QuadPart = -15000000LL;
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) || WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) {
      CloseHandle(timer);
      return 1;
    }
    // Polls only between starts and stops and with at most 3 commands queued, so that polling
    // cannot fill the ring when the board answers slowly.
    if (setup.buttonPoll && !g_PowerBoard.m_bStartPending && !g_PowerBoard.m_bStopPending &&
        g_PowerBoard.GetQueueCount() <= 3)
      g_PowerBoard.PostCommand(kBoardStartButtonMode, nullptr, setup.buttonPoll);
    if (WatchdogTick(counts)) {
      ShowBox("Waring Message: RS232 HAS PROBLEM!!!", "Info", MB_OKCANCEL | MB_ICONINFORMATION);
      g_bWatchdogStop = 1;
    }
  }
  CloseHandle(timer);
  // Set before the waits are released, so that a command queued after the ticket snapshot still
  // runs into the time limit of WaitBoardCompletion.
  g_bWatchdogEnded = 1;
  // Releases the waits for the commands queued so far; later commands are released only by their own
  // completion.
  const std::uint64_t queued = g_PowerBoard.LastTicket();
  for (BoardEventId id : {kStartEvent, kStartHubEvent, kQueueEvent, kStopEvent, kStopHubEvent, kSpareEvent}) {
    RaiseTicket(id, queued);
    SetEvent(BoardEvent(id));
  }
  return 0;
}

// Tries COM port indexes 0 to 31 until a board answers the handshake, then sends the delay, starts
// the watchdog and brings ports and hub to a known state. The reader is started before the
// handshake, which depends on it.
bool OpenPowerBoardPort() {
  MakeSerialLogName();
  g_bBoardFound = 0;
  InitComPortRecord(kBoardLink);
  for (int index = 0; index < 32 && !g_bBoardFound; ++index) {
    if (!OpenComPort(index, 38400, kBoardLink)) continue;
    if (!StartLinkReader(kBoardLink, BoardReaderThreadProc)) {
      ReportSystemError("AfxBeginThread (board reader)");
      CloseComPort(kBoardLink);
      continue;
    }
    if (g_PowerBoard.Handshake()) {
      g_bBoardFound = 1;
    } else {
      StopComPortLink(kBoardLink);
      g_PowerBoard.ClearQueue();  // what the silent port never took is not for the next one
    }
  }
  if (!g_bBoardFound) {
    ShowBox("Open COM Port Fail !!!", nullptr, MB_OK);
    return false;
  }
  g_PowerBoard.PostDelay(static_cast<WORD>(g_SerialSettings.DelayTime));
  g_PowerBoard.SetDutMask(g_SerialSettings.DUT);
  // Both flags must be cleared before the thread starts, or a watchdog flag left from an earlier
  // close would end it at once.
  g_bWatchdogStop = 0;
  g_bWatchdogEnded = 0;
  g_hWatchdog = CreateThread(nullptr, 0, HubCtrlTimerProc, nullptr, 0, nullptr);
  BOARD_OPEN_SETUP open;
  {
    std::lock_guard lock(g_WatchdogSetupLock);
    open = g_BoardOpenSetup;
  }
  BoardTicket stop;
  g_PowerBoard.PostStopPorts(open.stopMask, &stop);
  // Awaited here, so that this stop's completion cannot release a later wait for another stop.
  WaitBoardCompletion(kStopEvent, stop);
  ResetEvent(BoardEvent(kStopEvent));
  if (!open.hubCommand) return true;
  // With automatic hub power the hub stays off until a START_EVENT switches it on; otherwise it is
  // switched on now.
  if (g_SerialSettings.AutoHubPower)
    RunBoardCommand(kBoardStopHub, nullptr, OnStopHubDone, kStopHubEvent);
  else
    RunBoardCommand(kBoardStartHub, nullptr, OnStartHubDone, kStartHubEvent);
  return true;
}

// The watchdog sees the stop flag only at its next tick, so messages are pumped meanwhile. The
// ring is cleared after it has ended, because until then it could still queue a button poll.
void ClosePowerBoardLink() {
  g_bWatchdogStop = 1;
  if (g_hWatchdog) {
    while (WaitForSingleObject(g_hWatchdog, 100) == WAIT_TIMEOUT) CallHost(g_SerialHost.pumpMessages);
    CloseHandle(g_hWatchdog);
    g_hWatchdog = nullptr;
  }
  g_PowerBoard.ClearQueue();
  if (g_bBoardFound) StopComPortLink(kBoardLink);
  g_bBoardFound = 0;
}
