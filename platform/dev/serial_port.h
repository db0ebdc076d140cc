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

// An emulated peer on a pty's far end, served in the writer's own call: told how many bytes were
// just written, it takes them and answers at once, and says how many bytes it sent back. So an
// answer is on the line when its request is, however late the peer's own thread runs.
class SerialPeerHook {
 public:
  // The bytes the peer has taken from the line so far.
  using Received = std::function<std::uint64_t()>;
  // (what Received said before the write, the bytes written) -> the bytes the peer sent back.
  using Delivered = std::function<std::size_t(std::uint64_t mark, std::size_t bytes)>;
  void Set(Received received, Delivered delivered) {
    std::lock_guard lock(mutex_);
    received_ = std::move(received);
    delivered_ = std::move(delivered);
  }
  // The peer is not torn down during a call (Set({}, {}) waits for it).
  std::uint64_t Mark() {
    std::lock_guard lock(mutex_);
    return received_ ? received_() : 0;
  }
  std::size_t Deliver(std::uint64_t mark, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    return delivered_ ? delivered_(mark, bytes) : 0;
  }

 private:
  std::mutex mutex_;
  Received received_;
  Delivered delivered_;
};

// Modem lines of a line without them in hardware (a pty): what the port drives (DTR, RTS) and what
// the peer drives (CTS, DSR, RING, RLSD) meet here.
struct SerialModemLines {
  std::atomic<bool> dtr{false};
  std::atomic<bool> rts{false};
  std::atomic<DWORD> peerStatus{0};  // MS_*_ON bits
  std::shared_ptr<SerialPeerHook> peer;  // set before the port is made; null: no emulated peer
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
  // Returns the bytes taken.
  std::size_t TakeInputLocked();
  // Tty to input queue and onward to the reads waiting, now.
  void ServeReadsLocked(std::int64_t now);
  // After a write the peer answered in the writer's call: waits (real, bounded) until that many bytes
  // more than `base` have been taken from the pty and hands them to the reads, so no read's time-out judges them missing.
  void TakeAnswerLocked(std::unique_lock<std::mutex>& lock, std::uint64_t base, std::size_t bytes);
  // Puts what it can of the write on the tty; true when all of it is there.
  bool WriteOutLocked(Request& w);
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
  std::uint64_t taken_ = 0;  // bytes taken from the tty so far
  std::int64_t lastInputMs_ = 0;  // machine time the last of them was taken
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
