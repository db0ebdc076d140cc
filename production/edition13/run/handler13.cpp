#include "production/edition13/run/handler13.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/threads.h"
#include "production/device/power_board.h"
#include "production/device/serial_host.h"
#include "production/device/topology.h"
#include "production/edition13/run/board13.h"
#include "production/edition13/config/tool_settings13.h"

namespace e13 {

LOT_INFO g_LotInfo;
HANDLER13_HOST g_Handler13Host;

namespace {

constexpr int kMaxTokens = 30;
constexpr int kActivePorts = 16;

std::atomic<bool> g_StartPending{false};
// True while the main dialog's start-up runs: its board probe comes after the handler's line is open.
std::atomic<bool> g_StartUpPending{false};
// Set when a line outgrew the buffer: its rest, up to its CR, is dropped as well.
std::atomic<bool> g_Overlong{false};
// Lines that came while START_TEST waited: executed in order once it has replied.
std::mutex g_DeferredLock;
std::deque<std::string> g_Deferred;

bool Same(const char* word, const char* command) { return std::strcmp(word, command) == 0; }

DWORD Arg(char* const* words, int count, int k) { return k < count ? ParseHexNumber(words[k]) : 0; }

bool BoardLinkUp() { return g_SerialSettings.RS232Enable == 1 && g_bBoardFound.load() != 0; }

// At least four hexadecimal digits, lower or upper case.
std::string Hex4(unsigned value, bool upper) {
  char text[16];
  if (upper)
    std::snprintf(text, sizeof text, "%04X", value);
  else
    std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string TakeResultText() {
  std::string text = HandlerCodeText();
  ClearHandlerCodeText();
  return text;
}

// The reply of a START_TEST whose pass has ended: the lot summary is written before it goes out.
std::string FinishStartTest() {
  ClearHandlerFlags(kStatusLlfComplete);
  const std::string text = TakeResultText();
  CallHost(g_Handler13Host.lotEnded);
  g_StartPending = false;
  return "START_TEST_ACK " + text + "\n\r";
}

// The start-up reads the settings and the configuration on the window's thread and probes the
// board; a command that loads or starts must not run beside it.
void WaitForStartUp() {
  while (g_StartUpPending.load()) Sleep(50);
}

std::string StartTest(char* const* words, int count) {
  WORD mask = 0;
  for (int p = 1; p <= kActivePorts; ++p)
    if (Arg(words, count, p) != 0) mask = static_cast<WORD>(mask | (1u << (p - 1)));
  g_HandlerState.wPortMask = mask;
  // A flag or text left by an earlier run is no answer to this pass.
  ClearHandlerFlags(kStatusLlfComplete);
  ClearHandlerCodeText();
  if (g_SerialHost.scanPaused && g_SerialHost.scanPaused()) CallHost(g_SerialHost.resumeScan);
  // Whether a board is there is known only once the start-up has probed the serial ports.
  WaitForStartUp();
  if (!BoardLinkUp()) {
    // Nothing can power the ports: every named port fails at once rather than the handler waiting for ever.
    std::string text;
    for (int p = 1; p <= kActivePorts; ++p) text += (mask & (1u << (p - 1))) ? " " + std::to_string(kNoBoardCode) : " 00";
    UpdateStatus("START_TEST without a power board\r\n");
    AppendHandlerCodeText(text.c_str());
    SetHandlerFlags(kStatusLlfComplete);
    return FinishStartTest();
  }
  g_PowerBoard.PostDelay(static_cast<WORD>(g_SerialSettings.DelayTime));
  g_PowerBoard.SetDutMask(mask);
  g_PowerBoard.m_bStartPending = 1;
  g_StartPending = true;
  WORD params[kBoardCommandParams] = {mask};
  if (!g_PowerBoard.PostCommand(kBoardStart, params, e13::OnStartPortsDone)) {
    UpdateStatus("START_TEST: board queue full\r\n");
    g_PowerBoard.m_bStartPending = 0;
    SetHandlerFlags(kStatusLlfComplete);
    return FinishStartTest();
  }
  return {};
}

std::string EndSession(DWORD n) {
  const bool same = n == g_HandlerState.dwSessionValue;
  g_HandlerState.dwSessionValue = g_HandlerState.dwSessionValue + 1;
  if (BoardLinkUp()) {
    const WORD mask = g_HandlerState.wPortMask;
    g_StopBlocked = 0;
    g_PowerBoard.m_bPortsStopped = 0;
    g_PowerBoard.m_bStopPending = 1;
    WORD params[kBoardCommandParams] = {mask};
    RunBoardCommand(kBoardStop, params, e13::OnStopPortsDone, kStopEvent);
    ForgetSwitchedOffPorts();
  }
  return same ? "END_SESSION_ACK\n\r" : "END_SESSION_NACK\n\r";
}

// "@LOT" and a separator, then fields ended by '|' or '+'. Four fields are kept, each cut to the
// 29 characters the record holds; a sub-lot that could leave the summary folders is not taken.
std::string StartLot(const char* line) {
  CallHost(g_SerialHost.lotStarted);
  ClearLotFailures();
  std::string fields[kLotFieldCount];
  int k = 0;
  const std::size_t len = std::strlen(line);
  for (std::size_t i = 5; i < len; ++i) {
    const char c = line[i];
    if (c == '|' || c == '+') {
      if (k < kLotFieldCount) {
        if (k == 1 && !IsSafeLotName(fields[k].c_str())) {
          UpdateStatus("@LOT: sub-lot refused\r\n");
          fields[k].clear();
        }
        SetLotField(k, fields[k].c_str());
        CallHost(g_SerialHost.showLotField, k + 1, fields[k].c_str());
      }
      ++k;
      continue;
    }
    if (k < kLotFieldCount && fields[k].size() < kLotFieldSize - 1) fields[k] += c;
  }
  g_bLotFieldsFlag = 1;
  return std::string(line) + "\n\r";
}

// The first "*.cfg" of the configuration folder, or empty.
std::string FirstConfigFile() {
  const std::string folder = g_SerialSettings.CONFIGPATH;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\*.cfg").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {};
  std::string name;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) name = data.cFileName;
  } while (name.empty() && FindNextFile(find, &data));
  FindClose(find);
  return name;
}

std::string DownloadIni() {
  WaitForStartUp();
  CallHost(g_SerialHost.pauseScan);
  std::string reply;
  std::string file = FirstConfigFile();
  if (g_SerialHost.runInProgress && g_SerialHost.runInProgress()) {
    // The run's workers read the configuration: it does not change under them (the file waits).
    UpdateStatus("DOWNLOADINI refused during a run\r\n");
    reply = "DOWNLOADINI NO_FILE_NAME\n\r";
  } else if (file.empty()) {
    reply = "DOWNLOADINI NO_FILE_NAME\n\r";
  } else {
    for (std::size_t at; (at = file.find(".cfg")) != std::string::npos;) file.erase(at, 4);
    const bool loaded = g_Handler13Host.loadConfiguration && g_Handler13Host.loadConfiguration(file);
    // The handler knows only this reply: a failed load is told to the serial status.
    if (!loaded) UpdateStatus(("DOWNLOADINI: " + file + " not loaded\r\n").c_str());
    reply = "DOWNLOADINI_OK\n\r";
    if (g_Handler13Host.serialStart) g_LotInfo.firstSerial = g_Handler13Host.serialStart();
  }
  CallHost(g_SerialHost.resumeScan);
  return reply;
}

// Token 0 of a received line, for the lines that come while START_TEST waits.
bool IsTimeoutLine(const std::string& line) {
  const std::size_t end = line.find_first_of(" \r\n");
  return line.compare(0, end, "TIMEOUT") == 0;
}

void Execute(const std::string& line) {
  std::vector<char> text(line.begin(), line.end());
  text.push_back(0);
  const std::string reply = ProcessHandlerCommand13(text.data());
  if (!reply.empty()) WriterGeneric(reply, kHandlerLink);
}

}  // namespace

void CountLotFailure(int code) {
  if (code >= 0 && code < 256) g_LotInfo.failures[static_cast<std::size_t>(code)].fetch_add(1);
}

void ClearLotFailures() {
  for (auto& counter : g_LotInfo.failures) counter = 0;
}

std::string ProcessHandlerCommand13(char* line) {
  const std::size_t len = std::strlen(line);
  if (len >= 1 && line[len - 1] == '\r') {
    line[len - 1] = 0;
    if (len >= 2 && line[len - 2] == '\n') line[len - 2] = 0;
  }
  char* words[kMaxTokens] = {};
  int count = 0;
  if (line[0] == '@') {
    words[count++] = line;
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      if (line[i] == ' ')
        line[i] = 0;
      else if (line[i] != 0 && (i == 0 || line[i - 1] == 0) && count < kMaxTokens)
        words[count++] = line + i;
    }
  }
  if (count == 0) return {};
  const char* w = words[0];
  const BYTE flags = HandlerFlags();

  if (Same(w, "QUERY_MRX_STS")) {
    const char* third = (flags & kStatusLlfOngoing)    ? "LLF_ONGOING"
                        : (flags & kStatusLlfComplete) ? "LLF_COMPLETE"
                                                       : "UNDEFINE";
    return std::string("QUERY_MRX_STS_ACK ") + ((flags & kStatusLocked) ? "LOCKED" : "UNLOCKED") + " " +
           ((flags & kStatusConfigured) ? "CONFIGURED" : "UNCONFIGURED") + " " + third + "\n\r";
  }
  if (Same(w, "LOCK")) {
    CallHost(g_SerialHost.lockControls);
    SetHandlerFlags(kStatusLocked);
    return "LOCK_ACK\n\r";
  }
  if (Same(w, "UNLOCK")) {
    CallHost(g_SerialHost.unlockControls);
    ClearHandlerFlags(kStatusLocked);
    return "UNLOCK_ACK\n\r";
  }
  if (Same(w, "SET_ACTIVEPORT_ID")) {
    std::uint64_t mask = 0;
    for (int p = 1; p <= kActivePorts; ++p) {
      const DWORD v = Arg(words, count, p);
      if (v != 0) mask |= static_cast<std::uint64_t>(v) << (p - 1);
    }
    g_HandlerState.wPortMask = static_cast<WORD>(mask & 0xFFFF);
    return "SET_ACTIVEPORT_ID_ACK\n\r";
  }
  if (Same(w, "GET_LLF_MAXTIME")) return "GET_LLF_MAXTIME_ACK " + Hex4(g_ToolSettings13.LLF_MAXTIME, false) + "\n\r";
  if (Same(w, "GET_HUBPWRONtoLLF_MAXDELAY"))
    return "GET_HPOtoLLF_DELAY_ACK " + Hex4(g_SerialSettings.MaxWaitTimeAfterHubPwrEn, true) + "\n";
  if (Same(w, "INIT_SESSION_VALUE")) {
    g_HandlerState.dwSessionValue = Arg(words, count, 1) + 1;
    return "INIT_SESSION_VALUE_ACK\n\r";
  }
  if (Same(w, "BEGIN_SESSION"))
    return Arg(words, count, 1) == g_HandlerState.dwSessionValue ? "BEGIN_SESSION_ACK\n\r" : "BEGIN_SESSION_NACK\n\r";
  if (Same(w, "END_SESSION")) return EndSession(Arg(words, count, 1));
  if (Same(w, "START_TEST")) return StartTest(words, count);
  if (Same(w, "TIMEOUT")) {
    CallHost(g_SerialHost.onStop);
    return "TIMEOUT_ACK " + TakeResultText() + "\n\r";
  }
  if (Same(w, "QUERY_LLF_RESULTS")) return "QUERY_LLF_RESULTS_ACK " + HandlerCodeText() + "\n\r";
  if (Same(w, "OUTPUT_LOG")) return "OUTPUT_LOG_ACK\n\r";
  if (std::strncmp(w, "@LOT", 4) == 0) return StartLot(line);
  if (Same(w, "DOWNLOADINI")) return DownloadIni();
  return {};
}

void HandlerProtocolPass13(RECEIVE_BUFFER& b) {
  auto clear = [&b] {
    b.length = 0;
    std::memset(b.text, 0, sizeof b.text);
  };
  if (g_Overlong) {
    // The rest of an over-long line goes up to its CR; what follows is the next line.
    const char* cr = static_cast<const char*>(std::memchr(b.text, '\r', b.length));
    if (cr != nullptr) {
      DropReceived(b, static_cast<DWORD>(cr - b.text) + 1);
      g_Overlong = false;
    } else {
      clear();
    }
  }
  // Each line in turn: a handler that repeats a line until it is answered can have the repeat and
  // its next command arrive together, and the command must not vanish into the repeat.
  for (DWORD length = FirstLineLength(b); length != 0; length = FirstLineLength(b)) {
    std::string line(b.text, strnlen(b.text, length));
    DropReceived(b, length);
    if (g_StartPending) {
      // A TIMEOUT stops the pass now; its reply follows START_TEST's.
      if (IsTimeoutLine(line)) CallHost(g_SerialHost.onStop);
      std::lock_guard lock(g_DeferredLock);
      g_Deferred.push_back(std::move(line));
    } else {
      Execute(line);
    }
  }
  if (b.length >= kHandlerLineSize) {
    if (!g_Overlong.exchange(true)) UpdateStatus("Handler line over 512 bytes: dropped\r\n");
    clear();
  }
  if (g_StartPending && (HandlerFlags() & kStatusLlfComplete)) WriterGeneric(FinishStartTest(), kHandlerLink);
  while (!g_StartPending) {
    std::string next;
    {
      std::lock_guard lock(g_DeferredLock);
      if (g_Deferred.empty()) break;
      next = std::move(g_Deferred.front());
      g_Deferred.pop_front();
    }
    Execute(next);
  }
}

bool StartTestPending() { return g_StartPending.load(); }

void SetStartUpPending(bool pending) { g_StartUpPending = pending; }

void ResetHandler13() {
  g_StartPending = false;
  g_StartUpPending = false;
  g_Overlong = false;
  {
    std::lock_guard lock(g_DeferredLock);
    g_Deferred.clear();
  }
  ClearLotFailures();
  g_LotInfo.firstSerial = std::string();
}

}  // namespace e13
