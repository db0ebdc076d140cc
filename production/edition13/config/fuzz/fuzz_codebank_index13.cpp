// Edition 1.3 version index: "section|key=value" lines as the index, then the version search and
// the ten image entries of the first line's text as version.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "production/edition13/config/code_bank13.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::pair<std::string, std::string>, std::string> keys;
  std::string version;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (version.empty()) version = line.substr(0, 40);
    const std::size_t bar = line.find('|'), eq = line.find('=');
    if (bar != std::string::npos && eq != std::string::npos && bar < eq)
      keys[{line.substr(0, bar), line.substr(bar + 1, eq - bar - 1)}] = line.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  prodcfg::IndexLookup lookup = [&keys](const std::string& section, const char* key, DWORD n) {
    auto it = keys.find({section, key});
    return it == keys.end() ? std::string("NONE") : it->second.substr(0, n);
  };
  // The version list ends at its first gap; the fuzzer's index has at most a few hundred keys.
  if (e13::FindCodeBankVersion(version, lookup)) {
    e13::CodeBankTable table{};
    e13::ReadCodeBankEntries(table, version, "CodeBank\\3417", lookup);
  }
  return 0;
}
