// A named pipe for the tests of readers that must never wait on one. When the code under test is
// still busy after the bound, the pipe is opened for writing and closed again, over and over, so
// that a reader stuck on it goes on (seeing an empty pipe) and the test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testing/wait_until.h"

namespace qvtest {

class FifoWatch {
 public:
  explicit FifoWatch(std::string path) : path_(std::move(path)) { made_ = ::mkfifo(path_.c_str(), 0600) == 0; }
  bool made() const { return made_; }

  // Runs `body` on the calling thread; true when it ended within `bound`.
  template <typename Body>
  bool EndsWithin(Body body, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::atomic<bool> done{false}, late{false};
    std::thread watcher([&] {
      if (WaitUntil([&] { return done.load(); }, bound)) return;
      late = true;
      while (!done.load()) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    body();
    done = true;
    watcher.join();
    return !late.load();
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace qvtest
