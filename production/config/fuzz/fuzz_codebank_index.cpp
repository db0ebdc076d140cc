// Code-bank version index: the version list and a version's image entries, over the input read as
// "[section]" and "key=value" lines, and the names derived from a version text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "production/config/code_bank.h"
#include "production/config/flash_list.h"

// Serves the input to the code-bank readers as if it were a settings file. The text is first split
// into a map of sections and keys; a lookup over that map then feeds the version reader and, for
// each version found, the entry reader and the folder-name helpers. Results are dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::map<std::pair<std::string, std::string>, std::string> keys;
  std::string section;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos) {
      section = line.substr(1, line.find(']') - 1);
    } else if (line.find('=') != std::string::npos) {
      // The key ends at the first '=', so "a=b=c" stores "b=c" under "a"; a repeated key keeps its
      // last value.
      keys[{section, line.substr(0, line.find('='))}] = line.substr(line.find('=') + 1);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto lookup = [&keys](const std::string& sec, const char* key, DWORD bufferSize) {
    auto it = keys.find({sec, key});
    std::string v = it == keys.end() ? "NONE" : it->second;
    // Leaves room for a terminator: size 4 cuts "NONE" to "NON", size 0 gives an empty text.
    return v.substr(0, bufferSize ? bufferSize - 1 : 0);
  };
  for (const std::string& version : prodcfg::ReadCodeBankVersionsFrom(lookup)) {
    prodcfg::ReadCodeBankEntriesFrom(version, lookup);
    prodcfg::CodeBankVersionFolderName(version);
    prodcfg::FlashListFolder("QV4764", version);
  }
  return 0;
}
