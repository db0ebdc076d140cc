/*
 * Turns port error codes into names, lot-summary lines and positions in the description file. The
 * names come from one macro list, which ErrorCodeName searches and ErrorCountLineHead formats for
 * both WriteErrorCountLine variants. The two file readers share OpenForReading and ReadLine but
 * filter lines by different rules, so a position in the description list need not equal a line
 * number in the map. LanguageOffsetAfterSwitch yields the offset from which ErrorCodeFileName
 * picks the file.
 */
#include "production/run/error_codes.h"

#include <cstring>

#include "base/leading_number.h"
#include "platform/win/files.h"
#include "platform/win/mfc_files.h"
#include "production/device/port_error_codes.h"

namespace {

struct NamedCode {
  int code;
  const char* name;
};
// The macro turns each list entry into its value and its spelling, so name and code cannot drift
// apart.
constexpr NamedCode kNamedCodes[] = {
#define QV_NAMED_CODE(name, value) {name, #name},
    QV_NAMED_PORT_ERROR_CODES(QV_NAMED_CODE)
#undef QV_NAMED_CODE
};
// Stops the build when the list changes length, so that an added or dropped code is noticed.
static_assert(sizeof kNamedCodes / sizeof kNamedCodes[0] == 59);

// One line as a text-mode read gives it: without its line end; false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
  // A last line without a line end still counts, and an empty line returns true with empty text;
  // only a read that meets the end at once returns false.
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Opens a file of the machine for reading through the platform's paths.
std::FILE* OpenForReading(const std::string& path, bool denyWrite) {
  // With denyWrite the open fails while another handle has the file open for writing, and no
  // writer can open it until the handle is closed.
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, denyWrite ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  // The content moves to a temporary stream, so the file itself is already released while lines
  // are parsed. The caller closes the stream, which also deletes it; an empty file gives an empty
  // stream, not null.
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

}  // namespace

const char* ErrorCodeName(int code) {
  for (const NamedCode& n : kNamedCodes)
    if (n.code == code) return n.name;
  return nullptr;
}

std::string ErrorCountLineHead(int code) {
  if (code < 1 || code > 255) return {};
  const char* name = ErrorCodeName(code);
  if (name == nullptr) return {};
  char head[64];
  // Codes are padded to two digits, UNKNOWN_ERROR to three, and MAIN_COPY_FILE_FAIL has a blank in
  // place of the period.
  std::snprintf(head, sizeof head, code == UNKNOWN_ERROR ? "%03d%c%s" : "%02d%c%s", code, code == MAIN_COPY_FILE_FAIL ? ' ' : '.', name);
  std::string line = head;
  const std::size_t width = code == COPY_FILE_TEST_ERROR ? 43 : 42;
  // 01.OPEN_USB_HANDLE_ERROR has 24 characters and gets 18 blanks; a head already at the width is
  // not cut.
  if (line.size() < width) line.append(width - line.size(), ' ');
  line += ":  : Total = ";
  return line;
}

void WriteErrorCountLine(std::FILE* file, int code) {
  const std::string line = ErrorCountLineHead(code);
  if (file != nullptr && !line.empty()) std::fputs(line.c_str(), file);
}

void WriteErrorCountLine(std::string& summary, int code) { summary += ErrorCountLineHead(code); }

const char* ErrorCodeFileName(DWORD languageOffset) {
  if (languageOffset == 3000) return "\\ErrorCodes-TW.txt";
  if (languageOffset == 6000) return "\\ErrorCodes-PRC.txt";
  return "\\ErrorCodes-English.txt";
}

bool ReadErrorCodeDescriptions(const std::string& path, std::vector<std::string>& items) {
  std::FILE* f = OpenForReading(path, false);
  if (f == nullptr) return false;
  std::string line;
  while (ReadLine(f, line)) {
    // Items are appended, so a caller that wants just this file's lines passes an empty vector.
    if (line.empty() || line[0] == '/') continue;
    items.push_back(line);
  }
  std::fclose(f);
  return true;
}

bool LoadErrorCodeTable(ERROR_CODE_MAP& map, const std::string& path) {
  std::FILE* f = OpenForReading(path, true);
  if (f == nullptr) return false;
  std::string line;
  // The first two lines are skipped whatever they hold and are not counted.
  ReadLine(f, line);
  ReadLine(f, line);
  int lineNumber = 0;
  while (ReadLine(f, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const std::size_t end = line.find(' ', start);
    const std::string token = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (token.empty() || token.size() > 3) continue;
    const WORD code = static_cast<WORD>(qv::LeadingDigitsWrapped(token));
    // A three-character token with value 0, such as a word, is no code line and does not advance
    // the count.
    if (code == 0 && token.size() > 2) continue;
    ++lineNumber;
    // A one-character token advances the count but gets no entry: lines starting 01, 5 and 12 give
    // 1 -> 1 and 12 -> 3. A repeated code keeps its last line.
    if (token.size() != 1) map[code] = static_cast<WORD>(lineNumber);
  }
  std::fclose(f);
  return true;
}

DWORD LanguageOffsetAfterSwitch(bool englishChecked, LANGID systemLanguage, DWORD currentOffset) {
  if (englishChecked) return 0;
  // The low byte holds the primary language, 4 for Chinese: 1028 is 0x0404 and 2052 is 0x0804.
  // Another one such as 3076, 0x0C04, keeps the current offset.
  if ((systemLanguage & 0xFF) == 4) {
    if (systemLanguage == 1028) return 3000;
    if (systemLanguage == 2052) return 6000;
    return currentOffset;
  }
  return 0;
}
