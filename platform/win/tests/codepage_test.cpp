/*
 * Tests the conversions between code page bytes and UTF-16, for single-byte, double-byte and UTF-8
 * code pages. Two helpers first ask for the size and then convert, so the table-driven tests check
 * that both calls agree. Other tests call the functions directly to pin down lengths, short
 * buffers, invalid input and last-error values, and the last one changes the emulated machine's
 * code page.
 */
#include "platform/win/codepage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine_select.h"

namespace {

// Passes an explicit length, so no terminator is counted or written. A size answer of 0 gives an
// empty string and skips the second call.
std::u16string ToWide(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
  }
  return out;
}

// Reverse of ToWide. Both the size query and the conversion receive def and usedDefault, so the
// flag a test sees comes from the last call made.
std::string ToBytes(UINT cp, const std::u16string& text, BOOL* usedDefault = nullptr, const char* def = nullptr) {
  int n = WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, def, usedDefault);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    EXPECT_EQ(WideCharToMultiByte(cp, 0, text.data(), static_cast<int>(text.size()), out.data(), n, def, usedDefault), n);
  }
  return out;
}

TEST(CodePage, RoundTrips) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, "A\xE9\xFF", u"A\u00E9\u00FF"},
      {1252, "\x80\x85\x8A\x99\x9F", u"\u20AC\u2026\u0160\u2122\u0178"},
      {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},  // unassigned bytes keep their value
      {950, "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      {950, "ab\xA5\x78", u"ab\u53F0"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {936, "\xB2\xE2\xCA\xD4 1", u"\u6D4B\u8BD5 1"},
      {CP_UTF8, "\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
      {CP_UTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.text) << c.cp << " " << c.bytes;
    // Starts TRUE so that the check below proves the call cleared it. UTF-8 gets a null pointer
    // instead, because it does not accept a used-default flag.
    BOOL used = TRUE;
    EXPECT_EQ(ToBytes(c.cp, c.text, c.cp == CP_UTF8 ? nullptr : &used), c.bytes) << c.cp;
    if (c.cp != CP_UTF8) {
      EXPECT_FALSE(used) << c.cp;
    }
  }
}

TEST(CodePage, CharactersWithoutMappingUseTheDefaultChar) {
  struct Case {
    UINT cp;
    std::u16string text;
    const char* def;
    std::string bytes;
  } cases[] = {
      {1252, u"a\u4E2Db", nullptr, "a?b"},
      {1252, u"a\u4E2Db", "#", "a#b"},
      {1252, u"\U0001F600", nullptr, "?"},  // a surrogate pair is one character
      {936, u"x\u00E9\u0E01", nullptr, "x\xA8\xA6?"},
      {950, u"\u0E01", nullptr, "?"},
  };
  for (auto& c : cases) {
    // Starts FALSE, the opposite of the round-trip test, so only a real substitution can turn it
    // TRUE.
    BOOL used = FALSE;
    EXPECT_EQ(ToBytes(c.cp, c.text, &used, c.def), c.bytes) << c.cp;
    EXPECT_TRUE(used) << c.cp;
  }
}

TEST(CodePage, SizeQueriesAndShortBuffers) {
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, nullptr, 0), 4) << "-1 counts the terminator";
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 0), 3);
  // Two bytes make one character, then x and the terminator: 3 units from 4 bytes.
  EXPECT_EQ(MultiByteToWideChar(950, 0, "\xA4\xA4x", -1, nullptr, 0), 3);
  char16_t w[8];
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 8), 4);
  EXPECT_EQ(w[3], u'\0');
  SetLastError(0);
  // Four units are needed and three offered, so the call fails rather than cutting the text short.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", -1, w, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // Two characters of two bytes each plus the terminator make 5, which is why the buffer of 4
  // below is refused.
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4E2D\u6587", -1, nullptr, 0, nullptr, nullptr), 5);
  char b[8];
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4E2D\u6587", -1, b, 4, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(WideCharToMultiByte(936, 0, u"\u4E2D\u6587", -1, b, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(b, "\xD6\xD0\xCE\xC4");
}

TEST(CodePage, InvalidInput) {
  struct Case {
    UINT cp;
    std::string bytes;
    std::u16string replaced;
  } cases[] = {
      {CP_UTF8, "a\xC3(", u"a\uFFFD("},
      {CP_UTF8, "\xFF", u"\uFFFD"},
      {950, "a\xA4", u"a\uFFFD"},  // a lead byte with nothing after it
  };
  // Each input is tried twice: without flags the bad bytes become U+FFFD, and with
  // MB_ERR_INVALID_CHARS even the size query fails.
  for (auto& c : cases) {
    EXPECT_EQ(ToWide(c.cp, c.bytes), c.replaced) << c.cp;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                  nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.cp;
  }
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 3, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // EF BF BD is U+FFFD in UTF-8, put in place of the lone surrogate. The literal is split because
  // the b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(ToBytes(CP_UTF8, std::u16string(lone, 3)), "a\xEF\xBF\xBD" "b");

  // In turn: an unknown code page, a null source, a zero length, and a negative length other than
  // -1.
  struct Bad {
    UINT cp;
    const char* src;
    int len;
  } bad[] = {{12345, "a", 1}, {1252, nullptr, 1}, {1252, "a", 0}, {1252, "a", -2}};
  for (auto& c : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(c.cp, 0, c.src, c.len, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // UTF-8 can encode every valid character, so passing a default character is itself an invalid
  // parameter.
  char def = '?';
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, &def, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, AnsiCodePageIsTheMachines) {
  platform::ScopedMachine m;
  auto facts = m.machine().facts();
  struct Case {
    UINT acp;
    std::string bytes;
    std::u16string text;
    BOOL lead;
  } cases[] = {
      {1252, "\xD6\xD0", u"\u00D6\u00D0", FALSE},
      {936, "\xD6\xD0", u"\u4E2D", TRUE},
      {950, "\xA4\xA4", u"\u4E2D", TRUE},
  };
  for (auto& c : cases) {
    facts.ansiCodePage = c.acp;
    // facts is a copy, so each change takes effect only once it is handed back to the machine.
    m.machine().SetFacts(facts);
    EXPECT_EQ(ToWide(CP_ACP, c.bytes), c.text) << c.acp;
    EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(c.bytes[0])), c.lead) << c.acp;
    // With 936 or 950, A4 is a lead byte and the a after it is its trail byte, which must keep its
    // value; only b and c that follow are raised. With 1252, A4 stands alone and the a becomes A.
    unsigned char text[] = "ab\xA4" "abc";
    _mbsupr(text);
    EXPECT_STREQ(reinterpret_cast<char*>(text), c.lead ? "AB\xA4" "aBC" : "AB\xA4" "ABC") << c.acp;
  }
}

}  // namespace
