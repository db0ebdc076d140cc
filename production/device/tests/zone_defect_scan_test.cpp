// The defect scan of one block group on an emulated drive: which blocks it tests, skips and marks,
// and its codes, with the flash read back through the emulator's own commands.
#include <gtest/gtest.h>

#include <vector>

#include "production/device/port_error_codes.h"
#include "production/device/rw_test_pass.h"
#include "testing/production/device/emulated_port.h"

namespace {

using emu::test::Cdb;

constexpr std::uint32_t kGroup = 1;  // blocks 4 to 7 with four blocks a group

class ZoneDefectScanTest : public qvtest::EmulatedPort {
 protected:
  void MakeScan(const std::function<void(emu::DriveConfig&)>& adjust = {}) {
    Make(0x31851109, false, adjust);
    para = std::vector<BYTE>(llf->block().begin(), llf->block().end());
    para[3] = 2;
    S = 1u << para[2];
    P = 1u << para[4];
    ASSERT_TRUE(ports->OpenPort(1));
    engine = CFlashEngine::Create(record().hDevice, para.data(), para.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    engine->SetPagesPerBlock(static_cast<BYTE>(P));
    settings.flashPara = para.data();
    settings.coverage = 50;
    settings.patternMode = 0;
  }
  // Data in the pages the testability check reads (0, 1 and the last), so the block is testable.
  void Prepare(std::uint32_t block) {
    ASSERT_TRUE(harness->None(Cdb(0xC5, 0, block)).ok());
    std::vector<std::uint8_t> page(S * 512, 0x3C);
    for (std::uint32_t p : {0u, 1u, P - 1}) {
      ASSERT_TRUE(harness->Out(Cdb(0xC3, 0, S * (block * P + p), 6, static_cast<std::uint16_t>(S)), page).ok());
    }
  }
  int Scan(const BYTE* bitmap) {
    drive().ClearTrace();
    return ScanZoneDefects(*ports, 1, *engine, kGroup, bitmap, settings, pattern);
  }
  // Blocks that any C3, C4 or C5 of the scan touched.
  std::set<std::uint32_t> Touched() {
    std::set<std::uint32_t> out;
    for (auto& e : drive().trace()) {
      if (e.cdb.empty()) continue;
      const std::uint32_t a = std::uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      if (e.cdb[0] == 0xC5) out.insert(a);
      if (e.cdb[0] == 0xC3 || e.cdb[0] == 0xC4) out.insert(a / (S * P));
    }
    return out;
  }
  std::uint32_t Sectors(std::uint8_t op, std::uint32_t block) {
    std::uint32_t n = 0;
    for (auto& e : Traced(op)) {
      const std::uint32_t a = std::uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5];
      if (a / (S * P) == block) n += e.cdb[7] << 8 | e.cdb[8];
    }
    return n;
  }

  std::vector<BYTE> para;
  std::uint32_t S = 0, P = 0;
  std::unique_ptr<CFlashEngine> engine;
  ZONE_SCAN_SETTINGS settings;
  TEST_PATTERN_CONTEXT pattern;
};

TEST_F(ZoneDefectScanTest, TestsTestableBlocksSkipsMarkedOnesAndErasesThemAfter) {
  MakeScan();
  for (std::uint32_t b : {4u, 6u, 7u}) Prepare(b);
  const BYTE bitmap[1] = {0x04};  // block 6, the group's third
  EXPECT_EQ(Scan(bitmap), 0);
  EXPECT_EQ(record().nErrorCode, 0);
  EXPECT_EQ(Touched(), (std::set<std::uint32_t>{4, 5, 7}));
  // Block 5 is blank: its first page ends the check, nothing is written.
  EXPECT_EQ(Sectors(0xC4, 5), S);
  EXPECT_EQ(Sectors(0xC3, 5), 0u);
  // Half of the pages of blocks 4 and 7 written and read back, then the blocks erased.
  const std::uint32_t tested = S * (P * 50 / 100);
  for (std::uint32_t b : {4u, 7u}) {
    EXPECT_EQ(Sectors(0xC3, b), tested) << b;
    EXPECT_EQ(Sectors(0xC4, b), 3 * S + tested) << b;
    EXPECT_EQ(Flash(b * S * P, S * P), std::vector<std::uint8_t>(std::size_t(S) * P * 512, 0xFF)) << b;
  }
  // Block 6 keeps what it had.
  EXPECT_EQ(Flash(6 * S * P, 1)[0], 0x3C);
}

TEST_F(ZoneDefectScanTest, AFlippedBitMarksTheBlockAndEndsTheScan) {
  MakeScan([](emu::DriveConfig& c) { c.faults.flips.push_back({emu::BitFlip::Where::Flash, 0, 7, 1}); });
  // The flip sits in block 4's tested area (its address is set once the geometry is known).
  emu::DriveFaults f = config.faults;
  f.flips[0].address = 4 * S * P + S * 2 + 1;
  drive().SetFaults(f);
  for (std::uint32_t b : {4u, 7u}) Prepare(b);
  EXPECT_EQ(Scan(nullptr), 1);
  EXPECT_EQ(record().nErrorCode, READ_WRITE_TEST_ERROR);
  EXPECT_EQ(record().nSecondaryCode, 3);
  EXPECT_EQ(Touched(), (std::set<std::uint32_t>{4}));
  // Marked: erased, then 0xFF written into its first two pages and its last one.
  auto c3 = Traced(0xC3);
  ASSERT_GE(c3.size(), 2u);
  auto& last = c3.back();
  auto& before = c3[c3.size() - 2];
  EXPECT_EQ((std::uint32_t(before.cdb[2]) << 24 | before.cdb[3] << 16 | before.cdb[4] << 8 | before.cdb[5]), 4 * S * P);
  EXPECT_EQ(before.cdb[8], 2 * S);
  EXPECT_EQ(before.data, std::vector<std::uint8_t>(2 * S * 512, 0xFF));
  EXPECT_EQ((std::uint32_t(last.cdb[2]) << 24 | last.cdb[3] << 16 | last.cdb[4] << 8 | last.cdb[5]),
            S * (4 * P + P - 1));
  EXPECT_EQ(last.cdb[6], 6);
}

TEST_F(ZoneDefectScanTest, CodesOfFailures) {
  MakeScan();
  Prepare(4);
  Fault(0xC4, 0);  // the first testability read
  EXPECT_EQ(Scan(nullptr), 1);
  EXPECT_EQ(record().nErrorCode, READ_ABS_ERROR);

  // An earlier code: nothing happens.
  EXPECT_EQ(Scan(nullptr), 0);
  EXPECT_TRUE(drive().trace().empty());

  record().nErrorCode = 0;
  ports->ClosePort(1);
  record().szDevicePath[0] = 0;
  EXPECT_EQ(Scan(nullptr), -1);
  EXPECT_EQ(record().nErrorCode, OPEN_USB_HANDLE_ERROR);
}

TEST_F(ZoneDefectScanTest, WordModeSelectsTheGroupsChipAndScansItsFirstBlocks) {
  MakeScan();
  record().nWordMode = 1;
  Prepare(2);
  EXPECT_EQ(Scan(nullptr), 0);
  EXPECT_EQ(RegisterWrites(), (std::vector<std::pair<int, int>>{{0x70D7, 0xFD}}));
  EXPECT_EQ(Touched(), (std::set<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Sectors(0xC3, 2), S * (P * 50 / 100));
}

TEST_F(ZoneDefectScanTest, AFailedWriteGivesSecondaryCode4) {
  MakeScan();
  Prepare(4);
  Fault(0xC3, 0);
  EXPECT_EQ(Scan(nullptr), 1);
  EXPECT_EQ(record().nErrorCode, READ_WRITE_TEST_ERROR);
  EXPECT_EQ(record().nSecondaryCode, 4);
}

}  // namespace
