// The defect scan through the emulated NAND's raw column path, and the spare allocator over the
// die table it leaves.
#include "production/device/flash_engine.h"

#include <bit>
#include <set>

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kBlocks = 1024;
constexpr std::uint32_t kPages = 8;
// The multi-level check pattern as written to flash, and the raw column where it lives
// (3 words at column 514 of sector 3).
constexpr BYTE kPattern[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};

class FlashEngineScan : public EmulatedPort {
 protected:
  void Start(BYTE type, BYTE planes, const std::set<std::uint32_t>& bad = {}, std::uint32_t blocks = kBlocks) {
    blocks_ = blocks;
    MakeFlash(2048, kPages, blocks, bad);
    std::vector<BYTE> p(512, 0), second(512, 0);
    p[0] = config.part.id[0], p[1] = config.part.id[1];
    p[5] = 1;
    p[6] = static_cast<BYTE>(blocks >> 8), p[7] = static_cast<BYTE>(blocks);
    p[8] = static_cast<BYTE>(std::bit_width(blocks) - 1), p[9] = kPages, p[10] = 3;
    p[12] = 0, p[13] = 24;  // reserved word 24
    p[15] = type, p[16] = planes;
    p[508] = 0xA5, p[510] = 0x5A, p[511] = 1;
    engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->InitFlash());
    // As the format run sets them for one chip in plain layout.
    engine->State().multiDie.m_planeMode = 0;
    engine->State().config.m_reservedWord = 24;
    engine->State().config.m_sectorShift = 2;
    engine->State().config.m_sectorMask = 3;
    engine->State().config.m_sectorsPerPage = 4;
    drive().ClearTrace();
  }
  // The check pattern into every page except those listed (block, page).
  void Pattern(const std::set<std::pair<std::uint32_t, std::uint32_t>>& weak) {
    for (std::uint32_t b = 0; b < blocks_; ++b)
      for (std::uint32_t pg = 0; pg < kPages; ++pg)
        if (!weak.count({b, pg}) && !drive().nand().IsFactoryBad(b)) {
          ASSERT_EQ(drive().nand().ProgramColumn(b * kPages + pg, 3, 514, 6, kPattern), emu::Nand::Status::Ok);
        }
  }
  std::unique_ptr<CFlashEngine> engine;
  std::uint32_t blocks_ = kBlocks;
};

TEST_F(FlashEngineScan, BadPlaneOneOfBlockFiveIsIndexElevenAndTheFinderStepsOverIt) {
  Start(0x05, 2);
  // Plane 1 of a block is its odd pages.
  Pattern({{5, 1}, {5, 3}, {5, 5}, {5, 7}});
  ASSERT_EQ(engine->ScanDefects(), 1);
  EXPECT_EQ(engine->TableValue(0, 0), 1);
  EXPECT_EQ(engine->TableValue(0, 1), 11);
  EXPECT_EQ(engine->TableValue(0, 2), 0xFFFF);
  EXPECT_EQ(engine->TableValue(0, 1023), 0xFFFF);
  EXPECT_EQ(engine->PlaneBad(0, 0), 0);
  EXPECT_EQ(engine->PlaneBad(0, 1), 1);
  WORD b = 5;
  EXPECT_TRUE(engine->NextGoodBlockUp(b));
  EXPECT_EQ(b, 6);
  // No patch for this part, so no patch entry was written.
  const auto writes = RegisterWrites();
  EXPECT_TRUE(std::none_of(writes.begin(), writes.end(), [](auto w) { return w.first == 0x9000; }));
}

TEST_F(FlashEngineScan, PlainFlashJudgesTheMarkWordsOfThreePages) {
  struct Row {
    const char* name;
    std::set<std::uint32_t> bad;
    int result;
    std::vector<WORD> table;
  };
  const std::vector<Row> rows = {
      {"clean", {}, 1, {0, 0xFFFF}},
      {"factory-bad 3 and 700", {3, 700}, 1, {2, 3, 700, 0xFFFF}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Byte 17 bit 5 keeps patch B out: block by block.
    Start(0x04, 1, r.bad);
    engine->SubBuffer(0)[17] = 0x20;
    ASSERT_EQ(engine->ScanDefects(), r.result);
    for (std::size_t i = 0; i < r.table.size(); ++i) EXPECT_EQ(engine->TableValue(0, DWORD(i)), r.table[i]) << i;
    // Three pages, two words each, for every block of a clean part.
    if (r.bad.empty()) {
      EXPECT_EQ(Traced(0xC4).size(), std::size_t(kBlocks) * 6);
    }
  }
}

TEST_F(FlashEngineScan, PatchBReadsThirtyTwoBlocksAtATimeFromControllerMemory) {
  Start(0x04, 1, {3, 700});
  ASSERT_EQ(engine->ScanDefects(), 1);
  const auto writes = RegisterWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<int, int>{0x9000, 0x2B}), writes.end());
  const std::vector<WORD> want = {2, 3, 700, 0xFFFF};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(engine->TableValue(0, DWORD(i)), want[i]) << i;
  // One memory read per 32 blocks, at the block number; no page reads.
  auto reads = Traced(0xC0);
  ASSERT_EQ(reads.size(), kBlocks / 32);
  EXPECT_EQ(reads[1].cdb[2] << 8 | reads[1].cdb[3], 32);
  EXPECT_TRUE(Traced(0xC4).empty());
  // The patch is gone afterwards.
  auto m = harness->Mem(0x9000);
  EXPECT_EQ(std::vector<BYTE>(m.begin(), m.begin() + 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FlashEngineScan, PatchAJudgesFourBlocksOfPatternCellsPerMemoryRead) {
  // A multi-level part of 8192 blocks takes patch A. Block 5 lost its pattern in page 2, block
  // 4097 in page 0; block 6000 is factory-bad (its cells read 0xFF).
  constexpr std::uint32_t kLarge = 8192;
  Start(0x01, 1, {6000}, kLarge);
  Pattern({{5, 2}, {4097, 0}});
  drive().ClearTrace();
  ASSERT_EQ(engine->ScanDefects(), 1);
  const std::vector<WORD> want = {3, 5, 4097, 6000, 0xFFFF};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(engine->TableValue(0, DWORD(i)), want[i]) << i;
  // The patch's registers in one-plane organisation, then its removal.
  const auto writes = RegisterWrites();
  auto at = [&](int reg, int value) {
    return std::find(writes.begin(), writes.end(), std::pair<int, int>{reg, value}) != writes.end();
  };
  for (auto [reg, value] : std::vector<std::pair<int, int>>{
           {0x9000, 0x2B}, {0x9001, 0x7B}, {0x9002, 0xFE}, {0x9003, 0x00}, {0x7009, 0}, {0x700A, 3},
           {0x7016, 2}, {0x7017, 2}, {0x7006, 2}, {0x7046, 0x10}, {0x7009, 1}, {0x7006, 3}})
    EXPECT_TRUE(at(reg, value)) << std::hex << reg << " := " << value;
  // One memory read per four blocks, at the block number; no page reads.
  auto reads = Traced(0xC0);
  ASSERT_EQ(reads.size(), kLarge / 4);
  EXPECT_EQ(reads[1].cdb[2] << 8 | reads[1].cdb[3], 4);
  EXPECT_TRUE(Traced(0xC4).empty());
  // The organisation bytes of the code: 3 at 0xFE05, 4 at 0xFE1D, 6 at 0xFE3B, 8 at 0xFE45.
  auto code = harness->Mem(0xFE00);
  EXPECT_EQ(code[0x05], 3);
  EXPECT_EQ(code[0x1D], 4);
  EXPECT_EQ(code[0x3B], 6);
  EXPECT_EQ(code[0x45], 8);
  auto m = harness->Mem(0x9000);
  EXPECT_EQ(std::vector<BYTE>(m.begin(), m.begin() + 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(FlashEngineScan, TwentyFourBadBlocksOfOnePlaneExceedAReserveOfTwentyFour) {
  std::set<std::uint32_t> bad;
  for (std::uint32_t b = 100; b < 124; ++b) bad.insert(b);
  Start(0x04, 1, bad);
  engine->SubBuffer(0)[17] = 0x20;
  EXPECT_EQ(engine->ScanDefects(), 0);
  EXPECT_EQ(engine->State().multiDie.m_resultCode, 32);
  bad.erase(100);
  Start(0x04, 1, bad);
  engine->SubBuffer(0)[17] = 0x20;
  EXPECT_EQ(engine->ScanDefects(), 1);
}

TEST_F(FlashEngineScan, SparesComeFromTheZoneTopPastBadBlocksAndClaimedOnes) {
  Start(0x04, 1, {1023, 1021});
  engine->SubBuffer(0)[17] = 0x20;
  ASSERT_EQ(engine->ScanDefects(), 1);
  engine->State().config.m_zonesPerDie = 1;
  engine->State().config.m_zoneCount = 1;
  engine->State().zoneTables.m_mappedPerZone = engine->State().zoneTables.m_mappedLastZone = 1015;
  engine->State().multiDie.m_spareListD[0] = 1022;
  engine->State().multiDie.m_reserveList[0] = 1020, engine->State().multiDie.m_reserveList[1] = 1019,
  engine->State().multiDie.m_reserveList[2] = 1018;
  std::vector<DWORD> got;
  DWORD s = 0;
  while (engine->AllocateSpare(0, 0, 0, s)) got.push_back(s);
  // 1023 and 1021 are bad, 1022 is spare D, 1020-1018 the reserve: 1017 down to 1015.
  EXPECT_EQ(got, (std::vector<DWORD>{1017, 1016, 1015}));
  EXPECT_EQ(engine->State().multiDie.m_resultCode, 32);
}

}  // namespace
}  // namespace qvtest
