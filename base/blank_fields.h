// The fields of a line in the flash part lists: the list formats separate them by runs of blanks and
// tabs, and by nothing else.
#pragma once

#include <string_view>
#include <vector>

namespace qv {

inline std::vector<std::string_view> BlankSeparatedFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace qv
