// The class library's synchronisation classes over the kernel calls.
#pragma once

#include "platform/win/sync.h"

// Base of the lock classes and sole owner of the kernel handle. Copying is deleted because two
// copies would each close the same handle.
class CSyncObject {
 public:
  // The base ignores the name; derived constructors pass it to their own create call.
  explicit CSyncObject(LPCSTR name = nullptr) {}
  virtual ~CSyncObject();
  CSyncObject(const CSyncObject&) = delete;
  CSyncObject& operator=(const CSyncObject&) = delete;

  // TRUE when the wait is satisfied within the time-out (an abandoned mutex counts as satisfied).
  virtual BOOL Lock(DWORD timeout = INFINITE);
  virtual BOOL Unlock() = 0;
  // Releases nothing by default. CSemaphore overrides it, as only a semaphore has a count to give
  // back.
  virtual BOOL Unlock(LONG count, LPLONG previous = nullptr) { return TRUE; }
  operator HANDLE() const { return m_hObject; }

  // Stays null in a CCriticalSection, which works on m_sect instead.
  HANDLE m_hObject = nullptr;
};

class CSemaphore : public CSyncObject {
 public:
  CSemaphore(LONG initialCount = 1, LONG maxCount = 1, LPCSTR name = nullptr, LPSECURITY_ATTRIBUTES sa = nullptr);
  BOOL Unlock() override { return Unlock(1, nullptr); }
  BOOL Unlock(LONG count, LPLONG previous = nullptr) override;
};

class CMutex : public CSyncObject {
 public:
  explicit CMutex(BOOL initiallyOwn = FALSE, LPCSTR name = nullptr, LPSECURITY_ATTRIBUTES sa = nullptr);
  BOOL Unlock() override;
  using CSyncObject::Unlock;
};

class CEvent : public CSyncObject {
 public:
  explicit CEvent(BOOL initiallyOwn = FALSE, BOOL manualReset = FALSE, LPCSTR name = nullptr,
                  LPSECURITY_ATTRIBUTES sa = nullptr);
  BOOL SetEvent() { return ::SetEvent(m_hObject); }
  BOOL PulseEvent() { return ::PulseEvent(m_hObject); }
  BOOL ResetEvent() { return ::ResetEvent(m_hObject); }
  // Leaves the event's state alone, so a CSingleLock on an event only waits; signaling goes
  // through SetEvent or PulseEvent.
  BOOL Unlock() override { return TRUE; }
  using CSyncObject::Unlock;
};

class CCriticalSection : public CSyncObject {
 public:
  CCriticalSection();
  ~CCriticalSection() override;
  // The time-out is not used: a critical section is always waited for.
  BOOL Lock(DWORD timeout = INFINITE) override;
  BOOL Unlock() override;
  using CSyncObject::Unlock;
  operator CRITICAL_SECTION*() { return &m_sect; }

  CRITICAL_SECTION m_sect;
};

// Scoped holder of one lock. It keeps its own held flag, so two CSingleLocks on the same object do
// not know of each other.
class CSingleLock {
 public:
  explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
  ~CSingleLock();
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  BOOL Lock(DWORD timeout = INFINITE);
  BOOL Unlock();
  BOOL Unlock(LONG count, LPLONG previous = nullptr);
  BOOL IsLocked() const { return m_bAcquired; }

 protected:
  // Borrowed, not owned: the object must outlive this lock, whose destructor may still call its
  // Unlock.
  CSyncObject* m_pObject;
  HANDLE m_hObject;
  BOOL m_bAcquired = FALSE;
};
