// OutputDebugString: lines for an attached debugger. Without one they go nowhere; a test or a
// diagnostic build can take them through a sink.
#pragma once

#include <functional>

#include "platform/win/win_types.h"

void OutputDebugString(LPCSTR text);

namespace platform {
// Replaces the sink (empty: lines are dropped); returns the previous one.
std::function<void(const char*)> SetDebugOutputSink(std::function<void(const char*)> sink);
}  // namespace platform
