/*
 * Opens a pseudo-terminal pair, makes both ends raw and non-blocking, and on destruction closes
 * the ends it still holds.
 */
#include "platform/linux/pty_pair.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "platform/linux/termios_line.h"

namespace platform::linux_tty {

PtyPair::~PtyPair() {
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::Open(std::string& error) {
  char name[256] = {};
  int m = -1, s = -1;
  if (::openpty(&m, &s, name, nullptr, nullptr) != 0) {
    error = std::string("openpty: ") + std::strerror(errno);
    return false;
  }
  int err = 0;
  for (int fd : {m, s}) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!MakeRaw(fd, err)) {
      ::close(m);
      ::close(s);
      error = std::string("raw mode: ") + std::strerror(err);
      return false;
    }
  }
  // Stored once both ends are set up: when MakeRaw fails, both descriptors are already closed and
  // must not reach the destructor.
  master_ = m;
  slave_ = s;
  slaveName_ = name;
  return true;
}

// The -1 left behind keeps the destructor from closing an end now owned by the caller.
int PtyPair::ReleaseMaster() {
  int fd = master_;
  master_ = -1;
  return fd;
}

int PtyPair::ReleaseSlave() {
  int fd = slave_;
  slave_ = -1;
  return fd;
}

}  // namespace platform::linux_tty
