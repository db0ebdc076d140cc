// Hand-edited test scripts: the format check, the parser and the number fields read any bytes
// without leaving the text or the twenty entries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "flashprobe/script_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  SCRIPT_ENTRY entries[flashprobe::kMaxScriptEntries];
  const int lines = flashprobe::CheckScriptFormat(text);
  const int found = flashprobe::ParseScript(text, entries, flashprobe::kMaxScriptEntries);
  if (lines > static_cast<int>(size) || found < 0 || found > static_cast<int>(size)) __builtin_trap();
  for (const auto& e : entries)
    if (e.function > 9 || e.pattern > 8 || e.addressMode > 1 || e.rangeKind > 3 || e.bypass > 1 || e.eccCheck > 1)
      __builtin_trap();
  const long v = flashprobe::ParseNumberField(text);
  if (v < -1 || v > 0xFFFFFFFL * 16 + 15) __builtin_trap();
  return 0;
}
