/*
 * Holds the program's registered strings, image paths and accelerators in process-wide tables, and
 * converts text between ANSI bytes, UTF-8 and Qt strings. A string lookup tries the active
 * language bundle first and this file's table second; images are looked up by explicit path, then
 * in the resource folders. Texts stay ANSI until ToQt turns them into Unicode through the display
 * code page. One mutex guards the tables, and the display code page is a separate atomic.
 */
#include "platform/ui/resources.h"

#include <iconv.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/machine.h"
#include "platform/ui/resource_bundle.h"
#include "platform/ui/ui_internal.h"
#include "platform/win/codepage.h"

namespace platform::ui {

namespace {

// Not recursive: a function holding it must not call another that takes it.
// AddResourceFolderBesideProgram therefore leaves the locking to AddResourceFolder.
std::mutex& ResMutex() {
  static std::mutex m;
  return m;
}
// Like the tables below, created on first call, so registrations made during static initialisation
// find it ready.
std::map<UINT, std::string>& Strings() {
  static std::map<UINT, std::string> s;
  return s;
}
std::map<UINT, std::string>& BitmapFiles() {
  static std::map<UINT, std::string> s;
  return s;
}
std::map<UINT, std::string>& IconFiles() {
  static std::map<UINT, std::string> s;
  return s;
}
std::vector<std::string>& Folders() {
  static std::vector<std::string> s;
  return s;
}
std::map<UINT, std::vector<ACCEL>>& Accels() {
  static std::map<UINT, std::vector<ACCEL>> s;
  return s;
}
// 0 means not set, and DisplayCodePage then asks the machine. Being atomic, it can be read while
// ResMutex is held, as happens when RegisterStringsUtf8 converts with code page 0.
std::atomic<UINT> g_displayCodePage{0};

const char* IconvName(UINT cp) {
  switch (cp) {
    case 950: return "CP950";
    case 936: return "CP936";
    case 932: return "CP932";
    case 949: return "CP949";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 65001: return "UTF-8";
    default: return "CP1252";
  }
}

// Converts with iconv; bytes that do not convert become '?' (or U+FFFD the other way).
std::string Convert(const std::string& in, const char* from, const char* to, const char* replacement) {
  if (in.empty()) return {};
  iconv_t cd = iconv_open(to, from);
  // When iconv does not know the pair, the bytes come back unchanged instead of being lost.
  if (cd == reinterpret_cast<iconv_t>(-1)) return in;
  std::string out;
  out.reserve(in.size() * 2);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[256];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // The 256-byte buffer is full. iconv has already moved `src` past what it converted, so the
      // next round carries on from there.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: skip one input unit and write the replacement.
      out += replacement;
      size_t skip = 1;
      if (std::strcmp(from, "UTF-8") == 0) {
        unsigned char c = static_cast<unsigned char>(*src);
        // Skips a whole UTF-8 character, judged by its lead byte, so a three-byte character that
        // does not convert yields one "?" and not three. From other encodings a single byte is
        // skipped. The clamp covers a character cut off at the end of the input.
        skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (skip > srcLeft) skip = srcLeft;
      }
      src += skip;
      srcLeft -= skip;
      // Puts the converter back in its initial state, so the failed sequence does not affect what
      // follows.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// Lets both conversions return plain ASCII untouched. Double-byte text is still caught: a trail
// byte may lie below 0x80, but its lead byte does not.
bool IsAscii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

void RegisterStrings(const std::vector<StringResource>& table) {
  std::lock_guard lock(ResMutex());
  // A null text is stored as an empty string, so the id still counts as found. A later
  // registration of the same id wins.
  for (const auto& e : table) Strings()[e.id] = e.text ? e.text : "";
}

void RegisterStringsUtf8(const std::vector<StringResource>& table, UINT codePage) {
  std::lock_guard lock(ResMutex());
  for (const auto& e : table) Strings()[e.id] = Utf8ToAnsi(e.text ? e.text : "", codePage);
}

void ClearStrings() {
  std::lock_guard lock(ResMutex());
  Strings().clear();
}

bool FindStringResource(UINT id, std::string& out) {
  // Asked before ResMutex is taken, so the bundle lock and this one are not held together here.
  if (FindBundleString(id, out)) return true;
  std::lock_guard lock(ResMutex());
  auto it = Strings().find(id);
  if (it == Strings().end()) return false;
  out = it->second;
  return true;
}

void RegisterBitmapFile(UINT id, const std::string& hostPath) {
  std::lock_guard lock(ResMutex());
  BitmapFiles()[id] = hostPath;
}

void RegisterIconFile(UINT id, const std::string& hostPath) {
  std::lock_guard lock(ResMutex());
  IconFiles()[id] = hostPath;
}

void AddResourceFolder(const std::string& hostPath) {
  std::lock_guard lock(ResMutex());
  // A folder added twice keeps its first place in the search order.
  for (const auto& f : Folders())
    if (f == hostPath) return;
  Folders().push_back(hostPath);
}

void AddResourceFolderBesideProgram(const std::string& relative) {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  // readlink does not terminate the path, so its length comes from `n`. For /opt/app/prog and
  // "res" the folder added is /opt/app/res.
  const std::string program(path, static_cast<std::size_t>(n));
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  AddResourceFolder(program.substr(0, slash) + "/" + relative);
}

std::string ResourceFile(UINT id, bool icon) {
  std::lock_guard lock(ResMutex());
  auto& explicitFiles = icon ? IconFiles() : BitmapFiles();
  // An explicit file is returned without checking that it exists; only the folder search below
  // does that.
  if (auto it = explicitFiles.find(id); it != explicitFiles.end()) return it->second;
  const std::string n = std::to_string(id);
  for (const auto& folder : Folders()) {
    const std::vector<std::string> names =
        icon ? std::vector<std::string>{"icon" + n + ".png", n + ".ico"} : std::vector<std::string>{n + ".png", n + ".bmp"};
    // Both names are tried in one folder before the next folder is. Icon 128 is looked for as
    // icon128.png, then 128.ico. An empty result means nothing was found.
    for (const auto& name : names) {
      std::string path = folder + "/" + name;
      if (QFile::exists(QString::fromStdString(path))) return path;
    }
  }
  return {};
}

void RegisterAccelerators(UINT id, const std::vector<ACCEL>& table) {
  std::lock_guard lock(ResMutex());
  Accels()[id] = table;
}

const std::vector<ACCEL>* FindAccelerators(UINT id) {
  std::lock_guard lock(ResMutex());
  auto it = Accels().find(id);
  // The pointer outlives the lock because map nodes do not move and no entry is erased.
  // Registering the same id again changes the vector it points to.
  return it == Accels().end() ? nullptr : &it->second;
}

void SetDisplayCodePage(UINT codePage) { g_displayCodePage = codePage; }

UINT DisplayCodePage() {
  UINT cp = g_displayCodePage.load();
  if (cp != 0) return cp;
  return Machine::Current().facts().ansiCodePage;
}

// The platform's code-page conversions; iconv only for a code page they do not know.
std::string AnsiToUtf8(const std::string& ansi, UINT codePage) {
  if (IsAscii(ansi)) return ansi;
  UINT cp = codePage ? codePage : DisplayCodePage();
  if (cp == 65001) return ansi;
  int len = static_cast<int>(ansi.size());
  // The first call only measures. A result of 0 or less means the platform conversion cannot
  // handle this code page, and iconv takes over.
  int n = MultiByteToWideChar(cp, 0, ansi.data(), len, nullptr, 0);
  if (n <= 0) return Convert(ansi, IconvName(cp), "UTF-8", "\xEF\xBF\xBD");
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(cp, 0, ansi.data(), len, wide.data(), n);
  return QString::fromUtf16(wide.data(), n).toStdString();
}

std::string Utf8ToAnsi(const std::string& utf8, UINT codePage) {
  if (IsAscii(utf8)) return utf8;
  UINT cp = codePage ? codePage : DisplayCodePage();
  if (cp == 65001) return utf8;
  QString q = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
  // Points into `q`, which must stay alive and unchanged until the second conversion call is done.
  auto* wide = reinterpret_cast<LPCWSTR>(q.utf16());
  int len = static_cast<int>(q.size());
  int n = WideCharToMultiByte(cp, 0, wide, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return Convert(utf8, "UTF-8", IconvName(cp), "?");
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(cp, 0, wide, len, out.data(), n, nullptr, nullptr);
  return out;
}

QString ToQt(const std::string& ansi) { return QString::fromStdString(AnsiToUtf8(ansi)); }
QString ToQt(const char* ansi) { return ToQt(std::string(ansi ? ansi : "")); }
std::string FromQt(const QString& s) { return Utf8ToAnsi(s.toStdString()); }

// Turns "&Save && Exit" into "Save & Exit": a doubled ampersand becomes one, and a single one is
// dropped, even at the end.
QString StripMnemonic(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

// The ampersands stay in, since Qt buttons read them as mnemonics too.
QString ButtonText(const std::string& ansi) { return ToQt(ansi); }

}  // namespace platform::ui

CString LoadStringRes(UINT id) {
  std::string s;
  // The result can be ignored: when nothing is found, `s` is still empty.
  platform::ui::FindStringResource(id, s);
  return CString(s);
}

BOOL LoadString(CString& s, UINT id) {
  std::string text;
  if (!platform::ui::FindStringResource(id, text)) return FALSE;
  s = CString(text);
  return TRUE;
}

int LoadString(HINSTANCE, UINT id, LPSTR buffer, int bufferMax) {
  std::string text;
  if (!buffer || bufferMax <= 0) return 0;
  if (!platform::ui::FindStringResource(id, text)) {
    buffer[0] = '\0';
    return 0;
  }
  // Leaves room for the terminator: a 10-byte text with bufferMax 8 copies 7 bytes and returns 7.
  // The count is in bytes, not characters.
  int n = std::min(static_cast<int>(text.size()), bufferMax - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}
