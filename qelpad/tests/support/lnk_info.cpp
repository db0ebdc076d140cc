/*
 * Runs the lnkinfo program through a shell and turns its printed report into a map from field name
 * to value. Tests ask first whether the program can be found, since a missing tool and an
 * unreadable link both give an empty map.
 */
#include "qelpad/tests/support/lnk_info.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace qelpad::test {

bool HaveLnkInfo() { return std::system("command -v lnkinfo >/dev/null 2>&1") == 0; }

std::map<std::string, std::string> LnkInfo(const std::string& hostFile) {
  std::map<std::string, std::string> fields;
  FILE* pipe = popen(("lnkinfo '" + hostFile + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return fields;
  std::array<char, 1024> line{};
  while (std::fgets(line.data(), line.size(), pipe)) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    std::string name = text.substr(0, colon);
    while (!name.empty() && (name.back() == '\t' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && (name.front() == '\t' || name.front() == ' ')) name.erase(0, 1);
    // Skips the colon and one space after it; a line that ends at its colon gives an empty value.
    // When a name repeats, the first value stays.
    fields.emplace(name, colon + 2 <= text.size() ? text.substr(colon + 2) : std::string());
  }
  if (pclose(pipe) != 0) fields.clear();
  return fields;
}

}  // namespace qelpad::test
