/*
 * Runs a COM port over a non-blocking tty, with Win32 overlapped semantics. A read, write or event
 * wait becomes a Request that Start either finishes at once or queues; the Pump thread then
 * finishes queued requests as bytes, modem changes or deadlines arrive. An emulated peer skips the
 * tty: writes are handed to it in the writer's call and its answers enter through FromPeer. The
 * queues, settings and event bits are shared under mutex_, which the methods ending in Locked
 * expect to be held already. Code that gives the pump something new to look at calls Wake, and
 * Shutdown stops the pump before the descriptors close.
 */
#include "platform/dev/serial_port.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/termios_line.h"
#include "platform/win/last_error.h"
#include "platform/win/sync.h"

namespace platform {

namespace {

// Lets a caller set the last error and return FALSE in one statement. ERROR_IO_PENDING goes
// through here too, so FALSE alone does not mean that a request failed.
BOOL Fail(DWORD err) {
  SetLastError(err);
  return FALSE;
}

// Codes outside the list become None here; SetState rejects them before anything reaches the tty.
linux_tty::Parity ParityOf(BYTE p) {
  switch (p) {
    case ODDPARITY: return linux_tty::Parity::Odd;
    case EVENPARITY: return linux_tty::Parity::Even;
    case MARKPARITY: return linux_tty::Parity::Mark;
    case SPACEPARITY: return linux_tty::Parity::Space;
    default: return linux_tty::Parity::None;
  }
}

BYTE ParityCode(linux_tty::Parity p) {
  switch (p) {
    case linux_tty::Parity::Odd: return ODDPARITY;
    case linux_tty::Parity::Even: return EVENPARITY;
    case linux_tty::Parity::Mark: return MARKPARITY;
    case linux_tty::Parity::Space: return SPACEPARITY;
    default: return NOPARITY;
  }
}

// The pump's wait while it has work it has not looked at: due at once.
constexpr Clock::Wait kPumpBusy{0, std::nullopt, true};

// The count is stored before the status, both with release order: a thread that sees Internal
// leave STATUS_PENDING through an acquire load then also sees the final count.
void StoreStatus(OVERLAPPED* ov, DWORD status, DWORD done) {
  __atomic_store_n(&ov->InternalHigh, static_cast<ULONG_PTR>(done), __ATOMIC_RELEASE);
  __atomic_store_n(&ov->Internal, static_cast<ULONG_PTR>(status), __ATOMIC_RELEASE);
}

}  // namespace

SerialPortObject::SerialPortObject(int fd, bool overlapped, std::shared_ptr<SerialModemLines> lines, Clock& clock)
    : fd_(fd), overlapped_(overlapped), lines_(std::move(lines)), clock_(clock) {
  // Both ends are non-blocking, so Wake cannot stall on a full pipe and the pump's drain loop ends
  // once the pipe is empty.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
  }
  dcb_.DCBlength = sizeof(DCB);
  dcb_.fBinary = 1;
  dcb_.fTXContinueOnXoff = 1;
  dcb_.XonLim = 2048;
  dcb_.XoffLim = 512;
  dcb_.XonChar = 0x11;
  dcb_.XoffChar = 0x13;
  linux_tty::LineSettings s;
  int err = 0;
  // The port starts with the tty's current line settings, so GetState gives real values before the
  // first SetState.
  if (linux_tty::ReadLineSettings(fd_, s, err)) {
    dcb_.BaudRate = s.baud;
    dcb_.ByteSize = static_cast<BYTE>(s.dataBits);
    dcb_.Parity = ParityCode(s.parity);
    dcb_.fParity = s.parity != linux_tty::Parity::None;
    dcb_.StopBits = s.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  }
  // Drops what was queued in either direction before this open, so the new owner does not read old
  // bytes.
  linux_tty::Flush(fd_, true, true);
  // The baseline that the pump compares with; without it, lines already on would look like
  // changes.
  lastModem_ = ModemStatusLocked();
  // The wait must exist before the thread starts, because Pump updates it through pumpWait_.
  pumpWait_ = clock_.BeginWait(kPumpBusy);
  worker_ = std::thread([this] { Pump(); });
  // The peer is attached last: it may call FromPeer at once, which needs the queues, the clock
  // wait and the wake pipe in place.
  if (lines_ && lines_->peer) lines_->peer->AttachPort([this](const std::string& bytes) { FromPeer(bytes); });
}

SerialPortObject::~SerialPortObject() { Shutdown(); }

void SerialPortObject::OnLastHandleClosed() { Shutdown(); }

// Reached from both the last handle's close and the destructor, so it must bear a second call. The
// order matters: detach the peer, set stopping_, end the requests, wake and join the pump, and
// then close the descriptors.
void SerialPortObject::Shutdown() {
  // The peer lets go of this port's input first (it may be sending into it now), once: by then a
  // port opened after this one may hold the peer.
  bool attached = false;
  {
    std::lock_guard lock(mutex_);
    attached = !stopping_;
  }
  // Called without mutex_. A delivery in progress holds the hook's lock and may be inside FromPeer
  // waiting for mutex_, so holding mutex_ here could deadlock.
  if (attached && lines_ && lines_->peer) lines_->peer->AttachPort({});
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !worker_.joinable()) return;
    stopping_ = true;
    // Every waiter is released with ERROR_OPERATION_ABORTED. Since stopping_ is already set, Start
    // accepts no request after these.
    CompleteAllLocked(Request::Kind::Read, ERROR_OPERATION_ABORTED, true, {});
    CompleteAllLocked(Request::Kind::Write, ERROR_OPERATION_ABORTED, true, {});
    CompleteAllLocked(Request::Kind::Event, ERROR_OPERATION_ABORTED, true, {});
  }
  Wake();
  // A thread cannot join itself, so the join is skipped when the pump thread runs this.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  // Ended after the join, since a running pump would still update this wait.
  clock_.EndWait(pumpWait_);
  std::lock_guard lock(mutex_);
  if (lines_) {
    lines_->dtr = false;
    lines_->rts = false;
  }
  if (fd_ >= 0) ::close(fd_);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
  fd_ = wakeRead_ = wakeWrite_ = -1;
}

// Marks the pump as due at once on the clock, then writes a byte that ends its poll. The write's
// result can be ignored: if the pipe is full, there is already a byte in it to wake the pump.
void SerialPortObject::Wake() {
  clock_.UpdateWait(pumpWait_, kPumpBusy);
  if (wakeWrite_ >= 0) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
  }
}

// Publishes a request's result: event bits first, then count and status, and the event handle
// last, so a thread released by the handle finds the rest in place. For an event wait r.done holds
// event bits, not bytes, so the transferred count is given as 0.
void SerialPortObject::Complete(Request& r, DWORD error) {
  if (r.kind == Request::Kind::Event && r.eventsOut && error == ERROR_SUCCESS) *r.eventsOut = r.done;
  if (r.ov) {
    StoreStatus(r.ov, error, r.kind == Request::Kind::Event ? 0 : r.done);
    if (r.ov->hEvent) SetEvent(r.ov->hEvent);
  }
}

// Ends the queued requests of one kind, either all of them or those one thread started. A read or
// write cut short still reports the bytes it had moved; an event wait reports none.
void SerialPortObject::CompleteAllLocked(Request::Kind kind, DWORD error, bool anyThread, std::thread::id thread) {
  auto& queue = kind == Request::Kind::Read ? reads_ : kind == Request::Kind::Write ? writes_ : events_;
  for (auto it = queue.begin(); it != queue.end();) {
    if (anyThread || it->thread == thread) {
      if (kind == Request::Kind::Event) it->done = 0;
      Complete(*it, error);
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
}

// Builds a private OVERLAPPED on the stack and sends the request down the same path as an
// overlapped one. The stack object stays valid because this call does not return until the request
// has completed.
BOOL SerialPortObject::Synchronous(Request::Kind kind, void* buffer, DWORD size, DWORD* done, DWORD* events) {
  // A port opened without FILE_FLAG_OVERLAPPED: the same request, waited for here.
  OVERLAPPED ov{};
  ov.hEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  Request r(kind);
  r.ov = &ov;
  r.size = size;
  r.eventsOut = events;
  if (kind == Request::Kind::Read) r.readBuffer = static_cast<BYTE*>(buffer);
  if (kind == Request::Kind::Write) r.writeData.assign(static_cast<BYTE*>(buffer), static_cast<BYTE*>(buffer) + size);
  DWORD n = 0;
  BOOL ok = Start(std::move(r), &n);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    // There is no timeout here: the request's own deadline, kept by the pump, ends the wait, as do
    // an abort and the port's closing.
    WaitForSingleObject(ov.hEvent, INFINITE);
    ok = ov.Internal == ERROR_SUCCESS;
    n = static_cast<DWORD>(ov.InternalHigh);
    if (!ok) SetLastError(static_cast<DWORD>(ov.Internal));
  }
  CloseHandle(ov.hEvent);
  if (done) *done = n;
  return ok;
}

// Entry point of all requests. It returns TRUE for one finished at once and otherwise FALSE, with
// ERROR_IO_PENDING if the request was accepted. The thread is recorded so that Cancel can find the
// requests it started.
BOOL SerialPortObject::Start(Request r, DWORD* done) {
  r.thread = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (stopping_) return Fail(ERROR_INVALID_HANDLE);
  if (r.ov) {
    // Status and event are reset under the lock, before the request can be completed; done later,
    // the reset could wipe out a completion.
    StoreStatus(r.ov, STATUS_PENDING, 0);
    if (r.ov->hEvent) ResetEvent(r.ov->hEvent);
  }
  std::int64_t now = clock_.NowMs();
  bool atOnce = false;
  if (r.kind == Request::Kind::Read) {
    // What has crossed the line counts as received (ClearCommError counts it too), even when the
    // pump has not taken it yet.
    TakeInputLocked();
    const COMMTIMEOUTS& t = timeouts_;
    // This combination of timeouts means "return what is there, even nothing", so such a read does
    // not wait unless other reads are ahead of it.
    bool returnAvailable = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                           t.ReadTotalTimeoutConstant == 0;
    // Finishing at once requires an empty read queue; otherwise this read would take bytes that
    // belong to an earlier one.
    if (reads_.empty() && (input_.size() >= r.size || returnAvailable)) {
      ServeReadLocked(r, now);
      atOnce = true;
    } else {
      // Computed in 64 bits because multiplier times size can exceed a DWORD. With multiplier 10,
      // constant 500 and 100 bytes, the deadline is 1500 ms from now; a total of 0 leaves
      // deadlineMs at -1, no deadline.
      std::uint64_t total = 0;
      if (t.ReadTotalTimeoutMultiplier != MAXDWORD)
        total = static_cast<std::uint64_t>(t.ReadTotalTimeoutMultiplier) * r.size + t.ReadTotalTimeoutConstant;
      else
        total = t.ReadTotalTimeoutConstant;
      if (total > 0) r.deadlineMs = now + static_cast<std::int64_t>(total);
      // Bytes already received whose interval has passed since they came end the read now.
      if (reads_.empty() && !input_.empty()) atOnce = ServeReadLocked(r, now);
    }
  } else if (r.kind == Request::Kind::Write) {
    if (r.writeData.empty()) {
      atOnce = true;
    } else {
      std::uint64_t total =
          static_cast<std::uint64_t>(timeouts_.WriteTotalTimeoutMultiplier) * r.size + timeouts_.WriteTotalTimeoutConstant;
      if (total > 0) r.deadlineMs = now + static_cast<std::int64_t>(total);
    }
  } else {
    if (mask_ == 0) return Fail(ERROR_INVALID_PARAMETER);
    // One event wait at a time: a second is refused while the first is outstanding.
    if (!events_.empty()) return Fail(ERROR_INVALID_PARAMETER);
    // Events noted since the last wait satisfy this one, all together, and are then forgotten.
    if (pendingEvents_ & mask_) {
      r.done = pendingEvents_ & mask_;
      pendingEvents_ = 0;
      atOnce = true;
    }
  }
  if (atOnce) {
    Complete(r, ERROR_SUCCESS);
    if (done) *done = r.kind == Request::Kind::Event ? 0 : r.done;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!r.ov) {
    // Only overlapped requests can stay outstanding.
    lock.unlock();
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A write with nothing queued before it goes to an emulated peer in this call (the peer answers
  // into the input at once) or on the tty. It is still reported pending, as a port reports a write
  // handed to its UART, and is complete by the time this returns.
  std::shared_ptr<SerialPeerHook> peer = lines_ ? lines_->peer : nullptr;
  if (r.kind == Request::Kind::Write && writes_.empty() && peer) {
    // Not under this port's lock: the peer sends into it while it takes the bytes.
    std::string bytes(r.writeData.begin(), r.writeData.end());
    lock.unlock();
    const bool taken = peer->DeliverBytes(bytes);
    lock.lock();
    // If no peer took the bytes and the port is still open, control falls through to the tty write
    // below.
    if (taken || stopping_) {
      r.done = taken ? r.size : 0;
      Complete(r, taken ? ERROR_SUCCESS : ERROR_OPERATION_ABORTED);
      if (writes_.empty()) RaiseEventLocked(EV_TXEMPTY);
      // The peer has said all it will say to these bytes: a read waiting out its interval after
      // the answer's last byte would see nothing more, so it ends now rather than when the pump
      // next runs.
      const DWORD iv = timeouts_.ReadIntervalTimeout;
      // Applies just to reads that hold some bytes and have a real interval. A read that is still
      // empty goes on waiting for its first byte.
      while (iv != 0 && iv != MAXDWORD && !reads_.empty() && reads_.front().done > 0) {
        Complete(reads_.front(), ERROR_SUCCESS);
        reads_.pop_front();
      }
      if (done) *done = 0;
      return Fail(ERROR_IO_PENDING);
    }
  }
  // If the tty takes only part of the write, r.done keeps the progress and the queued request
  // resumes from there in the pump.
  if (r.kind == Request::Kind::Write && writes_.empty() && WriteOutLocked(r)) {
    Complete(r, ERROR_SUCCESS);
    RaiseEventLocked(EV_TXEMPTY);
  } else {
    auto& queue = r.kind == Request::Kind::Read ? reads_ : r.kind == Request::Kind::Write ? writes_ : events_;
    queue.push_back(std::move(r));
  }
  lock.unlock();
  Wake();
  if (done) *done = 0;
  return Fail(ERROR_IO_PENDING);
}

// Writes until the tty refuses more. If it takes 600 of 1000 bytes, done is 600, the result is
// false, and the next call offers the remaining 400. A full tty and a write error both just stop
// the loop.
bool SerialPortObject::WriteOutLocked(Request& w) {
  while (w.done < w.size) {
    ssize_t n = ::write(fd_, w.writeData.data() + w.done, w.size - w.done);
    if (n <= 0) break;
    w.done += static_cast<DWORD>(n);
  }
  return w.done >= w.size;
}

// Reads are served strictly in order: the first one that must go on waiting stops the loop, even
// if a later one asks for fewer bytes.
void SerialPortObject::ServeReadsLocked(std::int64_t now) {
  TakeInputLocked();
  while (!reads_.empty()) {
    Request& r = reads_.front();
    if (!ServeReadLocked(r, now)) break;
    Complete(r, ERROR_SUCCESS);
    reads_.pop_front();
  }
}

// Takes mutex_ itself, so the peer must be called without it. The bytes are all accepted, even
// past inQueueSize_; TakeInputLocked then leaves further bytes in the tty until the queue is below
// that size.
void SerialPortObject::FromPeer(const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || bytes.empty()) return;
    // What came through the tty before keeps its place.
    TakeInputLocked();
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    lastInputMs_ = clock_.NowMs();
    RaiseEventLocked(EV_RXCHAR);
    ServeReadsLocked(lastInputMs_);
  }
  Wake();  // a read now waiting out its interval needs the pump's timer
}

// An overlapped read keeps the caller's pointer, so buffer and ov must stay valid until it
// completes. Without ov, or on a port not opened for overlapped use, the call waits instead.
BOOL SerialPortObject::Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
  if (!overlapped_ || !ov) return Synchronous(Request::Kind::Read, buffer, size, done, nullptr);
  Request r(Request::Kind::Read);
  r.ov = ov;
  r.readBuffer = static_cast<BYTE*>(buffer);
  r.size = size;
  return Start(std::move(r), done);
}

BOOL SerialPortObject::Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  if (!buffer && size) return Fail(ERROR_INVALID_PARAMETER);
  if (!overlapped_ || !ov) return Synchronous(Request::Kind::Write, const_cast<void*>(buffer), size, done, nullptr);
  Request r(Request::Kind::Write);
  r.ov = ov;
  r.size = size;
  // The data is copied, so a queued write does not depend on the caller's buffer.
  r.writeData.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + size);
  return Start(std::move(r), done);
}

BOOL SerialPortObject::WaitEvent(DWORD* events, OVERLAPPED* ov) {
  if (!events) return Fail(ERROR_INVALID_PARAMETER);
  if (!overlapped_ || !ov) return Synchronous(Request::Kind::Event, nullptr, 0, nullptr, events);
  Request r(Request::Kind::Event);
  r.ov = ov;
  // The bits are written through this pointer when the wait completes, possibly long after this
  // call, so the target must live that long.
  r.eventsOut = events;
  return Start(std::move(r), nullptr);
}

std::size_t SerialPortObject::HeldInputBytes() {
  std::lock_guard lock(mutex_);
  std::size_t held = input_.size() + static_cast<std::size_t>(linux_tty::InputQueued(fd_));
  for (const Request& r : reads_) held += r.done;
  return held;
}

// Moves what input it can into the read, then decides whether the read is over: true means that
// the caller must complete it. Running out of time also counts as over and is reported as success
// with the bytes received so far, perhaps none.
bool SerialPortObject::ServeReadLocked(Request& r, std::int64_t now) {
  DWORD n = std::min<DWORD>(r.size - r.done, static_cast<DWORD>(input_.size()));
  if (n) {
    std::copy_n(input_.begin(), n, r.readBuffer + r.done);
    input_.erase(input_.begin(), input_.begin() + n);
    r.done += n;
    r.lastByteMs = lastInputMs_;  // the interval runs from the bytes' arrival
  }
  if (r.done >= r.size) return true;
  if (r.deadlineMs >= 0 && now >= r.deadlineMs) return true;
  const COMMTIMEOUTS& t = timeouts_;
  // In this mode any byte at all ends the read; the constant alone limits the wait for the first
  // one.
  if (t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD && r.done > 0) return true;
  // The interval counts from the first byte on, so it cannot end an empty read. With an interval
  // of 20 and the last byte at 1000, the read goes on at 1019 and ends at 1020.
  if (r.done > 0 && t.ReadIntervalTimeout > 0 && t.ReadIntervalTimeout != MAXDWORD &&
      now - r.lastByteMs >= static_cast<std::int64_t>(t.ReadIntervalTimeout))
    return true;
  return false;
}

// Collects masked bits until a wait takes them; bits outside the mask are dropped. With mask 0x9,
// an EV_RXCHAR (0x1) followed by an EV_CTS (0x8) gives the next wait 0x9. Start admits one wait at
// a time, so looking at the front of the queue is enough.
void SerialPortObject::RaiseEventLocked(DWORD bits) {
  pendingEvents_ |= bits & mask_;
  if ((pendingEvents_ & mask_) && !events_.empty()) {
    Request r = std::move(events_.front());
    events_.pop_front();
    r.done = pendingEvents_ & mask_;
    pendingEvents_ = 0;
    Complete(r, ERROR_SUCCESS);
  }
}

// With emulated lines the peer's bits are returned as they are; a real tty's bits are translated.
// If they cannot be read, all lines count as off.
DWORD SerialPortObject::ModemStatusLocked() {
  if (lines_) return lines_->peerStatus.load();
  int bits = 0, err = 0;
  if (fd_ < 0 || !linux_tty::GetModemBits(fd_, bits, err)) return 0;
  DWORD s = 0;
  if (bits & TIOCM_CTS) s |= MS_CTS_ON;
  if (bits & TIOCM_DSR) s |= MS_DSR_ON;
  if (bits & TIOCM_RNG) s |= MS_RING_ON;
  if (bits & TIOCM_CAR) s |= MS_RLSD_ON;
  return s;
}

std::size_t SerialPortObject::TakeInputLocked() {
  // Tty to input queue; a full queue leaves the bytes in the tty (nothing is dropped).
  std::size_t got = 0;
  while (!hangup_ && input_.size() < inQueueSize_) {
    BYTE chunk[512];
    // Never reads more than the queue has room for: with 4000 of 4096 bytes held, at most 96 are
    // requested.
    std::size_t room = std::min<std::size_t>(sizeof chunk, inQueueSize_ - input_.size());
    ssize_t n = ::read(fd_, chunk, room);
    if (n > 0) {
      input_.insert(input_.end(), chunk, chunk + n);
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
    // A raw line (VMIN 0) reads nothing as 0 bytes too; only a hang-up tells the end of the line.
    if (n == 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) break;
    }
    hangup_ = true;  // the other end is gone (pty master closed, device removed)
  }
  if (got) {
    // One arrival time and one event cover the whole batch, however many chunks it took.
    lastInputMs_ = clock_.NowMs();
    RaiseEventLocked(EV_RXCHAR);
  }
  return got;
}

// Each pass serves reads, writes and modem changes, works out the earliest deadline and then
// sleeps. The lock is held throughout except while sleeping, so other threads see the queues only
// between passes.
void SerialPortObject::Pump() {
  constexpr int kIdlePollMs = 20;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::int64_t now = clock_.NowMs();
    ServeReadsLocked(now);
    while (!writes_.empty()) {
      Request& w = writes_.front();
      WriteOutLocked(w);
      // A write that runs out of time ends with success and a short count; the caller has to
      // compare the count with the size.
      bool timedOut = w.deadlineMs >= 0 && now >= w.deadlineMs;
      if (w.done < w.size && !timedOut) break;
      Complete(w, ERROR_SUCCESS);
      writes_.pop_front();
      if (writes_.empty()) RaiseEventLocked(EV_TXEMPTY);
    }
    // Nothing wakes the poll when a modem line changes, so the lines are sampled on each pass, and
    // only while the mask asks for one of them.
    bool watchModem = (mask_ & (EV_CTS | EV_DSR | EV_RLSD | EV_RING)) != 0;
    if (watchModem) {
      DWORD m = ModemStatusLocked();
      DWORD changed = m ^ lastModem_;
      DWORD ev = 0;
      if (changed & MS_CTS_ON) ev |= EV_CTS;
      if (changed & MS_DSR_ON) ev |= EV_DSR;
      if (changed & MS_RLSD_ON) ev |= EV_RLSD;
      // Ringing is reported when it starts, not when it stops: the bit must have changed and be on
      // now. The other three lines report both directions.
      if (changed & m & MS_RING_ON) ev |= EV_RING;
      lastModem_ = m;
      if (ev) RaiseEventLocked(ev);
    }

    // Sleep until the tty, a new request or the next read deadline.
    std::int64_t waitMs = -1;
    // Finds the earliest moment at which a read may end. At 1210, a read with deadline 1500, last
    // byte at 1200 and interval 50 is due at 1250, so waitMs is 40.
    for (const Request& r : reads_) {
      std::int64_t due = -1;
      if (r.deadlineMs >= 0) due = r.deadlineMs;
      DWORD iv = timeouts_.ReadIntervalTimeout;
      if (r.done > 0 && iv > 0 && iv != MAXDWORD) {
        std::int64_t d = r.lastByteMs + iv;
        due = due < 0 ? d : std::min(due, d);
      }
      if (due >= 0) waitMs = waitMs < 0 ? std::max<std::int64_t>(0, due - now) : std::min(waitMs, due - now);
    }
    for (const Request& w : writes_)
      if (w.deadlineMs >= 0)
        waitMs = waitMs < 0 ? std::max<std::int64_t>(0, w.deadlineMs - now) : std::min(waitMs, w.deadlineMs - now);
    int timeout = -1;
    if (waitMs >= 0) {
      // Deadlines are in machine time but poll sleeps in real time. Rounding up avoids waking just
      // before the deadline, and the cap makes the loop look again within 20 ms.
      auto real = clock_.RealDuration(std::max<std::int64_t>(0, waitMs));
      auto realMs = std::chrono::ceil<std::chrono::milliseconds>(real).count();
      timeout = static_cast<int>(std::min<std::int64_t>(realMs, kIdlePollMs));
    }
    if (waitMs >= 0 && clock_.SleepsAdvance()) {
      // A held clock that sleeps move: the next deadline is reached as a sleep would reach it.
      lock.unlock();
      // At least 1 ms, so that the clock moves on each pass. The lock is released so that other
      // threads can use the port meanwhile.
      clock_.SleepMs(std::max<std::int64_t>(waitMs, 1));
      lock.lock();
      continue;
    }
    // A request's deadline is a wait on the machine's clock, as a program thread's timed wait is.
    clock_.UpdateWait(pumpWait_, {waitMs >= 0 ? std::optional<std::int64_t>((now + waitMs) * 1000) : std::nullopt,
                                  std::nullopt, true});
    // Neither modem changes nor a returning device wakes the poll, so both cases need a regular
    // look.
    if (watchModem || hangup_) timeout = timeout < 0 ? kIdlePollMs : std::min(timeout, kIdlePollMs);
    if (hangup_) hangup_ = false;  // try again after the pause: a host device may come back
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {fd_, 0, 0}};
    // Input is asked for only while there is room. With a full queue, unread bytes in the tty
    // would make poll return at once, over and over; POLLOUT without a waiting write would do the
    // same.
    if (input_.size() < inQueueSize_) fds[1].events |= POLLIN;
    if (!writes_.empty()) fds[1].events |= POLLOUT;
    // A Wake between this unlock and the poll is not lost: its byte stays in the pipe and poll
    // returns at once.
    lock.unlock();
    int pr = ::poll(fds, 2, timeout);
    if (pr > 0 && (fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN)) {
      // Nothing to read on a hung-up line: pace the loop instead of spinning on POLLHUP.
      std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
    }
    if (pr > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      // Empties the pipe, so several Wake calls cost a single pass.
      while (::read(wakeRead_, drain, sizeof drain) > 0) {
      }
    }
    lock.lock();
  }
}

BOOL SerialPortObject::Setup(DWORD inQueue, DWORD outQueue) {
  (void)outQueue;
  std::lock_guard lock(mutex_);
  // A size of 0 keeps the present one and small sizes are raised to 16. Shrinking drops nothing:
  // bytes above the new limit stay until they are read.
  if (inQueue) inQueueSize_ = std::max<DWORD>(inQueue, 16);
  return TRUE;
}

BOOL SerialPortObject::GetState(DCB* dcb) {
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  *dcb = dcb_;
  dcb->DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL SerialPortObject::SetState(const DCB* dcb) {
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  linux_tty::LineSettings s;
  s.baud = dcb->BaudRate;
  s.dataBits = dcb->ByteSize;
  s.parity = ParityOf(dcb->Parity);
  s.stopBits = dcb->StopBits == TWOSTOPBITS ? 2 : 1;
  s.ctsFlow = dcb->fOutxCtsFlow != 0;
  s.xonXoffOut = dcb->fOutX != 0;
  s.xonXoffIn = dcb->fInX != 0;
  s.xonChar = dcb->XonChar;
  s.xoffChar = dcb->XoffChar;
  // One and a half stop bits are accepted with 5 data bits only. The check comes before the tty is
  // touched, so a refused DCB changes nothing.
  if (dcb->Parity > SPACEPARITY || dcb->StopBits > TWOSTOPBITS || (dcb->StopBits == ONE5STOPBITS && dcb->ByteSize != 5))
    return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  int err = 0;
  if (!linux_tty::ApplyLineSettings(fd_, s, err))
    return Fail(err == EINVAL ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : ErrnoToWinError(err));
  // Stored after the tty has accepted the settings, so a failed call leaves GetState's answer as
  // it was.
  dcb_ = *dcb;
  dcb_.DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL SerialPortObject::GetTimeouts(COMMTIMEOUTS* t) {
  if (!t) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  *t = timeouts_;
  return TRUE;
}

BOOL SerialPortObject::SetTimeouts(const COMMTIMEOUTS* t) {
  if (!t) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard lock(mutex_);
    // The total deadline of a waiting request was fixed in Start and does not change, but the
    // interval is read afresh on each check and so applies to waiting reads too. The Wake makes
    // the pump work out its sleep again.
    timeouts_ = *t;
  }
  Wake();
  return TRUE;
}

BOOL SerialPortObject::SetMask(DWORD mask) {
  {
    std::lock_guard lock(mutex_);
    mask_ = mask & 0x1FFu;
    pendingEvents_ = 0;
    // A wait in progress ends with no event, as on Windows.
    for (auto& r : events_) {
      r.done = 0;
      Complete(r, ERROR_SUCCESS);
    }
    events_.clear();
    // A new baseline, so that line changes from before this call are not reported under the new
    // mask.
    lastModem_ = ModemStatusLocked();
  }
  Wake();
  return TRUE;
}

BOOL SerialPortObject::GetMask(DWORD* mask) {
  if (!mask) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  *mask = mask_;
  return TRUE;
}

BOOL SerialPortObject::ModemStatus(DWORD* status) {
  if (!status) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(mutex_);
  *status = ModemStatusLocked();
  return TRUE;
}

BOOL SerialPortObject::Escape(DWORD function) {
  std::lock_guard lock(mutex_);
  int err = 0;
  switch (function) {
    case SETDTR:
    case CLRDTR:
    case SETRTS:
    case CLRRTS: {
      bool on = function == SETDTR || function == SETRTS;
      bool dtr = function == SETDTR || function == CLRDTR;
      // A line with emulated modem lines has no hardware to drive, so the state is kept where the
      // peer can see it.
      if (lines_) {
        (dtr ? lines_->dtr : lines_->rts) = on;
        return TRUE;
      }
      if (!linux_tty::SetModemBits(fd_, dtr ? TIOCM_DTR : TIOCM_RTS, on, err)) return Fail(ErrnoToWinError(err));
      return TRUE;
    }
    case SETBREAK:
    case CLRBREAK:
      // With emulated modem lines a break that the tty refuses still counts as success; on a real
      // line it is an error.
      if (!linux_tty::SetBreak(fd_, function == SETBREAK, err) && !lines_) return Fail(ErrnoToWinError(err));
      return TRUE;
    case SETXOFF:
      ::tcflow(fd_, TCOOFF);
      return TRUE;
    case SETXON:
      ::tcflow(fd_, TCOON);
      return TRUE;
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL SerialPortObject::Purge(DWORD flags) {
  if (flags & ~0xFu) return Fail(ERROR_INVALID_PARAMETER);
  {
    std::lock_guard lock(mutex_);
    if (flags & PURGE_RXABORT) CompleteAllLocked(Request::Kind::Read, ERROR_OPERATION_ABORTED, true, {});
    if (flags & PURGE_TXABORT) CompleteAllLocked(Request::Kind::Write, ERROR_OPERATION_ABORTED, true, {});
    // Received bytes may be in the port's queue or still in the tty, so both are emptied.
    if (flags & PURGE_RXCLEAR) {
      input_.clear();
      linux_tty::Flush(fd_, true, false);
    }
    // Drops what the tty has not sent yet. Requests waiting in writes_ stay queued unless
    // PURGE_TXABORT ended them above.
    if (flags & PURGE_TXCLEAR) linux_tty::Flush(fd_, false, true);
  }
  Wake();
  return TRUE;
}

// Reading the error bits also resets them, even if the caller passes no place for them.
BOOL SerialPortObject::ClearError(DWORD* errors, COMSTAT* stat) {
  std::lock_guard lock(mutex_);
  if (errors) *errors = errors_;
  errors_ = 0;
  if (stat) {
    *stat = COMSTAT{};
    stat->cbInQue = static_cast<DWORD>(input_.size()) + static_cast<DWORD>(linux_tty::InputQueued(fd_));
    DWORD out = static_cast<DWORD>(linux_tty::OutputQueued(fd_));
    // Counts the unsent part of each waiting write: 100 bytes in the tty plus a 600-byte write
    // with 250 done makes 450.
    for (const auto& w : writes_) out += w.size - w.done;
    stat->cbOutQue = out;
  }
  return TRUE;
}

// Matches the thread id that Start recorded, so requests from other threads on the same port go
// on.
BOOL SerialPortObject::Cancel(std::thread::id thread) {
  {
    std::lock_guard lock(mutex_);
    CompleteAllLocked(Request::Kind::Read, ERROR_OPERATION_ABORTED, false, thread);
    CompleteAllLocked(Request::Kind::Write, ERROR_OPERATION_ABORTED, false, thread);
    CompleteAllLocked(Request::Kind::Event, ERROR_OPERATION_ABORTED, false, thread);
  }
  Wake();
  return TRUE;
}

SerialPortSlot::SerialPortSlot(Clock& clock, LineFactory factory) : clock_(clock), factory_(std::move(factory)) {}

// The slot's lock is held until the new port is recorded, so two simultaneous opens cannot both
// succeed.
std::shared_ptr<KernelObject> SerialPortSlot::Open(DWORD access, DWORD flags, DWORD& err) {
  (void)access;
  std::lock_guard lock(mutex_);
  if (auto current = open_.lock()) {
    // The object may outlive its last handle if something else still refers to it, so closed()
    // decides whether the port is free, not mere existence.
    if (!std::static_pointer_cast<SerialPortObject>(current)->closed()) {
      err = ERROR_ACCESS_DENIED;
      return nullptr;
    }
  }
  std::shared_ptr<SerialModemLines> lines;
  // The error reported if the factory fails without setting one of its own.
  DWORD e = ERROR_FILE_NOT_FOUND;
  int fd = factory_(lines, e);
  if (fd < 0) {
    err = e;
    return nullptr;
  }
  auto port = std::make_shared<SerialPortObject>(fd, (flags & 0x40000000u) != 0, lines, clock_);
  // Held weakly, so the slot does not keep a closed port alive.
  open_ = port;
  return port;
}

}  // namespace platform
