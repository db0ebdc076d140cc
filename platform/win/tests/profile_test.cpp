/*
 * Pins how the private profile (INI) calls read, list, write and delete entries, by comparing what
 * they return and the files they leave with exact expected text. A test usually puts bytes on the
 * host with WriteHost, reaches the same file through a T: program path, and checks the text, the
 * count or the last error; the write tests then compare the whole file through ReadHost. The two
 * lookup tables share kIni, while the other tests set up small files of their own. The later tests
 * turn to conditions around the text: missing folders, read-only files, open handles, and
 * malformed or random contents.
 */
#include "platform/win/profile.h"

#include <strings.h>

#include <cstring>
#include <random>

#include "platform/win/tests/file_test_fixture.h"

namespace {

using Profile = FileFixture;

// One profile holding the awkward forms that the lookup tables ask for. OTHERS comes twice in
// different case, so a search that merged the two would wrongly find Later, and dup comes twice
// inside one section. Lines end in CRLF up to [AutoHandler] and in LF from there on, and the last
// line has no end at all, so a reader that waits for one would lose DATEAPPSN.
const std::string kIni =
    "; comment line\r\n"
    "[OTHERS]\r\n"
    "CB_INI_VER=2.2.0.0\r\n"
    "  LLFTimeOut =  30  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mismatched=\"abc'\r\n"
    "Empty=\r\n"
    "Blank=   \r\n"
    "NoEquals line\r\n"
    ";Commented=1\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "\tTabbed\t=\tvalue\t\r\n"
    "Inline=a ; not a comment\r\n"
    "[ RS232 ]\r\n"
    "CURRENTLIMIT =75\r\n"
    "DUT=0x1F\r\n"
    "Neg=-5\r\n"
    "Plus=+7\r\n"
    "Garbage=12abc\r\n"
    "Letters=abc\r\n"
    "Big=4294967297\r\n"
    "QuotedNum='42'\r\n"
    "[others]\r\n"
    "CB_INI_VER=shadowed\r\n"
    "Later=only here\r\n"
    "[AutoHandler]\n"
    "PCNAMEAPPSN = 1\n"
    "DATEAPPSN=1";

// A key that is present but has nothing after its equals sign gives an empty string; the default
// is for a key that is not found, and a line without an equals sign or behind a semicolon does not
// count as one. Quotes come off only as a matching pair: 'x' gives x, while "abc' keeps both
// marks.
TEST_F(Profile, StringLookupRules) {
  WriteHost("default.ini", kIni);
  const char* file = "T:\\default.ini";
  struct {
    const char* section;
    const char* key;
    const char* def;
    DWORD size;
    const char* want;
  } cases[] = {
      {"OTHERS", "CB_INI_VER ", "2.1.0.0", 10, "2.2.0.0"},
      {"others", "cb_ini_ver", "", 64, "2.2.0.0"},  // the first matching section wins
      {"OTHERS", "Later", "def", 64, "def"},        // ... and only that one is read
      {"OTHERS", "LLFTimeOut", "", 64, "30"},
      {"OTHERS", " LLFTimeOut\t", "", 64, "30"},
      {"OTHERS", "Quoted", "", 64, "  spaced  "},
      {"OTHERS", "Single", "", 64, "x"},
      {"OTHERS", "Mismatched", "", 64, "\"abc'"},
      {"OTHERS", "Empty", "def", 64, ""},
      {"OTHERS", "Blank", "def", 64, ""},
      {"OTHERS", "NoEquals line", "def", 64, "def"},
      {"OTHERS", "Commented", "def", 64, "def"},
      {"OTHERS", ";Commented", "def", 64, "def"},
      {"OTHERS", "dup", "", 64, "first"},
      {"OTHERS", "Tabbed", "", 64, "value"},
      {"OTHERS", "Inline", "", 64, "a ; not a comment"},
      {" RS232 ", "CURRENTLIMIT ", "", 64, "75"},
      {"AutoHandler", "PCNAMEAPPSN ", "0", 64, "1"},
      {"AutoHandler", "DATEAPPSN ", "0", 64, "1"},  // last line without a line end
      {"Nowhere", "x", "def  \t", 64, "def"},       // the default loses trailing blanks
      {"OTHERS", "missing", "  def", 64, "  def"},
      {"OTHERS", "missing", nullptr, 64, ""},
      {"OTHERS", "CB_INI_VER", "", 4, "2.2"},        // cut to size - 1
      {"OTHERS", "missing", "2.1.0.0", 5, "2.1."},
      {"OTHERS", "CB_INI_VER", "", 1, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buf[64];
    // The filler makes an untouched buffer differ from an empty result, which several cases
    // expect.
    std::memset(buf, 'Z', sizeof buf);
    // c.size goes in instead of sizeof buf, so that the cut cases see a small buffer while the
    // real one stays large.
    DWORD n = GetPrivateProfileString(c.section, c.key, c.def, buf, c.size, file);
    EXPECT_STREQ(buf, c.want);
    // The return value leaves out the terminating zero, and for a cut value it is the length
    // copied, not the full length.
    EXPECT_EQ(n, std::strlen(c.want));
  }
  char buf[32];
  // This file was not created, so the lookup falls back to the default, whose 10 characters are
  // the count returned.
  EXPECT_EQ(GetPrivateProfileString("MRX", "VERSION", "QV47XX_MRX", buf, 30, "T:\\MRXVer.txt"), 10u);
  EXPECT_STREQ(buf, "QV47XX_MRX");
}

// Numbers are read from the front of the value up to the first character that does not fit: 12abc
// gives 12, and 0x1F is taken as hexadecimal, 31. Big is 2^32 + 1, which leaves 1 in 32 bits. An
// empty value also counts as present, so Empty gives 0 and not its default of 20.
TEST_F(Profile, IntegerRules) {
  WriteHost("default.ini", kIni);
  const char* file = "T:\\default.ini";
  struct {
    const char* section;
    const char* key;
    // Signed, although the call returns UINT: a default of -1 comes back as 4294967295, just as
    // Neg=-5 comes back as 4294967291.
    INT def;
    UINT want;
  } cases[] = {
      {"RS232", "CURRENTLIMIT ", 60, 75},
      {"RS232", "CURRENTLIMIT", 60, 75},
      {"RS232", "DUT", 0, 31},
      {"RS232", "Neg", 0, static_cast<UINT>(-5)},
      {"RS232", "Plus", 0, 7},
      {"RS232", "Garbage", 0, 12},
      {"RS232", "Letters", 9, 0},  // present without digits: 0, not the default
      {"RS232", "Big", 0, 1},      // wraps to 32 bits
      {"RS232", "QuotedNum", 0, 42},
      {"RS232", "missing", 60, 60},
      {"RS232", "missing", -1, static_cast<UINT>(-1)},
      {"OTHERS", "LLFTimeOut", 20, 30},
      {"OTHERS", "Empty", 20, 0},
      {"Nowhere", "x", 2500, 2500},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, c.def, file), c.want);
  }
  EXPECT_EQ(GetPrivateProfileInt("RS232", "DUT", 40, "T:\\missing.ini"), 40u);
}

// Five keys of the tool settings end in a blank; hand-written files usually lack it.
TEST_F(Profile, KeysEndingInABlankAreFoundWithOrWithoutTheBlankInTheFile) {
  const char* keys[] = {"CURRENTLIMIT ", "CB_INI_VER ", "DATEAPPSN ", "SUPPORTLISTEN ", "PCNAMEAPPSN "};
  for (const char* key : keys) {
    // Drops the final blank, so that the file can be written without it while the call still asks
    // for the key with it.
    std::string bare(key, std::strlen(key) - 1);
    // Four spellings for each of the five keys, 20 files in all. The third also puts blanks around
    // the 7, so value trimming is checked at the same time.
    for (const std::string& line : {bare + "=7", bare + " =7", bare + "\t= 7 ", " " + bare + "=7"}) {
      SCOPED_TRACE("[" + line + "]");
      WriteHost("k.ini", "[S]\r\n" + line + "\r\n");
      // 99 differs from 7, so a key that was missed cannot pass as found.
      EXPECT_EQ(GetPrivateProfileInt("S", key, 99, "T:\\k.ini"), 7u);
      char buf[8];
      EXPECT_EQ(GetPrivateProfileString("S", key, "", buf, sizeof buf, "T:\\k.ini"), 1u);
      EXPECT_STREQ(buf, "7");
    }
  }
}

// Lists come back as names that each end in a zero, with one more zero after the last. Header
// blanks are trimmed, so [ Three ] is listed as Three; a line without an equals sign and a
// commented line are not listed as keys.
TEST_F(Profile, ListsSectionsAndKeys) {
  WriteHost("l.ini", "[One]\r\na=1\r\nnoequals\r\n;c=1\r\n b =2\r\n[Two]\r\n[ Three ]\r\nx=\r\n");
  char buf[64];
  DWORD n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, "T:\\l.ini");
  // n leaves out the closing zero of the list, so n + 1 bytes take it into the comparison: 4 + 4 +
  // 6 + 1 = 15 here, with n at 14. The explicit length keeps std::string from stopping at the
  // first zero.
  EXPECT_EQ(std::string(buf, n + 1), std::string("One\0Two\0Three\0\0", 15));
  n = GetPrivateProfileSectionNames(buf, sizeof buf, "T:\\l.ini");
  EXPECT_EQ(n, 14u);
  n = GetPrivateProfileString("one", nullptr, "def", buf, sizeof buf, "T:\\l.ini");
  EXPECT_EQ(std::string(buf, n + 1), std::string("a\0b\0\0", 5));
  // Whole lines are returned in tidied form: " b =2" comes back as b=2, and the lines for noequals
  // and ;c=1 are left out.
  n = GetPrivateProfileSection("ONE", buf, sizeof buf, "T:\\l.ini");
  EXPECT_EQ(std::string(buf, n + 1), std::string("a=1\0b=2\0\0", 9));
  // Too small: the last name is cut and ends in two zeros.
  n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, 7, "T:\\l.ini");
  // A cut list reports size - 2, because both closing zeros must fit: 7 - 2 = 5, made up of One,
  // its zero and T.
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 7), std::string("One\0T\0\0", 7));
  n = GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, "T:\\none.ini");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(Profile, WritesKeepTheRestOfTheFileByteForByte) {
  // Mixes LF and CRLF, has an indented key and a blank line between the sections, and ends without
  // a line end, so that any tidying of untouched lines shows up in the comparison.
  const std::string base = "; c\n[A]\nx = 1\n  y=2\r\n\n[B]\nz=3";
  struct {
    const char* section;
    const char* key;
    const char* value;
    // A replaced line takes the spelling of the key in the file and that line's own end, but loses
    // its indent: Y=5 turns "  y=2" into "y=5". A new key goes after the last key of its section,
    // before the blank line. When the file lacks a final line end, a CRLF is added before anything
    // is appended. Deleting section A takes everything up to the next header, its blank line
    // included.
    std::string want;
  } cases[] = {
      {"a", "Y", "5", "; c\n[A]\nx = 1\ny=5\r\n\n[B]\nz=3"},
      {"A", "new", "v", "; c\n[A]\nx = 1\n  y=2\r\nnew=v\r\n\n[B]\nz=3"},
      {"B", "w ", "4", "; c\n[A]\nx = 1\n  y=2\r\n\n[B]\nz=3\r\nw=4\r\n"},
      {"C", "k", "v", "; c\n[A]\nx = 1\n  y=2\r\n\n[B]\nz=3\r\n[C]\r\nk=v\r\n"},
      {"A", "x", nullptr, "; c\n[A]\n  y=2\r\n\n[B]\nz=3"},
      {"A", nullptr, nullptr, "; c\n[B]\nz=3"},
      {"B", nullptr, nullptr, "; c\n[A]\nx = 1\n  y=2\r\n\n"},
      {"A", "missing", nullptr, base},
      {"Missing", nullptr, nullptr, base},
      {"A", "x", "", "; c\n[A]\nx=\n  y=2\r\n\n[B]\nz=3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + (c.key ? c.key : "(null)") + "=" + (c.value ? c.value : "(null)"));
    // Puts the starting bytes back, so that no case depends on the one before it.
    WriteHost("w.ini", base);
    // Deleting a key or section that does not exist also succeeds, and leaves the file as it was.
    EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, "T:\\w.ini"));
    EXPECT_EQ(ReadHost("w.ini"), c.want);
  }
  // Nothing but the file is left in the folder.
  std::size_t files = 0;
  // Adds 1 for each regular file; a leftover working file beside w.ini would make the count 2.
  for (auto& e : std::filesystem::directory_iterator(root_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// The four writes spell the path with different case and separators, yet must land in one file.
// The second PassNum replaces the first in place, so it stays ahead of FailNum.
TEST_F(Profile, WriteCreatesTheFileAndReadsBack) {
  EXPECT_TRUE(WritePrivateProfileString("Serial No", "SNStart", "100", "T:\\information.ini"));
  EXPECT_TRUE(WritePrivateProfileString("Test Result", "PassNum", "3", "T:\\information.ini"));
  EXPECT_TRUE(WritePrivateProfileString("Test Result", "FailNum", "0", "T:/information.ini"));
  EXPECT_TRUE(WritePrivateProfileString("Test Result", "PassNum", "4", "T:\\INFORMATION.INI"));
  EXPECT_EQ(ReadHost("information.ini"),
            "[Serial No]\r\nSNStart=100\r\n[Test Result]\r\nPassNum=4\r\nFailNum=0\r\n");
  EXPECT_EQ(GetPrivateProfileInt("test result", "passnum", 0, "T:\\information.ini"), 4u);
  // Deleting from a missing file creates nothing.
  EXPECT_TRUE(WritePrivateProfileString("S", "k", nullptr, "T:\\absent.ini"));
  EXPECT_FALSE(HostExists("absent.ini"));
  // A write creates a missing file but not a missing folder.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", "T:\\nofolder\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(Profile, BareFileNamesLiveInTheWindowsDirectory) {
  // Made beforehand because a profile write does not create folders.
  ASSERT_TRUE(CreateDirectory("T:\\WINDOWS", nullptr));
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", "my.ini"));
  EXPECT_EQ(ReadHost("WINDOWS/my.ini"), "[S]\r\nk=v\r\n");
  char buf[8];
  GetPrivateProfileString("S", "k", "", buf, sizeof buf, "my.ini");
  EXPECT_STREQ(buf, "v");
  // A name with a folder goes through the path mapping (here: the current directory).
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "w", ".\\my.ini"));
  EXPECT_EQ(ReadHost("my.ini"), "[S]\r\nk=w\r\n");
}

TEST_F(Profile, ReadOnlyFileIsNotChanged) {
  WriteHost("ro.ini", "[S]\r\nk=1\r\n");
  ASSERT_TRUE(SetFileAttributes("T:\\ro.ini", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "2", "T:\\ro.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadHost("ro.ini"), "[S]\r\nk=1\r\n");
  // A refused write must not leave a working file behind either.
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(root_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Covers both sides of sharing: a handle that shares reading and writing lets the profile write
// through, and one that shares nothing blocks it.
TEST_F(Profile, OpenHandlesDecideAsTheirSharingAllows) {
  WriteHost("open.ini", "[S]\r\nk=1\r\n");
  // FILE_SHARE_DELETE is not granted, and the write must still succeed while this handle is open.
  HANDLE shared = CreateFile("T:\\open.ini", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "2", "T:\\open.ini"));
  CloseHandle(shared);
  EXPECT_EQ(ReadHost("open.ini"), "[S]\r\nk=2\r\n");

  HANDLE exclusive = CreateFile("T:\\open.ini", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "3", "T:\\open.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  char buf[8];
  // A file that cannot be opened acts like a missing key: the caller gets the default text.
  GetPrivateProfileString("S", "k", "default", buf, sizeof buf, "T:\\open.ini");
  EXPECT_STREQ(buf, "default");  // an exclusive handle keeps readers out too
  CloseHandle(exclusive);
  EXPECT_EQ(ReadHost("open.ini"), "[S]\r\nk=2\r\n");
}

TEST_F(Profile, SectionWrites) {
  WriteHost("s.ini", "[A]\r\nold=1\r\n\r\n[B]\r\nb=2\r\n");
  // Replaces everything under the header, including the blank line before [B], and keeps the
  // header as the file spells it. The literal's own terminator supplies the second zero that ends
  // the list.
  EXPECT_TRUE(WritePrivateProfileSection("a", "x=1\0y=2\0", "T:\\s.ini"));
  EXPECT_EQ(ReadHost("s.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nb=2\r\n");
  EXPECT_TRUE(WritePrivateProfileSection("C", "c=3\0", "T:\\s.ini"));
  EXPECT_EQ(ReadHost("s.ini"), "[A]\r\nx=1\r\ny=2\r\n[B]\r\nb=2\r\n[C]\r\nc=3\r\n");
  // Null data removes the header together with its lines, whereas a list replaces the lines and
  // keeps the header.
  EXPECT_TRUE(WritePrivateProfileSection("B", nullptr, "T:\\s.ini"));
  EXPECT_EQ(ReadHost("s.ini"), "[A]\r\nx=1\r\ny=2\r\n[C]\r\nc=3\r\n");
}

TEST_F(Profile, BadFilesNeverCrashOrOverrun) {
  // NUL ends a line's text; the next line is read again.
  const char withNul[] = "[S]\r\nk=ab\0cd\r\nm=2\r\n[\0T]\r\n";
  // Differs from withNul only in m, so the write must carry cd and the broken header through,
  // although reading k stops at the zero.
  const char withNulAfter[] = "[S]\r\nk=ab\0cd\r\nm=3\r\n[\0T]\r\n";
  // The explicit length keeps the zeros inside the text and drops just the one that ends the
  // literal.
  WriteHost("nul.ini", std::string(withNul, sizeof withNul - 1));
  char buf[16];
  GetPrivateProfileString("S", "k", "", buf, sizeof buf, "T:\\nul.ini");
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(GetPrivateProfileInt("S", "m", 0, "T:\\nul.ini"), 2u);
  EXPECT_TRUE(WritePrivateProfileString("S", "m", "3", "T:\\nul.ini"));
  EXPECT_EQ(ReadHost("nul.ini"), std::string(withNulAfter, sizeof withNulAfter - 1));

  // A 100 KB line: found whole, cut to the buffer.
  std::string longValue(100 * 1024, 'v');
  WriteHost("long.ini", "[S]\r\nlong=" + longValue + "\r\nafter=1\r\n");
  std::vector<char> big(200 * 1024, 'Z');
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", big.data(), static_cast<DWORD>(big.size()), "T:\\long.ini"),
            longValue.size());
  // 16 bytes hold 15 characters and the terminating zero.
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", buf, sizeof buf, "T:\\long.ini"), 15u);
  EXPECT_EQ(GetPrivateProfileInt("S", "after", 0, "T:\\long.ini"), 1u);

  // Random bytes as a profile file.
  std::mt19937 rng(7);
  std::string junk(64 * 1024, '\0');
  for (auto& ch : junk) ch = static_cast<char>(rng());
  WriteHost("junk.ini", junk);
  // These three results are not checked; the calls only have to come back without overrunning buf.
  GetPrivateProfileString("S", "k", "d", buf, sizeof buf, "T:\\junk.ini");
  GetPrivateProfileString(nullptr, nullptr, nullptr, buf, sizeof buf, "T:\\junk.ini");
  GetPrivateProfileInt("S", "k", 1, "T:\\junk.ini");
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "v", "T:\\junk.ini"));
  std::string after = ReadHost("junk.ini");
  // The new section has to go after the junk, with all 65536 bytes before it unchanged.
  EXPECT_EQ(after.substr(0, junk.size()), junk);
  GetPrivateProfileString("S", "k", "d", buf, sizeof buf, "T:\\junk.ini");
  EXPECT_STREQ(buf, "v");

  // Malformed lines.
  WriteHost("bad.ini", "[\r\n]\r\n=novalue\r\n[S\r\nk=1\r\n[]\r\n==\r\n");
  // A header without its closing bracket still opens a section, so k is found under [S.
  EXPECT_EQ(GetPrivateProfileInt("S", "k", 0, "T:\\bad.ini"), 1u);
  GetPrivateProfileString("", "", "d", buf, sizeof buf, "T:\\bad.ini");
  EXPECT_STREQ(buf, "novalue");
}

// Whatever a file holds, a value written can be read back; a new section leaves every byte before
// it alone; deleting the section removes the key.
TEST_F(Profile, WriteThenReadOnRandomFiles) {
  std::mt19937 rng(11);
  // Holds the letters of Sec and Key in both cases along with the syntax characters, so random
  // text can form matching headers and keys by itself.
  const char alphabet[] = "[]=; \t\r\n\0\"'aAkKsSeEcCyY";
  // Tells whether the file lists a section named sec in any case, by walking the zero-separated
  // names.
  auto hasSec = [] {
    std::vector<char> names(2048);
    DWORD n = GetPrivateProfileSectionNames(names.data(), static_cast<DWORD>(names.size()), "T:\\r.ini");
    // Each step passes one name and its zero. n leaves out the closing zero of the list, so the
    // loop ends right after the last name.
    for (DWORD i = 0; i < n; i += static_cast<DWORD>(std::strlen(names.data() + i)) + 1)
      if (strcasecmp(names.data() + i, "sec") == 0) return true;
    return false;
  };
  for (int iteration = 0; iteration < 300; ++iteration) {
    SCOPED_TRACE(iteration);
    // 0 to 299 bytes, so an empty file is among the inputs.
    std::string data(rng() % 300, '\0');
    for (auto& ch : data) ch = alphabet[rng() % (sizeof alphabet - 1)];
    WriteHost("r.ini", data);
    // Has to be asked before the write, which creates the section if it is missing.
    bool existed = hasSec();
    ASSERT_TRUE(WritePrivateProfileString("Sec", "Key", "Val", "T:\\r.ini"));
    char buf[8];
    GetPrivateProfileString("sec", "key", "none", buf, sizeof buf, "T:\\r.ini");
    EXPECT_STREQ(buf, "Val");
    if (!existed) {
      EXPECT_EQ(ReadHost("r.ini").substr(0, data.size()), data);
    }
    // Random data may hold several headers that match Sec, so one delete may not be enough.
    for (int i = 0; i < 5 && hasSec(); ++i) ASSERT_TRUE(WritePrivateProfileString("Sec", nullptr, nullptr, "T:\\r.ini"));
    // 5 can only be the default here: a leftover Key=Val has no digits and would give 0.
    EXPECT_EQ(GetPrivateProfileInt("Sec", "Key", 5, "T:\\r.ini"), 5u);
  }
}

}  // namespace
