// Boot-sector geometry against hand-made boot sectors and the FAT layout formulas, directory entries
// against the long-name and 8.3 entry layouts of the FAT on-disk format.
#include "production/format/fat_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/machine_select.h"
#include "platform/win/time_info.h"

namespace {

// Stores byte by byte, because several boot-sector fields sit at odd offsets, such as 11, 17 and
// 19, and the result must not depend on the host's byte order.
void Put16(BYTE* p, unsigned v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}
void Put32(BYTE* p, unsigned v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
unsigned Get16(const BYTE* p) { return p[0] | p[1] << 8; }

struct BootCase {
  const char* name;
  int type;  // 16 or 32
  // A zero total16 means that the sector count is in total32, as in the boot sector itself.
  unsigned sectorsPerCluster, reserved, fats, rootEntries, total16, total32, fatSize;
};

// Builds only the fields the layout depends on. FAT16 and FAT32 keep the FAT size and the type
// text at different offsets, hence the branch. The last two bytes stay zero, so the parser is
// expected to work without the boot signature.
std::vector<BYTE> Boot(const BootCase& c) {
  std::vector<BYTE> b(512, 0);
  Put16(&b[11], 512);
  b[13] = BYTE(c.sectorsPerCluster);
  Put16(&b[14], c.reserved);
  b[16] = BYTE(c.fats);
  Put16(&b[17], c.rootEntries);
  Put16(&b[19], c.total16);
  Put32(&b[32], c.total32);
  if (c.type == 16) {
    Put16(&b[22], c.fatSize);
    std::memcpy(&b[54], "FAT16   ", 8);
  } else {
    Put32(&b[36], c.fatSize);
    std::memcpy(&b[82], "FAT32   ", 8);
  }
  return b;
}

TEST(ParseBootSector, LayoutFromTheBootSectorFields) {
  const BootCase cases[] = {
      {"fat16 small", 16, 4, 1, 2, 512, 40000, 0, 40},
      {"fat16 32-bit total", 16, 32, 6, 2, 512, 0, 2000000, 245},
      {"fat16 one fat", 16, 2, 1, 1, 512, 30000, 0, 60},
      {"fat32", 32, 8, 32, 2, 0, 0, 16384000, 15982},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FAT_GEOMETRY g{};
    // Set before the call and expected unchanged after it. The absolute sectors below count from
    // this value plus the third argument: 63 + 1000 = 1063.
    g.lPartitionStart = 63;
    const auto boot = Boot(c);
    ASSERT_EQ(ParseBootSector(&g, boot.data(), 1000), &g);
    const unsigned total = c.total16 ? c.total16 : c.total32;
    // Rounded up to whole sectors: 512 entries take 32 sectors, and the zero entries of FAT32 take
    // none.
    const unsigned rootSectors = (c.rootEntries * 32 + 511) / 512;
    // For the first case 1 + 2 * 40 + 32 = 113 sectors. That leaves (40000 - 113) / 4 = 9971
    // clusters, the remainder being dropped, and puts the data at sector 1176.
    const unsigned system = c.reserved + c.fats * c.fatSize + rootSectors;
    EXPECT_EQ(g.nFatType, c.type);
    EXPECT_EQ(g.bFatEntrySize, c.type / 8);
    EXPECT_EQ(g.dwTotalSectors, total);
    EXPECT_EQ(g.dwRootDirSectors, rootSectors);
    EXPECT_EQ(g.dwRootDirBytes, rootSectors * 512);
    EXPECT_EQ(g.dwBytesPerCluster, c.sectorsPerCluster * 512);
    EXPECT_EQ(g.dwSectorsPerFat, c.fatSize);
    EXPECT_EQ(g.lSystemSectors, LONG(system));
    EXPECT_EQ(g.dwClusterCount, (total - system) / c.sectorsPerCluster);
    EXPECT_EQ(g.lPartitionStart, 63);
    EXPECT_EQ(g.lFirstFatSector, LONG(1063 + c.reserved));
    EXPECT_EQ(g.lFirstDataSector, LONG(1063 + system));
    if (c.fats == 2) {
      EXPECT_EQ(g.lSecondFatSector, LONG(1063 + c.reserved + c.fatSize));
      EXPECT_EQ(g.lRootDirSector, LONG(1063 + c.reserved + 2 * c.fatSize));
    } else {
      // Without a second FAT its sector is plain 0, with no base added, and the root directory
      // directly follows the first FAT.
      EXPECT_EQ(g.lSecondFatSector, 0);
      EXPECT_EQ(g.lRootDirSector, LONG(1063 + c.reserved + c.fatSize));
    }
  }
}

TEST(ParseBootSector, RefusesOtherVolumesWithAZeroedRecord) {
  BootCase fat16{"", 16, 4, 1, 2, 512, 40000, 0, 40};
  auto fat12 = Boot(fat16);
  // Only the type text changes and the numeric fields stay valid, so the refusal must come from
  // the text.
  std::memcpy(&fat12[54], "FAT12   ", 8);
  auto none = Boot(fat16);
  std::memset(&none[54], 0, 8);
  auto zeroCluster = Boot(fat16);
  // The cluster count is a division by this field, so a zero has to be refused before it is used.
  zeroCluster[13] = 0;
  for (auto* b : {&fat12, &none, &zeroCluster}) {
    FAT_GEOMETRY g{};
    // Filled with a nonzero pattern so that any byte the parser leaves alone is noticed. The
    // comparison covers padding too, which is why the reference record is also cleared with
    // memset.
    std::memset(&g, 0x5A, sizeof g);
    EXPECT_EQ(ParseBootSector(&g, b->data(), 7), nullptr);
    FAT_GEOMETRY zero{};
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&g, &zero, sizeof g), 0);
  }
  EXPECT_EQ(GetFatType(fat12.data()), 12);
  EXPECT_EQ(GetFatType(none.data()), 0);
}

// Stands in for a directory listing result. File times and the high half of the size stay zero; an
// empty `alt` means that the host offers no short alias.
WIN32_FIND_DATAA Find(const char* name, DWORD size, DWORD attributes = FILE_ATTRIBUTE_ARCHIVE, const char* alt = "") {
  WIN32_FIND_DATAA f{};
  std::snprintf(f.cFileName, sizeof f.cFileName, "%s", name);
  std::snprintf(f.cAlternateFileName, sizeof f.cAlternateFileName, "%s", alt);
  f.nFileSizeLow = size;
  f.dwFileAttributes = attributes;
  return f;
}

// The name field has no terminator, so the length is given. Padding spaces are kept and there is
// no dot.
std::string ShortName(const DIR_ENTRY_SET& s) { return std::string(reinterpret_cast<const char*>(s.ShortEntry), 11); }

// The 13 UTF-16 units of a long-name entry, in slot order.
std::vector<unsigned> Units(const BYTE* e) {
  std::vector<unsigned> u;
  // The units lie in three runs, interrupted by the attribute, type and checksum bytes at 11 to 13
  // and the cluster word at 26.
  for (int off : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) u.push_back(Get16(e + off));
  return u;
}

// The checksum over the 11 bytes as the FAT on-disk format defines it.
BYTE SpecChecksum(const std::string& n) {
  BYTE sum = 0;
  // Rotates the sum right by one bit, then adds the next byte modulo 256. A sum of 1 becomes 0x80
  // before the addition.
  for (unsigned char c : n) sum = BYTE(((sum & 1) ? 0x80 : 0) + (sum >> 1) + c);
  return sum;
}

TEST(BuildDirEntries, ReadmeGetsOneLongNameEntryWithTerminatorAndPadding) {
  DIR_ENTRY_SET s{};
  const auto f = Find("README.TXT", 1234);
  EXPECT_EQ(BuildDirEntries(f, &s, 0x12345), 1);
  EXPECT_EQ(ShortName(s), "README  TXT");
  EXPECT_EQ(s.nLongNameCount, 1);
  // One long-name entry plus the short one, 32 bytes each. Here even a name that fits 8.3 gets a
  // long-name entry.
  EXPECT_EQ(s.nEntryBytes, 64);
  EXPECT_EQ(s.dwFileSize, 1234u);
  const BYTE* e = s.LongNameEntries[0];
  EXPECT_EQ(e[0], 0x41);
  EXPECT_EQ(e[11], 0x0F);
  EXPECT_EQ(e[12], 0);
  // The checksum ties the long name to its short entry, so it is taken over the padded 11-byte
  // form.
  EXPECT_EQ(e[13], SpecChecksum("README  TXT"));
  EXPECT_EQ(Get16(e + 26), 0u);
  // Ten characters, one terminator and two fillers make up the 13 units.
  const std::vector<unsigned> want = {'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', 0, 0xFFFF, 0xFFFF};
  EXPECT_EQ(Units(e), want);
  // Short entry: attributes, cluster split high/low, size.
  EXPECT_EQ(s.ShortEntry[11], FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(Get16(s.ShortEntry + 20), 0x0001u);
  EXPECT_EQ(Get16(s.ShortEntry + 26), 0x2345u);
  EXPECT_EQ(Get16(s.ShortEntry + 28), 1234u);
}

TEST(BuildDirEntries, LongNameEntryCountsAndOrder) {
  struct Case {
    std::string name;
    // The lengths sit around multiples of 13. The 255-character name needs 20 entries: 19 full
    // ones hold 247 characters and the last holds 8.
    int count;
  } cases[] = {{"abcdefghijklm", 1}, {"abcdefghijklmn", 2}, {std::string(26, 'x'), 2}, {std::string(255, 'y'), 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    DIR_ENTRY_SET s{};
    BuildDirEntries(Find(c.name.c_str(), 1, FILE_ATTRIBUTE_ARCHIVE, "ABCDEF~1.X"), &s, 5);
    ASSERT_EQ(s.nLongNameCount, c.count);
    EXPECT_EQ(s.nEntryBytes, 32 * (c.count + 1));
    EXPECT_EQ(ShortName(s), "ABCDEF~1X  ");
    // Written first: the highest ordinal with 0x40; then down to 1.
    EXPECT_EQ(s.LongNameEntries[0][0], 0x40 | c.count);
    for (int i = 1; i < c.count; ++i) EXPECT_EQ(s.LongNameEntries[i][0], c.count - i);
    std::u16string got;
    // Entries are stored with the end of the name first, so reading them backwards restores it.
    for (int i = c.count - 1; i >= 0; --i)
      for (unsigned u : Units(s.LongNameEntries[i]))
        if (u != 0 && u != 0xFFFF) got += char16_t(u);
    EXPECT_EQ(got, std::u16string(c.name.begin(), c.name.end()));
    const auto last = Units(s.LongNameEntries[0]);
    // Characters in the entry that ends the name. For 255 characters it is 8: unit 8 is the
    // terminator and units 9 to 12 are 0xFFFF.
    const int rest = int(c.name.size()) - 13 * (c.count - 1);
    if (rest == 13) {
      EXPECT_NE(last[12], 0u);  // exactly full: no terminator
    } else {
      EXPECT_EQ(last[rest], 0u);
      for (int k = rest + 1; k < 13; ++k) EXPECT_EQ(last[k], 0xFFFFu);
    }
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(s.LongNameEntries[i][13], SpecChecksum("ABCDEF~1X  "));
  }
}

TEST(BuildDirEntries, DotEntriesShortFormsAndClusters) {
  struct Case {
    const char* name;
    const char* alt;
    DWORD size;
    DWORD attributes;
    int result;
    const char* shortName;
    unsigned cluster;
  } cases[] = {
      {".", "", 0, FILE_ATTRIBUTE_DIRECTORY, 0, ".          ", 9},
      {"..", "", 0, FILE_ATTRIBUTE_DIRECTORY, 0, "..         ", 9},
      {"A.B.C", "", 5, FILE_ATTRIBUTE_ARCHIVE, 1, "A       B.C", 9},
      {"noext", "", 5, FILE_ATTRIBUTE_ARCHIVE, 1, "NOEXT      ", 9},
      {"empty.bin", "", 0, FILE_ATTRIBUTE_ARCHIVE, 1, "EMPTY   BIN", 0},
      {"Folder", "", 0, FILE_ATTRIBUTE_DIRECTORY, 1, "FOLDER     ", 9},
      {"Long File Name.text", "LONGFI~1.TEX", 5, FILE_ATTRIBUTE_ARCHIVE, 1, "LONGFI~1TEX", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DIR_ENTRY_SET s{};
    // The result tells whether there is a long name, not how many entries it takes: the
    // 19-character name also gives 1. An empty file gets cluster 0 since it owns no data, whereas
    // a folder of size 0 keeps its cluster.
    EXPECT_EQ(BuildDirEntries(Find(c.name, c.size, c.attributes, c.alt), &s, 9), c.result);
    EXPECT_EQ(ShortName(s), c.shortName);
    EXPECT_EQ(Get16(s.ShortEntry + 26), c.cluster);
    EXPECT_EQ(s.dwFileSize, c.size);
    if (c.result == 0) {
      EXPECT_EQ(s.nLongNameCount, 0);
      EXPECT_EQ(s.nEntryBytes, 32);
    }
  }
}

// Names the host gives no alternate for and that do not fit 8.3 get a hashed alias of valid
// characters, distinct for distinct names.
TEST(BuildDirEntries, NamesBeyondEightThreeWithoutHostAliasGetDistinctValidAliases) {
  DIR_ENTRY_SET a{}, b{};
  // Size and cluster are the same in both calls, so only the differing names can make the aliases
  // differ.
  BuildDirEntries(Find("Long name one.txt", 3), &a, 2);
  BuildDirEntries(Find("Long name two.txt", 3), &b, 2);
  EXPECT_NE(ShortName(a), ShortName(b));
  for (const auto* s : {&a, &b}) {
    const std::string n = ShortName(*s);
    // The eight base characters are two from the name, four from the hash and "~1". The absence of
    // spaces shows that the hash fills all four places.
    EXPECT_EQ(n.substr(0, 2), "LO");
    EXPECT_EQ(n.substr(6, 2), "~1");
    EXPECT_EQ(n.substr(8), "TXT");
    EXPECT_EQ(n.find(' '), std::string::npos);
  }
}

TEST(PackFatDateTime, LocalTimeOfTheMachine) {
  platform::ScopedMachine scope;
  // One hour ahead of UTC moves 23:45:31 past midnight, so the date has to change along with the
  // time.
  scope.machine().clock().SetUtcOffsetMinutes(60);
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 15;
  st.wHour = 23;
  st.wMinute = 45;
  st.wSecond = 31;
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  BYTE d[2], t[2];
  PackFatDate(d, ft);
  PackFatTime(t, ft);
  // Local 2024-03-16 00:45:31.
  EXPECT_EQ(Get16(d), (2024u - 1980) * 512 + 3 * 32 + 16);
  // Seconds are stored in units of two, so 31 becomes 15. The whole value is 45 * 32 + 15 = 1455.
  EXPECT_EQ(Get16(t), 0u * 2048 + 45 * 32 + 15);
}

TEST(StoreLittleEndian, EndOfChainMarks) {
  BYTE b[4] = {};
  // A FAT32 entry has only 28 bits, so -1 in four bytes leaves the top four bits clear. An
  // ordinary value, as in the last check, keeps them.
  StoreLittleEndian(b, -1, 4);
  EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0x0F}));
  StoreLittleEndian(b, -1, 2);
  EXPECT_EQ(Get16(b), 0xFFFFu);
  StoreLittleEndian(b, 0x12345678, 4);
  EXPECT_EQ(std::vector<BYTE>(b, b + 4), (std::vector<BYTE>{0x78, 0x56, 0x34, 0x12}));
}

TEST(UncalledHelpers, EntryAndFatQueries) {
  BYTE e[64] = {};
  e[11] = 0x10;
  Put16(e + 26, 10);
  Put32(e + 28, 5000);
  EXPECT_TRUE(IsDirectoryEntry(e, 0));
  EXPECT_FALSE(IsDirectoryEntry(e, 32));
  // 5000 bytes in clusters of 2048 need three, so a chain without gaps from 10 ends at 12.
  EXPECT_EQ(LastClusterOfEntry(e, 2048), 12u);
  // Takes the offset just past the entry, 32 for the one at 0. With size 0 the answer is the first
  // cluster itself.
  EXPECT_EQ(LastClusterOfEntryEnd(e, 32, 2048), 12u);
  Put32(e + 28, 0);
  EXPECT_EQ(LastClusterOfEntryEnd(e, 32, 2048), 10u);
  FAT_GEOMETRY g{};
  g.bFatEntrySize = 4;
  BYTE fat[16] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 1, 0, 0, 0, 0, 0};
  // The same bytes give different answers by entry width. Read as four-byte entries, the first
  // zero one is number 3; as two-byte entries it is number 4. Limited to 8 bytes, no entry is free
  // and the result is -1.
  EXPECT_EQ(FindFirstFreeFatEntry(fat, 16, g), 3);
  g.bFatEntrySize = 2;
  EXPECT_EQ(FindFirstFreeFatEntry(fat, 16, g), 4);
  EXPECT_EQ(FindFirstFreeFatEntry(fat, 8, g), -1);
  std::string text;
  const std::pair<DWORD, const char*> texts[] = {{1, "File Attribute read only"}, {128, "File Atrribute Normal"},
                                                 {16384, "File Attribute encrypted"}, {3, "Unknown Attribute"}};
  for (auto [a, t] : texts) {
    // `text` is reused without clearing, so each call must replace its content. A combination of
    // flags, such as 3, gives the unknown text.
    AttributeText(text, a);
    EXPECT_EQ(text, t);
  }
  EXPECT_TRUE(NonEmptyOrTopBit(0, "x"));
  // Bit 7 alone is enough for an empty string; 0x7F, with all the lower bits set, is not.
  EXPECT_TRUE(NonEmptyOrTopBit(0x80, ""));
  EXPECT_FALSE(NonEmptyOrTopBit(0x7F, ""));
}

}  // namespace
