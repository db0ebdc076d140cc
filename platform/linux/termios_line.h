// A tty as a serial line: open, raw mode, line settings and modem lines through termios.
#pragma once

#include <string>

namespace platform::linux_tty {

enum class Parity { None, Odd, Even, Mark, Space };

struct LineSettings {
  unsigned baud = 9600;
  int dataBits = 8;  // 5 to 8
  Parity parity = Parity::None;
  int stopBits = 1;  // 1 or 2
  bool ctsFlow = false;
  bool xonXoffOut = false;
  bool xonXoffIn = false;
  char xonChar = 0x11;
  char xoffChar = 0x13;
};

// Opens a tty for reading and writing, non-blocking, without making it the controlling terminal,
// and puts it in raw mode. Returns -1 with errno kept in err.
int OpenTty(const std::string& path, int& err);
// Raw mode: no echo, no line editing, no character translation, reads return what is there.
bool MakeRaw(int fd, int& err);

// False with err = EINVAL for a speed or size the tty cannot take.
bool ReadLineSettings(int fd, LineSettings& out, int& err);
bool ApplyLineSettings(int fd, const LineSettings& in, int& err);
bool IsSupportedBaud(unsigned baud);

// Modem lines: TIOCM_* bits. Pseudo-terminals have none (false, err ENOTTY or EINVAL).
bool SetModemBits(int fd, int bits, bool on, int& err);
bool GetModemBits(int fd, int& bits, int& err);
bool SetBreak(int fd, bool on, int& err);

// Bytes waiting to be read, and waiting to go out.
int InputQueued(int fd);
int OutputQueued(int fd);
// Drops what is queued: input, output or both.
void Flush(int fd, bool input, bool output);

}  // namespace platform::linux_tty
