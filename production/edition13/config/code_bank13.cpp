// Edition 1.3's code-bank version module.
#include "production/edition13/config/code_bank13.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win/files.h"
#include "platform/win/profile.h"

namespace e13 {
namespace {

// The returned reader keeps its own copy of the path. A missing file, section or key reads as
// "NONE", the word that ends both index scans, and a value holds at most size - 1 characters.
prodcfg::IndexLookup ProfileLookup(const std::string& indexPath) {
  return [indexPath](const std::string& section, const char* key, DWORD size) {
    std::vector<char> buf(size + 1, '\0');
    GetPrivateProfileString(section.c_str(), key, "NONE", buf.data(), size, indexPath.c_str());
    return std::string(buf.data());
  };
}

}  // namespace

bool GetCodeBankFolder(DWORD chipId, const std::string& directory, std::string& folder) {
  // The low word plays no part: 0x31851109 and 0x31850801 both give 0x3185.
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
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory test alone would accept a missing
  // folder.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile((folder + "\\CBVer-" + cbVer + ".ini").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  indexPath = folder + "\\" + data.cFileName;
  return true;
}

// On failure the table keeps its old contents, but folder and indexPath may already have changed.
bool ResolveCodeBank(DWORD chipId, const std::string& version, const std::string& directory, const std::string& cbVer,
                     std::string& folder, std::string& indexPath, CodeBankTable& table) {
  if (!GetCodeBankFolder(chipId, directory, folder)) return false;
  if (!FindCodeBankIni(folder, cbVer, indexPath)) return false;
  const auto lookup = ProfileLookup(indexPath);
  if (!FindCodeBankVersion(version, lookup)) return false;
  // ReadCodeBankEntries leaves the slots after the first "NONE" untouched, so without this
  // clearing they would keep paths from an earlier call.
  for (auto& e : table) e.fill('\0');
  ReadCodeBankEntries(table, version, folder, lookup);
  return true;
}

}  // namespace e13
