// The .cfg line reader shared by the file readers and the in-memory parser.
#pragma once

#include <string>
#include <vector>

#include "production/config/config_time.h"
#include "production/config/production_config.h"

namespace prodcfg {

struct ConfigReadResult {
  bool anyValue = false;     // a value was handed to a tag
  bool haveCurrent = false;  // the file had a MAX_CURRENT value
  bool haveLed = false;      // the file had a LED_SETTING value
};

// Hands the lines (without line ends) to the tags' handlers.
ConfigReadResult ParseConfigLines(PRODUCTION_CONFIG& cfg, const std::vector<std::string>& lines, ConfigDialog dialog,
                                  const ConfigEnvironment& env);
// Splits text as a text-mode file reads it: LF ends a line, a CR before it is dropped.
std::vector<std::string> SplitTextLines(const std::string& text);
// "DATEAPPSN " and "PCNAMEAPPSN " rewrites of SN with the local time.
void ApplySerialRewrites(PRODUCTION_CONFIG& cfg, const ConfigEnvironment& env, const CalendarTime& localNow);
// CODEBANK_VER of platform 3185 ("3185_xxxx"): controller type, part name and version texts.
void Apply3185Conversion(PRODUCTION_CONFIG& cfg, ConfigDialog dialog);

}  // namespace prodcfg
