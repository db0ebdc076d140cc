// Edition 1.3's FDM list walk on emulated 3417-0100 drives: which image lands on which listed block
// (read back from the emulated flash), the maker-tag check of flash address 0's list, the page-read
// preparation it sends, and the codes of its failures.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "production/device/firmware_blocks.h"
#include "production/device/port_error_codes.h"
#include "testing/production/device/emulated_port.h"
#include "production/edition13/run/llf_controller13.h"

namespace qvtest {
namespace {

using emu::test::Pattern;
constexpr std::uint32_t kChip = 0x34170100;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

class LlfFdm13Test : public EmulatedPort {
 protected:
  void SetUp() override {
    Make(kChip, true);
    const auto layout = drive().layout();
    fdm1 = layout.fdmBlock1;
    fdm2 = layout.fdmBlock2;
    for (std::uint32_t i = 0; i < 6; ++i) spareBlocks[i] = fdm2 + 3 + 2 * i;
    for (auto b : spareBlocks) ASSERT_TRUE(drive().nand().IsBlockErased(b)) << b;
  }
  DWORD Load(const std::vector<BYTE>& a, const std::vector<BYTE>* b, bool large = false) {
    EXPECT_TRUE(ports->OpenPort(1));
    drive().ClearTrace();
    CVendorCmd cmd(&record().hDevice);
    cmd.SetTransportMode(1);
    BYTE work[512];
    return e13::LoadFdmBlocks(cmd, record(), work, a.data(), b ? b->data() : nullptr, large);
  }
  // The block's first `sectors` sectors hold the image, behind the 03 FA header.
  void ExpectImageAt(std::uint32_t block, const std::vector<BYTE>& image, std::uint32_t sectors) {
    SCOPED_TRACE(testing::Message() << "block " << block);
    const std::uint64_t sector = std::uint64_t(block) * blockSectors();
    auto flash = Flash(sector, sectors);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
    auto spare = Spare(PageOf(sector));
    EXPECT_EQ(spare[0], 0x03);
    EXPECT_EQ(spare[1], 0xFA);
  }
  std::size_t DataWrites() {
    std::size_t n = 0;
    for (auto& e : Traced(0xC3)) n += e.transportOk && e.status == 0;
    return n;
  }

  std::uint32_t fdm1 = 0, fdm2 = 0;
  std::uint32_t spareBlocks[6] = {};
};

// Block pairs of the list (offsets 184/200, 188/204, 192/208, 196/212) and the image each gets.
TEST_F(LlfFdm13Test, BlockRatioFourPutsImageBOnTheFirstAndThirdPairs) {
  enum Image { kNo, kA, kB };
  const struct {
    const char* name;
    int ratio;
    bool large;
    bool pair2, pair3, pair4;  // listed, else none
    Image first, second, third, fourth;
  } cases[] = {
      {"ratio 4, every pair listed", 4, false, true, true, true, kB, kA, kB, kA},
      {"ratio 4, large FDM", 4, true, true, true, true, kB, kA, kB, kA},
      {"ratio 4, only the first pair", 4, false, false, false, false, kB, kNo, kNo, kNo},
      {"ratio 4, third pair only", 4, false, false, true, false, kB, kNo, kB, kNo},
      {"ratio 2", 2, false, true, true, true, kA, kA, kNo, kNo},
      {"ratio 1, first pair", 1, false, false, true, true, kA, kNo, kNo, kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::uint32_t* s = spareBlocks;
    RewriteRecord({{188, c.pair2 ? s[0] : kNone}, {204, c.pair2 ? s[1] : kNone},
                   {192, c.pair3 ? s[2] : kNone}, {208, c.pair3 ? s[3] : kNone},
                   {196, c.pair4 ? s[4] : kNone}, {212, c.pair4 ? s[5] : kNone}});
    record().nFlashCount = c.ratio;
    record().nBlockRatio = c.ratio;
    record().nLargeFdm = c.large ? 1 : 0;
    const std::uint32_t sectors = c.large ? 104 : 56;
    const auto a = Pattern(104 * 512, 7), b = Pattern(104 * 512, 11);
    ASSERT_EQ(Load(a, c.ratio == 4 ? &b : nullptr, false), fdm1 * blockSectors());
    EXPECT_EQ(record().nErrorCode, 0);
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{fdm1, fdm2}, {s[0], s[1]}, {s[2], s[3]}, {s[4], s[5]}};
    const Image want[] = {c.first, c.second, c.third, c.fourth};
    std::size_t writes = 0;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message() << "pair " << i + 1);
      for (auto block : {pairs[i].first, pairs[i].second}) {
        if (want[i] == kNo) {
          EXPECT_TRUE(drive().nand().IsBlockErased(block)) << block;
          continue;
        }
        ExpectImageAt(block, want[i] == kA ? a : b, sectors);
        ++writes;
      }
    }
    const auto traced = Traced(0xC3);
    EXPECT_EQ(traced.size(), writes);
    for (const auto& e : traced) EXPECT_EQ(e.cdb[7] << 8 | e.cdb[8], static_cast<int>(sectors));
    // Flash address 0 still holds its list.
    EXPECT_EQ(qv::Be32(Flash(0, 1).data() + 184), fdm1);
  }
}

// The extra pairs of the list at 184: image B at the blocks at 192 and 208, image A at 196 and 212,
// at block ratio 4 only; any other ratio writes nothing and succeeds.
TEST_F(LlfFdm13Test, ExtraBlocksAreWrittenAtBlockRatioFourOnly) {
  for (int ratio : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "ratio " << ratio);
    SetUp();
    ASSERT_TRUE(ports->OpenPort(1));
    drive().ClearTrace();
    BYTE page[512];
    std::memset(page, 0xFF, sizeof page);
    const std::uint32_t* s = spareBlocks;
    for (const auto& [offset, block] : {std::pair{192, s[0]}, {208, s[1]}, {196, s[2]}, {212, s[3]}})
      qv::PutBe32(page + offset, block);
    record().nFlashCount = ratio;
    record().nBlockRatio = ratio;
    FDM_LOAD_RULES rules;
    rules.sectors = 56;
    const auto a = Pattern(56 * 512, 7), b = Pattern(56 * 512, 11);
    EXPECT_EQ(WriteFdmAtExtraBlocks(record(), 184, page, a.data(), b.data(), 0, rules), 1);
    EXPECT_EQ(record().nErrorCode, 0);
    if (ratio != 4) {
      EXPECT_TRUE(Traced(0xC3).empty());
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(drive().nand().IsBlockErased(s[i])) << s[i];
      continue;
    }
    EXPECT_EQ(Traced(0xC3).size(), 4u);
    for (int i = 0; i < 4; ++i) ExpectImageAt(s[i], i < 2 ? b : a, 56);
  }
}

// Flash address 0's list counts only with "QELVORA" at byte 227 and a first block; otherwise the
// copy in the block that controller memory 0x1355 names does.
TEST_F(LlfFdm13Test, MakerTagDecidesWhichListIsUsed) {
  const struct {
    const char* name;
    bool tag;
    bool firstZero;
    bool decoysWritten;
  } cases[] = {
      {"tag and first block", true, false, true},
      {"tag broken", false, false, false},
      {"first block 0", true, true, false},
  };
  const auto a = Pattern(56 * 512, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::uint32_t d1 = spareBlocks[0], d2 = spareBlocks[1];
    std::vector<std::pair<int, std::uint32_t>> entries = {{184, c.firstZero ? 0 : d1}, {200, d2}};
    if (!c.tag) entries.push_back({227, 0x514C4F00});  // "QLO\0" in place of "QELV"
    RewriteRecord(entries);
    record().nBlockRatio = 1;
    const DWORD first = Load(a, nullptr);
    EXPECT_EQ(record().nErrorCode, 0);
    const std::uint32_t w1 = c.decoysWritten ? d1 : fdm1, w2 = c.decoysWritten ? d2 : fdm2;
    EXPECT_EQ(first, w1 * blockSectors());
    ExpectImageAt(w1, a, 56);
    ExpectImageAt(w2, a, 56);
    for (auto b : {c.decoysWritten ? fdm1 : d1, c.decoysWritten ? fdm2 : d2})
      EXPECT_TRUE(drive().nand().IsBlockErased(b)) << b;
    // Each page read is prepared by four 0xFF writes to 0x9010 alone, without the chip id read.
    const std::size_t reads = Traced(0xC4).size();
    EXPECT_EQ(reads, c.decoysWritten ? 1u : 2u);
    const std::vector<std::pair<int, int>> cleared(4 * reads, {0x9010, 0xFF});
    EXPECT_EQ(RegisterWrites(), cleared);
    EXPECT_TRUE(Traced(0xCA).empty());
  }
}

TEST_F(LlfFdm13Test, FailuresLeaveTheirCodes) {
  const struct {
    const char* name;
    std::vector<std::pair<int, std::uint32_t>> entries;  // flash record changes
    std::uint8_t op;                                     // command failing, 0 none
    std::uint32_t skip;
    int ratio;
    int code;
    std::size_t dataWrites;
  } cases[] = {
      {"flash address 0 unreadable", {}, 0xC4, 0, 1, READ_ABS_ERROR, 0},
      {"tag broken, memory 0x1355 unreadable", {{227, 0}}, 0xC0, 0, 1, READ_ABS_ERROR, 0},
      {"tag broken, list copy unreadable", {{227, 0}}, 0xC4, 1, 1, READ_ABS_ERROR, 0},
      {"tag broken, second block write fails", {{227, 0}}, 0xC3, 1, 1, CODE_SWAP_LOAD_ERROR, 1},
      {"first header fails", {}, 0xD1, 0, 4, CODE_SWAP_LOAD_ERROR, 0},
      {"block 0 listed at 188", {{188, 0}, {204, 0}}, 0, 0, 1, CODE_SWAP_LOAD_ERROR, 2},
      {"block 0 listed at 192 on ratio 4", {{192, 0}, {208, 0}}, 0, 0, 4, CODE_SWAP_LOAD_ERROR, 2},
      {"extra pair write fails", {}, 0xC3, 2, 4, CODE_SWAP_LOAD_ERROR, 2},
  };
  const auto a = Pattern(56 * 512, 3), b = Pattern(56 * 512, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto entries = c.entries;
    // Ratio 4 lists the third pair so that its writes follow the first pair's.
    if (c.ratio == 4 && entries.empty()) entries = {{192, spareBlocks[2]}, {208, spareBlocks[3]}};
    if (!entries.empty()) RewriteRecord(entries);
    record().nBlockRatio = c.ratio;
    if (c.op) Fault(c.op, c.skip);
    EXPECT_EQ(Load(a, c.ratio == 4 ? &b : nullptr), 0u);
    EXPECT_EQ(record().nErrorCode, c.code);
    EXPECT_EQ(DataWrites(), c.dataWrites);
    // The list at flash address 0 is never overwritten.
    const auto rec = Flash(0, 1);
    EXPECT_EQ(qv::Be32(rec.data() + 184), fdm1);
  }
  // A platform without an FDM list.
  SetUp();
  record().dwChipId = 0x12340000;
  EXPECT_EQ(Load(a, nullptr), 0u);
  EXPECT_EQ(record().nErrorCode, CONTROLLER_MISMATCH_ERROR);
  EXPECT_TRUE(Traced(0xC4).empty());
}

}  // namespace
}  // namespace qvtest
