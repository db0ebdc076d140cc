// The peer's end of a serial line (a pty master or any byte stream fd), with the misbehaviour a
// peer can be asked for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace emu {

enum class LineFault {
  None,
  Silent,   // says nothing at all
  Garbage,  // random bytes instead of the answer
  Short,    // the answer cut to its first bytes
  Long,     // an answer of 2000 bytes without an ending
  Split,    // the answer in small pieces with pauses between them
};

// "none", "silent", "garbage", "short", "long", "split"; false for any other name.
bool ParseLineFault(const std::string& name, LineFault& out);

class LineEnd {
 public:
  // fd: non-blocking, owned from now on.
  explicit LineEnd(int fd);
  ~LineEnd();
  LineEnd(const LineEnd&) = delete;
  LineEnd& operator=(const LineEnd&) = delete;

  // Writes all bytes (waits while the line is full); false when the line is gone.
  bool Send(const std::string& bytes);
  // Sends text as the fault says (pauses of Split take pauseMs of real time each).
  bool SendWithFault(const std::string& text, LineFault fault, unsigned seed, int pauseMs = 5);
  // Waits up to timeoutMs (real) for bytes and appends them to out; false when the line is gone.
  bool Receive(std::string& out, int timeoutMs);

  // A peer's own thread: waits until bytes arrive, Wake is called or timeoutMs (real; -1: no
  // limit) passes, and first while the thread is held.
  void WaitReadable(int timeoutMs);
  // Appends what has arrived, without waiting; false when the line is gone.
  bool Drain(std::string& out);
  // Ends a WaitReadable now.
  void Wake();
  // Keeps the peer's own thread in WaitReadable until released (tests: a peer thread that is not
  // scheduled for a long while).
  void HoldOwnThread(bool held);
  // A peer's own thread checks this again before it takes bytes: a hold set while it waited holds.
  bool Held();
  // While a sink is set, what the peer sends goes to it (the port's own input, at once) instead of
  // through the line; an empty one sends through the line again.
  using Sink = std::function<void(const std::string& bytes)>;
  void SetSink(Sink sink);
  int fd() const { return fd_; }

 private:
  int fd_;
  int wake_ = -1;  // eventfd
  std::atomic<bool> hungUp_{false};  // the last drain found the port side closed
  std::mutex sendMutex_;
  Sink sink_;  // guarded by sendMutex_
  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  bool held_ = false;
};

}  // namespace emu
