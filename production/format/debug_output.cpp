/*
 * Hands trace text to one replaceable function held for the whole process, or drops it.
 */
#include "production/format/debug_output.h"

#include <utility>

namespace {
DEBUG_OUTPUT_SINK& Sink() {
  static DEBUG_OUTPUT_SINK sink;
  return sink;
}
}  // namespace

void SetDebugOutputSink(DEBUG_OUTPUT_SINK sink) { Sink() = std::move(sink); }

void DebugOutput(const char* text) {
  if (Sink()) Sink()(text);
}
