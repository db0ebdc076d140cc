/*
 * Converts FAT file names between code-page bytes, UTF-16 and 11-byte short names, and checks and
 * compares them. NameCodec converts non-ASCII text character by character through iconv, so one
 * that has no counterpart becomes '?' and the rest of the name survives. NamesEqual and
 * MakeShortName share UpcaseChar, so both fold case alike. MakeShortName does not trim or check
 * its input as NormalizeNewName does, and it learns which short names are taken from the caller's
 * callback.
 */
#include "platform/fs/fat_names.h"

#include <iconv.h>

#include <cstring>

#include "platform/win/last_error.h"

namespace platform::fat {

namespace {

// Owns one iconv descriptor and closes it once, which is why copying is disabled. Convert may only
// be called when ok() is true.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts one unit of input; false when the character has no counterpart.
  bool Convert(const void* in, std::size_t inSize, char* out, std::size_t outCap, std::size_t& outSize) {
    // Returns the descriptor to its initial state, so a failed attempt cannot affect the next
    // character.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(static_cast<const char*>(in));
    char* op = out;
    std::size_t il = inSize, ol = outCap;
    // Input left over counts as failure too, so success means the whole unit was used.
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return false;
    outSize = outCap - ol;
    return true;
  }

 private:
  iconv_t cd_;
};

std::string CodePageName(UINT cp) { return "CP" + std::to_string(cp); }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

bool IsShortChar(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The cast keeps only the low byte, so 0x0124 would look like '$'; the c < 0x80 test rejects
  // such characters.
  return c != 0 && std::strchr("$%'-_@~`!(){}^#&", static_cast<char>(c)) != nullptr && c < 0x80;
}

bool IsLower(char16_t c) { return UpcaseChar(c) != c; }
bool IsUpper(char16_t c) { return c < 0x80 && c >= 'A' && c <= 'Z'; }

}  // namespace

NameCodec::NameCodec(UINT codePage) : codePage_(codePage) {}

std::u16string NameCodec::ToUtf16(std::string_view ansi) const {
  std::u16string out;
  out.reserve(ansi.size());
  if (IsAscii(ansi)) {
    for (unsigned char c : ansi) out += static_cast<char16_t>(c);
    return out;
  }
  Iconv cv("UTF-16LE", CodePageName(codePage_).c_str());
  if (!cv.ok()) {
    for (unsigned char c : ansi) out += static_cast<char16_t>(c);  // Latin-1
    return out;
  }
  std::size_t i = 0;
  while (i < ansi.size()) {
    unsigned char c = static_cast<unsigned char>(ansi[i]);
    char buf[8];
    std::size_t n = 0;
    if (c < 0x80) {
      out += static_cast<char16_t>(c);
      ++i;
    } else if (cv.Convert(ansi.data() + i, 1, buf, sizeof buf, n) && n == 2) {
      out += static_cast<char16_t>(static_cast<unsigned char>(buf[0]) | (static_cast<unsigned char>(buf[1]) << 8));
      ++i;
    } else if (i + 1 < ansi.size() && cv.Convert(ansi.data() + i, 2, buf, sizeof buf, n) && n == 2) {
      out += static_cast<char16_t>(static_cast<unsigned char>(buf[0]) | (static_cast<unsigned char>(buf[1]) << 8));
      i += 2;  // double-byte character
    } else {
      out += u'?';
      ++i;
    }
  }
  return out;
}

std::string NameCodec::ToAnsi(std::u16string_view wide) const {
  std::string out;
  out.reserve(wide.size());
  bool ascii = true;
  for (char16_t c : wide) ascii = ascii && c < 0x80;
  if (ascii) {
    for (char16_t c : wide) out += static_cast<char>(c);
    return out;
  }
  Iconv cv(CodePageName(codePage_).c_str(), "UTF-16LE");
  for (char16_t c : wide) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char in[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    char buf[8];
    std::size_t n = 0;
    if (cv.ok() && cv.Convert(in, 2, buf, sizeof buf, n) && n > 0)
      out.append(buf, n);
    else if (!cv.ok() && c < 0x100)
      out += static_cast<char>(c);
    else
      out += '?';
  }
  return out;
}

// Covers ASCII and Latin-1 only; other characters come back unchanged and so compare exactly. 0xF7
// is the division sign and has no capital, and the capital of 0xFF lies outside Latin-1.
char16_t UpcaseChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpcaseChar(a[i]) != UpcaseChar(b[i])) return false;
  return true;
}

// Trims name in place, then returns 0 or an error code. "." and ".." trim to nothing and are
// refused, and the 255-unit limit applies to what is left after trimming.
DWORD NormalizeNewName(std::u16string& name) {
  while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
  if (name.empty()) return ERROR_INVALID_NAME;
  for (char16_t c : name)
    if (c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(c)) != nullptr))
      return ERROR_INVALID_NAME;
  if (name.size() > 255) return ERROR_FILENAME_EXCED_RANGE;
  return 0;
}

// Rotates the 8-bit sum right by one, then adds the next byte modulo 256: a sum of 0x01 and byte
// 0x41 give 0x80 + 0 + 0x41 = 0xC1. The order of the bytes therefore matters.
std::uint8_t ShortNameChecksum(const ShortName& name) {
  std::uint8_t sum = 0;
  for (std::uint8_t c : name) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
  return sum;
}

std::string ShortNameText(const ShortName& name, std::uint8_t caseFlags) {
  auto part = [&](int from, int len, bool lower) {
    std::string s;
    for (int i = from; i < from + len; ++i) {
      char c = static_cast<char>(name[i]);
      // On disk 0xE5 in the first byte marks a deleted slot, so a name that really starts with it
      // is stored with 0x05.
      if (i == 0 && name[0] == 0x05) c = static_cast<char>(0xE5);
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
      s += c;
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  std::string base = part(0, 8, caseFlags & 0x08);
  std::string ext = part(8, 3, caseFlags & 0x10);
  return ext.empty() ? base : base + "." + ext;
}

// Fills plan with a short name and says whether a long name must be stored too. Returns false when
// the 8.3 name is already taken or no numbered name is free.
bool MakeShortName(std::u16string_view longName, const std::function<bool(const ShortName&)>& exists,
                   ShortNamePlan& plan) {
  plan = ShortNamePlan{};
  plan.name.fill(' ');

  // A name that is already a valid 8.3 name, at most differing in the case of whole parts.
  auto dot = longName.find(u'.');
  std::u16string_view b = longName.substr(0, dot);
  std::u16string_view e = dot == std::u16string_view::npos ? std::u16string_view{} : longName.substr(dot + 1);
  // One dot at most, with text on both sides: ".abc", "abc." and "a.b.c" all fail here.
  bool fits = !b.empty() && b.size() <= 8 && e.size() <= 3 && e.find(u'.') == std::u16string_view::npos &&
              (dot == std::u16string_view::npos || !e.empty());
  // Twelve characters are enough to check, as 8 + 1 + 3 is the longest name that can still fit.
  for (char16_t c : longName.substr(0, std::min(longName.size(), std::size_t{12})))
    if (c != u'.' && !IsShortChar(UpcaseChar(c))) fits = false;
  if (fits) {
    auto caseOf = [](std::u16string_view s, bool& lower, bool& mixed) {
      bool lo = false, up = false;
      for (char16_t c : s) {
        lo = lo || IsLower(c);
        up = up || IsUpper(c);
      }
      lower = lo && !up;
      mixed = lo && up;
    };
    bool bl, bm, el, em;
    caseOf(b, bl, bm);
    caseOf(e, el, em);
    for (std::size_t i = 0; i < b.size(); ++i) plan.name[i] = static_cast<std::uint8_t>(UpcaseChar(b[i]));
    for (std::size_t i = 0; i < e.size(); ++i) plan.name[8 + i] = static_cast<std::uint8_t>(UpcaseChar(e[i]));
    // The two flags can lower a whole part but not single letters. "readme.TXT" gets flag 0x08 and
    // no long name, while "Readme.txt" needs one to keep its capital.
    if (bm || em) {
      plan.needsLongName = true;
    } else {
      plan.caseFlags = static_cast<std::uint8_t>((bl ? 0x08 : 0) | (el ? 0x10 : 0));
    }
    // A name that fits gets no numbered tail: if it is taken, the call fails.
    return !exists(plan.name);
  }

  // Basis name: upper case, spaces and leading dots dropped, dots before the last one dropped,
  // characters a short name cannot hold replaced by '_'.
  plan.needsLongName = true;
  std::u16string s;
  for (char16_t c : longName)
    if (c != u' ') s += UpcaseChar(c);
  std::size_t lead = 0;
  while (lead < s.size() && s[lead] == u'.') ++lead;
  s.erase(0, lead);
  // Splits at the last dot: "My file.tar.gz" has become "MYFILE.TAR.GZ", which gives base
  // "MYFILETAR", cut to "MYFILETA", and extension "GZ".
  auto lastDot = s.rfind(u'.');
  std::u16string primary = lastDot == std::u16string::npos ? s : s.substr(0, lastDot);
  std::u16string extension = lastDot == std::u16string::npos ? std::u16string{} : s.substr(lastDot + 1);
  auto mapped = [](char16_t c) -> std::uint8_t { return IsShortChar(c) ? static_cast<std::uint8_t>(c) : '_'; };
  std::string base, ext;
  for (char16_t c : primary)
    if (c != u'.') base += static_cast<char>(mapped(c));
  for (char16_t c : extension) {
    if (ext.size() == 3) break;
    ext += static_cast<char>(mapped(c));
  }
  // A name made of dots and spaces alone leaves nothing to build on.
  if (base.empty()) base = "_";
  if (base.size() > 8) base.resize(8);
  for (std::size_t i = 0; i < ext.size(); ++i) plan.name[8 + i] = static_cast<std::uint8_t>(ext[i]);

  for (int n = 1; n <= 999999; ++n) {
    std::string tail = "~" + std::to_string(n);
    // The head shrinks as the number grows, so both fit in 8 bytes: "MYFILETA" gives "MYFILE~1",
    // later "MYFIL~10". Even "~999999" leaves room for one character of the base.
    std::string head = base.substr(0, std::min(base.size(), 8 - tail.size()));
    std::string full = head + tail;
    for (std::size_t i = 0; i < 8; ++i)
      plan.name[i] = i < full.size() ? static_cast<std::uint8_t>(full[i]) : static_cast<std::uint8_t>(' ');
    if (!exists(plan.name)) return true;
  }
  return false;
}

}  // namespace platform::fat
