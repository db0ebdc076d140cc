// The system-block format on an emulated small-page flash with factory-bad blocks: where the system
// block and its spares land, what the image holds, and when the list's second sector is written.
#include "production/device/flash_engine.h"

#include <set>

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

constexpr int kPages = 32;  // pages of 512 bytes per block

class FlashEngineSystemBlock : public EmulatedPort {
 protected:
  void Start(const std::set<std::uint32_t>& bad, BYTE type = 4) {
    MakeFlash(512, kPages, 1024, bad);
    param.assign(512, 0);
    param[0] = config.part.id[0], param[1] = config.part.id[1];
    param[6] = 0x04, param[7] = 0x00;  // 1024 blocks
    param[8] = 10, param[9] = kPages, param[10] = 5;
    param[14] = 0x31, param[15] = type;
    for (int i = 96; i < 128; ++i) param[i] = static_cast<BYTE>(i);
    param[128] = 0x5C, param[129] = 0x6D;
    param[508] = 0xA5, param[510] = 0x5A, param[511] = 1;
    std::vector<BYTE> second(512, 0);
    engine = CFlashEngine::Create(record().hDevice, param.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    drive().ClearTrace();
  }
  std::vector<BYTE> Page(std::uint32_t block, std::uint32_t page) { return Flash(block * kPages + page, 1); }
  bool Erased(std::uint32_t block, std::uint32_t page) {
    auto d = Page(block, page);
    auto s = Spare(block * kPages + page);
    return std::all_of(d.begin(), d.end(), [](BYTE b) { return b == 0xFF; }) &&
           std::all_of(s.begin(), s.end(), [](BYTE b) { return b == 0xFF; });
  }
  static WORD Be(const std::vector<BYTE>& v, int at) { return static_cast<WORD>(v[at] << 8 | v[at + 1]); }
  static WORD Le(const std::vector<BYTE>& v, int at) { return static_cast<WORD>(v[at] | v[at + 1] << 8); }
  std::vector<BYTE> param;
  std::unique_ptr<CFlashEngine> engine;
};

TEST_F(FlashEngineSystemBlock, SystemBlockAboveTheFirstBadBlocksWithItsHeaderAndList) {
  Start({0, 2});
  EXPECT_EQ(engine->FormatWithSystemBlock(), 0);

  auto s0 = Page(1, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s0.data()), 8), std::string("QelVora\0", 8));
  EXPECT_EQ(s0[8], 1);    // chips
  EXPECT_EQ(s0[9], 0);    // not two-plane
  EXPECT_EQ(s0[10], 2);   // flash type 4: layout type 2
  EXPECT_EQ(s0[13], 4);
  EXPECT_EQ(s0[14], 0x31);
  EXPECT_EQ(s0[15], 10);
  EXPECT_EQ(Be(s0, 16), 1024);
  EXPECT_EQ(Be(s0, 18), kPages);
  EXPECT_EQ(Be(s0, 24), kPages - 1);
  EXPECT_EQ(s0[27], 1);  // block multiplier
  EXPECT_EQ((std::vector<BYTE>{s0[48], s0[49], s0[50]}), (std::vector<BYTE>{3, 4, 5}));
  EXPECT_EQ(s0[64], 96);
  EXPECT_EQ(s0[95], 127);
  EXPECT_EQ(s0[96], 0x5C);
  EXPECT_EQ(s0[97], 0x6D);
  EXPECT_EQ(Le(s0, 256), 1);  // one group of 1024 blocks
  // 1024 - (2 defects + 8 reserve + 1) - 4 = 1009, two low bits cleared 1008, capped at 1000.
  EXPECT_EQ(Le(s0, 258), 1000);

  auto s1 = Page(1, 1);
  EXPECT_EQ(Le(s1, 0), 2);
  EXPECT_EQ(Be(s1, 2), 0);
  EXPECT_EQ(Be(s1, 4), 2);
  EXPECT_TRUE(Erased(1, 2));
  EXPECT_TRUE(Erased(1, 3));

  // The system block's pages carry the marker 0x03 0xFA 0x00; spare block 1 the empty record.
  auto spare = Spare(1 * kPages);
  EXPECT_EQ((std::vector<BYTE>{spare[0], spare[1], spare[2]}), (std::vector<BYTE>{0x03, 0xFA, 0x00}));
  auto empty = Spare(3 * kPages);
  EXPECT_EQ((std::vector<BYTE>{empty[0], empty[1], empty[2]}), (std::vector<BYTE>{0xFF, 0xFF, 0x00}));
  // Every block was asked for its maker's mark, and the run ends with C7.
  EXPECT_EQ(Traced(0xD5).size(), 1024u);
  EXPECT_EQ(drive().trace().back().cdb[0], 0xC7);
}

TEST_F(FlashEngineSystemBlock, The256thDefectMovesTheListIntoSectorTwo) {
  for (std::uint32_t count : {255u, 256u}) {
    SCOPED_TRACE(count);
    std::set<std::uint32_t> bad;
    for (std::uint32_t b = 100; b < 100 + count; ++b) bad.insert(b);
    Start(bad);
    ASSERT_EQ(engine->FormatWithSystemBlock(), 0);
    auto s1 = Page(0, 1);
    EXPECT_EQ(Le(s1, 0), count);
    EXPECT_EQ(Be(s1, 2), 100);
    EXPECT_EQ(Be(s1, 510), 354);  // entry 254, the last one sector 1 holds
    if (count == 256) {
      EXPECT_EQ(Be(Page(0, 2), 0), 355);
    } else {
      EXPECT_TRUE(Erased(0, 2));
    }
  }
}

TEST_F(FlashEngineSystemBlock, InvalidParameterBlockOrUnknownTypeSendsNothingOrStops) {
  Start({});
  engine->SubBuffer(0)[510] = 0x00;
  EXPECT_EQ(engine->FormatWithSystemBlock(), 1);
  EXPECT_TRUE(drive().trace().empty());
  Start({}, 5);  // flash type 5 has no layout type
  EXPECT_EQ(engine->FormatWithSystemBlock(), 1);
  EXPECT_TRUE(Traced(0xC3).empty());
}

TEST_F(FlashEngineSystemBlock, TypeEightRemapsBadBlocksOntoFreeQuadPositions) {
  // Group 1 keeps its first five good blocks (0-4): quad 1 has position 0 used. Bad 9 (quad 2,
  // position 1) and bad 14 (quad 3, position 2) each take the same position of quad 1: 5 and 6.
  Start({9, 14}, 8);
  ASSERT_EQ(engine->FormatWithSystemBlock(), 0);
  EXPECT_EQ(engine->PairCount(), 2);
  auto s3 = Page(0, 3);
  EXPECT_EQ(Le(s3, 0), 4);  // twice the pairs
  EXPECT_EQ((std::vector<WORD>{Be(s3, 2), Be(s3, 4), Be(s3, 6), Be(s3, 8)}), (std::vector<WORD>{9, 5, 14, 6}));
  auto s0 = Page(0, 0);
  EXPECT_EQ(s0[10], 1);  // layout type 1
  EXPECT_EQ(s0[27], 4);  // block multiplier 4
}

}  // namespace
}  // namespace qvtest
