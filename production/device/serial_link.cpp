/*
 * Runs two serial lines with overlapped COM port I/O, each line having a port record, a stop and
 * an exit event, a stopping flag and a reader thread. InitComPortRecord has to come before
 * OpenComPort, which applies the time-outs kept in the record, and StartLinkReader then needs the
 * open port. The thread's loop, ReaderAndStatusProc, collects bytes and hands the text to a
 * protocol callback, for which FirstLineLength and DropReceived cut off whole commands.
 * StopComPortLink undoes this in reverse: it signals the reader, waits for it to end and only then
 * closes the port. Status notes and the log file have a mutex each, so both links' threads can
 * report at once.
 */
#include "production/device/serial_link.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/win/files.h"
#include "platform/win/last_error.h"
#include "platform/win/sync.h"
#include "platform/win/threads.h"
#include "platform/win/time_info.h"

// Reader, writer and stop use the same record without a lock, so its port handle must stay open
// until the reader has ended.
COM_PORT_RECORD g_ComPorts[kLinkCount];
SERIAL_SETTINGS g_SerialSettings;

namespace {

constexpr std::size_t kKeptNotes = 1000;

// The number counts all notes since the last clear, not those kept: after 1005 notes the oldest
// one left starts with "6:".
struct StatusSink {
  std::mutex lock;
  DWORD number = 0;
  std::deque<std::string> notes;
  std::deque<std::string> errors;
  HANDLE event = nullptr;
};

StatusSink& Sink() {
  static StatusSink sink;
  return sink;
}

// An empty fileName means that logging is off.
struct SerialLog {
  std::mutex lock;  // one open-write-close at a time for both links
  char directory[256] = "";
  char fileName[32] = "";
};

SerialLog& Log() {
  static SerialLog log;
  return log;
}

// The first call makes all four events. They are auto-reset, so one successful wait takes the
// signal and a second wait would block again.
HANDLE LinkEvent(int link, bool exit) {
  static std::once_flag once;
  static HANDLE events[kLinkCount][2];
  std::call_once(once, [] {
    for (auto& e : events) {
      e[0] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
      e[1] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    }
  });
  return events[link & 1][exit ? 1 : 0];
}

}  // namespace

// Needed beside the stop event: the reader's wait consumes the event, while this flag stays
// readable, for example by a write in progress, until the port opens again.
static std::atomic<bool> g_linkStopping[kLinkCount];
// The slot owns the thread object. It is changed only by exchange, so exactly one caller gets each
// pointer and deletes it.
static std::atomic<CWinThread*> g_linkReaders[kLinkCount];

HANDLE LinkStopEvent(int link) { return LinkEvent(link, false); }
bool LinkStopping(int link) { return g_linkStopping[link & 1].load(); }
HANDLE LinkExitEvent(int link) { return LinkEvent(link, true); }

void InitComPortRecord(int link) {
  COM_PORT_RECORD& r = g_ComPorts[link];
  g_linkStopping[link & 1] = false;
  r = COM_PORT_RECORD{};
  r.hPort = nullptr;
  r.dwEventMask = kLinkEventMask;
  // Only the read interval is set, to 1 ms: a read ends at a pause between bytes or when its chunk
  // is full. With the totals at 0 it stays pending until a first byte comes, and writes have no
  // driver time-out, which is why reader and writer wait with limits of their own.
  r.LinkTimeouts = {1, 0, 0, 0, 0};
  r.dwBaudRate = CBR_9600;
  r.bByteSize = 8;
  r.bParity = NOPARITY;
  r.bStopBits = ONESTOPBIT;
  r.chXon = 0x11;
  r.chXoff = 0x13;
}

bool OpenComPort(int portIndex, DWORD baud, int link) {
  COM_PORT_RECORD& r = g_ComPorts[link];
  char path[32];
  std::snprintf(path, sizeof path, "\\\\.\\%s%d", "COM", portIndex + 1);
  // Share mode 0 keeps the port exclusive. Overlapped mode lets a read, a status wait and a write
  // be in flight on one handle.
  r.hPort = CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (r.hPort == INVALID_HANDLE_VALUE) {
    ReportSystemError("CreateFile");
    return false;
  }
  // Saved before the link's own time-outs are set, because CloseComPort puts these back.
  if (!GetCommTimeouts(r.hPort, &r.PreviousTimeouts)) ReportSystemError("GetCommTimeouts");
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starting from the driver's current settings keeps the fields not set below, flow control among
  // them.
  GetCommState(r.hPort, &dcb);
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.fParity = 0;
  dcb.fBinary = 1;
  dcb.StopBits = ONESTOPBIT;
  if (!SetCommState(r.hPort, &dcb)) ReportSystemError("SetCommState");
  if (!SetCommTimeouts(r.hPort, &r.LinkTimeouts)) ReportSystemError("SetCommTimeouts");
  SetupComm(r.hPort, 2048, 1024);
  if (!EscapeCommFunction(r.hPort, SETDTR)) ReportSystemError("EscapeCommFunction (SETDTR)");
  // A probe stops the link on each port that stays silent; the port that answers runs it again.
  g_linkStopping[link & 1] = false;
  return true;
}

BOOL CloseComPort(int link) {
  COM_PORT_RECORD& r = g_ComPorts[link];
  if (!EscapeCommFunction(r.hPort, CLRDTR)) ReportSystemError("EscapeCommFunction(CLRDTR)");
  if (!SetCommTimeouts(r.hPort, &r.PreviousTimeouts)) ReportSystemError("SetCommTimeouts (Restoration to original)");
  if (!PurgeComm(r.hPort, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) ReportSystemError("PurgeComm");
  CloseHandle(r.hPort);
  return TRUE;
}

bool StartLinkReader(int link, UINT (*proc)(LPVOID)) {
  // Created suspended so that auto-delete is off before the thread can run; a thread that ended
  // quickly would otherwise delete the object while the pointer is still in use.
  CWinThread* thread = AfxBeginThread(proc, nullptr, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!thread) return false;
  // Kept, so that the stop can wait for the thread itself and not only for its exit event.
  thread->m_bAutoDelete = FALSE;
  delete g_linkReaders[link & 1].exchange(thread);
  thread->ResumeThread();
  return true;
}

// Call it only for a link whose reader was started: the loop below ends on the exit event alone,
// which the thread's procedure must set.
void StopComPortLink(int link) {
  g_linkStopping[link & 1] = true;
  SetEvent(LinkStopEvent(link));
  // The reader ends within its 500 ms read wait unless a command holds it. The closing window
  // refuses the reader's calls on it, and the line's requests are aborted here; the port and the
  // hooks the reader calls stay until it has ended, however long that takes.
  DWORD wait = kLinkStopLimitMs;
  bool noted = false;
  while (WaitForSingleObject(LinkExitEvent(link), wait) != WAIT_OBJECT_0) {
    if (!noted) UpdateStatus("The link's reader did not end in time: its requests on the line are aborted\r\n");
    noted = true;
    // Repeated each round, since a reader still busy may have put a new request on the line after
    // the last abort.
    PurgeComm(g_ComPorts[link].hPort, PURGE_TXABORT | PURGE_RXABORT);
    wait = kLinkStopRetryMs;
  }
  // The reader sets the exit event while it is still running, so the thread handle is awaited too
  // before the port is closed.
  if (CWinThread* reader = g_linkReaders[link & 1].exchange(nullptr)) {
    WaitForSingleObject(reader->m_hThread, INFINITE);
    delete reader;
  }
  // A stop the reader did not take is no stop of the next reader on this link.
  ResetEvent(LinkStopEvent(link));
  CloseComPort(link);
}

namespace {
// A 100-byte text may take 10000 + 2 x 100 = 10200 ms, and a link stop is noticed within one slice
// of 100 ms.
constexpr DWORD kWriteSliceMs = 100;
constexpr DWORD kWriteGraceMs = 10000;
}  // namespace

// Returns only when the write is finished or cancelled, and TRUE in either case: failures show up
// in the status notes and error reports, not in the result.
BOOL WriterGeneric(std::string text, int link) {
  const COM_PORT_RECORD& r = g_ComPorts[link];
  const char* prefix = link == kHandlerLink ? "MRX >> Autohandler " : "MRX >> Powerboard  ";
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) ReportSystemError("CreateEvent (overlapped write hEvent)");
  DWORD written = 0;
  if (WriteFile(r.hPort, text.data(), static_cast<DWORD>(text.size()), &written, &ov)) {
    if (written != text.size()) UpdateStatus("Write timed out. (immediate)\r\n");
  } else if (GetLastError() == ERROR_IO_PENDING) {
    if (g_SerialSettings.OUTPUTLOG) WriteSerialLog(prefix + text);
    // A far end that takes nothing (a pulled cable under flow control) would hold the link's reader
    // for good: at 9600 baud a byte takes about 1 ms, so the write gets twice that and 10 s more,
    // and the link's stop ends it at once.
    const DWORD limitMs = kWriteGraceMs + 2 * static_cast<DWORD>(text.size());
    // The unsigned difference from this start stays right when the tick count wraps to 0.
    const DWORD startMs = GetTickCount();
    while (ov.hEvent && WaitForSingleObject(ov.hEvent, kWriteSliceMs) == WAIT_TIMEOUT) {
      if (LinkStopping(link) || GetTickCount() - startMs >= limitMs) {
        // CancelIo reaches the requests that this thread issued on the handle. When the reader's
        // own thread writes, its pending read ends too; the loop then notes "Read aborted" and
        // starts another.
        CancelIo(r.hPort);
        break;
      }
    }
    // Waits even after a cancel, because the system may use the OVERLAPPED and the text, both
    // local to this call, until the request is complete.
    if (!GetOverlappedResult(r.hPort, &ov, &written, TRUE)) {
      if (GetLastError() == ERROR_OPERATION_ABORTED)
        UpdateStatus("Write aborted\r\n");
      else
        ReportSystemError("GetOverlappedResult(in Writer)");
    } else if (written != text.size()) {
      if (r.bReportTimeouts && GetLastError() == ERROR_SUCCESS)
        UpdateStatus("Write timed out. (overlapped)\r\n");
      else
        ReportSystemError("Error writing data to port (overlapped)");
    }
  } else {
    ReportSystemError("WriteFile (in Writer)");
  }
  if (ov.hEvent) CloseHandle(ov.hEvent);
  return TRUE;
}

void CheckComError(BOOL, int link) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(g_ComPorts[link].hPort, &errors, &stat)) ReportSystemError("ClearCommError");
}

void ReportCommEvent(DWORD events) {
  static constexpr std::pair<DWORD, const char*> kNames[] = {
      {EV_CTS, "CTS "},     {EV_DSR, "DSR "},       {EV_ERR, "ERR "},       {EV_RING, "RING "},     {EV_RLSD, "RLSD "},
      {EV_BREAK, "BREAK "}, {EV_RXFLAG, "RXFLAG "}, {EV_RXCHAR, "RXCHAR "}, {EV_TXEMPTY, "TXEMPTY "},
  };
  std::string text = "EVENT: ";
  for (const auto& [bit, name] : kNames)
    if (events & bit) text += name;
  // 0x1FF is the sum of the nine bits in the table, so "NULL" appears exactly when no name was
  // added.
  if (!(events & 0x1FFu)) text += "NULL";
  text += "\r\n";
  UpdateStatus(text.c_str());
}

void UpdateStatus(const char* note) {
  StatusSink& s = Sink();
  std::lock_guard lock(s.lock);
  ++s.number;
  char head[16];
  std::snprintf(head, sizeof head, "%u:", static_cast<unsigned>(s.number));
  s.notes.push_back(head + std::string(note ? note : ""));
  if (s.notes.size() > kKeptNotes) s.notes.pop_front();
  if (!s.event) s.event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetEvent(s.event);
}

// Call it straight after the failing call. The error code is read first, before anything here can
// overwrite it.
void ReportSystemError(const char* call) {
  DWORD code = GetLastError();
  char* message = nullptr;
  FormatSystemError(code, &message);
  std::string report = std::string(call) + ": " + (message ? message : "");
  if (message) LocalFree(message);
  StatusSink& s = Sink();
  std::lock_guard lock(s.lock);
  s.errors.push_back(report);
  if (s.errors.size() > kKeptNotes) s.errors.pop_front();
}

void ReportComFailure(const char* text) { ReportSystemError(text); }

// With the allocate flag the system stores a buffer address in *text, hence the cast. Test the
// pointer for failure, not the result: it is 1 when there is no text.
DWORD FormatSystemError(DWORD code, char** text) {
  *text = nullptr;
  DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | 80, nullptr, code,
                          MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPSTR>(text), 0, nullptr);
  return n ? n : 1;
}

void MakeSerialLogName() {
  SYSTEMTIME t{};
  GetLocalTime(&t);
  SerialLog& log = Log();
  std::lock_guard lock(log.lock);
  std::memset(log.fileName, 0, sizeof log.fileName);
  char name[64] = {};
  std::snprintf(name, sizeof name, "20%02d-%02d-%02d(Time %02d-%02d-%02d).LOG", t.wYear % 100, t.wMonth % 100,
                t.wDay % 100, t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
  // The form 20YY-MM-DD(Time HH-MM-SS).LOG has 29 characters, and copying at most 31 leaves the
  // final zero in place.
  std::memcpy(log.fileName, name, sizeof log.fileName - 1);
}

std::string SerialLogFileName() {
  SerialLog& log = Log();
  std::lock_guard lock(log.lock);
  return log.fileName;
}

void ResetSerialLogName() {
  SerialLog& log = Log();
  std::lock_guard lock(log.lock);
  std::memset(log.fileName, 0, sizeof log.fileName);
}

// The log directory must already exist under the current directory, since CreateFile makes none.
// The file is opened afresh for each entry and appended to, so false means this one entry is lost.
bool WriteSerialLog(std::string text) {
  SerialLog& log = Log();
  std::lock_guard lock(log.lock);
  if (!log.fileName[0]) return false;  // no name before the board link opens
  GetCurrentDirectory(sizeof log.directory, log.directory);
  std::string path = std::string(log.directory) + "\\log\\" + log.fileName;
  HANDLE f = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) f = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  SetFilePointer(f, 0, nullptr, FILE_END);
  SYSTEMTIME t{};
  GetLocalTime(&t);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d", t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
  std::string line = std::string(stamp) + "         " + text;
  // Text mode: every LF goes to disk as CR LF.
  std::string out;
  // A text that ends in CR LF gets a blank line after it: "AB\r\n" is written as "AB\r\r\n\r\n".
  for (char c : line + "\n") {
    if (c == '\n') out += '\r';
    out += c;
  }
  DWORD written = 0;
  WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}

// Stops at the first character that is no hex digit: "0x1F" gives 31, "12G4" gives 18, and null or
// empty text gives 0. Beyond eight digits the high ones are shifted out, so "123456789" gives
// 0x23456789.
DWORD ParseHexNumber(const char* text) {
  if (!text) return 0;
  std::string s(text);
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t i = s.rfind("0X", 0) == 0 ? 2 : 0;
  DWORD value = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    DWORD digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<DWORD>(c - '0');
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<DWORD>(c - 'A' + 10);
    else
      break;
    value = (value << 4) + digit;
  }
  return value;
}

// For "ABC\rDEF\r" the result is 4, and 4 again once those bytes are dropped. "AB\rCDE\r" gives 7,
// because the search starts at index 3 and passes the early CR. A CR that is the last byte
// received ends the line without waiting to see whether LF follows.
DWORD FirstLineLength(const RECEIVE_BUFFER& b) {
  for (DWORD i = 3; i < b.length; ++i) {
    if (b.text[i] != '\r' || (i + 1 < b.length && b.text[i + 1] == '\n')) continue;
    // A line of bare CRs takes every CR that came with it: none is left to spoil the next command.
    DWORD end = i + 1;
    if (std::all_of(b.text, b.text + end, [](char c) { return c == '\r'; }))
      while (end < b.length && b.text[end] == '\r') ++end;
    return end;
  }
  return 0;
}

// A count above the length empties the buffer. Clearing the rest keeps the text terminated, as the
// array is one byte longer than the largest length.
void DropReceived(RECEIVE_BUFFER& b, DWORD count) {
  if (count > b.length) count = b.length;
  std::memmove(b.text, b.text + count, b.length - count);
  b.length -= count;
  std::memset(b.text + b.length, 0, sizeof b.text - b.length);
}

// The protocol runs after each pass, also when nothing new came, so it must accept empty or
// partial text; what it does not drop is kept for the next pass. The exit event is not set here:
// the thread's procedure has to do that after the return, including the early one for a port that
// failed to open.
void ReaderAndStatusProc(int link, const std::function<void(RECEIVE_BUFFER&)>& protocol) {
  COM_PORT_RECORD& r = g_ComPorts[link];
  if (r.hPort == INVALID_HANDLE_VALUE) return;
  HANDLE readEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (!readEvent) ReportSystemError("CreateEvent (Reader Event)");
  CheckComError(FALSE, link);
  static thread_local RECEIVE_BUFFER buffer;
  buffer.length = 0;
  std::memset(buffer.text, 0, sizeof buffer.text);
  const std::string logPrefix = link == kHandlerLink ? "Autohandler >>>>>> " : "Powerboard  >>>>>> ";

  OVERLAPPED readOv{};
  readOv.hEvent = readEvent;
  OVERLAPPED statusOv{};
  statusOv.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  // These flags keep a second request from being started on an OVERLAPPED that is still in use.
  bool readOutstanding = false;
  bool statusOutstanding = false;
  DWORD maskSet = 0;
  DWORD got = 0;

  // Reads land in their own chunk and join the text when complete: the protocol never sees bytes
  // that a read in flight is still writing.
  char chunk[kReadChunk];
  // n never exceeds the room left, so the zero lands at index 1536 at the latest, the array's last
  // byte. The log gets the whole unconsumed text, so a command arriving in pieces is logged again
  // with each piece.
  auto received = [&](DWORD n) {
    std::memcpy(buffer.text + buffer.length, chunk, n);
    buffer.length += n;
    buffer.text[buffer.length] = 0;
    if (g_SerialSettings.OUTPUTLOG) WriteSerialLog(logPrefix + buffer.text);
  };

  // A wait of 0 ms only polls, but it takes the signal when there is one.
  while (WaitForSingleObject(LinkStopEvent(link), 0) != WAIT_OBJECT_0) {
    if (!readOutstanding && !r.bNoRead) {
      // The buffer is bounded: a peer that sends more without ending its line loses the text so far.
      if (buffer.length >= kReceiveBufferSize) {
        UpdateStatus("Receive buffer overflow: text dropped\r\n");
        buffer.length = 0;
        std::memset(buffer.text, 0, sizeof buffer.text);
      }
      // With 1200 bytes held the room is 336, so 336 are asked for instead of 512.
      DWORD room = kReceiveBufferSize - buffer.length;
      DWORD want = room < kReadChunk ? room : kReadChunk;
      if (ReadFile(r.hPort, chunk, want, &got, &readOv)) {
        if (r.bReportTimeouts && got != 2048) UpdateStatus("Read timed out immediately.\r\n");
        received(got);
      } else if (GetLastError() == ERROR_IO_PENDING) {
        readOutstanding = true;
      } else {
        ReportSystemError("ReadFile in ReaderAndStatusProc");
        readOutstanding = true;  // no further read on this link
      }
    }
    if (r.dwEventMask != maskSet) {
      if (!SetCommMask(r.hPort, r.dwEventMask)) ReportSystemError("SetCommMask");
      maskSet = r.dwEventMask;
    }
    if (!statusOutstanding && !r.bNoStatus) {
      if (WaitCommEvent(r.hPort, &events, &statusOv))
        ReportCommEvent(events);
      else if (GetLastError() == ERROR_IO_PENDING)
        statusOutstanding = true;
      else
        ReportSystemError("WaitCommEvent");
    }
    if (readOutstanding && readEvent) {
      // The 500 ms limit lets the loop look at the stop event and run the protocol on a silent
      // line.
      DWORD w = WaitForSingleObject(readEvent, 500);
      if (w == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(r.hPort, &readOv, &got, FALSE)) {
          if (GetLastError() == ERROR_OPERATION_ABORTED)
            UpdateStatus("Read aborted\r\n");
          else
            ReportSystemError("GetOverlappedResult (in Reader)");
          // A failed read then adds no bytes to the text, and the next pass can start a new one.
          got = 0;
        } else if (r.bReportTimeouts && got != 2048) {
          UpdateStatus("Read timed out overlapped.\r\n");
        }
        readOutstanding = false;
        received(got);
      } else if (w == WAIT_TIMEOUT) {
        if (!r.bNoIdleCheck) CheckComError(FALSE, link);
      } else {
        ReportSystemError("WaitForMultipleObjects(Reader & Status handles)");
      }
    } else if (readOutstanding) {
      Sleep(500);  // no read event: the link only paces itself
    }
    protocol(buffer);
  }
  // CancelIo must run on the thread that issued the requests, so the reader does this itself
  // before it returns.
  CancelIo(r.hPort);
  // The requests are gone once cancelled; their OVERLAPPEDs live on this stack until here.
  if (readOutstanding) GetOverlappedResult(r.hPort, &readOv, &got, TRUE);
  if (statusOutstanding) GetOverlappedResult(r.hPort, &statusOv, &got, TRUE);
  if (readEvent) CloseHandle(readEvent);
  if (statusOv.hEvent) CloseHandle(statusOv.hEvent);
}

// Returns copies made under the lock, so the caller can go through them while the links add more.
std::vector<std::string> SerialStatusNotes() {
  StatusSink& s = Sink();
  std::lock_guard lock(s.lock);
  return {s.notes.begin(), s.notes.end()};
}

std::vector<std::string> SerialErrorReports() {
  StatusSink& s = Sink();
  std::lock_guard lock(s.lock);
  return {s.errors.begin(), s.errors.end()};
}

// Numbering starts again at 1 with the next note.
void ClearSerialDiagnostics() {
  StatusSink& s = Sink();
  std::lock_guard lock(s.lock);
  s.notes.clear();
  s.errors.clear();
  s.number = 0;
}
