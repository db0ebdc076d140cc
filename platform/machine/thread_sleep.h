// A machine that wants to know when its program threads sleep (the emulated line keeps the host's
// pauses in its record of a pass) installs a hook; Sleep reports every sleep to it.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

class Machine;

using ThreadSleepHook = std::function<void(std::int64_t fromMs, std::int64_t toMs)>;

// An empty hook removes the machine's.
void SetThreadSleepHook(const Machine* machine, ThreadSleepHook hook);
void ReportThreadSleep(const Machine& machine, std::int64_t fromMs, std::int64_t toMs);

}  // namespace platform
