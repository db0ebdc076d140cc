/*
 * Critical sections kept as a heap-allocated std::recursive_mutex behind the impl pointer.
 * Initialising or first entering a section creates the mutex, deleting it frees the mutex, and
 * each Enter by a thread needs its own Leave.
 */
#include <atomic>
#include <mutex>

#include "platform/win/sync.h"

namespace {

std::recursive_mutex* Impl(LPCRITICAL_SECTION cs) {
  std::atomic_ref<void*> slot(cs->impl);
  void* p = slot.load(std::memory_order_acquire);
  if (p) return static_cast<std::recursive_mutex*>(p);
  // A section used before InitializeCriticalSection: make it now, once.
  auto* fresh = new std::recursive_mutex;
  void* expected = nullptr;
  // When two threads race here, the loser's exchange puts the winner's pointer in expected; it
  // drops its own mutex and uses that one.
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return static_cast<std::recursive_mutex*>(expected);
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) Impl(cs)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs && cs->impl) static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs && Impl(cs)->try_lock() ? TRUE : FALSE; }
