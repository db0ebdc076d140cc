// The peer's end of a serial line (a pty master or any byte stream fd), with the misbehaviour a
// peer can be asked for.
#pragma once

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
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex sendMutex_;
};

}  // namespace emu
