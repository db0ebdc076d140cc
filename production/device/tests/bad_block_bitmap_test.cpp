// The bad-block bitmap of a list block: the four sectors at the block's first page, read with 0xC4
// from an emulated flash whose geometry the configuration's flash parameters give.
#include "production/device/bad_block_bitmap.h"

#include <vector>

#include "base/byte_order.h"
#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

class BadBlockBitmap : public EmulatedPort {};

TEST_F(BadBlockBitmap, SetsTheBitOfEveryListedBlockButZeroAndFFFF) {
  MakeFlash(2048, 64, 1024, {});
  std::vector<BYTE> p(512, 0), second(512, 0);
  p[0] = config.part.id[0], p[1] = config.part.id[1];
  auto engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
  ASSERT_TRUE(engine);
  // 2^2 = 4 sectors per page, 2^6 = 64 pages per block: block 7 starts at sector 4 x 7 x 64.
  BYTE para[512] = {};
  para[2] = 2;
  para[4] = 6;
  const std::vector<WORD> listed = {5, 0, 0xFFFF, 13, 1023, 8, 5, 0x1FFF};
  std::vector<std::uint8_t> sectors(4 * 512, 0);
  for (std::size_t i = 0; i < listed.size(); ++i) sectors[2 * i] = listed[i] >> 8, sectors[2 * i + 1] = listed[i] & 0xFF;
  // The last number sits in the last word of the four sectors.
  sectors[2046] = 0x02, sectors[2047] = 0x00;
  ASSERT_EQ(drive().nand().Program(1792, 4, sectors.data()), emu::Nand::Status::Ok);

  std::vector<BYTE> bitmap(8192, 0);
  bitmap[100] = 0x40;  // what the caller already marked stays
  EXPECT_EQ(ReadBadBlockBitmap(*engine, para, bitmap.data(), 7), 1);
  std::vector<BYTE> want(8192, 0);
  want[100] = 0x40;
  want[0] |= 1 << 5;       // 5
  want[1] |= 1 << 5;       // 13
  want[1] |= 1 << 0;       // 8
  want[127] |= 1 << 7;     // 1023
  want[1023] |= 1 << 7;    // 0x1FFF
  want[64] |= 1 << 0;      // 0x200
  EXPECT_EQ(bitmap, want);
  EXPECT_EQ(engine->PagesPerBlock(), 64);
  EXPECT_EQ(engine->SectorsPerPage(), 4);
  const auto reads = Traced(0xC4);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(qv::Be32(&reads[0].cdb[2]), 1792u);
}

}  // namespace
}  // namespace qvtest
