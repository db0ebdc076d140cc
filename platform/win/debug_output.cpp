/*
 * Passes debug text to one replaceable process-wide sink. The mutex stays held while the sink
 * runs, so a sink must not call either function itself.
 */
#include "platform/win/debug_output.h"

#include <mutex>
#include <utility>

namespace {
std::mutex g_sinkMutex;
std::function<void(const char*)>& Sink() {
  static std::function<void(const char*)> sink;
  return sink;
}
}  // namespace

void OutputDebugString(LPCSTR text) {
  std::lock_guard lock(g_sinkMutex);
  if (Sink() && text) Sink()(text);
}

namespace platform {
std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink) {
  std::lock_guard lock(g_sinkMutex);
  return std::exchange(Sink(), std::move(sink));
}
}  // namespace platform
