/*
 * Reads and writes INI files in the manner of the Windows private profile functions. Nothing is
 * cached: a call reads the whole file, splits it into Line records and finds its section and key
 * in them. Writers then edit the text at the byte offsets of those records and replace the file,
 * so lines they do not touch keep their exact bytes. The exported functions hold ProfileMutex from
 * reading to replacing; the helpers rely on that and do not lock.
 */
#include "platform/win/profile.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/file_paths.h"
#include "platform/win/files.h"
#include "platform/win/replace_file.h"

namespace {

// One process-wide lock: a write is a read, a change and a replace of the whole file.
std::mutex& ProfileMutex() {
  static std::mutex m;
  return m;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Strips one matching outer pair, single or double: "a" becomes a and "" becomes empty, but "a'
// and a lone quote stay as they are.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// A bare file name lives in the Windows directory, as the platform has it.
std::string ProfilePath(LPCSTR file) {
  std::string f = file;
  // A drive prefix counts as a folder too, so C:A.INI is passed on unchanged.
  bool hasFolder = f.find_first_of("\\/") != std::string::npos || (f.size() >= 2 && f[1] == ':');
  if (hasFolder) return f;
  char dir[MAX_PATH];
  UINT n = GetWindowsDirectory(dir, MAX_PATH);
  std::string w = n < MAX_PATH ? std::string(dir, n) : std::string("C:\\WINDOWS");
  if (!w.empty() && w.back() != '\\') w += '\\';
  return w + f;
}

bool ReadWhole(const std::string& path, std::string& data) {
  data.clear();
  HANDLE h = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf, sizeof buf, &got, nullptr) || got == 0) break;
    data.append(buf, got);
  }
  CloseHandle(h);
  return true;
}

// The file as lines. A line's text ends at its line end, or at a NUL byte: what follows a NUL on
// the same line is not read.
struct Line {
  // Other is a non-blank line with no '=' that is neither comment nor header. Lookups pass over
  // it, and setting a key leaves it in place.
  enum class Kind { Blank, Comment, Section, Key, Other } kind = Kind::Blank;
  std::size_t begin = 0;       // first byte
  std::size_t textEnd = 0;     // end of the text, before CR LF
  std::size_t next = 0;        // first byte of the next line
  bool terminated = false;     // has a '\n'
  // Both views point into the string given to ParseLines. Once that string is changed they must
  // not be used; the offsets above stay right only for text before the change.
  std::string_view name;       // section name or key, trimmed
  std::string_view value;      // value, trimmed, quotes kept
};

// The records cover the data without gaps, each next being the following begin. For
// "[A]\r\nx=1\r\n" the header has begin 0, textEnd 3, next 5, and the key has begin 5, textEnd 8,
// next 10.
std::vector<Line> ParseLines(const std::string& data) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  std::string_view all = data;
  while (pos < data.size()) {
    Line l;
    l.begin = pos;
    std::size_t nl = data.find('\n', pos);
    l.terminated = nl != std::string::npos;
    std::size_t end = l.terminated ? nl : data.size();
    l.next = l.terminated ? nl + 1 : data.size();
    if (end > pos && data[end - 1] == '\r') --end;
    l.textEnd = end;
    std::string_view text = all.substr(pos, end - pos);
    // Only the parsed text stops at the NUL; textEnd still marks the end of the whole line, so
    // replacing a key also replaces what follows the NUL.
    std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::string_view t = Trim(text);
    if (t.empty()) {
      l.kind = Line::Kind::Blank;
    } else if (t.front() == ';') {
      l.kind = Line::Kind::Comment;
    } else if (t.front() == '[') {
      l.kind = Line::Kind::Section;
      std::size_t close = t.find(']');
      // Without a closing bracket the name runs to the end of the text. What follows the bracket
      // is ignored: "[ab] x" has close at 3 and takes two characters from index 1.
      l.name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else if (std::size_t eq = t.find('='); eq != std::string_view::npos) {
      l.kind = Line::Kind::Key;
      l.name = Trim(t.substr(0, eq));
      l.value = Trim(t.substr(eq + 1));
    } else {
      l.kind = Line::Kind::Other;
    }
    lines.push_back(l);
    pos = l.next;
  }
  return lines;
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Names compare without ASCII case and the first match wins; a later section of the same name is
// not reached.
std::size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Line::Kind::Section && platform::EqualNoCaseAscii(lines[i].name, section)) return i;
  return kNone;
}

// Gives the index of the next header, or lines.size() for the last section, so callers must check
// before they index with it.
std::size_t SectionEnd(const std::vector<Line>& lines, std::size_t header) {
  std::size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != Line::Kind::Section) ++i;
  return i;
}

std::size_t FindKey(const std::vector<Line>& lines, std::size_t header, std::string_view key) {
  std::size_t end = SectionEnd(lines, header);
  for (std::size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == Line::Kind::Key && platform::EqualNoCaseAscii(lines[i].name, key)) return i;
  return kNone;
}

// Copies a list of zero-terminated strings with a final zero; when it does not fit, the last
// string is cut and followed by two zeros, and the result is size - 2.
DWORD CopyList(const std::vector<std::string_view>& items, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string all;
  for (auto& s : items) {
    all.append(s);
    all.push_back('\0');
  }
  // The extra byte is the final zero, which the result does not count. The items ab and c take 5
  // bytes and need a size of 6; with size 4 the buffer gets ab and two zeros, and the result is 2.
  // An empty list gives one zero and the result 0.
  if (all.size() + 1 <= size) {
    std::memcpy(buffer, all.data(), all.size());
    buffer[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, all.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

DWORD CopyValue(std::string_view v, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // A value that does not fit is cut to size - 1 characters, so a result of size - 1 may mean a
  // cut value.
  std::size_t n = std::min<std::size_t>(v.size(), size - 1);
  std::memcpy(buffer, v.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// The caller holds ProfileMutex and passes a non-null section and key. The value is returned as a
// copy because the parsed views die with the local data.
std::optional<std::string> LookupLocked(LPCSTR section, LPCSTR key, LPCSTR file) {
  std::string data;
  if (!file || !ReadWhole(ProfilePath(file), data)) return std::nullopt;
  auto lines = ParseLines(data);
  std::size_t header = FindSection(lines, Trim(section));
  if (header == kNone) return std::nullopt;
  std::size_t k = FindKey(lines, header, Trim(key));
  if (k == kNone) return std::nullopt;
  return std::string(Unquote(lines[k].value));
}

// Writes the new contents beside the file and renames it over the old one, so that a crash
// leaves either the old or the new file.
BOOL ReplaceWhole(const std::string& path, const std::string& data) {
  // A handle that denies writing, or a read-only file, keeps the file as it is.
  HANDLE probe = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A file that does not exist yet is no obstacle, since the replacement creates it; any other
  // failure to open for writing refuses the change.
  if (probe != INVALID_HANDLE_VALUE)
    CloseHandle(probe);
  else if (GetLastError() != ERROR_FILE_NOT_FOUND)
    return FALSE;

  // The process id separates processes and the counter separates calls, so two writers do not
  // share a temporary name.
  static std::atomic<unsigned> counter{0};
  platform::Replacement how;
  how.temp = path + ".~" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  how.overOpenHandles = true;
  return platform::ReplaceFileContents(path, data, how);
}

// The part of the file after the last non-blank line of a section: where a new key goes.
std::size_t AppendPoint(std::string& data, const std::vector<Line>& lines, std::size_t header) {
  // Blank lines before the next header stay below the new key: in "[A]\r\nx=1\r\n\r\n[B]" the
  // result is 10, right after x=1. A section without lines gives the place after its header.
  std::size_t end = SectionEnd(lines, header);
  std::size_t last = header;
  for (std::size_t i = header + 1; i < end; ++i)
    if (lines[i].kind != Line::Kind::Blank) last = i;
  // Only the file's last line can lack a line end, so after adding one the end of the data is the
  // right place.
  if (!lines[last].terminated) {
    data.append("\r\n");
    return data.size();
  }
  return lines[last].next;
}

void AppendSection(std::string& data, std::string_view section, const std::string& body) {
  // Keeps the new header from being joined to an unterminated last line.
  if (!data.empty() && data.back() != '\n') data.append("\r\n");
  data.append("[").append(section).append("]\r\n").append(body);
}

}  // namespace

DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file) {
  if (!buffer || size == 0) return 0;
  std::lock_guard lock(ProfileMutex());
  // A null section lists the section names, and a null key lists the keys of one section. The
  // default is not used for either; a missing file or section gives an empty list.
  if (!section || !key) {
    // Declared out here because the items are views into it and CopyList reads them after the
    // inner block has ended.
    std::string data;
    std::vector<std::string_view> items;
    if (file && ReadWhole(ProfilePath(file), data)) {
      auto lines = ParseLines(data);
      if (!section) {
        for (auto& l : lines)
          if (l.kind == Line::Kind::Section) items.push_back(l.name);
      } else if (std::size_t header = FindSection(lines, Trim(section)); header != kNone) {
        std::size_t end = SectionEnd(lines, header);
        for (std::size_t i = header + 1; i < end; ++i)
          if (lines[i].kind == Line::Kind::Key) items.push_back(lines[i].name);
      }
    }
    return CopyList(items, buffer, size);
  }
  if (auto value = LookupLocked(section, key, file)) return CopyValue(*value, buffer, size);
  // The default loses its trailing blanks but keeps leading blanks and quotes.
  return CopyValue(TrimRight(def ? def : ""), buffer, size);
}

// Parsing stops at the first character that is no digit: 12abc gives 12, 0x1F gives 31, and a
// value with no leading number gives 0. The default is returned only when there is no such key or
// an argument is null.
UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT def, LPCSTR file) {
  if (!section || !key) return static_cast<UINT>(def);
  std::optional<std::string> value;
  {
    std::lock_guard lock(ProfileMutex());
    value = LookupLocked(section, key, file);
  }
  if (!value) return static_cast<UINT>(def);
  // Blanks can remain here because the value was trimmed before its quotes were removed.
  std::string_view v = *value;
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // Wraps to 32 bits as the platform's own arithmetic does.
  std::uint32_t n = 0;
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    for (char c : v.substr(2)) {
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) break;
      n = n * 16u + static_cast<std::uint32_t>(d);
    }
  } else {
    for (char c : v) {
      if (c < '0' || c > '9') break;
      n = n * 10u + static_cast<std::uint32_t>(c - '0');
    }
  }
  // Negation is done in unsigned arithmetic, so -5 returns 4294967291, which a caller reads as -5
  // after a cast to INT.
  return negative ? 0u - n : n;
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  if (!section) {
    if (!key && !value) return TRUE;  // a request to flush: nothing is cached here
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(ProfileMutex());
  std::string path = ProfilePath(file);
  std::string data;
  // A file that does not exist leaves data empty, and the write below then creates it.
  ReadWhole(path, data);
  auto lines = ParseLines(data);
  std::string_view sec = Trim(section);
  std::size_t header = FindSection(lines, sec);

  // A null key deletes the section from its header up to the next header, comments and blank lines
  // included. If the section is not there, the call succeeds without touching the file.
  if (!key) {
    if (header == kNone) return TRUE;
    std::size_t end = SectionEnd(lines, header);
    std::size_t stop = end < lines.size() ? lines[end].begin : data.size();
    data.erase(lines[header].begin, stop - lines[header].begin);
    return ReplaceWhole(path, data);
  }
  std::string_view k = Trim(key);
  if (!value) {
    if (header == kNone) return TRUE;
    std::size_t i = FindKey(lines, header, k);
    if (i == kNone) return TRUE;
    // Up to next, not textEnd, so the line end goes too and no blank line remains.
    data.erase(lines[i].begin, lines[i].next - lines[i].begin);
    return ReplaceWhole(path, data);
  }
  std::string entry = std::string(k) + "=" + value;
  if (header == kNone) {
    AppendSection(data, sec, entry + "\r\n");
  } else if (std::size_t i = FindKey(lines, header, k); i != kNone) {
    // Keeps the key's spelling from the file. The name must be copied before the replace, as it
    // points into data.
    entry = std::string(lines[i].name) + "=" + value;
    // Stopping at textEnd leaves the line's own ending, be it CR LF, LF or none.
    data.replace(lines[i].begin, lines[i].textEnd - lines[i].begin, entry);
  } else {
    // Must come before the insert as its own step, because it may lengthen data.
    std::size_t at = AppendPoint(data, lines, header);
    data.insert(at, entry + "\r\n");
  }
  return ReplaceWhole(path, data);
}

// Lists the section's key=value pairs, leaving out comments and lines without '='. Blanks around
// '=' are gone, but values keep their quotes, unlike those from GetPrivateProfileString.
DWORD GetPrivateProfileSection(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
  if (!buffer || size == 0) return 0;
  std::lock_guard lock(ProfileMutex());
  std::string data;
  std::vector<std::string> owned;
  if (section && file && ReadWhole(ProfilePath(file), data)) {
    auto lines = ParseLines(data);
    if (std::size_t header = FindSection(lines, Trim(section)); header != kNone) {
      std::size_t end = SectionEnd(lines, header);
      for (std::size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == Line::Kind::Key)
          owned.push_back(std::string(lines[i].name) + "=" + std::string(lines[i].value));
    }
  }
  // The views are taken only once owned is complete, since its growth could move the strings.
  std::vector<std::string_view> items(owned.begin(), owned.end());
  return CopyList(items, buffer, size);
}

BOOL WritePrivateProfileSection(LPCSTR section, LPCSTR entries, LPCSTR file) {
  if (!section || !file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(ProfileMutex());
  std::string path = ProfilePath(file);
  std::string data;
  ReadWhole(path, data);
  auto lines = ParseLines(data);
  std::string_view sec = Trim(section);
  std::size_t header = FindSection(lines, sec);
  std::string body;
  // The entries end with an empty string: "a=1\0b=2\0\0" becomes two lines ending in CR LF. A null
  // pointer gives an empty body too, but below it deletes the section, while an empty list keeps
  // the header.
  for (const char* p = entries; p && *p; p += std::strlen(p) + 1) body.append(p).append("\r\n");
  if (header == kNone) {
    if (!entries) return TRUE;
    AppendSection(data, sec, body);
    return ReplaceWhole(path, data);
  }
  std::size_t end = SectionEnd(lines, header);
  std::size_t stop = end < lines.size() ? lines[end].begin : data.size();
  if (!entries) {
    data.erase(lines[header].begin, stop - lines[header].begin);
  } else {
    std::size_t from = lines[header].next;
    // An unterminated header is the file's last line, so the body goes at the new end and there is
    // nothing to replace.
    if (!lines[header].terminated) {
      data.append("\r\n");
      from = stop = data.size();
    }
    // All lines up to the next header give way to the body, including comments and blank lines.
    data.replace(from, stop - from, body);
  }
  return ReplaceWhole(path, data);
}

DWORD GetPrivateProfileSectionNames(LPSTR buffer, DWORD size, LPCSTR file) {
  // Takes no lock here: the called function locks ProfileMutex itself, and std::mutex must not be
  // locked twice by one thread.
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, file);
}
