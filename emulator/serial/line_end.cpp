/*
 * Carries bytes between a peer and a non-blocking fd and can spoil an answer on request. Receiving
 * takes two steps: WaitReadable only sleeps and reports nothing, then Drain reads and tells
 * whether the line still exists. Drain also keeps hungUp_, which shortens the next wait, and an
 * eventfd lets other threads end a wait early.
 */
#include "emulator/serial/line_end.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace emu {

namespace {
// Longest wait while the port side is closed; the fd is not polled then, so new bytes are found by
// reading again after this pause.
constexpr int kHungUpPauseMs = 20;
}  // namespace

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

LineEnd::LineEnd(int fd) : fd_(fd), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineEnd::~LineEnd() {
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void LineEnd::SetSink(Sink sink) {
  std::lock_guard lock(sendMutex_);
  sink_ = std::move(sink);
}

bool LineEnd::Send(const std::string& bytes) {
  // Held for the whole text, so two senders cannot mix their bytes. The sink runs under it too and
  // must not call Send or SetSink on this object.
  std::lock_guard lock(sendMutex_);
  if (sink_) {
    sink_(bytes);
    return true;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // A full line is no failure: wait up to 50 ms for room, then go on with the rest.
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
    // A text of three characters gives one, not three, so that it is cut as well.
    case LineFault::Short: return Send(text.substr(0, text.size() > 3 ? 3 : 1));
    case LineFault::Long: return Send(std::string(2000, 'Z'));
    case LineFault::Split: {
      // At most three pieces: 10 bytes go as 4, 4 and 2. The added 1 keeps the step above zero for
      // texts under three bytes.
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
  WaitReadable(timeoutMs);
  return Drain(out);
}

void LineEnd::WaitReadable(int timeoutMs) {
  {
    std::unique_lock lock(holdMutex_);
    // This wait is not part of timeoutMs, which starts after the release.
    holdChanged_.wait(lock, [this] { return !held_; });
  }
  pollfd p[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
  // A closed port side makes the pty report a hang-up at once and for good: only the wake or a
  // short pause ends the wait then (a port opened again is served by its writer's own call).
  const bool hungUp = hungUp_.load();
  // When hung up, -1 and 500 both become 20, while 5 stays 5.
  int limit = hungUp && (timeoutMs < 0 || timeoutMs > kHungUpPauseMs) ? kHungUpPauseMs : timeoutMs;
  if (::poll(p, hungUp ? 1 : 2, limit) > 0 && (p[0].revents & POLLIN)) {
    std::uint64_t n;
    // Resets the counter, so several wakes count as one and the next poll does not return at once.
    [[maybe_unused]] auto r = ::read(wake_, &n, sizeof n);
  }
}

void LineEnd::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(wake_, &one, sizeof one);
}

void LineEnd::HoldOwnThread(bool held) {
  {
    std::lock_guard lock(holdMutex_);
    held_ = held;
  }
  holdChanged_.notify_all();
  if (!held) Wake();
}

bool LineEnd::Held() {
  std::lock_guard lock(holdMutex_);
  return held_;
}

bool LineEnd::Drain(std::string& out) {
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      // Only bytes that arrive prove the port open again; an empty read leaves the flag alone.
      hungUp_ = false;
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    // EIO: the port side is closed for now; a pty comes back when the port is opened again.
    if (n < 0 && errno == EIO) {
      hungUp_ = true;
      return true;
    }
    return false;
  }
}

}  // namespace emu
