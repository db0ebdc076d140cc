// What the flash test tool's tests rely on, seen from outside through the commands: pages program
// once per erase, C5 with a sub-code erases the whole block, block information carries the system
// mark, the low-level format leaves its block-status table after the parameter block's page, and
// the status window reports the ECC state and the place of the last logical sector read.
#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// QV29F4G08SLA: 64 pages of 4 sectors a block.
constexpr std::uint32_t kPages = 64, kSectors = 4;

std::vector<std::uint8_t> C5(std::uint16_t block, std::uint8_t sub) { return Cdb(0xC5, sub, block, 0, 0); }

TEST(FlashTestCommands, PagesProgramOncePerEraseAndC5SubCodesEraseTheBlock) {
  TempDir dir;
  DriveHarness h(DriveHarness::DefaultConfig(), dir.path() + "/d");
  const std::uint32_t page = (40 * kPages + 3) * kSectors;
  const auto data = Pattern(2048, 9);
  struct Step {
    const char* what;
    std::vector<std::uint8_t> cdb;
    bool program;  // else an erase
    bool ok;
  } steps[] = {
      {"first program of an erased page", Cdb(0xC3, 0, page, 6, 4), true, true},
      {"second program without an erase", Cdb(0xC3, 0, page, 6, 4), true, false},
      {"one sector of it again", Cdb(0xC3, 0, page + 2, 6, 1), true, false},
      {"C5 with sub-code 4", C5(40, 4), false, true},
      {"program after the erase", Cdb(0xC3, 0, page, 6, 4), true, true},
      {"C5 with sub-code 0", C5(40, 0), false, true},
      {"program after the second erase", Cdb(0xC3, 0, page, 6, 4), true, true},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    Reply r = s.program ? h.Out(s.cdb, std::vector<std::uint8_t>(data.begin(), data.begin() + 512 * s.cdb[8])) : h.None(s.cdb);
    EXPECT_EQ(r.ok(), s.ok);
  }
  EXPECT_EQ(h.In(Cdb(0xC4, 0, page, 0, 4), 2048).data, data);
  // The erase reaches every page of block 40 and no other block.
  ASSERT_TRUE(h.Out(Cdb(0xC3, 0, 41 * kPages * kSectors, 6, 1), Pattern(512, 3)).ok());
  ASSERT_TRUE(h.None(C5(40, 0)).ok());
  EXPECT_EQ(h.In(Cdb(0xC4, 0, page, 0, 4), 2048).data, std::vector<std::uint8_t>(2048, 0xFF));
  EXPECT_EQ(h.In(Cdb(0xC4, 0, 41 * kPages * kSectors, 0, 1), 512).data, Pattern(512, 3));
}

TEST(FlashTestCommands, FormatLeavesTheBlockStatusTableAndMarks) {
  TempDir dir;
  DriveConfig c = DriveHarness::DefaultConfig();
  c.produced = true;
  c.factoryBad = {50, 4000};
  DriveHarness h(c, dir.path() + "/d");
  const std::uint32_t blocks = h.drive().nand().blocks();
  const std::uint32_t isp = h.drive().layout().ispBlock;
  ASSERT_EQ(isp, 1u);
  std::vector<std::uint8_t> table;
  for (std::uint32_t i = 0; i < (blocks + 255) / 256; ++i) {
    Reply r = h.In(Cdb(0xC4, 0, (isp * kPages + 1) * kSectors + i, 0, 1), 512);
    ASSERT_TRUE(r.ok());
    table.insert(table.end(), r.data.begin(), r.data.end());
  }
  auto entry = [&](std::uint32_t b) { return table[2 * b] << 8 | table[2 * b + 1]; };
  // Record, parameter block and the two firmware blocks; the factory-bad blocks; the highest good
  // block of each chip, which holds the original defect table with its marks.
  std::vector<std::uint32_t> marked;
  for (std::uint32_t b = 0; b < blocks; ++b) {
    Reply info = h.In(Cdb(0xCE, 0, b * kPages), 512);
    ASSERT_TRUE(info.ok());
    if ((info.data[0] & 3) == 3 && info.data[1] == 0xF7) marked.push_back(b);
  }
  ASSERT_FALSE(marked.empty());
  EXPECT_EQ(marked.front(), 0u);  // the flash record
  for (std::uint32_t b : {0u, 1u, 2u, 3u}) EXPECT_EQ(entry(b), 0x0000) << b;
  // The firmware's tables (blocks 4 to 7), written after the format, carry the record's mark only.
  for (std::uint32_t b : marked) {
    if (b >= 4 && b < 8) continue;
    EXPECT_EQ(entry(b), 0x0000) << b;
  }
  EXPECT_EQ(entry(50), 0x0100);
  EXPECT_EQ(entry(4000), 0x0100);
  for (std::uint32_t b : {4u, 10u, 51u, 3999u}) EXPECT_EQ(entry(b), 0xFFFF) << b;
  // The blocks the format marked as its original defect tables (03 F7 04, near each chip's top).
  std::uint32_t tables = 0;
  for (std::uint32_t b = 8; b < blocks; ++b)
    if (entry(b) == 0x0000) {
      ++tables;
      Reply info = h.In(Cdb(0xCE, 0, b * kPages), 512);
      EXPECT_EQ(info.data[0], 0x03) << b;
    }
  EXPECT_GE(tables, 2u);
}

TEST(FlashTestCommands, StatusWindowShowsEccAndTheLastLogicalSector) {
  TempDir dir;
  DriveConfig c = DriveHarness::DefaultConfig();
  c.produced = true;
  BitFlip flash;
  flash.where = BitFlip::Where::Flash;
  flash.address = 3000;
  flash.byte = 10;
  c.faults.flips.push_back(flash);
  c.faults.silentBlocks = {77};
  DriveHarness h(c, dir.path() + "/d");
  struct Case {
    const char* what;
    std::vector<std::uint8_t> read;
    bool ecc;
  } cases[] = {
      {"clean C4", Cdb(0xC4, 0, 2000, 0, 1), false},
      {"C4 of the flipped sector", Cdb(0xC4, 0, 3000, 0, 1), true},
      {"a clean READ(10) after it", Cdb(0x28, 0, 1000, 0, 1), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(h.In(k.read, 512).ok());
    EXPECT_EQ((h.Mem(0x7000)[14] & 0x11) != 0, k.ecc);
  }
  // LBA 1000: 256 sectors a block, so block 3, page (1000 - 768) / 4 = 58.
  auto w = h.Mem(0x7000);
  EXPECT_EQ(w[145] << 16 | w[146] << 8 | w[147], 3);
  EXPECT_EQ(w[160], 58);
  // A silent block acknowledges the program and keeps its cells erased.
  ASSERT_TRUE(h.Out(Cdb(0xC3, 0, 77 * kPages * kSectors, 6, 1), Pattern(512, 5)).ok());
  EXPECT_EQ(h.In(Cdb(0xC4, 0, 77 * kPages * kSectors, 0, 1), 512).data, std::vector<std::uint8_t>(512, 0xFF));
}

}  // namespace
}  // namespace emu::test
