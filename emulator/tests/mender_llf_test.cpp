// What a low-level format leaves for the recovery tool to read again after the restart: block
// numbers in controller memory, the geometry exponents in the status window, the signature page
// and the parameter page in the parameter block.
#include <gtest/gtest.h>

#include "testing/drive_fixture/drive_fixture.h"
#include "testing/drive_fixture/llf_steps.h"

namespace emu::test {
namespace {

std::uint32_t Be16At(const std::vector<std::uint8_t>& d, std::size_t at) { return std::uint32_t(d[at]) << 8 | d[at + 1]; }
std::uint32_t Be32At(const std::vector<std::uint8_t>& d, std::size_t at) { return Be16At(d, at) << 16 | Be16At(d, at + 2); }

struct Case {
  std::uint32_t chipId;
  const char* part;
  std::uint32_t chips;
};

TEST(MenderLlf, TheFormatLeavesWhatTheRecoveryToolReads) {
  const Case cases[] = {{0x31851109, "QV29F4G08SLA", 1},
                        {0x31850801, "QV29G16G08MLA", 2},
                        {0x34170100, "QV29F8G08SLB", 1},
                        {0x34170200, "TX58G32G08MLB", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chipId << " " << c.part);
    TempDir dir;
    auto cfg = DriveHarness::DefaultConfig(c.chipId, c.part);
    cfg.flashCount = c.chips;
    FillFlashIds(cfg);
    DriveHarness h(cfg, dir.path() + "/d");
    // A factory drive: the window still gives the flash block (times its planes).
    const auto fresh = h.Mem(0x7000);
    EXPECT_EQ(1u << (fresh[18] + fresh[19] + fresh[20] + fresh[21] + fresh[24]),
              cfg.part.sectorsPerBlock() * cfg.part.planes);

    LlfRun run(h, cfg);
    ASSERT_TRUE(run.Format());
    std::uint64_t capacity = 0;
    ASSERT_TRUE(run.WriteFirmware(true, capacity));
    if (c.chipId == 0x34170200) {  // restarted through D8 10; no routine of the production tool's for it
      ASSERT_TRUE(h.None(Cdb(0xD8, 0x10, 0xA0000000)).ok());
      h.Advance(20000);
      ASSERT_TRUE(h.drive().present());
    } else {
      ASSERT_TRUE(run.Restart(20000));
    }

    const auto low = h.Mem(0x0000);
    const std::uint32_t probe = Be16At(low, 109), param = Be16At(low, 134);
    const auto w = h.Mem(0x7000);
    const std::uint32_t exponent = w[18] + w[19] + w[20] + w[21] + w[24];
    ASSERT_LT(exponent, 32u);
    const std::uint32_t block = 1u << exponent;
    EXPECT_EQ(block, run.blockSectors());
    EXPECT_TRUE(h.In(Cdb(0xC4, 0, probe * block, 0, 1), 512).ok());

    const bool p3417 = (c.chipId >> 16) == 0x3417;
    const auto sig = h.In(Cdb(0xC4, 0, param * block, 0, 1), 512).data;
    const std::size_t q = p3417 ? 227 : 239;
    EXPECT_EQ(sig[q], 'Q');
    EXPECT_EQ(sig[q + 2], 'L');
    EXPECT_EQ(sig[q + 4], 'O');
    // The firmware blocks the flash record at address 0 lists.
    const auto rec = h.In(Cdb(0xC4, 0, 0, 0, 1), 512).data;
    EXPECT_EQ(Be16At(sig, p3417 ? 186 : 194), Be32At(rec, p3417 ? 184 : 192));
    EXPECT_EQ(Be16At(sig, p3417 ? 202 : 210), Be32At(rec, p3417 ? 200 : 208));
    EXPECT_EQ(std::uint64_t(Be32At(sig, 24)) * block, capacity);
    EXPECT_EQ(h.ReadCapacityLastLba() + 1ull, capacity);

    const auto page = h.In(Cdb(0xC4, 0, param * block + 2, 0, 1), 512).data;
    EXPECT_EQ(page[508], 0xA5);
    EXPECT_EQ(page[510], 'Z');
    EXPECT_EQ(page[511], c.chips);
  }
}

}  // namespace
}  // namespace emu::test
