// The waitable objects behind the synchronisation calls, and the process's object names.
// Shared by the event, mutex, semaphore, timer and thread code; programs use sync.h.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/win/kernel_object.h"

namespace platform {

// An object that wants to know how many threads wait on it right now (PulseEvent).
class WaiterCounted {
 public:
  virtual ~WaiterCounted() = default;
  virtual void AddWaiterLocked(int delta) = 0;
};

class EventObject : public KernelObject, public WaiterCounted {
 public:
  EventObject(bool manualReset, bool initialState) : manual_(manualReset), signaled_(initialState) {}
  const char* TypeName() const override { return "event"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return signaled_; }
  void ConsumeLocked() override;
  void AddWaiterLocked(int delta) override;
  // Threads blocked on the event now; tests wait for them to be blocked before they signal.
  int WaitersLocked() const { return waiters_; }

  void SetLocked();
  void ResetLocked();
  void PulseLocked();

 private:
  bool manual_;
  bool signaled_;
  int waiters_ = 0;
  int pulseRemaining_ = 0;  // waiters a pulse still releases
};

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), max_(maximum) {}
  const char* TypeName() const override { return "semaphore"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override { return count_ > 0; }
  void ConsumeLocked() override { --count_; }
  // False (ERROR_TOO_MANY_POSTS) when the count would pass the maximum.
  bool ReleaseLocked(LONG n, LONG& previous);

 private:
  LONG count_;
  LONG max_;
};

class MutexObject : public KernelObject {
 public:
  MutexObject() = default;
  ~MutexObject() override;
  const char* TypeName() const override { return "mutex"; }
  bool IsWaitable() const override { return true; }
  bool IsSignaledLocked() override;
  void ConsumeLocked() override;
  // True once after the owner thread ended without releasing the mutex.
  bool TakeAbandonedLocked();
  bool ReleaseLocked();  // false when the calling thread does not own it
  // The owner thread is ending.
  void AbandonLocked();
  // The lock file that shows other processes the name is open (-1 for none).
  void SetSharedNameLock(int fd, std::string lockPath) {
    lockFd_ = fd;
    lockPath_ = std::move(lockPath);
  }

 private:
  DWORD owner_ = 0;
  DWORD recursion_ = 0;
  bool abandoned_ = false;
  int lockFd_ = -1;
  std::string lockPath_;
};

// Names of this process's objects. Find answers null for an unknown name.
class NamedObjects {
 public:
  static std::shared_ptr<KernelObject> Find(const std::string& name);
  // The existing object of that name (existed = true), else the one make() returns, which then
  // carries the name (make may answer null with the error set).
  static std::shared_ptr<KernelObject> FindOrCreate(const std::string& name,
                                                    const std::function<std::shared_ptr<KernelObject>()>& make,
                                                    bool& existed);
};

// Handle to a new or existing named object of type T; sets ERROR_ALREADY_EXISTS or 0, and fails with
// ERROR_INVALID_HANDLE when the name belongs to an object of another kind.
template <class T>
HANDLE CreateNamedHandle(const char* name, const std::function<std::shared_ptr<KernelObject>()>& make) {
  if (!name || !*name) {
    HANDLE h = RegisterHandle(make());
    if (h) SetLastError(0);
    return h;
  }
  bool existed = false;
  auto obj = NamedObjects::FindOrCreate(name, make, existed);
  if (!obj) return nullptr;
  if (!std::dynamic_pointer_cast<T>(obj)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE h = RegisterHandle(obj);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : 0);
  return h;
}

template <class T>
HANDLE OpenNamedHandle(const char* name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto obj = NamedObjects::Find(name);
  if (!obj) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!std::dynamic_pointer_cast<T>(obj)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return RegisterHandle(obj);
}

// Cross-process names (sync_shared_name.cpp). The lock file of a name on the current machine.
std::string SharedNameLockPath(const std::string& name);
// Opens a name's lock file and holds a shared lock on it. existsElsewhere tells whether another
// process holds it too. -1 with err on failure.
int AcquireSharedNameLock(const std::string& lockPath, bool& existsElsewhere, DWORD& err);
// Closes the lock file; the last process to close a name also removes its file.
void ReleaseSharedNameLock(int fd, const std::string& lockPath);
bool IsProcessSharedName(const std::string& name);

}  // namespace platform
