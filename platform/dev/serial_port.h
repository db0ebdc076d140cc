// A COM port: a kernel object over a tty (a host serial device or the slave end of a pty whose
// master end an emulated peer holds). Its own thread moves bytes between the tty and the port's
// input queue and completes overlapped reads, writes and comm-event waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dev/serial_api.h"
#include "platform/machine/machine.h"

namespace platform {

// Modem lines of a line without them in hardware (a pty): what the port drives (DTR, RTS) and what
// the peer drives (CTS, DSR, RING, RLSD) meet here.
struct SerialModemLines {
  std::atomic<bool> dtr{false};
  std::atomic<bool> rts{false};
  std::atomic<DWORD> peerStatus{0};  // MS_*_ON bits
};

class SerialPortObject : public KernelObject {
 public:
  // fd: a raw, non-blocking tty, owned from now on. lines: null for a tty with real modem lines.
  SerialPortObject(int fd, bool overlapped, std::shared_ptr<SerialModemLines> lines, Clock& clock);
  ~SerialPortObject() override;

  const char* TypeName() const override { return "SerialPort"; }
  BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
  BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override;
  void OnLastHandleClosed() override;

  BOOL Setup(DWORD inQueue, DWORD outQueue);
  BOOL GetState(DCB* dcb);
  BOOL SetState(const DCB* dcb);
  BOOL GetTimeouts(COMMTIMEOUTS* t);
  BOOL SetTimeouts(const COMMTIMEOUTS* t);
  BOOL SetMask(DWORD mask);
  BOOL GetMask(DWORD* mask);
  BOOL ModemStatus(DWORD* status);
  BOOL WaitEvent(DWORD* events, OVERLAPPED* ov);
  BOOL Escape(DWORD function);
  BOOL Purge(DWORD flags);
  BOOL ClearError(DWORD* errors, COMSTAT* stat);
  // Cancels the requests that the given thread started.
  BOOL Cancel(std::thread::id thread);
  // True once the last handle is closed.
  bool closed() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

 private:
  struct Request {
    enum class Kind { Read, Write, Event };
    explicit Request(Kind k) : kind(k) {}
    Kind kind;
    OVERLAPPED* ov = nullptr;
    std::thread::id thread;
    BYTE* readBuffer = nullptr;
    std::vector<BYTE> writeData;
    DWORD size = 0;
    DWORD done = 0;
    DWORD* eventsOut = nullptr;
    std::int64_t deadlineMs = -1;  // machine time; -1 none
    std::int64_t lastByteMs = -1;
  };

  BOOL Synchronous(Request::Kind kind, void* buffer, DWORD size, DWORD* done, DWORD* events);
  BOOL Start(Request request, DWORD* done);
  void Complete(Request& r, DWORD error);
  void CompleteAllLocked(Request::Kind kind, DWORD error, bool anyThread, std::thread::id thread);
  void TakeInputLocked();
  void Pump();
  void Wake();
  void Shutdown();
  bool ServeReadLocked(Request& r, std::int64_t now);
  void RaiseEventLocked(DWORD bits);
  DWORD ModemStatusLocked();

  int fd_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool overlapped_;
  std::shared_ptr<SerialModemLines> lines_;
  Clock& clock_;

  std::mutex mutex_;
  std::deque<BYTE> input_;
  std::deque<Request> reads_;
  std::deque<Request> writes_;
  std::deque<Request> events_;
  DCB dcb_{};
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  DWORD pendingEvents_ = 0;
  DWORD errors_ = 0;
  DWORD inQueueSize_ = 4096;
  DWORD lastModem_ = 0;
  bool hangup_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

// "\\.\COMn" of the machine: registers ports in a device registry.
// Opens are exclusive: a second open while a handle is open fails with ERROR_ACCESS_DENIED.
class SerialPortSlot {
 public:
  // Makes the port object for one open: the tty and, for a line without modem lines, the lines.
  using LineFactory = std::function<int(std::shared_ptr<SerialModemLines>& lines, DWORD& err)>;
  SerialPortSlot(Clock& clock, LineFactory factory);
  std::shared_ptr<KernelObject> Open(DWORD access, DWORD flags, DWORD& err);

 private:
  Clock& clock_;
  LineFactory factory_;
  std::mutex mutex_;
  std::weak_ptr<KernelObject> open_;
};

}  // namespace platform
