// Names of mutexes that other processes see. They belong to the machine: the lock files live in
// the current machine's folder for named objects, so that two emulated lines on one host, or a
// test beside a running tool, never see each other's names. Each process that has such a mutex
// open holds a shared lock on a small file named after it; a process that can briefly take the lock
// exclusively knows nobody else has the name open. One guard file, locked around every such test
// and around removing a name's file, keeps two processes from both believing they are first.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win/sync_objects.h"

namespace platform {

namespace {

std::string LockFileName(const std::string& name) {
  std::string id;
  char b[20];
  if (name.size() <= 100) {
    for (unsigned char c : name) {
      std::snprintf(b, sizeof b, "%02x", c);
      id += b;
    }
  } else {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    std::snprintf(b, sizeof b, "h%016llx", static_cast<unsigned long long>(h));
    id = b;
  }
  return "qv-mutex-" + id;
}

// Read-only is enough for flock, and lets a process of another user share a file it did not create.
int OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd;
}

std::string GuardPath(const std::string& lockPath) {
  return lockPath.substr(0, lockPath.rfind('/') + 1) + "qv-mutex.guard";
}

int Flock(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool IsProcessSharedName(const std::string& name) {
  return name.rfind("Global\\", 0) == 0 || name.rfind("Local\\", 0) == 0;
}

std::string SharedNameLockPath(const std::string& name) {
  return Machine::Current().NamedObjectFolder() + "/" + LockFileName(name);
}

int AcquireSharedNameLock(const std::string& path, bool& existsElsewhere, DWORD& err) {
  existsElsewhere = false;
  int guard = OpenLockFile(GuardPath(path));
  if (guard < 0) {
    err = ErrnoToWinError(errno);
    return -1;
  }
  int fd = -1;
  if (Flock(guard, LOCK_EX) == 0) {
    fd = OpenLockFile(path);
    if (fd >= 0) {
      if (Flock(fd, LOCK_EX | LOCK_NB) != 0) existsElsewhere = true;
      // Only shared holders remain while we hold the guard, so this does not block for long.
      if (Flock(fd, LOCK_SH) != 0) {
        err = ErrnoToWinError(errno);
        ::close(fd);
        fd = -1;
      }
    } else {
      err = ErrnoToWinError(errno);
    }
    Flock(guard, LOCK_UN);
  } else {
    err = ErrnoToWinError(errno);
  }
  ::close(guard);
  return fd;
}

void ReleaseSharedNameLock(int fd, const std::string& path) {
  if (fd < 0) return;
  int guard = OpenLockFile(GuardPath(path));
  if (guard >= 0 && Flock(guard, LOCK_EX) == 0) {
    // Nobody else holds the name: its file can go, as nobody opens it without the guard.
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
    Flock(guard, LOCK_UN);
  } else {
    ::close(fd);
  }
  if (guard >= 0) ::close(guard);
}

}  // namespace platform
