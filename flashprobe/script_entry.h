// Test scripts: one parsed script line, the format check and the parser of the script box's text.
#pragma once

#include <cstdint>
#include <string>

struct SCRIPT_ENTRY {
  std::uint8_t function = 0;     // 1 Erase ... 9 RW3Test; 0 when the line names none
  std::uint8_t pattern = 0;      // 1 "5AA5" ... 7 "SEQN", 8 "FILE"
  std::uint8_t addressMode = 0;  // 1 logical, 0 physical
  std::int32_t lba = 0;
  std::int32_t block = 0;
  std::int32_t page = 0;
  std::int32_t partition = 0;
  std::uint8_t rangeKind = 0;    // 1 All, 2 Sectors, 3 Percent
  std::int32_t rangeValue = 0;
  std::uint8_t bypass = 0;
  std::uint8_t eccCheck = 0;
};

namespace flashprobe {

constexpr int kMaxScriptEntries = 20;

enum ScriptFunction : std::uint8_t {
  kFnErase = 1, kFnRead = 2, kFnWrite = 3, kFnRwTest = 4, kFnScanDef = 5, kFnGetDef = 6,
  kFnRw1Test = 7, kFnRw2Test = 8, kFnRw3Test = 9,
};

// The number of lines when "(", ")" and the function keywords agree and every line has 11 commas;
// -1 otherwise.
int CheckScriptFormat(const std::string& text);
// Fills up to `max` entries (cleared first) from every "(" of the text; returns how many "(" it found.
int ParseScript(const std::string& text, SCRIPT_ENTRY* entries, int max);
// The page's number edits: -1 when empty or not a number; "0x" for hexadecimal; 9 characters at most.
long ParseNumberField(const std::string& text);

}  // namespace flashprobe
