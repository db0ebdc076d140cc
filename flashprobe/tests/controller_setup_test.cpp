// The page's controller services: the logical-to-physical mapping's worked examples, the unique-ID
// set-up and the skip patch as the emulated controller receives them.
#include <gtest/gtest.h>

#include "flashprobe/res/resource.h"
#include "flashprobe/tests/support/bench.h"

namespace fptest {
namespace {

using qvtest::DriveJson;
using qvtest::HubJson;
using qvtest::kRootHub;
using qvtest::Ports;

constexpr const char* kHubA = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";

// The wanted blocks are the block plus a chip offset in units of blocksPerChip. With the flag
// clear and modulus 4, sector 9 gives chip 9 / 4 = 2 and sector 9 % 4 = 1, so block 10 becomes 2 x
// 1024 + 10 = 2058. With the flag set, sectors 9 and 8 both end at sector 0 but two chips apart: 3
// x 1024 + 10 = 3082 and 1 x 1024 + 10 = 1034.
TEST(MapLogicalToPhysical, WorkedExamples) {
  struct Case {
    const char* what;
    int plane, modulus, p2, p3, p5, blocksPerChip;
    int block, page, sector;
    int wantBlock, wantSector;
  } cases[] = {
      {"plane flag clear", 0, 4, 0, 0, 2, 1024, 10, 3, 9, 2058, 1},
      {"plane flag set, odd sector", 0x40, 4, 1, 0, 3, 1024, 10, 3, 9, 3082, 0},
      {"plane flag set, even sector", 0x40, 4, 1, 0, 3, 1024, 10, 3, 8, 1034, 0},
      {"first chip", 0, 4, 0, 0, 2, 1024, 7, 0, 3, 7, 3},
  };
  platform::ui::EnsureApplication();
  CPropertyPageFlashTest page;
  for (const auto& c : cases) {
    TEST_DEVICE_RECORD& d = page.m_devices[1];
    page.m_nCurrentDevice = 1;
    d.dualChannel = c.plane;
    d.sectorModulus = c.modulus;
    d.parameterBlock[2] = static_cast<BYTE>(c.p2);
    d.parameterBlock[3] = static_cast<BYTE>(c.p3);
    d.parameterBlock[5] = static_cast<BYTE>(c.p5);
    d.blockCode = c.blocksPerChip;
    // The call overwrites its arguments with the physical address, so it works on copies; the page
    // number must come back unchanged.
    int block = c.block, pageNo = c.page, sector = c.sector;
    page.MapLogicalToPhysical(block, pageNo, sector);
    EXPECT_EQ(block, c.wantBlock) << c.what;
    EXPECT_EQ(sector, c.wantSector) << c.what;
    EXPECT_EQ(pageNo, c.page) << c.what;
  }
}

class ControllerSetup : public Bench {
 protected:
  void SetUp() override {
    Bench::SetUp();
    Load(json::array({HubJson(kRootHub, -1, 0, Ports(4)),
                      HubJson(kHubA, 0, 1, Ports(4, {{1, DriveJson("C1", "0x31851109", {{"trace", true}})}}))}));
    Open();
    ASSERT_TRUE(ui->Press(IDC_RESCAN));
    Select(1);
    // Drops the commands the rescan and the selection sent, so that Writes() starts from the
    // test's own calls.
    DriveAt(1, 1)->ClearTrace();
  }
  // The register writes (register, value) the controller received.
  std::vector<std::pair<int, int>> Writes() {
    // The register number is big-endian in bytes 2 and 3 and the value is in byte 4: 70 F5 30
    // gives {0x70F5, 0x30}. Trace order is kept, and commands with other opcodes are left out
    // without failing the test.
    std::vector<std::pair<int, int>> out;
    for (const auto& e : DriveAt(1, 1)->trace())
      if (!e.cdb.empty() && e.cdb[0] == 0xC1) out.emplace_back(e.cdb[2] << 8 | e.cdb[3], e.cdb[4]);
    return out;
  }
};

// The first write carries the chip as a cleared bit: 0x0B is 0x0F without bit 2 for chip 2, 0x0E
// is 0x0F without bit 0 for chip 0. The second argument selects the sequence that follows, nine
// more writes for 0xF7 and two for 0xF5.
TEST_F(ControllerSetup, UniqueIdSetUpForChipTwo) {
  using W = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Page().IssueUniqueIdCommand(2, 0xF7), 0);
  EXPECT_EQ(Writes(), (W{{0x7006, 0x0B}, {0x70F5, 0x30}, {0x70F5, 0x65}, {0x70F5, 0x00}, {0x70F3, 0x00}, {0x70F3, 0x00},
                         {0x70F3, 0x02}, {0x70F3, 0x00}, {0x70F3, 0x00}, {0x70F5, 0x30}}));
  // Without this the second comparison would also see the ten writes of the first call.
  DriveAt(1, 1)->ClearTrace();
  EXPECT_EQ(Page().IssueUniqueIdCommand(0, 0xF5), 0);
  EXPECT_EQ(Writes(), (W{{0x7006, 0x0E}, {0x70F5, 0xED}, {0x70F3, 0x00}}));
}

// The order matters as well as the values: four registers are first filled in ascending order,
// with 0 or 0xFF by chip, then given their values in descending order, so the lowest register is
// written last. The last chip gets no writes.
TEST_F(ControllerSetup, SkipPatchByChip) {
  using W = std::vector<std::pair<int, int>>;
  struct Case {
    DWORD chip;
    W writes;
  } cases[] = {
      {0x31851109, {{0x9018, 0}, {0x9019, 0}, {0x901A, 0}, {0x901B, 0}, {0x901B, 0x5B}, {0x901A, 0x86}, {0x9019, 0x54}, {0x9018, 0x86}}},
      {0x31850801, {{0x9018, 0}, {0x9019, 0}, {0x901A, 0}, {0x901B, 0}, {0x901B, 0x5A}, {0x901A, 0x5F}, {0x9019, 0x53}, {0x9018, 0x5F}}},
      {0x34170200, {{0x9010, 0xFF}, {0x9011, 0xFF}, {0x9012, 0xFF}, {0x9013, 0xFF}, {0x9013, 0x19}, {0x9012, 0x24}, {0x9011, 0x12}, {0x9010, 0x24}}},
      {0x34170100, {}},
  };
  for (const auto& c : cases) {
    DriveAt(1, 1)->ClearTrace();
    // Just the page's record changes; the emulated drive stays a 0x31851109, so the patch has to
    // be chosen from the record.
    Page().m_devices[1].chipId = c.chip;
    CVendorCmd cmd(&Page().m_devices[1].hDevice);
    cmd.SetTransportMode(1);
    Page().WriteSkipPatch(&cmd, 1);
    EXPECT_EQ(Writes(), c.writes) << std::hex << c.chip;
  }
}

}  // namespace
}  // namespace fptest
