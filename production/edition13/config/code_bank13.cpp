// Edition 1.3's code-bank version module.
#include "production/edition13/config/code_bank13.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/profile.h"

namespace e13 {
namespace {

prodcfg::IndexLookup ProfileLookup(const std::string& indexPath) {
  return [indexPath](const std::string& section, const char* key, DWORD size) {
    std::vector<char> buf(size + 1, '\0');
    GetPrivateProfileString(section.c_str(), key, "NONE", buf.data(), size, indexPath.c_str());
    return std::string(buf.data());
  };
}

void SetEntry(CODEBANK_ENTRY& entry, const std::string& text) {
  entry.fill('\0');
  std::memcpy(entry.data(), text.data(), std::min(text.size(), kCodeBankEntrySize - 1));
}

}  // namespace

bool GetCodeBankFolder(DWORD chipId, const std::string& directory, std::string& folder) {
  const DWORD platform = chipId >> 16;
  if (platform == 0x3185) {
    folder = directory + "\\CodeBank\\3185";
  } else if (platform == 0x3417) {
    folder = directory + "\\CodeBank\\3417";
  } else {
    folder.clear();
    return false;
  }
  return true;
}

bool FindCodeBankIni(const std::string& folder, const std::string& cbVer, std::string& indexPath) {
  if (cbVer.empty()) return false;
  const DWORD attributes = GetFileAttributes(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\CBVer-" + cbVer + ".ini").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  indexPath = folder + "\\" + data.cFileName;
  return true;
}

bool FindCodeBankVersion(const std::string& version, const prodcfg::IndexLookup& lookup) {
  char key[16];
  for (unsigned n = 0;; ++n) {
    std::snprintf(key, sizeof key, "VER%02X", n);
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
  const std::string sub = version.size() < 2 ? std::string() : version.substr(1, 7);
  SetEntry(entry, folder + "\\" + sub + "\\" + tokens[1]);
}

void ReadCodeBankEntries(CodeBankTable& table, const std::string& version, const std::string& folder,
                         const prodcfg::IndexLookup& lookup) {
  char key[16];
  for (int n = 0; n < kCodeBankEntries; ++n) {
    std::snprintf(key, sizeof key, "CB%02d", n);
    const std::string value = lookup(version, key, 512);
    if (value == "NONE") break;
    ParseCodeBankEntry(value.substr(0, 511), table[static_cast<std::size_t>(n)], folder, version);
  }
}

bool ResolveCodeBank(DWORD chipId, const std::string& version, const std::string& directory, const std::string& cbVer,
                     std::string& folder, std::string& indexPath, CodeBankTable& table) {
  if (!GetCodeBankFolder(chipId, directory, folder)) return false;
  if (!FindCodeBankIni(folder, cbVer, indexPath)) return false;
  const auto lookup = ProfileLookup(indexPath);
  if (!FindCodeBankVersion(version, lookup)) return false;
  for (auto& e : table) e.fill('\0');
  ReadCodeBankEntries(table, version, folder, lookup);
  return true;
}

}  // namespace e13
