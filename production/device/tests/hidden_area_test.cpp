// Directory entries of the hidden-area file store, byte for byte as the store's format lays them out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "production/device/hidden_area.h"

namespace {

std::vector<std::uint8_t> Raw(const std::vector<HIDDEN_DIR_ENTRY>& entries) {
  std::vector<std::uint8_t> out(entries.size() * 32);
  std::memcpy(out.data(), entries.data(), out.size());
  return out;
}

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(HiddenDirEntries, TenCharacterNameTakesOneEntry) {
  std::vector<HIDDEN_DIR_ENTRY> e;
  ASSERT_EQ(BuildHiddenDirEntries("ABCDEFGHIJ", e, 0x00012345, 0x00030004), 1);
  std::vector<std::uint8_t> expected = Text("ABCDEFGHIJ");
  expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 0, 0x00, 0x04,
                                   0x00, 0x01, 0x23, 0x45});
  EXPECT_EQ(Raw(e), expected);
}

TEST(HiddenDirEntries, LongNamesTakeContinuationEntriesMarkedOnTheLast) {
  struct Case {
    std::size_t length;
    int entries;
  };
  for (const Case& c : {Case{11, 1}, Case{12, 2}, Case{41, 2}, Case{42, 3}, Case{71, 3}, Case{72, 4}}) {
    SCOPED_TRACE(c.length);
    std::string name;
    for (std::size_t i = 0; i < c.length; ++i) name += static_cast<char>('a' + i % 26);
    std::vector<HIDDEN_DIR_ENTRY> e;
    ASSERT_EQ(BuildHiddenDirEntries(name, e, 7, 9), c.entries);
    auto raw = Raw(e);
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + 11), name.substr(0, 11));
    EXPECT_EQ(raw[12] << 8 | raw[13], static_cast<int>(c.length));
    std::string rest;
    for (int j = 1; j < c.entries; ++j) {
      const std::uint8_t* p = &raw[32 * j];
      const int number = j + 1;
      EXPECT_EQ(p[0], number | (j == c.entries - 1 ? 0x40 : 0)) << j;
      EXPECT_EQ(p[11], 0x0F);
      std::size_t first = std::min<std::size_t>(10, c.length - 11 - rest.size());
      rest.append(reinterpret_cast<const char*>(p + 1), first);
      for (std::size_t k = first; k < 10; ++k) EXPECT_EQ(p[1 + k], 0);
      std::size_t second = std::min<std::size_t>(20, c.length - 11 - rest.size());
      rest.append(reinterpret_cast<const char*>(p + 12), second);
      for (std::size_t k = second; k < 20; ++k) EXPECT_EQ(p[12 + k], 0);
    }
    EXPECT_EQ(name.substr(0, 11) + rest, name);
  }
}

TEST(HiddenDirEntries, AnEmptyNameHasNoEntries) {
  std::vector<HIDDEN_DIR_ENTRY> e;
  EXPECT_EQ(BuildHiddenDirEntries("", e, 0, 0), 0);
  EXPECT_TRUE(e.empty());
}

TEST(HiddenInfoSector, IndexByPlatform) {
  EXPECT_EQ(HiddenInfoSectorIndex(0x34170100), 1);
  EXPECT_EQ(HiddenInfoSectorIndex(0x34170200), 1);
  EXPECT_EQ(HiddenInfoSectorIndex(0x31851109), 16);
  EXPECT_EQ(HiddenInfoSectorIndex(0x31850801), 16);
  EXPECT_EQ(HiddenInfoSectorIndex(0x12340000), 0);
}

}  // namespace
