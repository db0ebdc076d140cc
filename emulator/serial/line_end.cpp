#include "emulator/serial/line_end.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace emu {

bool ParseLineFault(const std::string& name, LineFault& out) {
  static const std::pair<const char*, LineFault> kNames[] = {
      {"none", LineFault::None},   {"silent", LineFault::Silent}, {"garbage", LineFault::Garbage},
      {"short", LineFault::Short}, {"long", LineFault::Long},     {"split", LineFault::Split},
  };
  for (const auto& [n, f] : kNames)
    if (name == n) {
      out = f;
      return true;
    }
  return false;
}

LineEnd::LineEnd(int fd) : fd_(fd) {}

LineEnd::~LineEnd() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineEnd::Send(const std::string& bytes) {
  std::lock_guard lock(sendMutex_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, 50);
  }
  return true;
}

bool LineEnd::SendWithFault(const std::string& text, LineFault fault, unsigned seed, int pauseMs) {
  switch (fault) {
    case LineFault::None: return Send(text);
    case LineFault::Silent: return true;
    case LineFault::Garbage: {
      std::mt19937 rng(seed);
      std::string junk(text.size() ? text.size() : 8, '\0');
      // No CR, LF or prompt characters: garbage must never complete a line by chance.
      for (char& c : junk) c = static_cast<char>("#$%&*+=?~^`{}[]"[rng() % 15]);
      return Send(junk);
    }
    case LineFault::Short: return Send(text.substr(0, text.size() > 3 ? 3 : 1));
    case LineFault::Long: return Send(std::string(2000, 'Z'));
    case LineFault::Split: {
      std::size_t piece = text.size() / 3 + 1;
      for (std::size_t at = 0; at < text.size(); at += piece) {
        if (!Send(text.substr(at, piece))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      return true;
    }
  }
  return false;
}

bool LineEnd::Receive(std::string& out, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  int r = ::poll(&p, 1, timeoutMs);
  if (r <= 0) return true;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // EIO: the port side is closed for now; a pty comes back when the port is opened again.
    if (n < 0 && errno == EIO) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 20 ? 20 : timeoutMs));
      return true;
    }
    return false;
  }
}

}  // namespace emu
