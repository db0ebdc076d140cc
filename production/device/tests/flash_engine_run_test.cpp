// The multi-die format run on an emulated one-zone flash: the zone map, the table pages and their
// spare markers, the system page and the data-block marks, read back from the NAND.
#include "production/device/flash_engine.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kBlocks = 1024;
constexpr std::uint32_t kPages = 32;

struct RunGeometry {
  BYTE chips = 1;
  BYTE request = 0;     // byte 509
  BYTE validA5 = 0xA5;  // byte 508
  BYTE valid5A = 0x5A;  // byte 510
  BYTE expectChips = 1; // byte 511
  BYTE idByte = 0;      // 0: the part's own device code
};

class FlashEngineRun : public EmulatedPort {
 protected:
  void Start(const std::set<std::uint32_t>& bad = {}, const RunGeometry& g = {}) {
    MakeFlash(2048, kPages, kBlocks, bad, g.chips);
    std::vector<BYTE> p(512, 0), second(512, 0);
    p[0] = config.part.id[0], p[1] = g.idByte ? g.idByte : config.part.id[1];
    p[5] = 1;
    p[6] = kBlocks >> 8, p[7] = kBlocks & 0xFF;
    p[8] = 10, p[9] = kPages, p[10] = 5;
    p[12] = 0, p[13] = 24;
    p[14] = 0x21, p[15] = 0x04, p[16] = 1;
    p[17] = 0x20;  // large-block part: the scan judges blocks one by one
    p[18] = 0x01, p[19] = 0x02;
    for (int i = 96; i < 128; ++i) p[i] = static_cast<BYTE>(0x40 + i);
    p[128] = 0x81, p[129] = 0x82;
    p[508] = g.validA5, p[509] = g.request, p[510] = g.valid5A, p[511] = g.expectChips;
    engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    drive().ClearTrace();
  }
  std::vector<BYTE> PageData(std::uint32_t block, std::uint32_t page) { return Flash((block * kPages + page) * 4, 4); }
  std::vector<BYTE> PageSpare(std::uint32_t block, std::uint32_t page) { return Spare(block * kPages + page); }
  static DWORD Be(const std::vector<BYTE>& v, int at, int n = 2) {
    DWORD x = 0;
    for (int i = 0; i < n; ++i) x = x << 8 | v[at + i];
    return x;
  }
  std::unique_ptr<CFlashEngine> engine;
};

TEST_F(FlashEngineRun, CleanZoneMapsEachLogicalBlockToItsOwnBlock) {
  Start();
  ASSERT_EQ(engine->Run(), 0);
  // Table block A is the zone's first good block: 0. Mapped blocks: 1024 - 2 = 1022, of the last
  // (only) zone 1019; every map entry is (block, then 0xFFFF for the planes the part lacks).
  for (DWORD l : {0u, 1u, 255u, 256u, 700u, 1018u}) {
    SCOPED_TRACE(l);
    auto page = PageData(0, l >> 8);
    const int at = int((l & 0xFF) * 8);
    EXPECT_EQ(Be(page, at), l);
    EXPECT_EQ(Be(page, at + 2), 0xFFFFu);
    EXPECT_EQ(Be(page, at + 6), 0xFFFFu);
  }
  EXPECT_EQ(Be(PageData(0, 3), (1019 & 0xFF) * 8), 0xFFFFu);  // past the mapped blocks
  // The table pages' spare markers: 0x1A 0x00, byte 3 = 0, byte 5 = the page type.
  const std::vector<std::pair<int, int>> types = {{0, 0}, {1, 1}, {3, 1}, {4, 2}, {5, 3}, {6, 4}, {7, 5}};
  for (auto [page, type] : types) {
    SCOPED_TRACE(page);
    auto s = PageSpare(0, page);
    EXPECT_EQ(s[0], 0x1A);
    EXPECT_EQ(s[1], 0x00);
    EXPECT_EQ(s[3], 0x00);
    EXPECT_EQ(s[5], type);
  }
  // Defect page: no bad blocks. Die table: entry count 0, then 0xFFFF.
  auto defects = PageData(0, 4);
  EXPECT_EQ(Be(defects, 0), 0u);
  EXPECT_EQ(Be(defects, 2), 0xFFFFu);
  auto die = PageData(0, 7);
  EXPECT_EQ(Be(die, 0), 0u);
  EXPECT_EQ(Be(die, 2), 0xFFFFu);
  auto empty = PageData(0, 5);
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](BYTE b) { return b == 0; }));

  // System page. Logical blocks: 1024 - 8 - 24 = 992, last zone 989, total 989.
  auto sys = PageData(0, 6);
  struct Field {
    int at, size;
    DWORD value;
  };
  const std::vector<Field> fields = {
      {0, 1, 32},    {3, 2, 1024},  {5, 1, 1},     {6, 1, 4},     {7, 1, 0x21},  {8, 1, 1},     {11, 2, 0},
      {13, 1, 0},    {14, 1, 1},    {16, 1, 4},    {17, 2, 1022}, {19, 1, 1},    {20, 1, 0},    {21, 2, 1019},
      {23, 1, 1},    {28, 2, 1024}, {32, 2, 992},  {34, 2, 989},  {36, 4, 989},  {48, 1, 2},    {49, 1, 3},
      {50, 1, 5},    {51, 1, 10},   {54, 1, 3},    {55, 1, 0xFF}, {256, 2, 1022}, {258, 2, 1021}, {260, 2, 1020},
      {272, 1, 0xA0}, {297, 1, 0x20}, {298, 1, 0x01}, {300, 1, 0x02}, {303, 1, 0xBF}, {304, 1, 0x81},
      {305, 1, 0x82}, {510, 2, 0x55AA},
      // Capacity 989 << (5 + 2) = 0x0001EE80: bits 16-23, 8-15, 0-7, 24-31.
      {73, 1, 0x01}, {74, 1, 0xEE}, {78, 1, 0x80}, {79, 1, 0x00}};
  for (const Field& f : fields) EXPECT_EQ(Be(sys, f.at, f.size), f.value) << "system page byte " << f.at;

  // Data blocks carry their sequence from block 1 on (block 0 is the table block) up to the
  // logical blocks of the zone; the rest stay unmarked.
  EXPECT_EQ(Be(PageSpare(1, 0), 0), 0u);
  EXPECT_EQ(Be(PageSpare(2, 0), 0), 1u);
  EXPECT_EQ(Be(PageSpare(989, 0), 0), 988u);
  EXPECT_EQ(Be(PageSpare(990, 0), 0), 0xFFFFu);
  EXPECT_EQ(drive().trace().back().cdb[0], 0xC7);
}

TEST_F(FlashEngineRun, BadBlockTakesASpareFromTheZoneTopBelowTheClaimedBlocks) {
  Start({5});
  ASSERT_EQ(engine->Run(), 0);
  // 1023 is spare block D, 1022-1020 the reserve: the first free block from the top is 1019.
  auto map = PageData(0, 0);
  EXPECT_EQ(Be(map, 5 * 8), 1019u);
  EXPECT_EQ(Be(map, 4 * 8), 4u);
  EXPECT_EQ(Be(map, 6 * 8), 6u);
  auto defects = PageData(0, 4);
  EXPECT_EQ(Be(defects, 0), 1u);
  EXPECT_EQ(Be(defects, 2), 5u);
  auto die = PageData(0, 7);
  EXPECT_EQ(Be(die, 0), 1u);
  EXPECT_EQ(Be(die, 2), 5u);
  // One bad block: mapped 1024 - 2 - 1 = 1021, last zone 1018.
  auto sys = PageData(0, 6);
  EXPECT_EQ(Be(sys, 17), 1021u);
  EXPECT_EQ(Be(sys, 21), 1018u);
  // Blocks 1-4 take sequences 0-3; logical block 5 lives in 1019 with sequence 4.
  EXPECT_EQ(Be(PageSpare(4, 0), 0), 3u);
  EXPECT_EQ(Be(PageSpare(1019, 0), 0), 4u);
  EXPECT_EQ(Be(PageSpare(6, 0), 0), 5u);
}

TEST_F(FlashEngineRun, ResultCodesOfTheChecksBeforeTheFormat) {
  struct Row {
    const char* name;
    RunGeometry g;
    BYTE result;
  };
  const std::vector<Row> rows = {
      {"neither validity mark", {.validA5 = 0, .valid5A = 0}, 4},
      {"wrong flash id", {.idByte = 0x01}, 3},
      {"chip count differs from byte 511", {.expectChips = 2}, 2},
      {"two-plane with three chips", {.chips = 3, .request = 1, .expectChips = 3}, 17},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Start({}, r.g);
    EXPECT_EQ(engine->Run(), r.result);
    EXPECT_TRUE(Traced(0xC3).empty());
    EXPECT_TRUE(Traced(0xC5).empty());
  }
}

TEST_F(FlashEngineRun, OneValidityMarkIsEnough) {
  Start({}, {.valid5A = 0});
  EXPECT_EQ(engine->Run(), 0);
}

TEST_F(FlashEngineRun, CopyBackCopiesThePatternPageBetweenTheZonesFirstFreeBlocks) {
  Start();
  ASSERT_EQ(engine->Run(), 0);
  std::vector<BYTE> pattern(2 * 1024 * 1024);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<BYTE>(i * 13 + i / 512);
  engine->SetTestPatternBuffer(pattern.data());
  drive().ClearTrace();
  EXPECT_TRUE(engine->VerifyCopyBack());
  // Block 0 is the table block: source 1, target 2; both are erased afterwards.
  const auto writes = RegisterWrites();
  const std::vector<std::pair<int, int>> target = {{0x700E, 0}, {0x700F, 2}, {0x7010, 0}, {0x700D, 0},
                                                   {0x704B, 0x85}, {0x704C, 0x10}, {0x700B, 1}};
  EXPECT_NE(std::search(writes.begin(), writes.end(), target.begin(), target.end()), writes.end());
  EXPECT_TRUE(drive().nand().IsBlockErased(1));
  EXPECT_TRUE(drive().nand().IsBlockErased(2));
}

TEST_F(FlashEngineRun, CopyBackWithoutTheControllersReadyEndsAfterTheTimeOut) {
  Start();
  ASSERT_EQ(engine->Run(), 0);
  std::vector<BYTE> pattern(2 * 1024 * 1024, 0x3C);
  engine->SetTestPatternBuffer(pattern.data());
  // The target cannot be programmed: the controller never reports ready.
  drive().nand().SetFailingBlocks({2});
  drive().ClearTrace();
  EXPECT_FALSE(engine->VerifyCopyBack());
  EXPECT_GE(Traced(0xC0).size(), 2u);
  // The target's page was never read back.
  const auto reads = Traced(0xC4);
  EXPECT_TRUE(std::none_of(reads.begin(), reads.end(), [](const emu::TraceEntry& t) {
    return (t.cdb[2] << 24 | t.cdb[3] << 16 | t.cdb[4] << 8 | t.cdb[5]) == 2 * 32 * 4;
  }));
}

// A multi-level part in two-plane layout: two chips of 1024 blocks of 16 pages of 4096 bytes
// (8 sectors), planes are even and odd pages. Its blocks carry the erase pattern (1C 1C 71 71 C7 C7
// twice at column 506 of sector 7) except page 3 of block 5: plane 1 of block 5 is bad.
TEST_F(FlashEngineRun, MultiLevelTwoPlaneRunKeepsEachPlanesMapAndLoadsTheMultiLevelPatches) {
  constexpr std::uint32_t kMlcPages = 16;
  Make(0x31851109, false, [&](emu::DriveConfig& c) {
    c.part.pageSize = 4096;
    c.part.pagesPerBlock = kMlcPages;
    c.part.blocksPerDie = kBlocks;
    c.part.dies = 1;
    c.flashCount = 2;
    c.factoryMarks = false;
    c.flashIds.fill(0);  // chips 0 and 1 answer, as the engine counts them
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 5; ++k) c.flashIds[i * 5 + k] = c.part.id[k];
  });
  ASSERT_TRUE(ports->OpenPort(1));
  static constexpr std::uint8_t kPattern[12] = {0x1C, 0x1C, 0x71, 0x71, 0xC7, 0xC7, 0x1C, 0x1C, 0x71, 0x71, 0xC7, 0xC7};
  for (std::uint32_t b = 0; b < kBlocks; ++b)
    for (std::uint32_t pg = 0; pg < kMlcPages; ++pg)
      if (b != 5 || pg != 3) {
        ASSERT_EQ(drive().nand().ProgramColumn(b * kMlcPages + pg, 7, 506, 12, kPattern), emu::Nand::Status::Ok);
      }
  std::vector<BYTE> p(512, 0), second(512, 0);
  p[0] = config.part.id[0], p[1] = config.part.id[1];
  p[5] = 1;
  p[6] = kBlocks >> 8, p[7] = kBlocks & 0xFF;
  p[8] = 10, p[9] = kMlcPages, p[10] = 4;
  p[12] = 0, p[13] = 24;
  p[14] = 0x21, p[15] = 0x01, p[16] = 2;
  p[508] = 0xA5, p[509] = 1, p[510] = 0x5A, p[511] = 2;
  engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
  ASSERT_TRUE(engine);
  drive().ClearTrace();
  ASSERT_EQ(engine->Run(), 0);

  auto page = [&](std::uint32_t block, std::uint32_t pg) { return Flash((block * kMlcPages + pg) * 8, 8); };
  // Unit 0 holds both chips; plane-block index of block 5, plane 1: 5 x 2 + 1 = 11. Plane 1's
  // spare comes from the zone top below spare block D (1023) and the reserve (1022-1020): 1019.
  auto map = page(0, 0);
  const std::vector<std::pair<int, std::vector<DWORD>>> entries = {
      {4, {4, 4, 0xFFFF, 0xFFFF}}, {5, {5, 1019, 0xFFFF, 0xFFFF}}, {6, {6, 6, 0xFFFF, 0xFFFF}}};
  for (const auto& [l, planes] : entries)
    for (int pl = 0; pl < 4; ++pl) EXPECT_EQ(Be(map, l * 8 + pl * 2), planes[pl]) << l << " plane " << pl;
  auto defects = page(0, 4);
  EXPECT_EQ(Be(defects, 0), 1u);
  EXPECT_EQ(Be(defects, 2), 5u);
  auto die = page(0, 7);
  EXPECT_EQ(Be(die, 0), 1u);
  EXPECT_EQ(Be(die, 2), 11u);
  // Table pages: marker 0x1A 0x00, type in byte 5, bytes 2, 6 and 12 zero in two-plane layout.
  for (auto [pg, type] : std::vector<std::pair<std::uint32_t, int>>{{0, 0}, {4, 2}, {6, 4}}) {
    SCOPED_TRACE(pg);
    std::vector<BYTE> s(emu::Nand::kSpareRecordSize);
    drive().nand().ReadSpare(pg, s.data());
    EXPECT_EQ(s[0], 0x1A);
    EXPECT_EQ(s[1], 0x00);
    EXPECT_EQ(s[5], type);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[6], 0);
    EXPECT_EQ(s[12], 0);
  }
  // System page. Mapped: 1024 - 2 - 1 = 1021, last zone 1018. Logical: 1024 - 8 - (24 << 1) = 968,
  // last zone 965; capacity 965 << (4 + 3) = 0x0001E280.
  auto sys = page(0, 6);
  struct Field {
    int at, size;
    DWORD value;
  };
  const std::vector<Field> fields = {{0, 1, 16},     {3, 2, 1024},  {5, 1, 2},     {6, 1, 0x01},  {14, 1, 2},
                                     {16, 1, 8},     {17, 2, 1021}, {19, 1, 1},    {20, 1, 0x04}, {21, 2, 1018},
                                     {32, 2, 968},   {34, 2, 965},  {36, 4, 965},  {48, 1, 3},    {49, 1, 7},
                                     {50, 1, 4},     {73, 1, 0x01}, {74, 1, 0xE2}, {78, 1, 0x80}, {79, 1, 0x00},
                                     {256, 2, 1022}, {258, 2, 1021}, {260, 2, 1020}, {510, 2, 0x55AA}};
  for (const Field& f : fields) EXPECT_EQ(Be(sys, f.at, f.size), f.value) << "system page byte " << f.at;
  // Sequences from block 1 on; block 5 keeps its place through plane 0.
  std::vector<BYTE> s(emu::Nand::kSpareRecordSize);
  for (auto [block, seq] : std::vector<std::pair<std::uint32_t, DWORD>>{{1, 0}, {2, 1}, {5, 4}, {6, 5}}) {
    drive().nand().ReadSpare(block * kMlcPages, s.data());
    EXPECT_EQ(Be(s, 0), seq) << block;
  }
  // The multi-level end-of-run patches: entries 7 and 8 after entry 3; then C7.
  const auto writes = RegisterWrites();
  const std::vector<std::pair<int, int>> entries78 = {{0x901C, 0x2B}, {0x901D, 0xEA}, {0x901E, 0xFF}, {0x901F, 0x95},
                                                      {0x9020, 0x2C}, {0x9021, 0x07}, {0x9022, 0xFF}, {0x9023, 0x9E}};
  EXPECT_NE(std::search(writes.begin(), writes.end(), entries78.begin(), entries78.end()), writes.end());
  EXPECT_EQ(drive().trace().back().cdb[0], 0xC7);
  EXPECT_TRUE(drive().nand().IsBlockErased(1023));  // spare block D
}

// With the large-block flag a table page write first reads one sector of the target page; on
// two-plane flash the page is 8 sectors, and that read must not land in the page being written.
// Unit 0's die table holds 1600 entries, so values 1280-1535 (sector 5 of its first page) matter;
// the empty table page (type 3) is all zero in every sector.
TEST_F(FlashEngineRun, LargeBlockTwoPlaneTablePagesKeepEverySectorOfThePageWritten) {
  constexpr std::uint32_t kMlcPages = 16;
  constexpr WORD kTableBlock = 10;
  Make(0x31851109, false, [&](emu::DriveConfig& c) {
    c.part.pageSize = 4096;
    c.part.pagesPerBlock = kMlcPages;
    c.part.blocksPerDie = kBlocks;
    c.part.dies = 1;
    c.flashCount = 2;
    c.factoryMarks = false;
    c.flashIds.fill(0);
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 5; ++k) c.flashIds[i * 5 + k] = c.part.id[k];
  });
  ASSERT_TRUE(ports->OpenPort(1));
  std::vector<BYTE> p(512, 0), second(512, 0);
  p[0] = config.part.id[0], p[1] = config.part.id[1];
  p[5] = 1;
  p[6] = kBlocks >> 8, p[7] = kBlocks & 0xFF;
  p[8] = 10, p[9] = kMlcPages, p[10] = 4;
  p[14] = 0x21, p[15] = 0x01, p[16] = 2;
  p[17] = 0x20;
  p[508] = 0xA5, p[509] = 1, p[510] = 0x5A, p[511] = 2;
  engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->InitFlash());
  ASSERT_TRUE(engine->TwoPlane());
  ASSERT_EQ(engine->State().config.m_sectorsPerPage, 8);
  // The flag as Run sets it for a part of 4096 blocks or more.
  engine->State().trailer.m_largeBlock = 1;
  engine->State().config.m_chipCount = 2;
  engine->State().multiDie.m_planeMode = 1;
  engine->State().config.m_zonesPerDie = 1;
  engine->State().config.m_zoneCount = 1;
  engine->State().tables.m_tableListA[0] = kTableBlock;

  constexpr WORD kEntries = 1600;
  BYTE* table = engine->DieTable(0);
  std::memset(table, 0xFF, CFlashEngine::kDieTableSize);
  auto put = [&](DWORD index, WORD v) { std::memcpy(table + 2 * index, &v, 2); };
  put(0, kEntries);
  for (WORD i = 1; i <= kEntries; ++i) put(i, static_cast<WORD>(3 * i));
  engine->State().multiDie.m_unitEntries[0] = kEntries;
  ASSERT_EQ(engine->WriteDieTables(), 1);

  auto page = [&](std::uint32_t block, std::uint32_t pg) { return Flash((block * kMlcPages + pg) * 8, 8); };
  const auto die = page(kTableBlock, 7);
  EXPECT_EQ(Be(die, 0), kEntries);
  for (DWORD i : {1u, 1279u, 1280u, 1400u, 1535u, 1536u, 1600u})
    EXPECT_EQ(Be(die, static_cast<int>(2 * i)), 3 * i) << "die table value " << i;
  EXPECT_EQ(Be(die, 2 * 1601), 0xFFFFu);

  CFlashEngine::FillWordsZero(engine->SubBuffer(4), 2048);
  ASSERT_EQ(engine->WriteZoneTablePage(0, 5, 3, false), 1);
  const auto empty = page(kTableBlock, 5);
  for (int sector = 0; sector < 8; ++sector)
    EXPECT_EQ(std::count(empty.begin() + sector * 512, empty.begin() + (sector + 1) * 512, 0), 512)
        << "sector " << sector;
}

}  // namespace
}  // namespace qvtest
