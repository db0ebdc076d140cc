// The zone format on an emulated plain flash: zone sizes, where table blocks go when a zone's first
// block is bad, the information page and the closing info sectors; the multi-level mark codes.
#include "production/device/flash_engine.h"

#include <bit>
#include <set>

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

constexpr std::uint32_t kPages = 8;

TEST(FlashEngineMarkCode, CodedValueAndAdvanceByTheMarkBytesHighNibble) {
  struct Row {
    BYTE mark, d;
    WORD value;
    BYTE next;
  };
  const std::vector<Row> rows = {
      {0x0F, 0, 0xFFE4, 4},  // nibble 0: whole block
      {0x1F, 0, 0xFF93, 3},  // 0 | FF03 | 1<<4 | 2<<6
      {0x2F, 1, 0xFFED, 4},  // 1 | FF0C | 2<<4 | 3<<6 (0xC0)
      {0x3F, 2, 0xFFEF, 4},  // 2<<4 | FF0F | 3<<6
      {0x4F, 3, 0xFF73, 6},  // 3 | FF30 | 16 | (5<<6 = 0x140, one byte: 0x40)
      {0x5F, 1, 0xFFB7, 3},  // 4 | FF33 | 2<<6
      {0x7F, 1, 0xFF7F, 2},  // 1<<6 | FF3F
      {0x8F, 0, 0xFFE4, 3},  // 0 | FFC0 | 4 | 2<<4
      {0xBF, 3, 0xFFFF, 4},  // 3<<4 = 0x30 | FFCF
      {0xCF, 2, 0xFFFE, 4},  // 2 | FFF0 | 12
      {0xDF, 2, 0xFFFB, 3},  // 8 | FFF3
      {0xEF, 1, 0xFFFD, 2},  // 1 | FFFC
      {0xF0, 2, 0xFFFF, 2},  // usable as a whole: no advance
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << int(r.mark) << " d " << int(r.d));
    BYTE d = r.d;
    EXPECT_EQ(CFlashEngine::MarkCode(r.mark, d), r.value);
    EXPECT_EQ(d, r.next);
  }
}

TEST(FlashEngineMarkCode, FailedPagesClearTheirSlotBits) {
  EXPECT_EQ(CFlashEngine::ClearMarkBit(0xFF, 0), 0xE0);
  EXPECT_EQ(CFlashEngine::ClearMarkBit(0xFF, 5), 0xD0);
  EXPECT_EQ(CFlashEngine::ClearMarkBit(0xE0, 2), 0xA0);
  EXPECT_EQ(CFlashEngine::ClearMarkBit(0xD0, 7), 0x50);
  EXPECT_EQ(CFlashEngine::ClearMarkBit(0xFF, 9), 0xE0);
}

class FlashEngineZones : public EmulatedPort {
 protected:
  // flashType 0x01 makes a multi-level part.
  void Start(std::uint32_t blocks, const std::set<std::uint32_t>& bad, BYTE flashType = 0x04) {
    MakeFlash(2048, kPages, blocks, bad);
    std::vector<BYTE> p(512, 0);
    second.assign(512, 0);
    for (int i = 0; i < 512; ++i) second[i] = static_cast<BYTE>(i * 7);
    p[0] = config.part.id[0], p[1] = config.part.id[1];
    p[5] = 1;
    p[6] = static_cast<BYTE>(blocks >> 8), p[7] = static_cast<BYTE>(blocks);
    p[8] = static_cast<BYTE>(std::bit_width(blocks) - 1), p[9] = kPages, p[10] = 3;
    p[12] = 0, p[13] = 20;  // reserve 20
    p[14] = 0x21, p[15] = flashType, p[16] = 1;
    for (int i = 96; i < 128; ++i) p[i] = static_cast<BYTE>(i);
    p[128] = 0x11, p[129] = 0x22;
    p[508] = 0xA5, p[510] = 0x5A, p[511] = 1;
    engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    drive().ClearTrace();
  }
  std::vector<BYTE> Sector(std::uint32_t block, std::uint32_t page, std::uint32_t sector = 0) {
    return Flash((block * kPages + page) * 4 + sector, 1);
  }
  static DWORD Be(const std::vector<BYTE>& v, int at, int n = 2) {
    DWORD x = 0;
    for (int i = 0; i < n; ++i) x = x << 8 | v[at + i];
    return x;
  }
  // The erase pattern of multi-level parts (1C 71 C7 twice in the spare cells at column 514 of
  // sector 3) in pages 0 to 7 of every block, except the pages listed as failing.
  void Pattern(std::uint32_t blocks, const std::set<std::pair<std::uint32_t, std::uint32_t>>& failing) {
    static constexpr std::uint8_t kPattern[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};
    for (std::uint32_t b = 0; b < blocks; ++b)
      for (std::uint32_t pg = 0; pg < 8; ++pg)
        if (!failing.count({b, pg})) {
          ASSERT_EQ(drive().nand().ProgramColumn(b * kPages + pg, 3, 514, 6, kPattern), emu::Nand::Status::Ok);
        }
  }
  std::vector<BYTE> second;
  std::unique_ptr<CFlashEngine> engine;
};

TEST_F(FlashEngineZones, OneZoneWithTenBadBlocksUnderAReserveOfTwentyKeepsTheDefaultCapacity) {
  std::set<std::uint32_t> bad;
  for (std::uint32_t b = 100; b < 110; ++b) bad.insert(b);
  Start(1024, bad);
  ASSERT_EQ(engine->FormatZones(), 0);
  EXPECT_EQ(engine->State().geometry.m_logicalPerZone, 993);
  EXPECT_EQ(engine->State().geometry.m_logicalLastZone, 993);
  // The information page on page 4 of the table block (block 0).
  auto info = Sector(0, 4);
  struct Field {
    int at, size;
    DWORD value;
  };
  // Mapped: 1024 - 10 = 1014, less 3 for the one (last) zone: 1011; written less 2.
  const std::vector<Field> fields = {
      {0, 1, 8},      {1, 1, 0},    {2, 3, 1024}, {5, 1, 1},     {6, 1, 4},      {7, 1, 0x21},  {8, 1, 1},   {11, 2, 10},
      {16, 1, 4},     {17, 2, 1009}, {19, 1, 1},   {21, 2, 1009},  {23, 1, 1},    {24, 1, 0},  {25, 1, 0},
      {28, 2, 1024},  {30, 1, 10},  {32, 2, 993},  {34, 2, 993},   {36, 4, 993},  {48, 1, 2},  {49, 1, 3},
      {50, 1, 3},     {51, 1, 10},  {54, 1, 3},    {55, 1, 0xFF},  {256, 1, 3},   {259, 2, 1021},
      {263, 2, 1022}, {267, 2, 1023}, {272, 1, 96}, {303, 1, 127}, {304, 1, 0x11}, {305, 1, 0x22}, {510, 2, 0x55AA},
      // v = 993 x 32 = 31776 = 0x7C20: bits 12-19, bits 4-11, low nibble << 4.
      {73, 1, 0x07},  {74, 1, 0xC2}, {78, 1, 0x00}};
  for (const Field& f : fields) EXPECT_EQ(Be(info, f.at, f.size), f.value) << "info byte " << f.at;
  // Page 2: the zone's bad blocks.
  auto list = Sector(0, 2);
  EXPECT_EQ(Be(list, 0), 10u);
  EXPECT_EQ(Be(list, 2), 100u);
  EXPECT_EQ(Be(list, 20), 109u);
  // Every table page carries the zone marker 0x1A, zone 0, byte 5 = the page.
  for (std::uint32_t page : {0u, 1u, 2u, 3u, 4u, 5u}) {
    auto s = Spare(page);
    EXPECT_EQ(s[0], 0x1A) << page;
    EXPECT_EQ(s[1], 0x00) << page;
    EXPECT_EQ(s[5], page) << page;
  }
  // Data blocks are numbered from block 1 on, skipping the bad ones.
  EXPECT_EQ(Be(Spare(1 * kPages), 0), 0u);
  EXPECT_EQ(Be(Spare(99 * kPages), 0), 98u);
  EXPECT_EQ(Be(Spare(110 * kPages), 0), 109u);
  // The run ends with the two info sectors: 0 with the plane byte, 1 the second parameter block.
  const auto& trace = drive().trace();
  ASSERT_GE(trace.size(), 4u);
  const std::vector<int> tail = {trace[trace.size() - 4].cdb[0], trace[trace.size() - 3].cdb[0],
                                 trace[trace.size() - 2].cdb[0], trace[trace.size() - 1].cdb[0]};
  EXPECT_EQ(tail, (std::vector<int>{0xC7, 0xD3, 0xC7, 0xD3}));
  auto d3 = Traced(0xD3);
  ASSERT_EQ(d3.size(), 2u);
  EXPECT_EQ(d3[0].cdb[5], 0);
  EXPECT_EQ(d3[0].data[0], 1);
  EXPECT_TRUE(std::all_of(d3[0].data.begin() + 1, d3[0].data.end(), [](BYTE b) { return b == 0; }));
  EXPECT_EQ(d3[1].cdb[5], 1);
  EXPECT_EQ(d3[1].data, second);
}

TEST_F(FlashEngineZones, AZoneWhoseFirstBlockIsBadMovesItsTableBlock) {
  struct Row {
    const char* name;
    std::uint32_t bad;
    WORD table1, table2;
  };
  // Two zones of one die: zone 1's table block moves up, zone 2's (the last zone) to the block
  // below the three system blocks (2045-2047).
  const std::vector<Row> rows = {{"zone 1", 0, 1, 1024}, {"zone 2", 1024, 0, 2044}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Start(2048, {r.bad});
    ASSERT_EQ(engine->FormatZones(), 0);
    // The first 32 table blocks as zone 1's page 4, sector 1.
    auto tables = Sector(r.table1, 4, 1);
    EXPECT_EQ(Be(tables, 0), r.table1);
    EXPECT_EQ(Be(tables, 2), r.table2);
    auto s = Spare(r.table2 * kPages);
    EXPECT_EQ(s[0], 0x1A);
    EXPECT_EQ(s[1], 0x01);
    EXPECT_EQ(Be(Sector(r.table2, 4), 19, 1), 2u);  // zone count on zone 2's information page
  }
}

TEST_F(FlashEngineZones, MultiLevelBadSlotsShareReplacementBlocksByTheirMarkCodes) {
  // Failing pattern pages give the mark bytes: block 100 page 0 (0xE0, one slot), block 200
  // page 1 (0xD0: its first slot still works), block 300 pages 0 and 5 (0xC0, two slots), block
  // 400 pages 0 to 3 (0x00, the whole block).
  Start(1024, {}, 0x01);
  Pattern(1024, {{100, 0}, {200, 1}, {300, 0}, {300, 5}, {400, 0}, {400, 1}, {400, 2}, {400, 3}});
  ASSERT_EQ(engine->FormatZones(), 0);
  // Four bad blocks under a reserve of 20: one zone keeps the default 993 logical blocks; mapped
  // 1024 - 4 - 3 = 1017, last data block 1016, system blocks 1021-1023. Replacements come from
  // below the system blocks: 1020 takes the slots of 100 (d 0, 0xFFFC), 200 (d 1, 4d | 0xFFF3 =
  // 0xFFF7) and 300 (d 2, d | 0xFFF0 | 4d + 4 = 0xFFFE); 400 needs four slots, so 1019 (0xFFE4).
  struct Entry {
    int entry;
    DWORD block, code;
  };
  const std::vector<Entry> map = {
      {0, 0, 0}, {1, 0, 0}, {99, 0, 0}, {100, 1020, 0xFFFC}, {200, 1020, 0xFFF7}, {300, 1020, 0xFFFE}, {400, 1019, 0xFFE4}};
  auto page0 = Flash(0, 4);
  for (const Entry& e : map) {
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(Be(page0, e.entry * 4), e.block);
    EXPECT_EQ(Be(page0, e.entry * 4 + 2), e.code);
  }
  // Each slot taken is marked on the next page of its replacement: code = position - 1, byte 5
  // the page.
  struct Mark {
    std::uint32_t block, page;
    DWORD code;
  };
  const std::vector<Mark> marks = {{1020, 0, 99},  {1020, 1, 199}, {1020, 2, 299}, {1020, 3, 299},
                                   {1019, 0, 399}, {1019, 1, 399}, {1019, 2, 399}, {1019, 3, 399}};
  for (const Mark& m : marks) {
    SCOPED_TRACE(testing::Message() << m.block << " page " << m.page);
    auto s = Spare(m.block * kPages + m.page);
    EXPECT_EQ(Be(s, 0), m.code);
    EXPECT_EQ(s[3], 0xFF);
    EXPECT_EQ(s[5], m.page);
  }
  EXPECT_EQ(Be(Spare(1020 * kPages + 4), 0), 0xFFFFu);  // a fifth slot does not exist
  // Block 200 still works as a whole and is numbered in place (199); 100 is not numbered.
  EXPECT_EQ(Be(Spare(200 * kPages), 0), 199u);
  EXPECT_EQ(Spare(200 * kPages)[5], 0xFF);
  EXPECT_EQ(Be(Spare(100 * kPages), 0), 0xFFFFu);
  EXPECT_EQ(Be(Spare(101 * kPages), 0), 100u);
  // Page 2: the zone's bad blocks as (block & 0x3FF) | mark << 8.
  auto list = Sector(0, 2);
  const std::vector<DWORD> listed = {4, 0xE064, 0xD0C8, 0xC12C, 0x0190};
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(Be(list, int(2 * i)), listed[i]) << i;
  // Page 5: the die group's lost slots as block x 4 + slot.
  auto group = Sector(0, 5);
  const std::vector<DWORD> slots = {8, 400, 801, 1200, 1201, 1600, 1601, 1602, 1603};
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(Be(group, int(2 * i)), slots[i]) << i;
  auto info = Sector(0, 4);
  EXPECT_EQ(Be(info, 11), 4u);
  EXPECT_EQ(Be(info, 32), 993u);
  auto s = Spare(0);
  EXPECT_EQ(s[0], 0x1A);
  EXPECT_EQ(s[1], 0x00);
}

TEST_F(FlashEngineZones, MultiLevelListBeyond512EntriesGoesThroughTheListBlock) {
  // Four zones of one die, 130 bad blocks each (base + 100 to base + 229), each having lost only
  // its last slot (page 3: mark 0x70). The 512th entry sends the first 512 to page 0 of the list
  // block (the last block, 4095); pass 2 reads them back and takes the last 8 from memory.
  constexpr std::uint32_t kBlocks = 4096;
  Start(kBlocks, {}, 0x01);
  std::set<std::pair<std::uint32_t, std::uint32_t>> failing;
  std::vector<DWORD> bad;
  for (std::uint32_t z = 0; z < 4; ++z)
    for (std::uint32_t b = z * 1024 + 100; b < z * 1024 + 230; ++b) {
      failing.insert({b, 3});
      bad.push_back(b);
    }
  Pattern(kBlocks, failing);
  ASSERT_EQ(engine->FormatZones(), 0);
  const std::uint32_t listSector = 4 * (4095 * kPages);
  std::vector<emu::TraceEntry> listWrites;
  for (auto& e : Traced(0xC3))
    if (Be(e.cdb, 2, 4) == listSector) listWrites.push_back(e);
  ASSERT_EQ(listWrites.size(), 1u);
  EXPECT_EQ(Be(listWrites[0].cdb, 7), 2u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(Be(listWrites[0].data, 2 * i), bad[i]) << i;
  // Zone 1 (from the list page): slot 3 of each bad block goes to the zone's top, four to a
  // block: 100 -> 1023 at d 0 (d << 6 | 0xFF3F), 101 -> 1023 at d 1, 104 -> 1022 at d 0.
  auto map1 = Flash(0, 4);
  EXPECT_EQ(Be(map1, 100 * 4), 1023u);
  EXPECT_EQ(Be(map1, 100 * 4 + 2), 0xFF3Fu);
  EXPECT_EQ(Be(map1, 101 * 4 + 2), 0xFF7Fu);
  EXPECT_EQ(Be(map1, 104 * 4), 1022u);
  // Zone 4 (its last 8 entries from memory): below its system blocks 4093-4095, the 130th bad
  // block (3301, entry 229) is slot d 1 of the 33rd replacement, 4092 - 32 = 4060.
  auto map4 = Flash(3072 * kPages * 4, 4);
  EXPECT_EQ(Be(map4, 229 * 4), 4060u);
  EXPECT_EQ(Be(map4, 229 * 4 + 2), 0xFF7Fu);
  auto list4 = Sector(3072, 2);
  EXPECT_EQ(Be(list4, 0), 130u);
  EXPECT_EQ(Be(list4, 2), 0x7064u);
  EXPECT_EQ(Be(list4, 260), 0x70E5u);  // 3301 & 0x3FF = 229
}

}  // namespace
}  // namespace qvtest
