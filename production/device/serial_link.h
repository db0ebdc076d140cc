// The serial line layer that the power-board link (0) and the automatic-handler link (1) share:
// the per-link records and events, open and close of a COM port, the one writer, the reader loop,
// the serial-line log, the error reporter, the status sink and the hexadecimal parser.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dev/serial_api.h"
#include "platform/win/win_types.h"

constexpr int kBoardLink = 0;
constexpr int kHandlerLink = 1;
constexpr int kLinkCount = 2;

constexpr DWORD kReceiveBufferSize = 1536;
constexpr DWORD kReadChunk = 512;
constexpr DWORD kLinkEventMask = 0x1F8;  // CTS, DSR, RLSD, BREAK, ERR, RING

struct COM_PORT_RECORD {
  HANDLE hPort;
  DWORD dwEventMask;
  BOOL bNoRead;
  BOOL bNoStatus;
  BOOL bNoIdleCheck;
  BOOL bReportTimeouts;
  COMMTIMEOUTS PreviousTimeouts;
  COMMTIMEOUTS LinkTimeouts;
  // Line defaults that no operation reads: OpenComPort sets its own.
  DWORD dwBaudRate;
  BYTE bByteSize;
  BYTE bParity;
  BYTE bStopBits;
  char chXon;
  char chXoff;
};
extern COM_PORT_RECORD g_ComPorts[kLinkCount];

// What a link's reader has received and not yet consumed. One byte more than the buffer keeps
// the text terminated whatever arrives.
struct RECEIVE_BUFFER {
  char text[kReceiveBufferSize + 1];
  DWORD length;
};

// A setting read by the link threads while the UI or a test may change it: every read and write is
// atomic, and the whole settings record still copies as a value.
template <class T>
class SharedSetting {
 public:
  SharedSetting(T value = T{}) : value_(value) {}
  SharedSetting(const SharedSetting& other) : value_(other.value_.load()) {}
  SharedSetting& operator=(const SharedSetting& other) {
    value_.store(other.value_.load());
    return *this;
  }
  SharedSetting& operator=(T value) {
    value_.store(value);
    return *this;
  }
  operator T() const { return value_.load(); }

 private:
  std::atomic<T> value_;
};

// A text setting with the same guarantee.
class SharedText {
 public:
  SharedText() = default;
  SharedText(const SharedText& other) : value_(other.str()) {}
  SharedText& operator=(const SharedText& other) {
    if (this != &other) *this = other.str();
    return *this;
  }
  SharedText& operator=(const std::string& value) {
    std::lock_guard lock(mutex_);
    value_ = value;
    return *this;
  }
  std::string str() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  operator std::string() const { return str(); }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// The tool settings the serial links read; the application fills them from default.ini at start.
struct SERIAL_SETTINGS {
  SharedSetting<BYTE> OUTPUTLOG = 0;                  // [DEBUG]
  SharedSetting<BYTE> RS232Enable = 0;                // [RS232]
  SharedSetting<DWORD> DelayTime = 0;
  SharedSetting<WORD> DUT = 0;
  SharedSetting<WORD> MaxWaitTimeAfterHubPwrEn = 40;
  SharedSetting<WORD> HubDevEqlMRXDevTimes = 4;
  SharedSetting<BYTE> AutoHubPower = 0;
  SharedSetting<BYTE> AutoHandlerEnable = 0;          // [AutoHandler]
  SharedSetting<BYTE> SEPPWREN = 0;
  SharedText CONFIGPATH;                // [OTHERS]
  SharedSetting<BYTE> SUPPORTLISTEN = 0;
  // The message box of the link opens and of the watchdog; the UI installs it. Answers the button.
  std::function<int(const char* text, const char* caption, UINT type)> messageBox;
};
extern SERIAL_SETTINGS g_SerialSettings;

// Link events, auto-reset, made on first use (program start).
HANDLE LinkStopEvent(int link);
HANDLE LinkExitEvent(int link);

void InitComPortRecord(int link);
bool OpenComPort(int portIndex, DWORD baud, int link);
BOOL CloseComPort(int link);
// Starts a link's reader thread; proc ends by setting LinkExitEvent. False when no thread started.
bool StartLinkReader(int link, UINT (*proc)(LPVOID));
// The body of CProductionToolDlg::StopComPort: stop event, wait for the reader's exit, close.
// A reader still busy after kLinkStopLimitMs of the machine's clock has its requests on the line
// aborted (again every kLinkStopRetryMs); the port is closed only once the reader has ended.
void StopComPortLink(int link);
constexpr DWORD kLinkStopLimitMs = 10000;
constexpr DWORD kLinkStopRetryMs = 500;
// True from a stop request until the link opens again: a reader mid-command starts nothing new.
bool LinkStopping(int link);
BOOL WriterGeneric(std::string text, int link);
void CheckComError(BOOL force, int link);
void ReportCommEvent(DWORD events);
void UpdateStatus(const char* note);
void ReportSystemError(const char* call);
void ReportComFailure(const char* text);
// Length of the text placed in *text (free with LocalFree), or 1 when the system has none.
DWORD FormatSystemError(DWORD code, char** text);
void MakeSerialLogName();
bool WriteSerialLog(std::string text);
DWORD ParseHexNumber(const char* text);

// The length of the first whole command line in the received text, 0 while there is none: a line
// ends with a CR that is not followed by LF and stands at least 4 bytes from the text's start (a
// shorter piece is no command: it stays, and spoils the line after it). Lines that arrive in one
// read are so taken one at a time, and none is lost behind the one before it.
DWORD FirstLineLength(const RECEIVE_BUFFER& buffer);
// Takes the first `count` bytes off the received text.
void DropReceived(RECEIVE_BUFFER& buffer, DWORD count);

// The reader loop of a link; protocol runs after every pass with the received text.
void ReaderAndStatusProc(int link, const std::function<void(RECEIVE_BUFFER&)>& protocol);

// Diagnosis: the status notes ("n:text") and the error reports ("call: message") kept so far
// (the newest 1000 of each), and clearing them.
std::vector<std::string> SerialStatusNotes();
std::vector<std::string> SerialErrorReports();
void ClearSerialDiagnostics();
// The serial-line log's file name (empty before MakeSerialLogName).
std::string SerialLogFileName();
void ResetSerialLogName();
