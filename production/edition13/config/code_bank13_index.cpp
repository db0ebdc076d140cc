// Edition 1.3's version index read key by key: the version list and the image entries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "production/edition13/config/code_bank13.h"

namespace e13 {
namespace {

void SetEntry(CODEBANK_ENTRY& entry, const std::string& text) {
  entry.fill('\0');
  // Copying at most 299 characters leaves the last byte zero, so the entry always ends as a C
  // string.
  std::memcpy(entry.data(), text.data(), std::min(text.size(), kCodeBankEntrySize - 1));
}

}  // namespace

bool FindCodeBankVersion(const std::string& version, const prodcfg::IndexLookup& lookup) {
  char key[16];
  for (unsigned n = 0;; ++n) {
    // The number is hexadecimal: VER09 is followed by VER0A, not VER10.
    std::snprintf(key, sizeof key, "VER%02X", n);
    // Values are cut to 19 characters but version is not, so a longer version never matches.
    const std::string value = lookup("MAIN", key, 20).substr(0, 19);
    if (value == version) return true;
    if (value == "NONE") return false;
  }
}

void ParseCodeBankEntry(const std::string& value, CODEBANK_ENTRY& entry, const std::string& folder,
                        const std::string& version) {
  std::vector<std::string> tokens;
  std::size_t pos = 0;
  while (tokens.size() < 2) {
    // Runs of commas and spaces count as one separator. After a token that ends the value, pos is
    // npos and this search ends the loop.
    pos = value.find_first_not_of(", ", pos);
    if (pos == std::string::npos) break;
    const std::size_t end = value.find_first_of(", ", pos);
    tokens.push_back(value.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    pos = end;
  }
  if (tokens.size() < 2) {
    SetEntry(entry, "Invalid_FileNameFormat");
    return;
  }
  // "C070213A_F070213A" gives "070213A". The size test keeps substr from throwing on an empty
  // version.
  const std::string sub = version.size() < 2 ? std::string() : version.substr(1, 7);
  SetEntry(entry, folder + "\\" + sub + "\\" + tokens[1]);
}

void ReadCodeBankEntries(CodeBankTable& table, const std::string& version, const std::string& folder,
                         const prodcfg::IndexLookup& lookup) {
  char key[16];
  for (int n = 0; n < kCodeBankEntries; ++n) {
    std::snprintf(key, sizeof key, "CB%02d", n);
    const std::string value = lookup(version, key, 512);
    // Only "NONE" ends the list; an empty value has no tokens, so its slot gets the marker and
    // reading goes on.
    if (value == "NONE") break;
    ParseCodeBankEntry(value.substr(0, 511), table[static_cast<std::size_t>(n)], folder, version);
  }
}

}  // namespace e13
