// The CD-ROM unit taken out of the LBA store, short transfers, and the reach of the hidden sectors
// that the USB parameter block declares in front of LUN 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/byte_order.h"
#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

// Parameter block with LUN 0 at `lun0Start` and, when cdromSize is not 0, a CD-ROM entry behind it.
std::vector<std::uint8_t> Block(std::uint32_t chip, std::uint32_t lun0Start, std::uint32_t cdromStart = 0,
                                std::uint32_t cdromSize = 0) {
  std::vector<std::uint8_t> b(512, 0);
  b[0] = chip == 0x31851109 ? 0x06 : 0x05;
  b[1] = static_cast<std::uint8_t>(~b[0]);
  std::size_t t = chip == 0x31851109 ? 64 : 60;
  b[59] = cdromSize ? 2 : 1;
  qv::PutBe32(&b[t + 1], lun0Start);
  qv::PutBe32(&b[t + 5], 1000);
  if (cdromSize) {
    b[t + 13] = 0x85;
    qv::PutBe32(&b[t + 14], cdromStart);
    qv::PutBe32(&b[t + 18], cdromSize);
  }
  return b;
}

class LunAreasTest : public ::testing::Test {
 protected:
  TempDir dir;
  int n = 0;
  std::unique_ptr<DriveHarness> Make(std::uint32_t chip, const DriveFaults& faults = {}) {
    DriveConfig cfg = DriveHarness::DefaultConfig(chip);
    cfg.faults = faults;
    return std::make_unique<DriveHarness>(cfg, dir.path() + "/d" + std::to_string(n++));
  }
};

TEST_F(LunAreasTest, TheCdromUnitExportsTheSectorsItsEntryNames) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    auto h = Make(chip);
    auto data = Pattern(8 * 512, 9);
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 5000, 0, 8), data).ok());
    std::string out = dir.path() + "/cd.iso", error;
    EXPECT_FALSE(h->drive().ExportCdromLun(out, error));
    EXPECT_FALSE(error.empty());
    ASSERT_TRUE(h->Out(Cdb(0xD3, 0, chip == 0x31851109 ? 16 : 1), Block(chip, 64, 5002, 4)).ok());
    ASSERT_TRUE(h->drive().ExportCdromLun(out, error)) << error;
    std::ifstream in(out, std::ios::binary);
    std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(got, std::vector<std::uint8_t>(data.begin() + 2 * 512, data.begin() + 6 * 512)) << std::hex << chip;
  }
}

TEST_F(LunAreasTest, AShortReadLeavesTheRestOfTheBufferAsItWas) {
  DriveFaults f;
  f.shortTransfers.push_back({0x28, -1, 102, 100});
  f.shortTransfers.push_back({0xD4, -1, -1, 40});
  auto h = Make(0x31851109, f);
  auto data = Pattern(4 * 512, 3);
  ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 100, 0, 4), data).ok());
  auto r = h->In(Cdb(0x28, 0, 100, 0, 4), 4 * 512);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result.transferred, 2u * 512 + 100);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1124, r.data.begin()));
  EXPECT_TRUE(std::all_of(r.data.begin() + 1124, r.data.end(), [](std::uint8_t b) { return b == 0xEE; }));
  // A read that does not reach the sector is whole.
  EXPECT_EQ(h->In(Cdb(0x28, 0, 100, 0, 2), 1024).result.transferred, 1024u);
  auto info = h->In(Cdb(0xD4, 0, 16), 512);
  EXPECT_EQ(info.result.transferred, 40u);
}

TEST_F(LunAreasTest, HiddenSectorsReachUpToLun0OnceTheBlockDeclaresIt) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    auto h = Make(chip);
    auto sector = Pattern(512, 1);
    // Unconfigured: the whole store.
    EXPECT_TRUE(h->Out(Cdb(0xD8, 0x08, 100, 0, 1), sector).ok());
    ASSERT_TRUE(h->Out(Cdb(0xD3, 0, chip == 0x31851109 ? 16 : 1), Block(chip, 100)).ok());
    EXPECT_TRUE(h->Out(Cdb(0xD8, 0x08, 99, 0, 1), sector).ok());
    EXPECT_EQ(h->In(Cdb(0xD8, 0x07, 99, 0, 1), 512).data, sector);
    // Sector 100 is LUN 0's first: the hidden store ends in front of it.
    EXPECT_NE(h->In(Cdb(0x28, 0, 0, 0, 1), 512).data, sector);
  }
}

TEST_F(LunAreasTest, TheRawStoreReachesLun0FromTheStartItsEntryGives) {
  struct Case {
    const char* name;
    std::uint32_t chip, lun0Start;
  };
  const Case cases[] = {{"3185C, LUN 0 at 100", 0x31851109, 100},
                        {"3417A, LUN 0 at 100", 0x34170100, 100},
                        {"3185C, LUN 0 at 0", 0x31851109, 0},
                        {"3417A, LUN 0 at 0", 0x34170100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Make(c.chip);
    ASSERT_TRUE(h->Out(Cdb(0xD3, 0, c.chip == 0x31851109 ? 16 : 1), Block(c.chip, c.lun0Start)).ok());
    // Raw sector start + n is LBA n of LUN 0, both ways.
    auto two = Pattern(1024, 4);
    ASSERT_TRUE(h->Out(Cdb(0xD8, 0x08, c.lun0Start + 7, 0, 2), two).ok());
    EXPECT_EQ(h->In(Cdb(0x28, 0, 7, 0, 2), 1024).data, two);
    auto lba = Pattern(512, 5);
    ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 20, 0, 1), lba).ok());
    EXPECT_EQ(h->In(Cdb(0xD8, 0x07, c.lun0Start + 20, 0, 1), 512).data, lba);
    // A transfer across the boundary takes the hidden sector and LUN 0's first.
    if (c.lun0Start) {
      auto hidden = Pattern(512, 6), first = Pattern(512, 7);
      ASSERT_TRUE(h->Out(Cdb(0xD8, 0x08, c.lun0Start - 1, 0, 1), hidden).ok());
      ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 0, 0, 1), first).ok());
      auto both = h->In(Cdb(0xD8, 0x07, c.lun0Start - 1, 0, 2), 1024);
      ASSERT_TRUE(both.ok());
      EXPECT_TRUE(std::equal(hidden.begin(), hidden.end(), both.data.begin()));
      EXPECT_TRUE(std::equal(first.begin(), first.end(), both.data.begin() + 512));
    }
    // Past LUN 0's last sector: refused.
    const std::uint32_t last = h->ReadCapacityLastLba();
    EXPECT_TRUE(h->In(Cdb(0xD8, 0x07, c.lun0Start + last, 0, 1), 512).ok());
    EXPECT_EQ(h->In(Cdb(0xD8, 0x07, c.lun0Start + last + 1, 0, 1), 512).result.status, 2);
  }
}

// Layout A has no LUN table: once its block is there, LUN 0 starts at raw sector 0.
TEST_F(LunAreasTest, LayoutARawStoreIsLun0FromSectorZero) {
  auto h = Make(0x31850801);
  std::vector<std::uint8_t> block(512, 0);
  block[0] = 0x03, block[1] = 0xFC;
  qv::PutBe32(&block[60], h->ReadCapacityLastLba() + 1);
  ASSERT_TRUE(h->Out(Cdb(0xD3, 0, 16), block).ok());
  auto two = Pattern(1024, 8);
  ASSERT_TRUE(h->Out(Cdb(0xD8, 0x08, 0, 0, 2), two).ok());
  EXPECT_EQ(h->In(Cdb(0x28, 0, 0, 0, 2), 1024).data, two);
  auto lba = Pattern(512, 9);
  ASSERT_TRUE(h->Out(Cdb(0x2A, 0, 30, 0, 1), lba).ok());
  EXPECT_EQ(h->In(Cdb(0xD8, 0x07, 30, 0, 1), 512).data, lba);
}

}  // namespace
}  // namespace emu::test
