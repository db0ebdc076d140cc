// Edition 1.3's product configuration: its .cfg tag set and writer, its three-step tag reader, its
// defaults and loaders, and the small hexadecimal helpers of the VID, PID and LED texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/win_types.h"
#include "production/config/config_reader.h"
#include "production/config/config_time.h"
#include "production/config/production_config.h"

namespace e13 {

// The shared record plus what only edition 1.3 writes: the two image checksums as numbers and
// the pre-run read/write test switch.
struct PRODUCTION_CONFIG : ::PRODUCTION_CONFIG {
  uint32_t fdmCheckSum = 0;       // FDM_CHECK_SUM
  uint32_t codeSwapCheckSum = 0;  // CODESWAP_CHECK_SUM
  uint8_t EN_PRE_RW_TEST = 0;
};

// Widths of the record's fixed text fields in edition 1.3: each holds up to its whole width (the
// record keeps a spare byte after it for the terminator).
namespace width {
inline constexpr std::size_t MAX_PRODUCT_COUNT = 20, MAX_CURRENT = 20, LED_SETTING = 40, PASS = 128, FAIL = 128,
                             PHYSCAN = 10, SN_MODE = 128, LINE = 4, VID = 10, PID = 10, VENDOR_NAME = 10,
                             PRODUCT_NAME = 20, PRODUCT_REVISION = 10, SN = 30, PWD = 30, CHECK_FLASH_SIZE = 16,
                             TOTAL_FLASH_SIZE = 16, PRE_SCAN_ONLY = 16, SPARE_AREA = 16, FORCE_NORMAL_SPEED = 16,
                             MODE_384M = 16, COPYBACK = 2, CACHE_READ = 2, CACHE_PROGRAM = 2, FLASH_CURRENT = 2,
                             TIME_OUT = 5, CODEBANK_VER = 20;
}  // namespace width

// Stores text into a fixed field of `width` characters, cut only when it is longer.
template <std::size_t N>
void SetText(char (&field)[N], std::size_t width, const char* text) {
  SetFixedText(field, width < N ? width + 1 : N, text);
}

// The options every configuration load and write is given, filled once at start-up.
struct CONFIG_LOAD_OPTIONS {
  bool useIni = true;             // [ProductLine] UseIni
  unsigned productLine = 0;       // [ProductLine] ProductLine
  bool driveSeries = false;       // [OTHERS] OPALIX_SERIES
  bool dateAppSn = false;         // [OTHERS] "DATEAPPSN "
  std::string counterFile;        // information.ini of the working directory
  std::string snStart;            // [Serial NO] SNStart of the counter file
  // Private-area password and hint of a configuration that names none.
  std::string defaultPrivatePassword = "480627";
  std::string defaultPrivatePasswordHint = "480627";
  // A message box (text, caption or nullptr, MB_* flags); unset: nothing shown.
  std::function<void(const char* text, const char* caption, UINT flags)> messageBox;
};

int HexDigitValue(char c);
// Shifts in the first n characters of text as hex digits; a non-digit (a terminating zero
// included) ORs in all ones.
int32_t HexToInt(const char* text, int n);
// The seven LED bytes from a 20-character "xx-xx-xx-xx-xx-xx-xx" line; other lengths give defaults.
void ParseHexFields(const char* line, PRODUCTION_CONFIG& cfg);
// Signed and unsigned decimal value of a line (leading blanks, optional sign, digits; 0 without).
int32_t DecimalValue(const std::string& line);
uint32_t UnsignedDecimalValue(const std::string& line);

void SetConfigDefaults(PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options);

// The file's text as the writer produces it on the given UTC date, lines ending in CR LF.
std::string FormatConfigText(const PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options,
                             const prodcfg::CalendarTime& utcDate);
// path: folder and name joined by a backslash, without ".cfg". False when the file cannot be created.
bool WriteConfigFile(const std::string& path, const PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options);

struct ReadResult {
  bool haveCurrent = false;  // a MAX_CURRENT value was read
  bool haveLed = false;      // a LED_SETTING value was read
  std::string currentLine;   // the last MAX_CURRENT value line
  std::string ledLine;       // the last LED_SETTING value line
};
// The reading rules over the lines of a file (line ends already removed).
ReadResult ParseConfigLines(PRODUCTION_CONFIG& cfg, const std::vector<std::string>& lines,
                            const CONFIG_LOAD_OPTIONS& options);
// Lines of a file's text: LF ends a line, a CR before it is dropped.
inline std::vector<std::string> SplitLines(const std::string& text) { return prodcfg::SplitTextLines(text); }

// Defaults, the file, then the counts of the counter file and the serial start. False when the
// file "<path>.cfg" cannot be opened (the record then holds defaults, counts and serial start).
bool LoadConfigFile(const std::string& path, PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options);

// "(0) Fixed S/N num." ... "(?) Format error" after the first character of SN_MODE.
const char* SnModeText(const PRODUCTION_CONFIG& cfg);
// What the main dialog shows of the active record (ShowConfigSummary).
ConfigSummary BuildConfigSummary(const PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options);
// The main dialog's own loader of <configPath>\<name>.cfg: the record is cleared first, and the
// current and LED displays read "No data" unless the file had those sections.
bool ReadConfigFile(const std::string& path, PRODUCTION_CONFIG& cfg, const CONFIG_LOAD_OPTIONS& options,
                    ConfigSummary& summary);

}  // namespace e13
