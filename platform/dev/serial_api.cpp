/*
 * Provides the Win32 serial calls on top of the port objects behind handles. The Comm functions
 * and CancelIo go through OnPort, which finds the port and forwards the arguments to one of its
 * methods. GetOverlappedResult waits on the status word in the caller's OVERLAPPED, which reads
 * STATUS_PENDING until the request completes. FormatMessage looks up the text of an error code in
 * a fixed table, and LocalFree releases the memory it may have allocated for it.
 */
#include "platform/dev/serial_api.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/dev/serial_port.h"
#include "platform/win/last_error.h"
#include "platform/win/sync.h"

namespace {

// The last error tells the two failures apart: ERROR_INVALID_HANDLE when nothing is behind h,
// ERROR_INVALID_FUNCTION when the object is not a serial port.
std::shared_ptr<platform::SerialPortObject> PortOf(HANDLE h) {
  auto object = platform::LookupHandle(h);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto port = std::dynamic_pointer_cast<platform::SerialPortObject>(object);
  if (!port) SetLastError(ERROR_INVALID_FUNCTION);
  return port;
}

struct MessageText {
  DWORD code;
  const char* text;
};

// The system's English message texts of the errors a serial program meets.
constexpr MessageText kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {21, "The device is not ready."},
    {23, "Data error (cyclic redundancy check)."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {170, "The requested resource is in use."},
    {258, "The wait operation timed out."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "Overlapped I/O event is not in a signaled state."},
    {997, "Overlapped I/O operation is in progress."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1167, "The device is not connected."},
    {1460, "This operation returned because the timeout period expired."},
};

// Runs a port call on the port behind h; FALSE with the last error set when h is no serial port.
using Port = platform::SerialPortObject;

// Params comes from the method and Args from the call, so the arguments need only convert to the
// parameter types. The shared pointer keeps the port alive for the whole call, even if another
// thread closes the handle meanwhile.
template <class... Params, class... Args>
BOOL OnPort(HANDLE h, BOOL (Port::*call)(Params...), Args&&... args) {
  auto p = PortOf(h);
  return p ? ((*p).*call)(std::forward<Args>(args)...) : FALSE;
}

// Breaks text into lines of at most width characters at blanks, each line ended by CR LF.
std::string Wrap(const std::string& text, DWORD width) {
  // Neither special width breaks the text: 0 adds one CR LF at the end, the full mask adds
  // nothing.
  if (width == 0 || width == FORMAT_MESSAGE_MAX_WIDTH_MASK) return width ? text : text + "\r\n";
  std::string out, line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(' ', pos);
    std::string word = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    // The 1 counts the joining blank. At width 10, "Access is" has 9 characters and "denied."
    // would make it 17, so it starts a new line. A word longer than width stays whole on a line of
    // its own.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\r\n";
      line.clear();
    }
    line += line.empty() ? word : " " + word;
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

}  // namespace

BOOL SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) { return OnPort(h, &Port::Setup, inQueue, outQueue); }
BOOL GetCommState(HANDLE h, LPDCB dcb) { return OnPort(h, &Port::GetState, dcb); }
BOOL SetCommState(HANDLE h, LPDCB dcb) { return OnPort(h, &Port::SetState, dcb); }
BOOL GetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) { return OnPort(h, &Port::GetTimeouts, t); }
BOOL SetCommTimeouts(HANDLE h, LPCOMMTIMEOUTS t) { return OnPort(h, &Port::SetTimeouts, t); }
BOOL SetCommMask(HANDLE h, DWORD mask) { return OnPort(h, &Port::SetMask, mask); }
BOOL GetCommMask(HANDLE h, LPDWORD mask) { return OnPort(h, &Port::GetMask, mask); }
BOOL GetCommModemStatus(HANDLE h, LPDWORD status) { return OnPort(h, &Port::ModemStatus, status); }
BOOL WaitCommEvent(HANDLE h, LPDWORD events, LPOVERLAPPED ov) { return OnPort(h, &Port::WaitEvent, events, ov); }
BOOL EscapeCommFunction(HANDLE h, DWORD function) { return OnPort(h, &Port::Escape, function); }
BOOL PurgeComm(HANDLE h, DWORD flags) { return OnPort(h, &Port::Purge, flags); }
BOOL ClearCommError(HANDLE h, LPDWORD errors, LPCOMSTAT stat) { return OnPort(h, &Port::ClearError, errors, stat); }
// CancelIo concerns the requests issued by the calling thread, so its id goes along.
BOOL CancelIo(HANDLE h) { return OnPort(h, &Port::Cancel, std::this_thread::get_id()); }

BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) {
  if (!ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Internal is changed by whoever completes the request, possibly on another thread. The acquire
  // load keeps the later read of InternalHigh from moving ahead of it.
  auto pending = [ov] { return __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING; };
  if (pending()) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    // The result of this wait is not relied on; the loop below decides by the status word.
    if (ov->hEvent) WaitForSingleObject(ov->hEvent, INFINITE);
    // Without an event (or when the event was set for another reason) poll until it completes.
    while (pending()) {
      // Looked up on each round so that closing the handle ends a wait that might otherwise go on
      // forever.
      if (!platform::LookupHandle(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Once completed, Internal is used directly as a Windows error code. The byte count is handed
  // over before the status is judged, so a failed request still reports how much it moved.
  DWORD status = static_cast<DWORD>(__atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE));
  if (transferred) *transferred = static_cast<DWORD>(ov->InternalHigh);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD FormatMessage(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, void*) {
  // Only system messages are served. The buffer is needed in the allocating form too, because the
  // new pointer is stored there.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* text = nullptr;
  for (const auto& m : kMessages)
    if (m.code == messageId) text = m.text;
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // The low bits of flags carry the line width.
  std::string out = Wrap(text, flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Here size is a minimum allocation, not a limit. The memory must come from malloc because
    // LocalFree hands it to free.
    char* memory = static_cast<char*>(std::malloc(std::max<std::size_t>(out.size() + 1, size)));
    if (!memory) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(memory, out.c_str(), out.size() + 1);
    *reinterpret_cast<char**>(buffer) = memory;
  } else {
    // Room for the terminator is required but not counted in the result: "Access is denied." is 17
    // characters, 19 with CR LF, so it needs 20 bytes and returns 19.
    if (size < out.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::memcpy(buffer, out.c_str(), out.size() + 1);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(out.size());
}

// Null is accepted, as free ignores it; the null result means success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}
