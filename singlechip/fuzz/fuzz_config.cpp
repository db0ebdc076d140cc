// The single-chip tool's configuration reader over arbitrary bytes, in both copies, and the
// writer's text of what it read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>

#include "singlechip/config/production_config.h"

namespace {
template <std::size_t N>
void MustEnd(const char (&field)[N]) {
  if (std::memchr(field, 0, N) == nullptr) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::ofstream("fuzz.cfg", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  static PRODUCTION_CONFIG_V1 main, settings;  // kept between inputs, as the dialog keeps its record
  for (auto* c : {&main, &settings}) {
    const ConfigCopy copy = c == &main ? ConfigCopy::Main : ConfigCopy::Settings;
    if (!ReadConfigRecord(*c, ".\\fuzz.cfg", copy)) __builtin_trap();
    if (c->gradingCount > PRODUCTION_CONFIG_V1::kGradingCapacity) __builtin_trap();
    MustEnd(c->maxCurrentText), MustEnd(c->ledSettingText), MustEnd(c->passText), MustEnd(c->vidText);
    MustEnd(c->vendorName), MustEnd(c->snText), MustEnd(c->pwdText), MustEnd(c->bin2Text);
    if (ConfigRecordText(*c, copy).empty()) __builtin_trap();
  }
  return 0;
}
