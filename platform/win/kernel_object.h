// Kernel objects behind HANDLE values: files, devices, events, threads, timers...
// A HANDLE is an index into one process-wide table, so a stale or doubled
// CloseHandle fails with ERROR_INVALID_HANDLE instead of touching freed memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win/last_error.h"
#include "platform/win/win_types.h"

namespace platform {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  virtual ~KernelObject() = default;
  virtual const char* TypeName() const = 0;

  // Byte I/O (files, volumes, serial ports). The default answers ERROR_INVALID_FUNCTION.
  virtual BOOL Read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov);
  virtual BOOL Write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov);
  // DeviceIoControl. The default answers ERROR_INVALID_FUNCTION.
  virtual BOOL Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     OVERLAPPED* ov);

  // Waiting. All signal state is read and changed under Dispatcher::Mutex().
  virtual bool IsWaitable() const { return false; }
  // True when a wait on this object would be satisfied now.
  virtual bool IsSignaledLocked() { return false; }
  // Called once when a wait is satisfied by this object (auto-reset, mutex owner, semaphore count).
  virtual void ConsumeLocked() {}
  // Machine time (ms) at which the object becomes signalled by itself (timers), if any.
  virtual std::optional<std::int64_t> DueTimeLocked() { return std::nullopt; }
  // Called when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}
};

// The one lock and condition that every waitable object's state lives under.
class Dispatcher {
 public:
  static std::mutex& Mutex();
  static std::condition_variable& Changed();
  // Call with the mutex held after changing any signal state.
  static void NotifyLocked() {
    signals_.fetch_add(1);
    Changed().notify_all();
  }
  // How many notifications there have been: a waiter that looked at its objects at this count and is
  // still waiting has nothing to look at again yet.
  static std::uint64_t Signals() { return signals_.load(); }

 private:
  static inline std::atomic<std::uint64_t> signals_{0};
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}

// Number of open handles; tests use it to find leaks.
std::size_t OpenHandleCount();

}  // namespace platform

BOOL CloseHandle(HANDLE h);
