// Edition 1.3 configuration text: the reader, the writer over what it read, the reader again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "production/edition13/config/config13.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options and the rest is the configuration text, so a one-byte input
  // parses an empty text.
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  e13::CONFIG_LOAD_OPTIONS o;
  o.useIni = flags & 1;
  o.productLine = (flags & 2) ? 1000 : 12;
  o.driveSeries = flags & 4;
  e13::PRODUCTION_CONFIG cfg;
  e13::SetConfigDefaults(cfg, o);
  e13::ParseConfigLines(cfg, e13::SplitLines(text), o);
  e13::SnModeText(cfg);
  // The fixed date makes the written text depend on the input alone.
  const std::string written = e13::FormatConfigText(cfg, o, {2026, 12, 31});
  e13::PRODUCTION_CONFIG again;
  // The second read starts from fresh defaults with the same options; nothing is compared.
  e13::SetConfigDefaults(again, o);
  e13::ParseConfigLines(again, e13::SplitLines(written), o);
  return 0;
}
