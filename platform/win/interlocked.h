// Interlocked operations on 32-bit and 8-bit variables, as atomic read-modify-writes.
#pragma once

#include <atomic>

#include "platform/win/win_types.h"

namespace platform {
// std::atomic_ref takes a plain reference, so volatile is stripped here; T is deduced without it.
// The target must meet atomic_ref's alignment for T.
template <class T>
std::atomic_ref<T> AtomicRef(T volatile* p) {
  return std::atomic_ref<T>(*const_cast<T*>(p));
}
}  // namespace platform

// Each answers the new value (Increment/Decrement) or the value before (the others), as Windows does.
inline LONG InterlockedIncrement(LONG volatile* p) { return platform::AtomicRef(p).fetch_add(1) + 1; }
// fetch_sub answers the old value, so one is taken off again: a count of 1 gives 0.
inline LONG InterlockedDecrement(LONG volatile* p) { return platform::AtomicRef(p).fetch_sub(1) - 1; }
inline LONG InterlockedExchange(LONG volatile* p, LONG value) { return platform::AtomicRef(p).exchange(value); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG value) { return platform::AtomicRef(p).fetch_add(value); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On failure this loads the current value into comparand; on success comparand already equals
  // the old value. With *p at 5, comparand 5 stores exchange and returns 5, while comparand 4
  // stores nothing and also returns 5.
  platform::AtomicRef(p).compare_exchange_strong(comparand, exchange);
  return comparand;
}
inline char InterlockedExchangeAdd8(char volatile* p, char value) { return platform::AtomicRef(p).fetch_add(value); }
inline char InterlockedOr8(char volatile* p, char value) { return platform::AtomicRef(p).fetch_or(value); }
inline char InterlockedAnd8(char volatile* p, char value) { return platform::AtomicRef(p).fetch_and(value); }
inline char InterlockedXor8(char volatile* p, char value) { return platform::AtomicRef(p).fetch_xor(value); }
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID value) { return platform::AtomicRef(p).exchange(value); }
