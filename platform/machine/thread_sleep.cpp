/*
 * Keeps at most one sleep hook for each machine in a table behind a mutex, and passes reported
 * sleeps to the hook of the machine concerned.
 */
#include "platform/machine/thread_sleep.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

std::map<const Machine*, ThreadSleepHook>& Hooks() {
  static std::map<const Machine*, ThreadSleepHook> hooks;
  return hooks;
}

}  // namespace

void SetThreadSleepHook(const Machine* machine, ThreadSleepHook hook) {
  std::lock_guard lock(HookMutex());
  if (hook)
    Hooks()[machine] = std::move(hook);
  else
    Hooks().erase(machine);
}

void ReportThreadSleep(const Machine& machine, std::int64_t fromMs, std::int64_t toMs) {
  std::lock_guard lock(HookMutex());
  auto it = Hooks().find(&machine);
  // The hook runs with the mutex held, so it must not set a hook or report a sleep itself.
  if (it != Hooks().end()) it->second(fromMs, toMs);
}

}  // namespace platform
