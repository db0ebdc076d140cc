// The debugger output of the copies: lines no user sees, for a developer's trace. Nothing listens
// unless a sink is installed (a test, or a developer's build).
#pragma once

#include <functional>

using DEBUG_OUTPUT_SINK = std::function<void(const char* text)>;

// Installs the sink (an empty one removes it); not for use while copies run.
void SetDebugOutputSink(DEBUG_OUTPUT_SINK sink);
void DebugOutput(const char* text);
