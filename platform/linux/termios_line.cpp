/*
 * Drives a tty as a serial line through termios and ioctl calls on a descriptor that the caller
 * owns. OpenTty opens it and uses MakeRaw; after that ApplyLineSettings changes the speed, framing
 * and flow control on top of the mode in force. Calls that can fail return false or -1 and leave
 * the reason in err, while the queue functions work without one. No state is kept here between
 * calls.
 */
#include "platform/linux/termios_line.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform::linux_tty {

namespace {

struct BaudEntry {
  unsigned baud;
  speed_t code;
};

// Searched in both directions, by CodeOf and BaudOf, so a speed added here can be both set and
// read back.
constexpr BaudEntry kBauds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool CodeOf(unsigned baud, speed_t& code) {
  for (const auto& e : kBauds)
    if (e.baud == baud) {
      code = e.code;
      return true;
    }
  return false;
}

// Returns 0 for a code outside the table. ReadLineSettings passes that on as the baud, and
// ApplyLineSettings refuses it with EINVAL.
unsigned BaudOf(speed_t code) {
  for (const auto& e : kBauds)
    if (e.code == code) return e.baud;
  return 0;
}

}  // namespace

bool IsSupportedBaud(unsigned baud) {
  speed_t code;
  return CodeOf(baud, code);
}

int OpenTty(const std::string& path, int& err) {
  // O_NONBLOCK also keeps the open itself from waiting for a carrier on a line without one.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    // Set after the close, which could change errno; the same holds for err from MakeRaw below.
    err = ENOTTY;
    return -1;
  }
  if (!MakeRaw(fd, err)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool MakeRaw(int fd, int& err) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    err = errno;
    return false;
  }
  ::cfmakeraw(&t);
  // CLOCAL ignores the carrier line, so a peer without one does not hang up the tty; CREAD turns
  // the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // With both at 0, a read returns at once with what is queued, even if that is nothing.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool ReadLineSettings(int fd, LineSettings& out, int& err) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    err = errno;
    return false;
  }
  out.baud = BaudOf(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: out.dataBits = 5; break;
    case CS6: out.dataBits = 6; break;
    case CS7: out.dataBits = 7; break;
    default: out.dataBits = 8; break;
  }
  // CMSPAR changes what PARODD means: with it, set is mark and clear is space, instead of odd and
  // even.
  if (!(t.c_cflag & PARENB))
    out.parity = Parity::None;
  else if (t.c_cflag & CMSPAR)
    out.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else
    out.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  out.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  out.ctsFlow = (t.c_cflag & CRTSCTS) != 0;
  out.xonXoffOut = (t.c_iflag & IXON) != 0;
  out.xonXoffIn = (t.c_iflag & IXOFF) != 0;
  out.xonChar = static_cast<char>(t.c_cc[VSTART]);
  out.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
  return true;
}

bool ApplyLineSettings(int fd, const LineSettings& in, int& err) {
  speed_t code;
  // Refused before the tty is touched. The range of dataBits also guards the index into kSizes: 5
  // gives 0 and 8 gives 3, the last entry.
  if (!CodeOf(in.baud, code) || in.dataBits < 5 || in.dataBits > 8 || (in.stopBits != 1 && in.stopBits != 2)) {
    err = EINVAL;
    return false;
  }
  termios t{};
  // Starts from the current settings, so flags not handled here, such as those of raw mode,
  // survive.
  if (::tcgetattr(fd, &t) != 0) {
    err = errno;
    return false;
  }
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  // Cleared first because the new values are OR-ed in; bits of an old size or parity would
  // otherwise mix with them.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[in.dataBits - 5] | CLOCAL | CREAD;
  switch (in.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
  }
  if (in.stopBits == 2) t.c_cflag |= CSTOPB;
  if (in.ctsFlow) t.c_cflag |= CRTSCTS;
  // IXANY goes too, so that stopped output resumes on the XON character and not on any input.
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (in.xonXoffOut) t.c_iflag |= IXON;
  if (in.xonXoffIn) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = static_cast<cc_t>(in.xonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(in.xoffChar);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool SetModemBits(int fd, int bits, bool on, int& err) {
  // TIOCMBIS and TIOCMBIC set or clear just the lines named in bits; the others keep their state.
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool GetModemBits(int fd, int& bits, int& err) {
  if (::ioctl(fd, TIOCMGET, &bits) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool SetBreak(int fd, bool on, int& err) {
  if (::ioctl(fd, on ? TIOCSBRK : TIOCCBRK) != 0) {
    err = errno;
    return false;
  }
  return true;
}

// A failed ioctl counts as an empty queue, as in OutputQueued.
int InputQueued(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

int OutputQueued(int fd) {
  int n = 0;
  return ::ioctl(fd, TIOCOUTQ, &n) == 0 ? n : 0;
}

void Flush(int fd, bool input, bool output) {
  if (input && output)
    ::tcflush(fd, TCIOFLUSH);
  else if (input)
    ::tcflush(fd, TCIFLUSH);
  else if (output)
    ::tcflush(fd, TCOFLUSH);
}

}  // namespace platform::linux_tty
