// A pseudo-terminal pair: the slave side is a COM port of the emulated machine, the master side
// the peer on the other end of the line. Both ends are raw and non-blocking.
#pragma once

#include <string>

namespace platform::linux_tty {

class PtyPair {
 public:
  PtyPair() = default;
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // False with a message in error.
  bool Open(std::string& error);

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& slaveName() const { return slaveName_; }
  // Hands an end over: the caller closes it from now on.
  int ReleaseMaster();
  int ReleaseSlave();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

}  // namespace platform::linux_tty
