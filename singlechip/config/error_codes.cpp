/*
 * Loads a text file into a list of lines, replacing what the list held.
 */
#include "singlechip/config/error_codes.h"

#include "platform/win/mfc_files.h"

bool ReadErrorCodeLines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  CStdioFile file;
  if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeText)) return false;
  CString line;
  while (file.ReadString(line)) {
    std::string text(line.GetString(), static_cast<std::size_t>(line.GetLength()));
    // Comes before the emptiness test, so a line holding only a CR is dropped too.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty() && text[0] != '/') lines.push_back(text);
  }
  file.Close();
  return true;
}
