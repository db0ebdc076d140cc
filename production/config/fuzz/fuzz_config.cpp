// Configuration text: both readers, then the writer over what they read, then a reader again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "production/config/production_config.h"

// Takes the environment's switches from the first input byte and runs the rest through parse,
// write and parse again for both dialogs; an empty input has no switch byte and is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConfigEnvironment env;
  env.useIni = flags & 1;
  env.productLine = (flags & 2) ? 1000 : 899;
  env.dateAppSn = flags & 4;
  env.pcNameAppSn = flags & 8;
  env.opalixSeries = flags & 16;
  env.computerName = (flags & 32) ? "STATION-0123456" : "PC";
  // A fixed time keeps the clock from changing what a given input does.
  prodcfg::CalendarTime now{2026, 12, 31, 23, 59, 58};
  for (ConfigDialog dialog : {ConfigDialog::Main, ConfigDialog::Settings}) {
    PRODUCTION_CONFIG cfg;
    ParseConfigText(cfg, text, dialog, env, now);
    std::string written = FormatConfigText(cfg, dialog, env, true, now);
    PRODUCTION_CONFIG again;
    ParseConfigText(again, written, dialog, env, now);
  }
  return 0;
}
