// Profile (INI) text: every section and key the reader finds is read back as text and number,
// then a value is written and the file read again.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/profile.h"

namespace {

// Splits a double-zero-ended list as the profile calls return it.
std::vector<std::string> List(const std::vector<char>& buffer, DWORD length) {
  std::vector<std::string> items;
  for (DWORD i = 0; i < length && buffer[i];) {
    std::string item(&buffer[i]);
    i += static_cast<DWORD>(item.size()) + 1;
    items.push_back(item);
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* file = ".\\fuzz_profile.ini";
  std::ofstream("fuzz_profile.ini", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                                static_cast<std::streamsize>(size));
  std::vector<char> names(4096), section(4096), value(64);
  bool written = false;
  for (const auto& name : List(names, GetPrivateProfileSectionNames(names.data(), 4096, file))) {
    for (const auto& entry : List(section, GetPrivateProfileSection(name.c_str(), section.data(), 4096, file))) {
      std::string key = entry.substr(0, entry.find('='));
      GetPrivateProfileString(name.c_str(), key.c_str(), "", value.data(), static_cast<DWORD>(value.size()), file);
      GetPrivateProfileInt(name.c_str(), key.c_str(), -1, file);
    }
    GetPrivateProfileString(name.c_str(), nullptr, "", section.data(), 4096, file);
    if (written) continue;
    // Writes are synced to disk: one per input keeps the run fast.
    written = WritePrivateProfileString(name.c_str(), "FuzzKey", "1", file);
    GetPrivateProfileInt(name.c_str(), "FuzzKey", 0, file);
  }
  if (!written) WritePrivateProfileString("Fuzz", "Key", "value", file);
  return 0;
}
