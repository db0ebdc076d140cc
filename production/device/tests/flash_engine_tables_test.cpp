// The die defect tables: zone capacity, the good-block finders and the table reader, on tables
// written here as the defect scan leaves them.
#include "production/device/flash_engine.h"

#include <gtest/gtest.h>

namespace {

// The engine here has no device handle. The tests write defect tables and geometry straight into
// its state and call the search and capacity methods on them.
class FlashEngineTables : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<BYTE> param(512, 0), second(512, 0);
    e = CFlashEngine::Create(nullptr, param.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(e);
    // With two planes a table entry is block x 2 + plane. The block shift and the block count must
    // agree, 1 << 12 = 4096, and unit 1 therefore begins at block 4096.
    e->State().multiDie.m_planes = 2;
    e->State().multiDie.m_planeMode = 1;
    e->State().config.m_blockShift = 12;
    e->State().config.m_blocksPerChip = 4096;
  }
  // A unit's table with these bad plane-block indexes, 0xFFFF behind them.
  void Table(int unit, const std::vector<WORD>& bad) {
    // Word 0 of a unit's table holds the number of entries and the entries start at word 1, hence
    // the i + 1 below. Callers list the bad indexes in ascending order.
    e->SetTableValue(unit, 0, static_cast<WORD>(bad.size()));
    // Wipes what an earlier row left, as the tests call Table repeatedly on one engine.
    for (DWORD i = 0; i < 4096; ++i) e->SetTableValue(unit, i + 1, 0xFFFF);
    for (std::size_t i = 0; i < bad.size(); ++i) e->SetTableValue(unit, DWORD(i + 1), bad[i]);
    e->State().multiDie.m_unitEntries[unit] = static_cast<WORD>(bad.size());
  }
  std::unique_ptr<CFlashEngine> e;
};

TEST_F(FlashEngineTables, FindersStepOverBadPlaneBlocks) {
  struct Row {
    const char* name;
    int unit;
    std::vector<WORD> bad;
    bool up;
    WORD from, to;
    bool ok;
  };
  // A block counts as bad when either of its planes is listed. Entries 10, 13 and 14 are blocks 5,
  // 6 and 7, so the upward search from 5 ends at 8. Entries 8, 10 and 13 are blocks 4, 5 and 6, so
  // the downward search from 6 ends at 3.
  const std::vector<Row> rows = {
      // Plane 1 of block 5 with two planes is index 11.
      {"plane 1 of block 5 up", 0, {11}, true, 5, 6, true},
      {"plane 1 of block 5 down", 0, {11}, false, 5, 4, true},
      {"plane 0 of block 5 up", 0, {10}, true, 5, 6, true},
      {"clean unit", 0, {}, true, 7, 7, true},
      {"clean unit down", 0, {}, false, 7, 7, true},
      {"run of bad blocks up", 0, {10, 13, 14}, true, 5, 8, true},
      {"run of bad blocks down", 0, {8, 10, 13}, false, 6, 3, true},
      {"good block untouched", 0, {10, 13}, true, 4, 4, true},
      {"second unit", 1, {11}, true, 4096 + 5, 4096 + 6, true},
      {"block 0 bad down", 0, {1}, false, 0, 0, false},
      {"last block bad up", 0, {8190}, true, 4095, 4095, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Table(r.unit, r.bad);
    // Cleared for each row so that a failure code left by an earlier one cannot satisfy the check
    // below.
    e->State().multiDie.m_resultCode = 0;
    // The finders move their argument in place, so a copy keeps the row's starting block intact.
    WORD b = r.from;
    EXPECT_EQ(r.up ? e->NextGoodBlockUp(b) : e->NextGoodBlockDown(b), r.ok);
    if (r.ok) {
      EXPECT_EQ(b, r.to);
    } else {
      // The failure code names the unit as 32 plus its number.
      EXPECT_EQ(e->State().multiDie.m_resultCode, 32 + r.unit);
    }
  }
}

TEST_F(FlashEngineTables, ZoneCapacityFromTheReservedWord) {
  struct Row {
    WORD blocks, reserved;
    BYTE dies, zonesPerDie, planeMode, pages, extra, zones;
    WORD ordinary, last;
    DWORD total;
  };
  // The total is (zones - 1) x ordinary + last, so four zones give 992 x 3 + 989 = 3965. The last
  // zone holds 3 blocks fewer than an ordinary one, or 4 with extra reserve. Against the 992 of 64
  // pages, an ordinary zone loses one block at 8 pages and two at 4, and extra reserve takes that
  // same amount again.
  const std::vector<Row> rows = {
      {1024, 24, 1, 1, 0, 64, 0, 1, 992, 989, 989},
      {1024, 24, 1, 1, 0, 64, 0, 4, 992, 989, 992 * 3 + 989},
      {4096, 24, 1, 1, 0, 64, 0, 1, 992, 989, 989},
      {1024, 24, 2, 1, 1, 64, 0, 2, 992, 989, 992 + 989},
      {1024, 24, 1, 1, 0, 8, 0, 1, 991, 988, 988},
      {1024, 24, 1, 1, 0, 8, 1, 1, 990, 986, 986},
      {1024, 24, 1, 1, 0, 4, 0, 1, 990, 987, 987},
      {1024, 24, 1, 1, 0, 4, 1, 1, 988, 984, 984},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.blocks << " " << int(r.pages) << " " << int(r.extra));
    // The state outlives a row, so each input is set anew, even where it equals the previous row's
    // value.
    e->State().config.m_blocksPerChip = r.blocks;
    e->State().config.m_reservedWord = r.reserved;
    e->State().config.m_diesPerChip = r.dies;
    e->State().config.m_zonesPerDie = r.zonesPerDie;
    e->State().multiDie.m_planeMode = r.planeMode;
    e->State().geometry.m_pagesPerBlock = r.pages;
    e->State().multiDie.m_extraReserve = r.extra;
    e->State().config.m_zoneCount = r.zones;
    ASSERT_TRUE(e->ComputeZoneCapacity());
    EXPECT_EQ(e->State().geometry.m_logicalPerZone, r.ordinary);
    EXPECT_EQ(e->State().geometry.m_logicalLastZone, r.last);
    EXPECT_EQ(e->State().multiDie.m_totalLogical, r.total);
  }
  e->State().config.m_diesPerChip = 0;
  EXPECT_FALSE(e->ComputeZoneCapacity());
}

TEST_F(FlashEngineTables, ReaderWalksValuesAcrossSectorsAndRestartsPerUnit) {
  Table(0, {});
  // The count in word 0 stays 0 here, yet the values are read back, so the reader does not stop at
  // the count. Words 1 to 599 cross the 512-byte sector boundaries at words 256 and 512.
  for (DWORD i = 1; i < 600; ++i) e->SetTableValue(0, i, static_cast<WORD>(i * 3));
  Table(1, {42});
  for (DWORD i = 1; i < 600; ++i) EXPECT_EQ(e->ReadDefectEntry(0), i * 3) << i;
  // The reader keeps a position between calls. Changing to unit 1 starts at its first entry, and
  // going back to unit 0 starts over at 3 instead of carrying on after 1797. A unit number without
  // a table answers 0xFFFF.
  EXPECT_EQ(e->ReadDefectEntry(1), 42);
  EXPECT_EQ(e->ReadDefectEntry(0), 3);
  EXPECT_EQ(e->ReadDefectEntry(7), 0xFFFF);
}

// Plane-block indexes of whole bad blocks with two planes.
std::vector<WORD> BadBlocks(std::initializer_list<WORD> blocks) {
  std::vector<WORD> out;
  // Both planes go in together and in ascending order: block 1023 adds 2046 and 2047.
  for (WORD b : blocks) out.insert(out.end(), {WORD(b * 2), WORD(b * 2 + 1)});
  return out;
}

TEST_F(FlashEngineTables, TableSpareAndReserveBlocksOfOneZone) {
  struct Row {
    const char* name;
    std::vector<WORD> bad;
    BYTE pages, extra;
    WORD a, b, c, d;
    std::vector<WORD> reserve, erased;
  };
  // Table blocks are taken from the bottom of the zone, spare blocks from the top down, and the
  // reserve goes on below the spares. In the third row entry 2043 is plane 1 of block 1021, so the
  // reserve runs 1022, 1020, 1019. Below 16 pages list C takes 1023, which pushes list D to 1022
  // and the reserve down by one.
  const std::vector<Row> rows = {
      {"clean", {}, 64, 0, 0, 0, 0, 1023, {1022, 1021, 1020}, {0, 1023, 1022, 1021, 1020}},
      {"first and last bad", BadBlocks({0, 1023}), 64, 0, 1, 0, 0, 1022, {1021, 1020, 1019},
       {1, 1022, 1021, 1020, 1019}},
      {"plane 1 of block 1021 bad", {2043}, 64, 0, 0, 0, 0, 1023, {1022, 1020, 1019}, {0, 1023, 1022, 1020, 1019}},
      {"extra reserve", BadBlocks({1}), 64, 1, 0, 2, 0, 1023, {1022, 1021, 1020, 1019},
       {0, 2, 1023, 1022, 1021, 1020, 1019}},
      // Block 0's next good block is 2, not 1: the search goes on behind 2.
      {"four pages take a pair", BadBlocks({1}), 4, 0, 3, 0, 1023, 1022, {1021, 1020, 1019},
       {3, 4, 1023, 1022, 1021, 1020, 1019}},
      {"eight pages have list C", {}, 8, 0, 0, 0, 1023, 1022, {1021, 1020, 1019}, {0, 1023, 1022, 1021, 1020, 1019}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Table(0, r.bad);
    e->State().config.m_zoneCount = 1;
    e->State().geometry.m_pagesPerBlock = r.pages;
    e->State().multiDie.m_extraReserve = r.extra;
    // The three finders share one erase list and append to it, so the count must restart for each
    // row.
    e->State().tables.m_eraseCount = 0;
    // The call order matters: the reserve search continues below the spare blocks already chosen,
    // and the erase list records table, spare and reserve blocks in that sequence.
    ASSERT_TRUE(e->FindTableBlocks());
    ASSERT_TRUE(e->FindSpareBlocks());
    ASSERT_TRUE(e->FindReserveBlocks());
    EXPECT_EQ(e->State().tables.m_tableListA[0], r.a);
    // List B is compared only for rows with extra reserve, and list C below only for blocks of
    // fewer than 16 pages.
    if (r.extra) {
      EXPECT_EQ(e->State().tables.m_tableListB[0], r.b);
    }
    if (r.pages < 16) {
      EXPECT_EQ(e->State().tables.m_spareListC[0], r.c);
    }
    EXPECT_EQ(e->State().multiDie.m_spareListD[0], r.d);
    EXPECT_EQ(
        std::vector<WORD>(e->State().multiDie.m_reserveList, e->State().multiDie.m_reserveList + r.reserve.size()),
        r.reserve);
    EXPECT_EQ(std::vector<WORD>(e->State().tables.m_eraseList,
                                e->State().tables.m_eraseList + e->State().tables.m_eraseCount),
              r.erased);
  }
}

TEST_F(FlashEngineTables, AZoneWithoutAGoodBlockBelowItsLastFailsWith19) {
  std::vector<WORD> bad;
  // Indexes 0 to 2045 cover both planes of 1023 blocks, leaving block 1023 as the zone's only good
  // one.
  for (WORD i = 0; i < 2046; ++i) bad.push_back(i);  // blocks 0 to 1022
  Table(0, bad);
  e->State().config.m_zoneCount = 1;
  e->State().geometry.m_pagesPerBlock = 64;
  EXPECT_FALSE(e->FindTableBlocks());
  EXPECT_EQ(e->State().multiDie.m_resultCode, 19);
}

}  // namespace
