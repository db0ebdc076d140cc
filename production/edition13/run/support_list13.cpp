/*
 * Locates, loads and searches the flash part names a code-bank version supports. LoadSupportList
 * lets ReadSupportListFile complete the path, then reads the file into the list that
 * FindInStringList searches.
 */
#include "production/edition13/run/support_list13.h"

#include <algorithm>
#include <cctype>

#include "platform/win/mfc_files.h"

namespace e13 {

// The platform folder is appended before the version is checked, so path is usable only when the
// result is true.
bool ReadSupportListFile(const std::string& version, const std::string& controllerType, std::string& path) {
  std::string type = controllerType;
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::toupper(c); });
  if (type.find("QV4752") != std::string::npos || type == "QV4739")
    path += "\\3417\\";
  else if (type == "QV4764")
    path += "\\3185\\";
  else
    return false;
  if (version.empty() || version[0] != 'C') return false;
  // A version "C0102030X" gives the folder "0102030"; a shorter one gives what follows the C.
  path += version.substr(1, 7);
  path += "\\Support_List.txt";
  return true;
}

bool LoadSupportList(const std::string& directory, const std::string& version, const std::string& controllerType,
                     std::vector<std::string>& list) {
  list.clear();
  std::string path = directory + "\\codebank";
  if (!ReadSupportListFile(version, controllerType, path)) return false;
  CStdioFile f;
  if (!f.Open(path.c_str(), CFile::modeRead | CFile::typeText | CFile::shareDenyNone)) return false;
  try {
    CString line;
    while (f.ReadString(line)) list.push_back(line.str());
  } catch (...) {
    // A read that breaks off drops the lines already taken, so a partial list is never reported as
    // loaded.
    list.clear();
  }
  f.Abort();
  return !list.empty();
}

bool FindInStringList(const std::string& partName, const std::vector<std::string>& list) {
  for (const auto& line : list)
    if (partName.find(line) != std::string::npos) return true;
  return false;
}

}  // namespace e13
