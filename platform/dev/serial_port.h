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

// An emulated peer on a pty's far end, joined to the open port directly: the port hands it each
// write in the writer's own call, and the peer's bytes go straight into the port's input. So an
// answer is in the port when its request is written, however late any thread (the peer's, the
// port's, the kernel's pty work) runs. The pty still carries the line's settings.
class SerialPeerHook {
 public:
  using Sink = std::function<void(const std::string& bytes)>;
  // attach: gives the peer the open port's input (empty: none). deliver: the bytes a port writes.
  using Attach = std::function<void(Sink sink)>;
  using Deliver = std::function<void(const std::string& bytes)>;
  void Set(Attach attach, Deliver deliver) {
    std::lock_guard lock(mutex_);
    if (attach_ && !attach) attach_({});
    attach_ = std::move(attach);
    deliver_ = std::move(deliver);
  }
  // The peer is not torn down during a call (Set waits for it).
  void AttachPort(Sink sink) {
    std::lock_guard lock(mutex_);
    if (attach_) attach_(std::move(sink));
  }
  // False when no peer takes the bytes (it is gone): they go through the pty then.
  bool DeliverBytes(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    if (!deliver_) return false;
    deliver_(bytes);
    return true;
  }

 private:
  std::mutex mutex_;
  Attach attach_;
  Deliver deliver_;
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
  // Bytes the port has taken in that no completed read has handed over yet: the input queue, the
  // tty's and what pending reads hold while their interval runs. Lets a test on a held clock know
  // that the reader has everything sent before.
  std::size_t HeldInputBytes();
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
  // The emulated peer's bytes, straight into the input queue and on to the reads waiting.
  void FromPeer(const std::string& bytes);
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
  std::int64_t lastInputMs_ = 0;  // machine time the last of them was taken
  bool hangup_ = false;
  bool stopping_ = false;
  // The pump's entry on the clock's list of waits: its next deadline, or due at once while it has
  // been woken for work it has not looked at yet.
  std::uint64_t pumpWait_ = 0;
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
