// The script box's text: the format check, the parser into SCRIPT_ENTRY records and the number
// fields of the page, all bounded by the text so that hand-edited scripts cannot run past it.
#include <cstring>

#include "flashprobe/script_entry.h"

namespace flashprobe {

namespace {

struct Keyword {
  const char* text;
  std::uint8_t function;
};
// Four letters are enough to tell the functions apart: no two entries share them, so the order of
// the table does not matter. What follows the fourth letter is not looked at.
constexpr Keyword kKeywords[] = {{"Eras", kFnErase},   {"Read", kFnRead},     {"Writ", kFnWrite},
                                 {"RWTe", kFnRwTest},  {"RW1T", kFnRw1Test},  {"RW2T", kFnRw2Test},
                                 {"RW3T", kFnRw3Test}, {"Scan", kFnScanDef},  {"GetD", kFnGetDef}};

// Past the end this gives a null character, which is no comma, digit or keyword letter, so callers
// may look ahead without a length check and simply find no match.
char At(const std::string& s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

bool Starts(const std::string& s, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k]; ++k)
    if (At(s, at + k) != word[k]) return false;
  return true;
}

std::uint8_t KeywordAt(const std::string& s, std::size_t at) {
  for (const auto& k : kKeywords)
    if (Starts(s, at, k.text)) return k.function;
  return 0;
}

// A signed decimal number: blanks skipped, stops at the first non-digit, no digits give 0.
std::int32_t NumberAt(const std::string& s, std::size_t at) {
  while (At(s, at) == ' ' || At(s, at) == '\t') ++at;
  bool negative = false;
  if (At(s, at) == '-' || At(s, at) == '+') negative = At(s, at++) == '-';
  // Unsigned, so that too many digits wrap modulo 2^32 instead of overflowing a signed value:
  // "4294967295" comes out as -1.
  std::uint32_t v = 0;
  while (At(s, at) >= '0' && At(s, at) <= '9') v = v * 10u + static_cast<std::uint32_t>(At(s, at++) - '0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

}  // namespace

int CheckScriptFormat(const std::string& text) {
  const std::size_t n = text.size();
  long open = 0, close = 0, commas = 0, keywords = 0;
  for (std::size_t p = 0; p < n; ++p) {
    open += text[p] == '(';
    close += text[p] == ')';
    commas += text[p] == ',';
    if (p + 7 < n && KeywordAt(text, p) != 0) ++keywords;
  }
  // The counts are totals over the whole text, so two lines need 22 commas. An empty text passes
  // with 0.
  if (open != close || open != keywords || commas != 11 * open) return -1;
  return static_cast<int>(open);
}

int ParseScript(const std::string& text, SCRIPT_ENTRY* entries, int max) {
  for (int i = 0; i < max; ++i) entries[i] = SCRIPT_ENTRY{};
  const std::size_t n = text.size();
  int count = 0;
  for (std::size_t p = 0; p + 8 < n; ++p) {
    if (text[p] != '(') continue;
    // Lines beyond max are counted but not stored, so the result can exceed the number of entries
    // filled; OnExecution refuses more than 20 lines before it calls this.
    if (count >= max) {
      ++count;
      continue;
    }
    SCRIPT_ENTRY& e = entries[count++];
    e.function = KeywordAt(text, p + 1);
    // comma[0] is the "(" itself, so that the first field is measured like the later ones and
    // field c + 1 starts right after comma[c].
    std::size_t comma[12] = {p};
    for (int c = 1; c <= 11; ++c) {
      // Without a comma in the next 8 characters, one is assumed at the ninth: after a comma at 10
      // the search covers 11 to 18 and falls back to 19. The position thus moves on even in a
      // broken line, at most 99 characters past the "(".
      std::size_t at = comma[c - 1] + 9;
      for (std::size_t k = 1; k <= 8; ++k)
        if (At(text, comma[c - 1] + k) == ',') {
          at = comma[c - 1] + k;
          break;
        }
      comma[c] = at;
    }
    static constexpr const char* kPatterns[] = {"5AA5", "A55A", "55AA", "AA55", "0000", "FFFF", "SEQN", "FILE"};
    for (int k = 0; k < 8; ++k)
      if (Starts(text, comma[1] + 1, kPatterns[k])) e.pattern = static_cast<std::uint8_t>(k + 1);
    if (Starts(text, comma[2] + 1, "Logi")) e.addressMode = 1;
    e.lba = NumberAt(text, comma[3] + 1);
    e.block = NumberAt(text, comma[4] + 1);
    e.page = NumberAt(text, comma[5] + 1);
    e.partition = NumberAt(text, comma[6] + 1);
    if (Starts(text, comma[7] + 1, "All")) e.rangeKind = 1;
    if (Starts(text, comma[7] + 1, "Sec")) e.rangeKind = 2;
    if (Starts(text, comma[7] + 1, "Per")) e.rangeKind = 3;
    if (e.rangeKind == 2 || e.rangeKind == 3) e.rangeValue = NumberAt(text, comma[8] + 1);
    e.bypass = Starts(text, comma[9] + 1, "BP_Y") ? 1 : 0;
    const std::size_t c10 = comma[10];
    e.eccCheck = At(text, c10 + 1) == 'E' && At(text, c10 + 2) == 'C' && At(text, c10 + 7) == '_' &&
                         At(text, c10 + 8) == 'Y'
                     ? 1
                     : 0;
  }
  return count;
}

long ParseNumberField(const std::string& full) {
  if (full.empty()) return -1;
  // The cut keeps v within 32 bits: at most 999999999 in decimal, or 0xFFFFFFF with seven
  // hexadecimal digits. A tenth character is dropped, not refused: "1234567890" gives 123456789.
  const std::string text = full.substr(0, 9);
  long v = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    if (text.size() == 2) return -1;
    for (std::size_t i = 2; i < text.size(); ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace flashprobe
