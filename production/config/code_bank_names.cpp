/*
 * Matches product type texts by prefix, and chip ids by value, to code bank folders and file
 * patterns; an unknown type or chip gives an empty string. The two index readers ask a lookup
 * callback for numbered keys until it answers "NONE": the version reader asks under "MAIN", the
 * entry reader under the version passed to it, and each entry is split at its comma into short
 * name and file name. A CRC helper stands beside them. The functions share no state, so they can
 * be called in any order.
 */
#include <cstdio>

#include "production/config/code_bank.h"
#include "production/device/chip_ids.h"

// Size 0 returns initial unchanged. The running value is the whole state, so data can be fed in
// pieces by passing one result as the next initial.
uint16_t Crc16Ccitt(const uint8_t* data, std::size_t size, uint16_t initial) {
  uint16_t crc = initial;
  for (std::size_t i = 0; i < size; ++i) crc = Crc16CcittUpdate(data[i], crc);
  return crc;
}

namespace prodcfg {

namespace {
constexpr int kMaxIndexPlaces = 30;
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool IsQv4764(const std::string& t) { return StartsWith(t, "QV4764"); }
// Types starting with QV4764AA also pass IsQv4764, so Is3185B has to be tested first; the other
// way round they would get a 3185C pattern.
bool Is3185B(const std::string& t) { return StartsWith(t, "QV4769") || StartsWith(t, "QV4764AA"); }
}  // namespace

std::string CodeBankPlatformFolder(const std::string& t) {
  if (StartsWith(t, "QV4764") || StartsWith(t, "QV4769")) return "CodeBank/3185/";
  if (StartsWith(t, "QV4752") || StartsWith(t, "QV4739")) return "CodeBank/3417/";
  return {};
}

std::string CodeBankVersionFolderName(const std::string& version) {
  std::string out;
  // Without a '_' find gives npos and the whole text is kept. "C0801_F0801" gives "0801".
  for (char c : version.substr(0, version.find('_')))
    if (c != 'C') out += c;
  return out;
}

std::string FlashListVersion(const std::string& version) { return version.size() > 10 ? version.substr(10) : ""; }

CodeBankEntry SplitCodeBankEntry(const std::string& value) {
  CodeBankEntry e;
  // A comma after the first 100 characters does not count; the entry is then returned as
  // constructed.
  std::size_t comma = value.substr(0, 100).find(',');
  if (comma == std::string::npos) return e;
  e.valid = true;
  e.shortName = value.substr(0, comma);
  std::size_t start = comma + 1;
  while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
  e.fileName = value.substr(start);
  return e;
}

std::vector<std::string> ReadCodeBankVersionsFrom(const IndexLookup& lookup) {
  std::vector<std::string> versions;
  char key[16];
  // Keys count in hexadecimal, VER00 to VER1D, so the eleventh is VER0A. The first "NONE" ends the
  // list, but an empty answer is kept as an entry.
  for (int n = 0; n < kMaxIndexPlaces; ++n) {
    std::snprintf(key, sizeof key, "VER%02X", n);
    std::string v = lookup("MAIN", key, 20);
    if (v == "NONE") break;
    versions.push_back(v.substr(0, 19));
  }
  return versions;
}

std::vector<CodeBankEntry> ReadCodeBankEntriesFrom(const std::string& version, const IndexLookup& lookup) {
  std::vector<CodeBankEntry> entries;
  char key[16];
  for (int n = 0; n < kMaxIndexPlaces; ++n) {
    std::snprintf(key, sizeof key, "CB%02X", n);
    std::string v = lookup(version, key, 100);
    if (v == "NONE") break;
    entries.push_back(SplitCodeBankEntry(v.substr(0, 99)));
  }
  return entries;
}

std::string CodeSwapPattern(const std::string& t) {
  if (Is3185B(t)) return "\\3185B*CODESWAP*.*";
  if (IsQv4764(t)) return "\\3185C*CODESWAP*.*";
  return {};
}

std::string FdmPattern(const std::string& t, uint8_t pagesPerBlockExponent) {
  const char* kind = pagesPerBlockExponent == 7 ? "NOP" : "SLC";
  if (Is3185B(t)) return std::string("\\3185B*FDM*") + kind + "*.*";
  if (IsQv4764(t)) return std::string("\\3185C*FDM*") + kind + "*.*";
  return {};
}

std::string CodeBankImagePattern(DWORD chipId, CodeBankKind kind) {
  const char* prefix = chipId == kChip3185_1109 ? "3185C" : chipId == kChip3185_0801 ? "3185B" : chipId == kChip3417_0100 ? "3417" : nullptr;
  if (!prefix) return {};
  const char* name = kind == CodeBankKind::Erase      ? "ERASE"
                     : kind == CodeBankKind::Llf      ? "LLF"
                     : kind == CodeBankKind::CodeSwap ? "CODESWAP"
                     : kind == CodeBankKind::FdmNop   ? "FDM*NOP"
                                                      : "FDM*SLC";
  return std::string("\\") + prefix + "*" + name + "*.*";
}

}  // namespace prodcfg
