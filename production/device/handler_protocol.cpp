/*
 * Carries out the text commands of an automatic handler on a serial link and reports finished test
 * runs back to it. HandlerProtocolPass cuts lines from the receive buffer, ProcessHandlerCommand
 * executes them and fills the reply, and then the run end and a held-back lot are dealt with. The
 * ready flag in g_HandlerState gates the commands: while it is 0, only TIMEOUT gets through. The
 * flag bits carry a run's progress between passes, and the dialog and the drives are reached
 * through the callbacks in g_SerialHost.
 */
#include "production/device/handler_protocol.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/interlocked.h"
#include "platform/win/threads.h"
#include "production/device/power_board.h"
#include "production/device/serial_host.h"
#include "production/device/topology.h"

#ifndef MB_OK
#define MB_OK 0x00000000u
#endif

HANDLER_STATE g_HandlerState = {0, 0, 1, 0};
// Guarded by g_LotLock. Unused bytes of a field are zero, and field 1 becomes part of the file
// names that FINISH copies.
char g_LotFields[kLotFieldCount][kLotFieldSize];
std::atomic<BYTE> g_bLotFieldsFlag{0};
SERIAL_HOST g_SerialHost;

namespace {

// Guards both g_CodeText and g_FirstHalf. It is not recursive, so the code text functions must not
// be called while it is held.
std::mutex g_CodeLock;
std::mutex g_LotLock;
std::string g_CodeText;
std::string g_FirstHalf;  // two-group mode: the first group's codes
bool g_HandlerOpen = false;
std::string g_DeferredLot;  // an @LOT line that came during a run (guarded by g_LotLock)

// Without a callback no run counts as active.
bool RunActive() { return g_SerialHost.runActive && g_SerialHost.runActive(); }
bool RunInProgress() { return g_SerialHost.runInProgress ? g_SerialHost.runInProgress() : RunActive(); }
// A run is on, or its results are not yet acknowledged.
bool RunPending() { return RunActive() || (HandlerFlags() & kHandlerRunFinished) != 0; }

std::atomic<BYTE>& Flags() { return g_HandlerState.bFlags; }

// Longer text is cut to fit, so the caller's buffer must have the full kHandlerReplySize bytes.
void Reply(char* reply, const std::string& text) {
  std::snprintf(reply, kHandlerReplySize, "%s", text.c_str());
}

bool SameWord(const char* word, const char* command) { return word && std::strcmp(word, command) == 0; }

// The first product .ini of the folder: the tool's own default.ini and information*.ini are never one.
bool FindProductIni(const std::string& folder, std::string& name) {
  WIN32_FIND_DATA fd{};
  HANDLE find = FindFirstFile((folder + "\\*.ini").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    std::string lower = fd.cFileName;
    // The compare is done in lower case, so DEFAULT.INI is passed over too, while the name
    // returned keeps its own spelling.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || lower == "default.ini" || lower.rfind("information", 0) == 0)
      continue;
    name = fd.cFileName;
    found = true;
  } while (!found && FindNextFile(find, &fd));
  FindClose(find);
  return found;
}

// The board's "stop" (and hub power off) for a finished group, and the port slots of the
// switched-off drives cleared so that the next scan sees them gone.
void StopBoardPorts(WORD mask) {
  // The flags are put in place before the command goes out, so they cannot overwrite what its
  // completion callback sets.
  g_PowerBoard.m_bPortsStopped = 0;
  g_PowerBoard.m_bStopPending = 1;
  WORD params[kBoardCommandParams] = {mask};
  RunBoardCommand(kBoardStop, params, OnStopPortsDone, kStopEvent);
  if (g_SerialSettings.AutoHubPower) RunBoardCommand(kBoardStopHub, nullptr, OnStopHubDone, kStopHubEvent);
  ForgetSwitchedOffPorts();
}

// Words 1 to 16 stand for the ports, and a non-zero hex value selects one; missing words count as
// 0. START_TEST 1 0 1 gives mask 0x0005. With the power board the start is only posted here,
// otherwise the drives are awaited and the run is started directly.
void StartTest(char** words, int count) {
  if (g_SerialSettings.RS232Enable == 0) Sleep(3000);
  WORD mask = 0;
  for (int k = 1; k <= 16; ++k)
    if (k < count && ParseHexNumber(words[k]) != 0) mask = static_cast<WORD>(mask | (1u << (k - 1)));
  // The whole mask is kept, because CheckHandlerRunEnd cuts the second group from it later.
  g_HandlerState.wPortMask = mask;
  if (g_SerialSettings.SEPPWREN != 0 || g_SerialSettings.RS232Enable == 1) {
    WORD group = mask;
    // Ports 1 to 4 run first and ports 5 to 8 in a second round, which the flag selects.
    if (g_SerialSettings.SEPPWREN != 0) group = (HandlerFlags() & kHandlerSecondGroup) ? (mask & 0xF0) : (mask & 0x0F);
    g_PowerBoard.PostDelay(static_cast<WORD>(g_SerialSettings.DelayTime));
    g_PowerBoard.SetDutMask(group);
    g_PowerBoard.m_bStartPending = 1;
    if (g_SerialSettings.AutoHubPower) RunBoardCommand(kBoardStartHub, nullptr, OnStartHubDone, kStartHubEvent);
    WORD params[kBoardCommandParams] = {group};
    g_PowerBoard.PostCommand(kBoardStart, params, OnStartPortsDone);
    return;  // the ready flag stays 0 until the acknowledgement
  }
  // Only the first eight ports are counted: mask 0x0105 waits for two drives.
  int n = std::popcount(static_cast<unsigned>(mask & 0xFF));
  CallHost(g_SerialHost.resumeScan);
  WaitForDrives(n);
  CallHost(g_SerialHost.pauseScan);
  // The ready flag is set before the early return below, so that a start given up there does not
  // leave the protocol closed.
  g_HandlerState.bReady = 1;
  if (LinkStopping(kHandlerLink)) return;  // the tool is closing the line: no run starts
  if (HandlerFlags() & kHandlerLocked) CallHost(g_SerialHost.enableAutoLlf);
  CallHost(g_SerialHost.postAutoLlf);
}

// Splits "@LOT?f1|f2|f3|f4|" into its fields. Refuses (false) a line whose fields do not fit or
// whose sub-lot could leave the summary folder.
bool ParseLot(const char* line, char fields[kLotFieldCount][kLotFieldSize], int& filled) {
  // Text counts as a field only once a separator follows it: "@LOT?A|B" fills one field, A, and
  // drops B. The fields may be partly filled when the line is refused, so they are of use only
  // after true.
  std::memset(fields, 0, kLotFieldCount * kLotFieldSize);
  filled = 0;
  std::size_t len = std::strlen(line);
  int field = 0;
  std::size_t count = 0;
  char current[kLotFieldSize] = {};
  // The first five characters are the command and the sign after it.
  for (std::size_t i = 5; i < len; ++i) {
    char c = line[i];
    if (c == '|' || c == '+') {
      if (field >= kLotFieldCount) return false;
      std::memcpy(fields[field], current, kLotFieldSize);
      std::memset(current, 0, sizeof current);
      ++field;
      count = 0;
      continue;
    }
    // One byte is kept back for the closing zero.
    if (count >= kLotFieldSize - 1) {
      if (field >= kLotFieldCount) continue;  // text after the last separator is not stored
      return false;
    }
    current[count++] = c;
  }
  filled = field;
  // With fewer than two fields there is no sub-lot to check.
  return filled < 2 || IsSafeLotName(fields[1]);
}

// Only the fields that were filled are replaced; the others keep the previous lot's text.
void StartLot(char fields[kLotFieldCount][kLotFieldSize], int filled) {
  CallHost(g_SerialHost.lotStarted);
  for (int f = 0; f < filled; ++f) {
    {
      // The lock covers the copy alone, so the callback below may itself call LotField without a
      // deadlock.
      std::lock_guard lock(g_LotLock);
      std::memcpy(g_LotFields[f], fields[f], kLotFieldSize);
    }
    CallHost(g_SerialHost.showLotField, f + 1, fields[f]);
  }
  g_bLotFieldsFlag = 1;
}

// The lot announced during a run, once that run has been acknowledged.
void StartDeferredLot() {
  if (RunPending()) return;
  std::string line;
  {
    std::lock_guard lock(g_LotLock);
    // The swap takes the line and empties the store in one step, so a lot starts once. The lock
    // must be free again before StartLot, which takes it too.
    line.swap(g_DeferredLot);
  }
  if (line.empty()) return;
  char fields[kLotFieldCount][kLotFieldSize];
  int filled = 0;
  if (ParseLot(line.c_str(), fields, filled)) StartLot(fields, filled);
}

}  // namespace

// ClearHandlerCodeText takes g_CodeLock itself, so that lock is acquired here only after the call.
void ResetHandlerState() {
  Flags().store(0);
  g_HandlerState.dwSessionValue = 0;
  g_HandlerState.bReady = 1;
  g_HandlerState.wPortMask = g_SerialSettings.DUT;
  ClearHandlerCodeText();
  {
    std::lock_guard lock(g_LotLock);
    g_DeferredLot.clear();
  }
  std::lock_guard lock(g_CodeLock);
  g_FirstHalf.clear();
}

BYTE HandlerFlags() { return Flags().load(); }
// Bits are set and cleared atomically, so threads that change different bits do not lose each
// other's changes.
void SetHandlerFlags(BYTE bits) { Flags().fetch_or(bits); }
void ClearHandlerFlags(BYTE bits) { Flags().fetch_and(static_cast<BYTE>(~bits)); }

void AppendHandlerCodeText(const char* text) {
  std::lock_guard lock(g_CodeLock);
  g_CodeText += text;
}

std::string HandlerCodeText() {
  std::lock_guard lock(g_CodeLock);
  return g_CodeText;
}

void ClearHandlerCodeText() {
  std::lock_guard lock(g_CodeLock);
  g_CodeText.clear();
}

// Keeps a name that is built into a path within its folder: separators, drive colons, wildcards,
// control characters and ".." are refused. "A.1" passes and "A..1" does not. An empty name passes.
bool IsSafeLotName(const char* name) {
  std::size_t len = std::strlen(name);
  if (len >= kLotFieldSize) return false;
  if (std::strstr(name, "..")) return false;
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || std::strchr("<>:\"/\\|?*", c) != nullptr) return false;
  }
  return true;
}

// Returns 1 when the reply is to be sent and 0 when there is none. The line is cut up in place and
// the words point into it, so it must be writable and stay alive during the call.
int ProcessHandlerCommand(char* line, char* reply) {
  char* words[kHandlerMaxWords] = {};
  int count = 0;
  std::size_t len = std::strlen(line);
  if (len >= 1 && line[len - 1] == '\r') {
    line[len - 1] = 0;
    if (len >= 2 && line[len - 2] == '\n') line[len - 2] = 0;
  }
  // A lot line stays in one piece, because its fields may contain spaces and the echo repeats it
  // whole.
  if (line[0] == '@') {
    words[count++] = line;
  } else {
    for (std::size_t i = 0; i < len; ++i) {
      // Each space becomes a zero, so a word begins where the character before it is zero; several
      // spaces in a row give no empty words.
      if (line[i] == ' ') {
        line[i] = 0;
      } else if (line[i] && (i == 0 || line[i - 1] == 0)) {
        if (count < kHandlerMaxWords) words[count++] = line + i;  // words past the 30th are dropped
      }
    }
  }
  const char* w0 = count ? words[0] : "";

  // Handled ahead of the ready check, since a timeout comes while a test still holds the flag at
  // 0. The answer is sent later by CheckHandlerRunEnd, which looks at the bit set here.
  if (SameWord(w0, "TIMEOUT")) {
    CallHost(g_SerialHost.onStop);
    SetHandlerFlags(kHandlerTimeout);
    g_HandlerState.bReady = 1;
    return 0;
  }
  // A line that comes while a command or test is under way is dropped without a reply. From here
  // on every path must set the flag again, except a start that leaves this to the board's
  // acknowledgement.
  if (g_HandlerState.bReady == 0) return 0;
  g_HandlerState.bReady = 0;

  auto param = [&](int k) { return k < count ? words[k] : ""; };
  if (SameWord(w0, "LOCK")) {
    // The dialog's LockControls sets the bit: the reply tells whether it did.
    CallHost(g_SerialHost.lockControls);
    Reply(reply, (HandlerFlags() & kHandlerLocked) ? "LOCK_ACK\n\r" : "LOCK_NACK\n\r");
  } else if (SameWord(w0, "UNLOCK")) {
    CallHost(g_SerialHost.unlockControls);
    Reply(reply, (HandlerFlags() & kHandlerLocked) ? "UNLOCK_NACK\n\r" : "UNLOCK_ACK\n\r");
  } else if (SameWord(w0, "INIT_SESSION_VALUE")) {
    // The value kept is one above the value sent: after INIT_SESSION_VALUE 0F, BEGIN_SESSION must
    // give 10.
    g_HandlerState.dwSessionValue = static_cast<DWORD>(ParseHexNumber(param(1)) + 1);
    Reply(reply, "INIT_SESSION_VALUE_ACK\n\r");
  } else if (SameWord(w0, "BEGIN_SESSION")) {
    Reply(reply, ParseHexNumber(param(1)) == g_HandlerState.dwSessionValue ? "BEGIN_SESSION_ACK\n\r"
                                                                           : "BEGIN_SESSION_NACK\n\r");
  } else if (SameWord(w0, "END_SESSION")) {
    if (g_SerialSettings.RS232Enable == 0) Sleep(10000);
    bool same = ParseHexNumber(param(1)) == g_HandlerState.dwSessionValue;
    // Goes up whether or not the value matched, so the next session expects the following number.
    ++g_HandlerState.dwSessionValue;
    Reply(reply, same ? "END_SESSION_ACK\n\r" : "END_SESSION_NACK\n\r");
  } else if (SameWord(w0, "START_TEST")) {
    // Returns past the common end below, because StartTest decides when the ready flag goes back
    // to 1.
    StartTest(words, count);
    return 0;
  } else if (std::strncmp(w0, "@LOT", 4) == 0) {
    char fields[kLotFieldCount][kLotFieldSize];
    int filled = 0;
    // The echo must fit the reply; a line that does not, or whose fields do not, is refused unanswered.
    if (std::strlen(line) + 2 >= kHandlerReplySize || !ParseLot(line, fields, filled)) {
      UpdateStatus("@LOT refused\r\n");
      g_HandlerState.bReady = 1;
      return 0;
    }
    // A new lot during a run starts once the run's results have gone into the lot it began in.
    if (RunPending()) {
      std::lock_guard lock(g_LotLock);
      // Only the latest lot line is held, so a second one during the same run replaces the first.
      // The handler still gets its echo at once.
      g_DeferredLot = line;
    } else {
      StartLot(fields, filled);
    }
    Reply(reply, std::string(line) + "\n\r");
  } else if (SameWord(w0, "DOWNLOADINI") && RunInProgress()) {
    // The workers read the configuration: it does not change under a run (the .ini waits).
    UpdateStatus("DOWNLOADINI refused during a run\r\n");
    Reply(reply, "DOWNLOADINI NO_FILE_NAME\n\r");
  } else if (SameWord(w0, "DOWNLOADINI")) {
    if (!(g_SerialHost.scanPaused && g_SerialHost.scanPaused())) CallHost(g_SerialHost.pauseScan);
    std::string folder = g_SerialSettings.CONFIGPATH;
    std::string ini;
    if (!FindProductIni(folder, ini)) {
      Reply(reply, "DOWNLOADINI NO_FILE_NAME\n\r");
    } else {
      // Drops the four characters of the extension: abc.ini gives abc, and the copy is named
      // abc.cfg.
      std::string name = ini.substr(0, ini.size() >= 4 ? ini.size() - 4 : 0);
      // The handler knows only the two replies; a failed copy keeps the .ini for the next try.
      if (CopyFile((folder + "\\" + ini).c_str(), (folder + "\\" + name + ".cfg").c_str(), FALSE))
        DeleteFile((folder + "\\" + ini).c_str());
      else
        UpdateStatus(("DOWNLOADINI: " + ini + " not copied\r\n").c_str());
      if (g_SerialHost.takeConfiguration) g_SerialHost.takeConfiguration(name);
      Reply(reply, "DOWNLOADINIOK\n\r");
      CallHost(g_SerialHost.copySerialToLot);
    }
    CallHost(g_SerialHost.clearPassFail);
  } else if (SameWord(w0, "FINISH")) {
    std::string summary = g_SerialHost.summaryFileName ? g_SerialHost.summaryFileName() : std::string();
    bool ok = false;
    const std::string lot = LotField(1);
    // Both names are checked before they go into a path; if either is refused, nothing is copied
    // and the reply is FINISHFAIL.
    if (IsSafeLotName(lot.c_str()) && IsSafeLotName(summary.c_str())) {
      std::string name = lot + "_" + summary;
      ok = CopyFile(("D:\\SUM\\" + name).c_str(), ("D:\\summary\\" + name).c_str(), FALSE) != FALSE;
    }
    Sleep(1000);
    Reply(reply, ok ? "FINISHOK\n\r" : "FINISHFAIL\n\r");
  } else {
    // An unknown command gets no reply and must not leave the protocol closed.
    g_HandlerState.bReady = 1;
    return 0;
  }
  g_HandlerState.bReady = 1;
  return 1;
}

// Does nothing until the run-finished bit is set. Without separate groups the result goes out at
// once. With them, the first group's result is held back and the second group started, and one
// line then answers for both; a timeout in the first group ends the run there.
void CheckHandlerRunEnd() {
  if (!(HandlerFlags() & kHandlerRunFinished)) return;
  WORD mask = g_HandlerState.wPortMask;
  if (g_SerialSettings.SEPPWREN == 0) {
    if (g_SerialSettings.RS232Enable == 1) StopBoardPorts(mask);
    g_HandlerState.bReady = 1;
    CallHost(g_SerialHost.lotEnded);
    // The codes are copied out before they are cleared below, so the next run starts with an empty
    // text.
    std::string code = HandlerCodeText();
    if (!(HandlerFlags() & kHandlerTimeout)) {
      ClearHandlerFlags(kHandlerRunFinished);
      WriterGeneric("START_TEST_ACK " + code + "\n\r", kHandlerLink);
    } else {
      WriterGeneric("TIMEOUT_ACK " + code + "\n\r", kHandlerLink);
      ClearHandlerFlags(kHandlerTimeout | kHandlerRunFinished);
    }
    ClearHandlerCodeText();
    return;
  }
  bool second = (HandlerFlags() & kHandlerSecondGroup) != 0;
  // Only the ports of the group that has just finished are switched off.
  StopBoardPorts(second ? (mask & 0xF0) : (mask & 0x0F));
  g_HandlerState.bReady = 1;
  ClearHandlerFlags(kHandlerRunFinished);
  std::string code = HandlerCodeText();
  bool timeout = (HandlerFlags() & kHandlerTimeout) != 0;
  if (second) {
    CallHost(g_SerialHost.lotEnded);
    std::string firstHalf;
    {
      std::lock_guard lock(g_CodeLock);
      firstHalf = g_FirstHalf;
      g_FirstHalf.clear();
    }
    // At most the last 35 characters are taken from the second group's text.
    std::string secondHalf = code.size() > 35 ? code.substr(code.size() - 35) : code;
    WriterGeneric(std::string(timeout ? "TIMEOUT_ACK" : "START_TEST_ACK") + " " + firstHalf + " " + secondHalf + "\n\r",
                  kHandlerLink);
    ClearHandlerCodeText();
    ClearHandlerFlags(kHandlerSecondGroup | (timeout ? kHandlerTimeout : 0));
  } else if (!timeout) {
    {
      std::lock_guard lock(g_CodeLock);
      // Kept until the second group is done; the handler hears nothing at this point.
      g_FirstHalf = code.substr(0, 12);
    }
    ClearHandlerCodeText();
    // Must be set before the rebuilt START_TEST line is processed, or StartTest would pick the
    // first group again.
    SetHandlerFlags(kHandlerSecondGroup);
    std::string line = "START_TEST";
    // Spells the stored mask out as 16 words: 0x35 gives 1 0 1 0 1 1 0 0 and then eight zeros,
    // from which StartTest gets the same mask back.
    for (int bit = 0; bit < 16; ++bit) line += (mask & (1u << bit)) ? " 1" : " 0";
    line += "\r";
    char reply[kHandlerReplySize] = {};
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back(0);
    // With the flag at 0 ProcessHandlerCommand would drop the line and the second group would not
    // start.
    g_HandlerState.bReady = 1;
    ProcessHandlerCommand(buffer.data(), reply);
  } else {
    CallHost(g_SerialHost.lotEnded);
    // The first group's four entries of three characters each, whole.
    std::string cycle = code.substr(0, 12);
    // The second group did not run, so its selected ports are reported as 29 and the others as 00:
    // mask 0x30 adds " 29 29 00 00".
    for (int bit = 4; bit < 8; ++bit) cycle += (mask & (1u << bit)) ? " 29" : " 00";
    ClearHandlerCodeText();
    WriterGeneric("TIMEOUT_ACK " + cycle + "\n\r", kHandlerLink);
    ClearHandlerFlags(kHandlerTimeout | kHandlerRunFinished);
  }
}

void HandlerProtocolPass(RECEIVE_BUFFER& b) {
  // Each line in turn: a handler that repeats a line until it is answered can have the repeat and
  // its next command arrive together, and the command must not vanish into the repeat.
  for (;;) {
    DWORD length = FirstLineLength(b);
    // A text ending in LF is complete as it stands (it answers to no command).
    if (length == 0 && b.length >= 4 && b.text[b.length - 1] == '\n') length = b.length;
    if (length == 0) break;
    // The line is copied before it is dropped from the buffer, and ProcessHandlerCommand needs a
    // writable text with a closing zero.
    std::vector<char> line(b.text, b.text + length);
    line.push_back(0);
    DropReceived(b, length);
    char reply[kHandlerReplySize] = {};
    if (ProcessHandlerCommand(line.data(), reply)) WriterGeneric(reply, kHandlerLink);
  }
  // The run end comes before the held-back lot: it clears the run-finished bit, and while that bit
  // is set StartDeferredLot returns without doing anything.
  CheckHandlerRunEnd();
  StartDeferredLot();
}

// Only names the command by number and carries nothing out. Most commands must match the whole
// line, but START_TEST and CMD are found anywhere in it. The port is read as hex from the last two
// characters, so a line ending in 0A gives 10. A null line counts as empty and is unknown.
int ParseHandlerCommand(const char* line, int* port) {
  std::string l(line ? line : "");
  if (!l.empty() && l.back() == '\r') l.pop_back();
  if (l == "PORT_STS") return 1;
  if (l == "LOCK") return 2;
  if (l == "SITE_STS") return 3;
  if (l.find("START_TEST") != std::string::npos) {
    if (port) *port = static_cast<int>(ParseHexNumber(l.size() >= 2 ? l.c_str() + l.size() - 2 : l.c_str()));
    return 4;
  }
  if (l == "UNLOCK") return 5;
  if (l == "TIMEOUT") return 6;
  if (l == "FINISH") return 7;
  if (l.find("CMD") != std::string::npos) return 8;
  return kUnknownHandlerCommand;
}

namespace {
std::atomic<HANDLER_PROTOCOL> g_HandlerProtocol{nullptr};
}  // namespace

void SetHandlerProtocol(HANDLER_PROTOCOL protocol) { g_HandlerProtocol = protocol; }

void HandlerReaderAndStatusProc(int link) {
  // Read once when the reader starts, so a protocol set later takes effect only when a reader is
  // started again.
  HANDLER_PROTOCOL protocol = g_HandlerProtocol.load();
  ReaderAndStatusProc(link, protocol ? protocol : HandlerProtocolPass);
}

UINT HandlerReaderThreadProc(LPVOID) {
  HandlerReaderAndStatusProc(kHandlerLink);
  // Set as the last step, after the reader loop has returned, so whoever waits on the event knows
  // the link is no longer being read.
  SetEvent(LinkExitEvent(kHandlerLink));
  return 0;
}

// The handler counts as open only when both the port and its reader thread have started. If the
// thread fails, the port is closed again, so a failed call leaves nothing for CloseHandlerLink to
// stop.
bool OpenHandlerPort() {
  g_HandlerOpen = false;
  InitComPortRecord(kHandlerLink);
  if (!OpenComPort(0, 9600, kHandlerLink)) {
    if (g_SerialSettings.messageBox) g_SerialSettings.messageBox("Connectting with auto-handler Fail !!!", nullptr, MB_OK);
    return false;
  }
  if (!StartLinkReader(kHandlerLink, HandlerReaderThreadProc)) {
    ReportSystemError("AfxBeginThread (handler reader)");
    CloseComPort(kHandlerLink);
    return false;
  }
  g_HandlerOpen = true;
  return true;
}

bool HandlerLinkOpen() { return g_HandlerOpen; }

// The link is stopped only if it was opened, so calling this twice or after a failed open does
// nothing more.
void CloseHandlerLink() {
  if (g_HandlerOpen) StopComPortLink(kHandlerLink);
  g_HandlerOpen = false;
}

// Returns a copy made under the lock, so the caller may use it while a new lot is being stored. An
// index out of range gives an empty string.
std::string LotField(int index) {
  if (index < 0 || index >= kLotFieldCount) return {};
  std::lock_guard lock(g_LotLock);
  return std::string(g_LotFields[index], strnlen(g_LotFields[index], kLotFieldSize));
}

void SetLotField(int index, const char* text) {
  if (index < 0 || index >= kLotFieldCount) return;
  std::lock_guard lock(g_LotLock);
  std::memset(g_LotFields[index], 0, kLotFieldSize);
  // The field was zeroed first and its last byte is never written, so text that is too long is cut
  // but still ends in zero.
  std::strncpy(g_LotFields[index], text, kLotFieldSize - 1);
}
