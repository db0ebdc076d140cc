/*
 * Turns Windows path text into a volume plus a slash-separated inner path, and matches names
 * against find patterns. ResolvePathEx splits off device and network forms, picks a drive and a
 * list of starting components, lets AppendComponents fold the rest of the text onto that list,
 * then joins the result. Failures go through Fail, which sets the thread's last error and hands
 * back a default ResolvedPath, so callers test its kind. Matching is separate: DosPattern rewrites
 * the pattern into private codes, and Matcher then walks pattern and name together with a table of
 * known answers.
 */
#include "platform/win/file_paths.h"

#include <vector>

#include "platform/machine/host_fs.h"
#include "platform/machine/machine.h"

namespace platform {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char UpperDrive(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Appends the components of rel to parts, folding "." and ".."; false on a character that no name
// may hold.
bool AppendComponents(std::string_view rel, std::vector<std::string>& parts, bool allowWildcards) {
  std::vector<std::string_view> raw;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = i;
    while (j < rel.size() && !IsSep(rel[j])) ++j;
    // Empty pieces are dropped, so doubled, leading and trailing separators vanish: "\a\\b\" gives
    // "a" and "b".
    if (j > i) raw.push_back(rel.substr(i, j - i));
    i = j + 1;
  }
  for (std::size_t k = 0; k < raw.size(); ++k) {
    std::string_view c = raw[k];
    if (c == ".") continue;
    if (c == "..") {
      // At the root ".." has nothing to remove and is ignored, so "\..\a" ends as "a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // Counted over the raw pieces, so a wildcard followed by even a "." component is refused.
    bool last = k + 1 == raw.size();
    for (char ch : c) {
      // Without the unsigned cast, bytes above 127 could be negative and would fail the control
      // character test below.
      auto u = static_cast<unsigned char>(ch);
      if (u < 32 || ch == '<' || ch == '>' || ch == '|' || ch == '"' || ch == ':') return false;
      if ((ch == '*' || ch == '?') && !(allowWildcards && last)) return false;
    }
    parts.emplace_back(c);
  }
  return true;
}

ResolvedPath Fail(DWORD err) {
  SetLastError(err);
  return ResolvedPath{};
}

}  // namespace

// The folding keeps lengths, so a length difference settles the answer. Bytes outside A-Z must be
// identical.
bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::shared_ptr<FileSystem> DriveFileSystem(char letter) {
  letter = UpperDrive(letter);
  // A drive set up in the machine wins, even for C:.
  if (auto fs = Machine::Current().Drive(letter)) return fs;
  if (letter == 'C') {
    // One object serves all calls, so code that compares fs pointers to tell volumes apart sees
    // two C: paths as the same volume.
    static const std::shared_ptr<FileSystem> hostRoot = std::make_shared<HostFolderFs>("/");
    return hostRoot;
  }
  return nullptr;
}

ResolvedPath ResolvePathEx(const std::string& path, bool allowWildcards) {
  if (path.find('\0') != std::string::npos) return Fail(ERROR_INVALID_NAME);
  if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);

  std::string_view p = path;
  if (p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == '.' || p[2] == '?') && IsSep(p[3])) {
    std::string_view rest = p.substr(4);
    // "\\?\C:\dir" is a file path in the long-name form, not a device.
    if (p[2] == '?' && rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == ':' && IsSep(rest[2]))
      return ResolvePathEx(std::string(rest), allowWildcards);
    if (rest.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    ResolvedPath r;
    r.kind = ResolvedPath::Kind::Device;
    // Kept exactly as written, prefix included, since the device lookup takes the whole text.
    r.devicePath = path;
    return r;
  }
  if (p.size() >= 2 && IsSep(p[0]) && IsSep(p[1])) return Fail(ERROR_BAD_PATHNAME);  // network names

  // The current directory in Windows form: drive and components.
  std::string cwd = Machine::Current().CurrentDirectory();
  char cwdDrive = 'C';
  std::vector<std::string> cwdParts;
  if (cwd.size() >= 2 && IsDriveLetter(cwd[0]) && cwd[1] == ':') {
    cwdDrive = UpperDrive(cwd[0]);
    AppendComponents(std::string_view(cwd).substr(2), cwdParts, false);
  } else {
    // A current directory without a drive counts as lying on C:, so "/home/u" gives the components
    // "home" and "u".
    AppendComponents(cwd, cwdParts, false);
  }

  char drive;
  std::vector<std::string> parts;
  std::string_view rest;
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':') {
    drive = UpperDrive(p[0]);
    rest = p.substr(2);
    // "C:a" has no separator after the colon and is relative. With "C:\work" current it becomes
    // "work/a", while "D:a" starts at the root of D:, because one current directory is kept for
    // the whole machine.
    if ((rest.empty() || !IsSep(rest[0])) && drive == cwdDrive) parts = cwdParts;
  } else if (p[0] == '/') {
    drive = 'C';  // a host path: C: is the host's root
    rest = p;
  } else if (IsSep(p[0])) {
    drive = cwdDrive;
    rest = p;
  } else {
    drive = cwdDrive;
    parts = cwdParts;
    rest = p;
  }
  if (!AppendComponents(rest, parts, allowWildcards)) return Fail(ERROR_INVALID_NAME);

  ResolvedPath r;
  r.fs = DriveFileSystem(drive);
  if (!r.fs) return Fail(ERROR_PATH_NOT_FOUND);
  r.kind = ResolvedPath::Kind::File;
  r.drive = drive;
  // The inner path has no leading slash and is empty for the root of a volume; callers test for a
  // root that way.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) r.inner += '/';
    r.inner += parts[i];
  }
  return r;
}

ResolvedPath ResolvePath(const std::string& path) { return ResolvePathEx(path, false); }

std::string WindowsPathOf(const ResolvedPath& p) {
  if (p.kind == ResolvedPath::Kind::Device) return p.devicePath;
  std::string w{p.drive, ':', '\\'};
  for (char c : p.inner) w += c == '/' ? '\\' : c;
  return w;
}

std::string HostPathOf(const std::string& path) {
  ResolvedPath r = ResolvePath(path);
  if (r.kind != ResolvedPath::Kind::File) return {};
  // A host folder volume does its own mapping. For other volumes the inner path is appended to
  // HostRoot, and an empty root means there is no host path to give.
  if (auto* host = dynamic_cast<HostFolderFs*>(r.fs.get())) return host->HostPath(r.inner);
  std::string root = r.fs->HostRoot();
  if (root.empty()) return {};
  if (r.inner.empty()) return root;
  return root.back() == '/' ? root + r.inner : root + "/" + r.inner;
}

// Windows turns a find pattern into its DOS form before matching: '?' matches one character or
// nothing before a dot or the end; '*' before a dot stops short of the last dot; a dot before
// '*', '?' or at the end also matches the end of the name.
namespace {
// Codes below 32 cannot clash with a pattern that came through ResolvePathEx, as AppendComponents
// refuses such characters.
enum : char { kDosStar = '\x01', kDosQm = '\x02', kDosDot = '\x03' };

// Reads the untouched pattern and writes to a copy, so the look-ahead sees the original
// characters. "*." becomes kDosStar, kDosDot: it matches "readme", but not "a.txt", where text is
// left over after the dot.
std::string DosPattern(std::string_view pattern) {
  std::string out(pattern);
  bool wild = pattern.find_first_of("*?") != std::string_view::npos;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (pattern[i] == '?') {
      out[i] = kDosQm;
    } else if (pattern[i] == '*' && next == '.') {
      out[i] = kDosStar;
    } else if (pattern[i] == '.' && (next == '*' || next == '?' || (wild && next == '\0'))) {
      out[i] = kDosDot;
    }
  }
  return out;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Recursive matcher over positions in pattern and name. The table holds -1 for unknown, otherwise
// 0 or 1, so a pair of positions is computed once; without it, patterns with several stars could
// take exponential time.
struct Matcher {
  std::string_view pat, name;
  std::size_t lastDot;
  std::vector<signed char> memo;

  bool Match(std::size_t pi, std::size_t ni) {
    // The reference stays valid through the recursion because the table is not resized after
    // MatchFilePattern fills it.
    signed char& m = memo[pi * (name.size() + 1) + ni];
    if (m >= 0) return m;
    m = Compute(pi, ni) ? 1 : 0;
    return m;
  }

  bool Compute(std::size_t pi, std::size_t ni) {
    if (pi == pat.size()) return ni == name.size();
    char c = pat[pi];
    switch (c) {
      case '*':
        for (std::size_t k = ni; k <= name.size(); ++k)
          if (Match(pi + 1, k)) return true;
        return false;
      case kDosStar: {
        // For "*.c" and "a.b.c" the last dot is at 3, so the star may take up to "a.b". Once past
        // the last dot it may run to the end.
        std::size_t limit = (lastDot != std::string_view::npos && lastDot >= ni) ? lastDot : name.size();
        for (std::size_t k = ni; k <= limit; ++k)
          if (Match(pi + 1, k)) return true;
        return false;
      }
      case kDosQm:
        if (ni == name.size() || name[ni] == '.') return Match(pi + 1, ni);
        return Match(pi + 1, ni + 1);
      case kDosDot:
        if (ni == name.size()) return Match(pi + 1, ni);
        return name[ni] == '.' && Match(pi + 1, ni + 1);
      default:
        return ni < name.size() && Fold(name[ni]) == Fold(c) && Match(pi + 1, ni + 1);
    }
  }
};
}  // namespace

bool MatchFilePattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  // Matcher holds views, so this string must outlive the match.
  std::string dos = DosPattern(pattern);
  Matcher m{dos, name, name.rfind('.'), {}};
  // The extra row and column stand for the positions just past the end of pattern and name.
  m.memo.assign((dos.size() + 1) * (name.size() + 1), -1);
  return m.Match(0, 0);
}

}  // namespace platform
