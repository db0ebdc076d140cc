/*
 * Thin lock objects over the calls in sync.h. The semaphore, mutex and event classes create a
 * kernel object in the constructor, wait on its handle in the shared Lock and close it in the base
 * destructor, while the critical section class goes around the handle altogether. CSingleLock sits
 * on top and remembers whether it holds its object, so that its destructor gives back only what it
 * took.
 */
#include "platform/win/sync_classes.h"

CSyncObject::~CSyncObject() {
  // A critical section leaves the handle null, so there is nothing to close for it.
  if (m_hObject) CloseHandle(m_hObject);
}

BOOL CSyncObject::Lock(DWORD timeout) {
  DWORD r = WaitForSingleObject(m_hObject, timeout);
  // After an abandoned wait the caller owns the mutex, though the data it guards may be half
  // changed.
  return r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0;
}

CSemaphore::CSemaphore(LONG initialCount, LONG maxCount, LPCSTR name, LPSECURITY_ATTRIBUTES sa) : CSyncObject(name) {
  m_hObject = CreateSemaphore(sa, initialCount, maxCount, name);
}

BOOL CSemaphore::Unlock(LONG count, LPLONG previous) { return ReleaseSemaphore(m_hObject, count, previous); }

CMutex::CMutex(BOOL initiallyOwn, LPCSTR name, LPSECURITY_ATTRIBUTES sa) : CSyncObject(name) {
  m_hObject = CreateMutex(sa, initiallyOwn, name);
}

BOOL CMutex::Unlock() { return ReleaseMutex(m_hObject); }

CEvent::CEvent(BOOL initiallyOwn, BOOL manualReset, LPCSTR name, LPSECURITY_ATTRIBUTES sa) : CSyncObject(name) {
  // initiallyOwn becomes the initial state, so TRUE creates the event already signaled.
  m_hObject = CreateEvent(sa, manualReset, initiallyOwn, name);
}

CCriticalSection::CCriticalSection() : CSyncObject(nullptr) { InitializeCriticalSection(&m_sect); }
CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock(DWORD) {
  EnterCriticalSection(&m_sect);
  return TRUE;
}

BOOL CCriticalSection::Unlock() {
  LeaveCriticalSection(&m_sect);
  return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock)
    : m_pObject(object), m_hObject(object ? object->m_hObject : nullptr) {
  if (initialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout) {
  // A second Lock while holding answers TRUE without waiting, so one Unlock is enough.
  if (!m_pObject || m_bAcquired) return m_bAcquired;
  m_bAcquired = m_pObject->Lock(timeout);
  return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
  // A failed release keeps m_bAcquired TRUE, and the destructor then tries once more.
  if (m_pObject && m_bAcquired) m_bAcquired = !m_pObject->Unlock();
  return !m_bAcquired;
}

BOOL CSingleLock::Unlock(LONG count, LPLONG previous) {
  if (m_pObject && m_bAcquired) m_bAcquired = !m_pObject->Unlock(count, previous);
  return !m_bAcquired;
}
