/*
 * Checks the name and time conversions on fixed values, with no drive or volume. The name tests go
 * from a long name to the stored 11-byte alias and its case flags, then to the checksum, the
 * display text, comparison, the rules for new names and code pages. Alias making asks a callback
 * whether a name is taken, so the tests decide what the folder holds. The time tests turn FAT
 * stamps into FILETIME and back, once rounding down and once rounding up.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/fs/fat_names.h"
#include "platform/fs/fat_time.h"
#include "platform/win/last_error.h"

using namespace platform::fat;

namespace {

// The raw 11 bytes, with padding and without a dot, so the expected strings show just what goes
// into a folder entry.
std::string Stored(const ShortName& n) { return std::string(n.begin(), n.end()); }

// Widens byte by byte, which is right for ASCII names.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(FatNames, ShortAliasesAsWindowsMakesThem) {
  // Flag 0x08 means a lower-case base and 0x10 a lower-case extension, so "readme.txt" gets 0x18
  // and needs no long name. Mixed case, as in "ReadMe.txt", cannot be kept that way. In "a.b.c.d"
  // the inner dots go and the last part becomes the extension; "+" and "=" turn into "_".
  struct Row {
    const char* longName;
    const char* stored;
    std::uint8_t caseFlags;
    bool longNeeded;
  } rows[] = {
      {"README.TXT", "README  TXT", 0, false},
      {"readme.txt", "README  TXT", 0x18, false},
      {"readme.TXT", "README  TXT", 0x08, false},
      {"ReadMe.txt", "README  TXT", 0, true},
      {"Makefile", "MAKEFILE   ", 0, true},
      {"a", "A          ", 0x08, false},
      {"Long File Name.dat", "LONGFI~1DAT", 0, true},
      {"a.b.c.d", "ABC~1   D  ", 0, true},
      {".profile", "PROFIL~1   ", 0, true},
      {"x+y=z.txt", "X_Y_Z~1 TXT", 0, true},
      {"archive.tar.gz", "ARCHIV~1GZ ", 0, true},
      {"name.html", "NAME~1  HTM", 0, true},
      {"My File", "MYFILE~1   ", 0, true},
  };
  for (const auto& r : rows) {
    ShortNamePlan plan;
    // The callback says that no alias is taken, so a numbered name stops at ~1.
    ASSERT_TRUE(MakeShortName(U(r.longName), [](const ShortName&) { return false; }, plan)) << r.longName;
    EXPECT_EQ(Stored(plan.name), r.stored) << r.longName;
    EXPECT_EQ(plan.caseFlags, r.caseFlags) << r.longName;
    EXPECT_EQ(plan.needsLongName, r.longNeeded) << r.longName;
  }
}

TEST(FatNames, NumericTailSkipsTakenAliasesAndShortensTheBase) {
  std::set<std::string> taken;
  // Same 11-byte form as Stored, since the callback below looks names up by it.
  for (int i = 1; i <= 9; ++i) taken.insert("LONGNA~" + std::to_string(i) + "TXT");
  ShortNamePlan plan;
  ASSERT_TRUE(MakeShortName(u"Long Name Alpha.txt", [&](const ShortName& n) { return taken.count(Stored(n)) > 0; },
                            plan));
  // "~10" takes three of the eight base characters, so the base shrinks from LONGNA to LONGN.
  EXPECT_EQ(Stored(plan.name), "LONGN~10TXT");
  // An 8.3 name that is taken as it stands cannot be given another alias.
  EXPECT_FALSE(MakeShortName(u"FILE.TXT", [](const ShortName&) { return true; }, plan));
}

TEST(FatNames, ChecksumTextAndComparison) {
  ShortName n;
  std::string s = "LONGFI~1DAT";
  std::copy(s.begin(), s.end(), n.begin());
  std::uint8_t sum = 0;  // the rotate-right-and-add of the FAT documentation, written out
  // The lowest bit moves to the top before the next byte is added, and the cast drops the carry at
  // each step.
  for (unsigned char c : s) sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + c);
  EXPECT_EQ(ShortNameChecksum(n), sum);
  EXPECT_EQ(ShortNameText(n), "LONGFI~1.DAT");
  std::string noExt = "MAKEFILE   ";
  std::copy(noExt.begin(), noExt.end(), n.begin());
  EXPECT_EQ(ShortNameText(n), "MAKEFILE");
  EXPECT_EQ(ShortNameText(n, 0x08), "makefile");
  // 0xE5 as the first byte marks a deleted entry, so a name that really begins with it has to be
  // stored differently.
  n[0] = 0x05;  // a stored 0x05 stands for a first byte 0xE5
  EXPECT_EQ(static_cast<unsigned char>(ShortNameText(n)[0]), 0xE5);

  EXPECT_TRUE(NamesEqual(u"Hello World.TXT", u"hello world.txt"));
  // Letters beyond ASCII must match across case too.
  EXPECT_TRUE(NamesEqual(u"\u00e9t\u00e9", u"\u00c9T\u00c9"));
  EXPECT_FALSE(NamesEqual(u"abc", u"abd"));
}

TEST(FatNames, NewNamesFollowWin32Rules) {
  // Trailing dots and spaces are dropped, so "..." ends up empty and is refused. The last row has
  // 256 characters, one past the limit of 255.
  struct Row {
    std::u16string in;
    DWORD err;
    std::u16string out;
  } rows[] = {
      {u"name. . ", 0, u"name"},
      {u"ok name.txt", 0, u"ok name.txt"},
      {u"...", ERROR_INVALID_NAME, u""},
      {u"a?b", ERROR_INVALID_NAME, u""},
      {u"a|b", ERROR_INVALID_NAME, u""},
      {u"tab\there", ERROR_INVALID_NAME, u""},
      {std::u16string(256, u'x'), ERROR_FILENAME_EXCED_RANGE, u""},
  };
  for (auto r : rows) {
    // NormalizeNewName changes its argument in place, so it works on a copy; the result counts
    // only when it returns 0.
    std::u16string n = r.in;
    EXPECT_EQ(NormalizeNewName(n), r.err);
    if (r.err == 0) {
      EXPECT_EQ(n, r.out);
    }
  }
}

TEST(FatNames, CodePageConversion) {
  NameCodec cp1252(1252);
  EXPECT_EQ(cp1252.ToUtf16("caf\xE9 \x80"), u"caf\u00e9 \u20ac");
  // The last character has no place in code page 1252 and becomes "?".
  EXPECT_EQ(cp1252.ToAnsi(u"caf\u00e9 \u20ac \u4e2d"), "caf\xE9 \x80 ?");
  NameCodec gbk(936);
  // In code page 936 two bytes form one character here, while the "x" after them stays a single
  // byte.
  EXPECT_EQ(gbk.ToUtf16("\xD6\xD0x"), u"\u4e2dx");
  EXPECT_EQ(gbk.ToAnsi(u"\u4e2dx"), "\xD6\xD0x");
}

TEST(FatTime, StampsAndFileTimes) {
  // 14:30:58 on 13 Dec 2026 local time.
  FatStamp s;
  // Year 46 after 1980 shifted by 9, month 12 by 5, plus day 13 gives 0x5D8D. The time is 14
  // shifted by 11, 30 by 5, plus 29 two-second steps: 0x73DD.
  s.date = 0x5D8D;
  s.time = 0x73DD;
  FILETIME utc = StampToFileTime(s, 0);
  FatStamp back = FileTimeToStamp(utc, 0);
  EXPECT_EQ(back.date, 0x5D8D);
  EXPECT_EQ(back.time, 0x73DD);
  EXPECT_EQ(back.tenths, 0);
  // The same local time one hour east of UTC is one hour earlier in UTC.
  FILETIME east = StampToFileTime(s, 60);
  std::uint64_t a = (std::uint64_t{utc.dwHighDateTime} << 32) | utc.dwLowDateTime;
  std::uint64_t b = (std::uint64_t{east.dwHighDateTime} << 32) | east.dwLowDateTime;
  // 60 minutes in FILETIME units of 100 ns: 3600 seconds times 10,000,000.
  EXPECT_EQ(a - b, 36000000000ull);
  EXPECT_EQ(FileTimeToStamp(east, 60).time, 0x73DD);
  // An odd second and milliseconds go to the 10 ms field.
  FILETIME odd = UnixMsToFileTime(1797172259120LL);  // 2026-12-13 14:30:59.120 UTC
  FatStamp o = FileTimeToStamp(odd, 0);
  EXPECT_EQ(o.time, 0x73DD);
  // The time field holds 58 seconds; the remaining 1.120 seconds are 112 units of 10 ms.
  EXPECT_EQ(o.tenths, 112);
  // Outside the FAT range: clamped; a zero date reads as no time.
  EXPECT_EQ(FileTimeToStamp(UnixMsToFileTime(0), 0).date, (0 << 9) | (1 << 5) | 1);
  FILETIME none = StampToFileTime(FatStamp{}, 0);
  EXPECT_EQ(none.dwLowDateTime | none.dwHighDateTime, 0u);
}

// Last-write times go up to the next 2-second step; a time on a step stays.
TEST(FatTime, WriteTimesRoundUpToTwoSecondSteps) {
  struct Case {
    std::int64_t utcMs;  // 2026-12-13 14:30:xx UTC
    std::uint16_t time;  // 14:30:58 = 0x73DD, 14:31:00 = 0x73E0
  };
  constexpr std::int64_t k58 = 1797172258000LL;
  // One millisecond before 58 seconds goes up to 58, exactly 58 stays, and one millisecond past it
  // goes to 14:31:00, which also carries into the minutes.
  for (const Case& c : {Case{k58, 0x73DD}, Case{k58 - 1, 0x73DD}, Case{k58 + 1, 0x73E0}, Case{k58 + 1000, 0x73E0},
                        Case{k58 + 1120, 0x73E0}, Case{k58 + 2000, 0x73E0}}) {
    const FatStamp s = FileTimeToWriteStamp(UnixMsToFileTime(c.utcMs), 0);
    EXPECT_EQ(s.time, c.time) << c.utcMs;
    EXPECT_EQ(s.date, 0x5D8D) << c.utcMs;
    EXPECT_EQ(s.tenths, 0) << c.utcMs;
  }
  FILETIME sub = UnixMsToFileTime(k58);
  // The smallest FILETIME step must already round up, so the remainder cannot be judged in whole
  // milliseconds.
  sub.dwLowDateTime += 1;  // 100 ns past the step
  EXPECT_EQ(FileTimeToWriteStamp(sub, 0).time, 0x73E0);
  // 23:59:59 on 31 Dec goes to the next day, month and year.
  const FatStamp y = FileTimeToWriteStamp(UnixMsToFileTime(1798761599000LL), 0);  // 2026-12-31 23:59:59
  // 47 is 2027 counted from 1980, with month 1 and day 1.
  EXPECT_EQ(y.date, (47 << 9) | (1 << 5) | 1);
  EXPECT_EQ(y.time, 0);
}

}  // namespace
