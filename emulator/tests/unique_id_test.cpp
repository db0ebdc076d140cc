// Unique-ID pages streamed at 0x70F1: 16 bytes and their complements per part, and parts that
// answer the ED read only (their 30 65 read streams zeros).
#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// Sets up part k's read with the first 0x70F5 value and reads the 512-byte page.
std::vector<std::uint8_t> ReadPage(DriveHarness& h, int part, std::uint8_t command) {
  h.Reg(0x7006, static_cast<std::uint8_t>(0x0F & ~(1 << part)));
  if (command == 0x30) {
    for (std::uint8_t v : {0x30, 0x65, 0x00}) h.Reg(0x70F5, v);
    for (std::uint8_t v : {0x00, 0x00, 0x02, 0x00, 0x00}) h.Reg(0x70F3, v);
    h.Reg(0x70F5, 0x30);
  } else {
    h.Reg(0x70F5, 0xED);
    h.Reg(0x70F3, 0x00);
  }
  std::vector<std::uint8_t> page;
  for (int i = 0; i < 256; ++i) {
    auto m = h.Mem(0x70F1);
    page.push_back(m[0]);
    page.push_back(m[256]);
  }
  return page;
}

bool Complemented(const std::vector<std::uint8_t>& p) {
  for (int i = 0; i < 16; ++i)
    if (p[i] + p[i + 16] != 255) return false;
  return true;
}

TEST(UniqueIdPages, ByPartAndRead) {
  struct Case {
    int part;
    std::uint8_t command;
    bool valid;
  } cases[] = {{0, 0x30, true}, {0, 0xED, true}, {1, 0x30, false}, {1, 0xED, true}};
  TempDir dir;
  DriveConfig c = DriveHarness::DefaultConfig();
  c.flashCount = 2;
  FillFlashIds(c);
  c.uniqueIdEdOnly = 2;
  DriveHarness h(c, dir.path());
  std::vector<std::uint8_t> byEd[2];
  for (const auto& k : cases) {
    auto page = ReadPage(h, k.part, k.command);
    EXPECT_EQ(Complemented(page), k.valid) << k.part << " " << int(k.command);
    if (!k.valid) {
      EXPECT_EQ(page, std::vector<std::uint8_t>(512, 0));
    }
    if (k.command == 0xED) byEd[k.part] = page;
  }
  EXPECT_NE(byEd[0], byEd[1]) << "each part has its own id";
}

TEST(UniqueIdPages, IdsGivenByTheWorld) {
  // Part 1's id from the world, part 2 none given (its own, still complemented).
  TempDir dir;
  DriveConfig c = DriveHarness::DefaultConfig();
  c.flashCount = 2;
  FillFlashIds(c);
  std::array<std::uint8_t, 16> id{};
  for (int k = 0; k < 16; ++k) id[k] = static_cast<std::uint8_t>(0xA0 + k);
  c.uniqueIds.push_back(id);
  DriveHarness h(c, dir.path());
  auto page = ReadPage(h, 0, 0x30);
  for (int i = 0; i < 512; ++i) {
    const int k = i % 16;
    const std::uint8_t want = (i / 16) % 2 ? static_cast<std::uint8_t>(0xFF - (0xA0 + k)) : static_cast<std::uint8_t>(0xA0 + k);
    ASSERT_EQ(page[i], want) << i;
  }
  auto other = ReadPage(h, 1, 0x30);
  EXPECT_TRUE(Complemented(other));
  EXPECT_NE(std::vector<std::uint8_t>(other.begin(), other.begin() + 16), std::vector<std::uint8_t>(page.begin(), page.begin() + 16));
}

}  // namespace
}  // namespace emu::test
