/*
 * Converts text between byte code pages and UTF-16 along two paths: a built-in table for 1252 and
 * an iconv descriptor for the others. The two public conversions turn pseudo code pages into real
 * ones with Resolve, check their arguments, then let Decode or Encode build the whole result in a
 * string before the caller's buffer is touched. Size queries and too-small buffers are therefore
 * judged on the finished length. The upper-casing leans on the lead-byte test, which also goes
 * through Resolve, to step over double-byte characters.
 */
#include "platform/win/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace {

// Windows-1252 bytes 0x80-0x9F. The five bytes without a character map to the C1 controls of the
// same value, as Windows maps them.
const char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only the ANSI page is stored in the machine facts; the OEM page is derived from it. 1252 gives
// 437, while a double-byte page such as 950 serves as both.
UINT Resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP: return platform::Machine::Current().facts().ansiCodePage;
    case CP_OEMCP: {
      UINT acp = platform::Machine::Current().facts().ansiCodePage;
      return acp == 1252 ? 437 : acp;
    }
    default: return cp;
  }
}

const char* IconvName(UINT cp) {
  switch (cp) {
    case 950: return "CP950";
    case 936: return "CP936";
    case 437: return "CP437";
    case 850: return "CP850";
    case CP_UTF8: return "UTF-8";
    default: return nullptr;
  }
}

// 1252 has no iconv name because the table handles it. Decode and Encode pass IconvName's result
// straight to iconv_open, so callers must have this check pass first.
bool Supported(UINT cp) { return cp == 1252 || IconvName(cp) != nullptr; }

// Owns one conversion descriptor for the length of a call. iconv_open reports failure as -1 cast
// to the handle type, so that value must not reach iconv_close.
struct Iconv {
  iconv_t cd;
  Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// Decodes bytes to UTF-16. False when a byte sequence is invalid and strict is set.
bool Decode(UINT cp, const unsigned char* src, std::size_t n, bool strict, std::u16string& out) {
  if (cp == 1252) {
    for (std::size_t i = 0; i < n; ++i)
      out += (src[i] >= 0x80 && src[i] < 0xA0) ? k1252High[src[i] - 0x80] : static_cast<char16_t>(src[i]);
    return true;
  }
  // Naming the byte order keeps iconv from writing a byte order mark and fixes how the byte pairs
  // are joined below.
  Iconv conv("UTF-16LE", IconvName(cp));
  if (!conv.ok()) return false;
  std::size_t pos = 0;
  char buf[4096];
  while (pos < n) {
    char* in = const_cast<char*>(reinterpret_cast<const char*>(src + pos));
    std::size_t inLeft = n - pos;
    char* o = buf;
    std::size_t outLeft = sizeof buf;
    std::size_t r = iconv(conv.cd, &in, &inLeft, &o, &outLeft);
    // Saved at once, because appending to out may allocate and change errno.
    int e = errno;
    for (char* p = buf; p + 1 < o; p += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
    // iconv leaves inLeft at the first byte it did not convert, so pos lands on the bad sequence
    // or, after E2BIG, on the next character to convert with an emptied buffer.
    pos = n - inLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (e == E2BIG) continue;
    // EILSEQ or EINVAL (a sequence cut off at the end): one byte is bad.
    if (strict) return false;
    out += u'\uFFFD';
    // Skipping a single byte lets decoding pick up again as early as possible. UTF-8 bytes 41 FF
    // 42 stop at pos 1, gain U+FFFD, resume at pos 2 and give three units.
    ++pos;
    // Null arguments put the descriptor back in its initial state before the next round.
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

// Encodes UTF-16 to bytes; characters without a mapping become def (usedDefault set).
// False when strict and a character (an unpaired surrogate for UTF-8) cannot be encoded.
bool Encode(UINT cp, const char16_t* src, std::size_t n, const std::string& def, bool strict, bool& usedDefault,
            std::string& out) {
  if (cp == 1252) {
    for (std::size_t i = 0; i < n; ++i) {
      char16_t c = src[i];
      if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        out += static_cast<char>(c);
        continue;
      }
      // Searches the table backwards: 0x20AC sits at index 0 and becomes byte 0x80. C1 controls in
      // the table map to themselves, but 0x0080 has no entry and takes the default.
      int found = -1;
      for (int k = 0; k < 32; ++k)
        if (k1252High[k] == c) found = k;
      if (found >= 0) {
        out += static_cast<char>(0x80 + found);
      } else {
        // Consumes the low half as well, so a surrogate pair yields one default character, not
        // two.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) ++i;
        out += def;
        usedDefault = true;
      }
    }
    return true;
  }
  Iconv conv(IconvName(cp), "UTF-16LE");
  if (!conv.ok()) return false;
  // Lays the units out low byte first whatever the host's byte order, to match the UTF-16LE
  // descriptor: 0x20AC becomes AC 20.
  std::string in16;
  in16.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    in16 += static_cast<char>(src[i] & 0xFF);
    in16 += static_cast<char>(src[i] >> 8);
  }
  std::size_t pos = 0;
  char buf[4096];
  while (pos < in16.size()) {
    char* in = in16.data() + pos;
    std::size_t inLeft = in16.size() - pos;
    char* o = buf;
    std::size_t outLeft = sizeof buf;
    std::size_t r = iconv(conv.cd, &in, &inLeft, &o, &outLeft);
    int e = errno;
    out.append(buf, static_cast<std::size_t>(o - buf));
    pos = in16.size() - inLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (e == E2BIG) continue;
    // One character without a mapping (a whole surrogate pair when it is one).
    std::size_t unit = pos / 2;
    std::size_t units = 1;
    char16_t c = src[unit];
    if (c >= 0xD800 && c <= 0xDBFF && unit + 1 < n && src[unit + 1] >= 0xDC00 && src[unit + 1] <= 0xDFFF) units = 2;
    bool lone = (c >= 0xD800 && c <= 0xDFFF) && units == 1;
    // UTF-8 substitutes U+FFFD, written as its three bytes, and leaves def and usedDefault alone.
    // Strict matters only in this branch; other pages take the default character regardless.
    if (cp == CP_UTF8) {
      if (strict && lone) return false;
      out += "\xEF\xBF\xBD";
    } else {
      out += def;
      usedDefault = true;
    }
    pos += units * 2;
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return true;
}

}  // namespace

BOOL IsValidCodePage(UINT codePage) { return Supported(codePage) ? TRUE : FALSE; }

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c) {
  UINT cp = Resolve(codePage);
  return (cp == 950 || cp == 936) && c >= 0x81 && c <= 0xFE;
}

BOOL IsDBCSLeadByte(BYTE c) { return IsDBCSLeadByteEx(CP_ACP, c); }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst, int dstSize) {
  UINT cp = Resolve(codePage);
  if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst) || !Supported(cp)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted like any other byte, so "abc" gives 4. An explicit length
  // adds no terminator to the output.
  std::size_t n = srcLength == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(srcLength);
  std::u16string out;
  if (!Decode(cp, reinterpret_cast<const unsigned char*>(src), n, (flags & MB_ERR_INVALID_CHARS) != 0, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst, int dstSize,
                        LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  UINT cp = Resolve(codePage);
  if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (dstSize > 0 && !dst) || !Supported(cp) ||
      (cp == CP_UTF8 && (defaultChar || usedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::size_t n = 0;
  if (srcLength == -1) {
    while (src[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(srcLength);
  }
  // Only the first byte of defaultChar is used, so a double-byte default cannot be passed.
  std::string def = defaultChar ? std::string(1, *defaultChar) : std::string("?");
  bool used = false;
  std::string out;
  if (!Encode(cp, src, n, def, (flags & WC_ERR_INVALID_CHARS) != 0, used, out)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Set before the size checks, so a size query or a too-small buffer still reports whether the
  // default was needed.
  if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  if (dstSize == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<std::size_t>(dstSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

unsigned char* _mbsupr(unsigned char* text) {
  if (!text) return text;
  for (unsigned char* p = text; *p; ++p) {
    // A trail byte can look like a lower-case letter: in page 950 the pair A4 61 must keep its 61.
    // The p[1] test stops a lead byte just before the terminator from carrying p past the end.
    if (IsDBCSLeadByte(*p) && p[1]) {
      ++p;
    } else if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<unsigned char>(*p - 'a' + 'A');
    }
  }
  return text;
}
