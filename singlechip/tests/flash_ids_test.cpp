// Flash identification against an emulated single-chip drive: what the registers hold afterwards,
// read from the controller model, and how many chips were counted.
#include <gtest/gtest.h>

#include <cstring>

#include "emulator/single_chip.h"
#include "singlechip/llf/llf_context.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

// A parameter page for the fixtures' large-page part: 1024 blocks of 64 pages per chip.
LLF_PARAMETER_PAGE Page(BYTE kind, BYTE byte11, BYTE interleave, BYTE byte10 = 6, BYTE byte4 = 0xFF) {
  // Filling with 0xFF first leaves 0xFF in the bytes no line below sets, from 17 to 507. Byte 4 is
  // 0xFF by default too, and a drive reporting 0x40 there is still accepted in the cases below.
  LLF_PARAMETER_PAGE p;
  std::memset(p.bytes, 0xFF, sizeof p.bytes);
  // Bytes 6 and 7 hold the block count high byte first, 0x04 0x00 = 1024, and byte 8 its log2, 10.
  // Byte 14, 0x21, is the value expected in register 0x7004.
  const BYTE head[17] = {0xEC, 0xF1, 0x00, 0x95, byte4, 1, 0x04, 0x00, 10, 64, byte10, byte11, 0, 0, 0x21, kind, 1};
  std::memcpy(p.bytes, head, sizeof head);
  p.bytes[508] = 0xA5;
  p.bytes[509] = interleave;
  p.bytes[510] = 0x5A;
  p.bytes[511] = 1;
  return p;
}

class FlashIds : public ::testing::Test {
 protected:
  void Start(nlohmann::json drive) {
    // The context was set up on a handle from the current line, so it is freed while that line
    // still exists.
    if (inited) LlfFreeContext(&ctx);
    inited = false;
    line.reset();  // one machine at a time: each puts back the one before it
    // Assigning alone would build the new ScLine before the old one was destroyed, hence the reset
    // first.
    line = std::make_unique<ScLine>(std::vector<nlohmann::json>{drive});
    handle = line->Open(line->PathOf(1));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  int Reg(std::uint16_t address) { return line->Drive(1)->singleChip()->Memory(address); }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the line is still there when the context
    // is freed.
    if (inited) LlfFreeContext(&ctx);
  }
  void Init(const LLF_PARAMETER_PAGE& page) {
    if (inited) LlfFreeContext(&ctx);
    // Clears the counts and geometry of the previous case, which could otherwise satisfy a check
    // by being left over.
    ctx = LLF_CONTEXT{};
    LlfInitContext(handle, &ctx, &page, nullptr);
    inited = true;
  }

  std::unique_ptr<ScLine> line;
  HANDLE handle = INVALID_HANDLE_VALUE;
  LLF_CONTEXT ctx;
  // True while ctx holds something to free; Start, Init and TearDown test it so that each setup is
  // freed once.
  bool inited = false;
};

const nlohmann::json kId = {0xEC, 0xF1, 0x00, 0x95, 0x40};
const nlohmann::json kOther = {0xEC, 0xDA, 0x00, 0x95, 0x40};

TEST_F(FlashIds, RegistersAndChipCount) {
  struct Case {
    const char* name;
    nlohmann::json ids;  // records by chip enable
    LLF_PARAMETER_PAGE page;
    bool ok;
    // For accepted parts mask is (1 << shift) - 1: shift 2 gives 4 sectors and mask 3, interleave
    // gives shift 3, 8 sectors and mask 7. In flags, interleave adds 0x04 to 0x03, byte 11 of 0x20
    // adds 0x20 and keeps 0x04 out, and byte 10 of 2 adds 0x40.
    int chips, flags, shift, mask;
  };
  const std::vector<Case> cases = {
      {"one chip", {kId}, Page(4, 0, 0), true, 1, 0x03, 2, 3},
      {"counting stops at the first other record", {kId, kId, kId, kId, kOther, kId}, Page(4, 0, 0), true, 4, 0x03, 2, 3},
      {"interleave", {kId, kId}, Page(4, 0, 1), true, 2, 0x07, 3, 7},
      {"interleave turned off by byte 11", {kId, kId}, Page(4, 0x20, 1), true, 2, 0x23, 2, 3},
      {"byte 10 of 2", {kId}, Page(4, 0, 0, 2), true, 1, 0x43, 2, 3},
      {"another part", {kOther}, Page(4, 0, 0), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(ScDrive("f", {{"flashIds", c.ids}, {"flashCount", 8}}));
    Init(c.page);
    // Drops the commands sent during setup, so the trace checked at the end belongs to the ID read
    // alone.
    line->Drive(1)->ClearTrace();
    ASSERT_EQ(LlfReadFlashIds(&ctx), c.ok);
    // Checked before the outcome is looked at: the kind is written even when the ID does not
    // match.
    EXPECT_EQ(Reg(0x7003), c.page.bytes[15]);
    if (!c.ok) {
      EXPECT_EQ(Reg(0x7004), 0) << "nothing written past the ID read";
      continue;
    }
    EXPECT_EQ(ctx.chips, c.chips);
    EXPECT_EQ(Reg(0x7006), c.flags);
    EXPECT_EQ(Reg(0x7011), c.shift);
    EXPECT_EQ(Reg(0x7012), c.mask);
    EXPECT_EQ(Reg(0x7004), 0x21);
    EXPECT_EQ(Reg(0x7013), 10);
    EXPECT_EQ(Reg(0x7014), 3);
    EXPECT_EQ(Reg(0x7015), c.page.bytes[10]);
    EXPECT_EQ(Reg(0x7058), 64);
    EXPECT_EQ(ctx.blocksPerChip, 1024);
    EXPECT_EQ(ctx.sectorsPerPage, 1 << c.shift);
    auto trace = line->Drive(1)->trace();
    ASSERT_FALSE(trace.empty());
    // The last command must match in all ten bytes, its length included.
    EXPECT_EQ(trace.back().cdb, (std::vector<std::uint8_t>{0xD7, 0, 64, 1, 0, 1, 0, 0, 0, 0}));
  }
}

TEST_F(FlashIds, TypeTwoGeometryByFlashKind) {
  struct Case {
    const char* name;
    LLF_PARAMETER_PAGE page;
    bool ok;
    int planeMode, shift, mask, flags;
    // Registers 0x1AC and 0x1AD together hold 64 << shift, high byte first: kind 96 has shift 2,
    // so 256 reads as 1, 0, and kind 32 interleaved has shift 1, so 128 reads as 0, 128.
    // Interleave sets flag 0x04 even for kind 64, whose shift stays 0.
    std::vector<int> geometry;  // registers 0x1AA-0x1B6
  };
  const std::vector<Case> cases = {
      {"kind 4", Page(4, 0, 0, 6, 0x02), true, 2, 0, 0, 0x03, {0x04, 0x00, 0, 64, 64, 1, 6, 6, 0, 63, 0, 1, 2}},
      {"kind 8", Page(8, 0, 0), true, 1, 0, 0, 0x03, {0x04, 0x00, 0, 64, 64, 1, 6, 6, 0, 63, 0, 4, 0}},
      {"kind 96", Page(96, 0, 0), true, 3, 2, 3, 0x03, {0x04, 0x00, 1, 0, 64, 4, 8, 6, 0, 63, 2, 1, 0}},
      {"kind 32 interleaved", Page(32, 0, 1), true, 2, 1, 1, 0x07, {0x04, 0x00, 0, 128, 64, 1, 6, 6, 0, 63, 0, 1, 0}},
      {"kind 64 with byte 11", Page(64, 0x01, 1), true, 1, 0, 0, 0x27, {0x04, 0x00, 0, 64, 64, 1, 6, 6, 0, 63, 0, 4, 0}},
      {"kind 5", Page(5, 0, 0), false, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(ScDrive("g"));
    Init(c.page);
    ASSERT_EQ(LlfReadFlashIdsV2(&ctx), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(ctx.planeMode, c.planeMode);
    EXPECT_EQ(Reg(0x7011), c.shift);
    EXPECT_EQ(Reg(0x7012), c.mask);
    EXPECT_EQ(Reg(0x7006), c.flags);
    std::vector<int> geometry;
    // Both ends are included, which gives the 13 values listed in each accepted case.
    for (int r = 0x1AA; r <= 0x1B6; ++r) geometry.push_back(Reg(static_cast<std::uint16_t>(r)));
    EXPECT_EQ(geometry, c.geometry);
  }
}

TEST_F(FlashIds, TypeTwoTakesTheIdInEitherOrder) {
  // The first two ID bytes are swapped against the EC F1 of the parameter page.
  Start(ScDrive("h", {{"flashIds", {{0xF1, 0xEC, 0, 0, 0}}}}));
  Init(Page(8, 0, 0));
  EXPECT_TRUE(LlfReadFlashIdsV2(&ctx));
  // A fresh context on the same drive, so the second result owes nothing to the first read.
  Init(Page(8, 0, 0));
  EXPECT_FALSE(LlfReadFlashIds(&ctx)) << "the first kind wants the bytes in order";
}

}  // namespace
}  // namespace sctest
