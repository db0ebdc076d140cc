// The type-1 format engine against an emulated drive: each row is formatted, read back from the
// NAND by the test reader and checked against the drive's own bad blocks and the geometry worked
// out by hand; the firmware model must then present the hand-worked capacity after the restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "emulator/single_chip.h"
#include "singlechip/llf/llf_type1.h"
#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"

namespace llftest {
namespace {

struct Params {
  int planes = 2;
  int reserve = 40;
  int chips = 1;
  BYTE byte17 = 0, byte18 = 0;
  BYTE id1 = 0xDA;
  int blocks = 2048, blocksLog2 = 11;
  int pages = 64, pagesLog2 = 6;  // host pages of four sectors per block
};

// Parameter page of a 2048-block part (LF2G08SLP unless the id says otherwise), flash kind 12 (type 1).
LLF_PARAMETER_PAGE Page(const Params& p) {
  LLF_PARAMETER_PAGE page;
  std::memset(page.bytes, 0xFF, sizeof page.bytes);
  const BYTE head[19] = {0xEC, p.id1, 0x10, 0x95, 0xFF, static_cast<BYTE>(p.planes),
                         static_cast<BYTE>(p.blocks >> 8), static_cast<BYTE>(p.blocks), static_cast<BYTE>(p.blocksLog2),
                         static_cast<BYTE>(p.pages), static_cast<BYTE>(p.pagesLog2), 0,
                         static_cast<BYTE>(p.reserve >> 8), static_cast<BYTE>(p.reserve), 0x21, 12, 1, p.byte17,
                         p.byte18};
  std::memcpy(page.bytes, head, sizeof head);
  page.bytes[508] = 0xA5;
  page.bytes[509] = 0;
  page.bytes[510] = 0x5A;
  page.bytes[511] = static_cast<BYTE>(p.chips);
  return page;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int b = from; b <= to; ++b) v.push_back(b);
  return v;
}

class Type1Format : public ::testing::Test {
 protected:
  int Run(LlfLine& line, const Params& p, const std::function<void(LLF_CONTEXT&)>& options = {}) {
    LLF_CONTEXT ctx{};
    LLF_PARAMETER_PAGE page = Page(p);
    LlfInitContext(line.handle(), &ctx, &page, nullptr);
    if (options) options(ctx);
    int result = LlfRunFormat(&ctx);
    reportedDefects = ctx.reportedDefects;
    LlfFreeContext(&ctx);
    return result;
  }
  DWORD reportedDefects = 0;
};

struct Expect {
  int zones, n, l;
  std::uint32_t total;
  std::uint64_t sectors;  // total x pages per block x 4 sectors
};

// The reader's invariants over a formatted drive, against the bad blocks the emulator holds (which
// must be `bad`, in host blocks): each bank of a logical block sits on a good block of that bank in
// its own chip group, no bank block serves twice, a good position keeps its own block; the zone and
// chip defect lists equal the drive's bad blocks; the tags count through the zone; and the firmware
// presents the hand-worked capacity after the restart.
void CheckTables(LlfLine& line, const std::set<int>& bad, const Expect& e, Layout layout = {}) {
  NandReader reader(line.drive()->nand(), layout);
  const int blocksPerChip = int(reader.blocksPerChip()), banks = int(reader.banks());
  const std::set<int> badBanks = reader.BadBankBlocks();
  EXPECT_EQ(reader.BadBlocks(), bad) << "the drive's bad blocks, as the host sees them";
  auto zones = ReadType1(reader, e.zones);
  std::set<int> used;
  for (int z = 0; z < e.zones; ++z) {
    SCOPED_TRACE("zone " + std::to_string(z));
    ASSERT_TRUE(zones[z].has_value()) << "no table block";
    const Type1Zone& t = *zones[z];
    EXPECT_EQ(bad.count(int(t.tableBlock)), 0u);
    EXPECT_EQ(int(t.zones), e.zones);
    EXPECT_EQ(int(t.n), e.n);
    EXPECT_EQ(int(t.l), e.l);
    EXPECT_EQ(t.total, e.total);
    EXPECT_EQ(t.capacitySectors, e.sectors);
    EXPECT_EQ(t.info[510], 0x55);
    EXPECT_EQ(t.info[511], 0xAA);
    ASSERT_EQ(int(t.bankMaps.size()), banks);
    for (int bank = 0; bank < banks; ++bank) {
      for (std::size_t l = 0; l < t.bankMaps[bank].size(); ++l) {
        const int position = z * 1024 + int(l), physical = t.bankMaps[bank][l];
        SCOPED_TRACE("logical " + std::to_string(l) + " bank " + std::to_string(bank));
        EXPECT_EQ(badBanks.count(physical * banks + bank), 0u) << "on bad block " << physical;
        EXPECT_EQ(physical / blocksPerChip, position / blocksPerChip) << "outside its chip";
        EXPECT_TRUE(used.insert(physical * banks + bank).second) << "block " << physical << " mapped twice";
        if (!badBanks.count(position * banks + bank)) {
          EXPECT_EQ(physical, position);
        }
      }
    }
    std::vector<std::uint16_t> zoneBad;
    for (int b : bad)
      if (b / 1024 == z) zoneBad.push_back(static_cast<std::uint16_t>(b % 1024));
    EXPECT_EQ(t.bad, zoneBad);
    std::vector<std::uint16_t> chipBad;
    const int group = z * 1024 / blocksPerChip;
    for (int i : badBanks)
      if (i / banks / blocksPerChip == group) chipBad.push_back(static_cast<std::uint16_t>(i - group * blocksPerChip * banks));
    EXPECT_EQ(t.chipDefects, chipBad);
    // Tags 0 .. N - 1 (L - 1 in the last zone), each on exactly one good block of the zone's chip.
    const int want = z == e.zones - 1 ? e.l : e.n;
    std::map<int, int> tags;
    for (std::size_t l = 0; l < t.map.size(); ++l) {
      auto tag = BlockTag(reader, t.map[l]);
      if (tag && *tag < want) ++tags[*tag];
    }
    EXPECT_EQ(int(tags.size()), want);
    for (auto [tag, count] : tags) EXPECT_EQ(count, 1) << "tag " << tag;
  }
  EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(e.sectors));
}

TEST_F(Type1Format, RowsFormatAndReadBack) {
  struct Row {
    const char* name;
    std::vector<int> bad;
    const char* part;
    Params params;
    std::function<void(LLF_CONTEXT&)> options;
    int result;
    Expect expect;
    // The map lengths of the information sector, N' and L': o' = 1024 - ceil(k / G) - e, k the
    // largest district defect count (two planes), less 1 more with fewer than 8 pages; N' = o' - 2,
    // L' = o' - 5, with fewer than 16 pages N' = o' - 3, L' = o' - e - 6. Here G = 1, e = 0.
    int mapN, mapL;
  };
  // 2048 blocks, 2 planes, R 40, 64 pages: G = 1, o = 1024 - 40 / 2 = 1004, N = 996, L = 993.
  const Expect base{2, 996, 993, 1989, 1989u * 256};
  const std::vector<Row> rows = {
      {"no defects", {}, "LF2G08SLP", {}, {}, 0, base, 1022, 1019},
      // Districts 0 and 1 hold 4 and 3: o' = 1020.
      {"defects below the reserve, block 0 and the zone tops bad", {0, 5, 700, 1023, 1030, 1500, 2047}, "LF2G08SLP", {},
       {}, 0, base, 1018, 1015},
      // 25 defects in district 0 with "Max. Size": R = 2 x 25 + 25 = 75, o = 1024 - 37 = 987; o' = 999.
      {"Max. Size grows the reserve", Range(100, 124), "LF2G08SLP", {}, [](LLF_CONTEXT& c) { c.maxSize = TRUE; }, 0,
       {2, 979, 976, 1955, 1955u * 256}, 997, 994},
      // R 28: o = 1010, T = 2001, 250 MB; sizes 64, 128, 256 bring it to 128 MB: R 998, o 525.
      {"Auto Grading 64/128/256 at 250 MB gives 128 MB", {}, "LF2G08SLP", {2, 28},
       [](LLF_CONTEXT& c) {
         c.autoGrading = TRUE;
         c.gradingCount = 3;
         c.gradingSizes[0] = 64;
         c.gradingSizes[1] = 128;
         c.gradingSizes[2] = 256;
       },
       0, {2, 517, 514, 1031, 1031u * 256}, 1022, 1019},
      // 8 pages (32 small ones): N = o - 9, L = o - 12; the defect table goes to the second map block.
      // Districts hold 3 and 1: o' = 1021.
      {"fewer than 16 pages per block", {0, 3, 1023, 1500}, "LF256S", {.id1 = 0x75, .pages = 8, .pagesLog2 = 3}, {}, 0,
       {2, 995, 992, 1987, 1987u * 32}, 1018, 1015},
      // 4 pages: N = o - 10, L = o - 13; each zone's table takes two consecutive good blocks.
      // Districts hold 1 and 2: o' = 1024 - 1 - 2 = 1021.
      {"fewer than 8 pages per block", {1, 1030, 2040}, "LF128S", {.id1 = 0x78, .pages = 4, .pagesLog2 = 2}, {}, 0,
       {2, 994, 991, 1985, 1985u * 16}, 1018, 1015},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json drive = {{"flashPart", row.part}};
    if (!row.bad.empty()) drive["factoryBad"] = row.bad;
    LlfLine line(drive);
    ASSERT_EQ(Run(line, row.params, row.options), row.result);
    CheckTables(line, std::set<int>(row.bad.begin(), row.bad.end()), row.expect);
    NandReader reader(line.drive()->nand(), {});
    const auto zones = ReadType1(reader, row.expect.zones);
    for (int z = 0; z < row.expect.zones; ++z) {
      ASSERT_TRUE(zones[z].has_value()) << z;
      EXPECT_EQ(int(zones[z]->mapLength), row.mapN) << "bytes 17-18 of zone " << z;
      EXPECT_EQ(int(zones[z]->lastMapLength), row.mapL) << "bytes 21-22 of zone " << z;
    }
  }
}

TEST_F(Type1Format, InterleavedPair) {
  // Two chips wired as a pair, identified once as the port's step does: s = 1, one chip group,
  // Z = 2 << 10 / 1024 = 2, one plane, G = 2, o = 1024 - ((40 / 1 / 2) << 1) = 984, N 976, L 973,
  // T 1949 blocks of 64 pages of 8 sectors. Chip 1's bad block 700 makes host block 700 bad.
  LlfLine line(nlohmann::json{{"flashCount", 2}, {"interleaved", true}, {"factoryBad", {5, 2048 + 700}}});
  Params p;
  p.planes = 1;
  p.chips = 2;
  LLF_PARAMETER_PAGE page = Page(p);
  page.bytes[509] = 1;
  LLF_CONTEXT ctx{};
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  ASSERT_EQ(LlfRunFormat(&ctx), 0);
  EXPECT_EQ(ctx.sectorsPerPage, 8);
  LlfFreeContext(&ctx);
  CheckTables(line, {5, 700}, {2, 976, 973, 1949, 1949u * 512}, {.pairs = true});
}

TEST_F(Type1Format, MlcTwoBanks) {
  // LF2G08MLC: two dies share each block number, host pages alternating between them (128 a
  // block). The erase of all blocks writes the MLC pattern first, as the port's step does; the scan
  // then finds the pattern's complement on good bank blocks. One zone: o = 1024 - 40 = 984,
  // L = o - 11 = 973 blocks of 128 pages of 4 sectors.
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08MLC"}, {"factoryBad", {300, 1024 + 600}}});
  Params p;
  p.planes = 1;
  LLF_PARAMETER_PAGE page = Page(p);
  const BYTE head[17] = {0xEC, 0xDC, 0x14, 0xA5, 0xFF, 1, 0x04, 0x00, 10, 128, 7, 0, 0, 40, 0x21, 0x01, 2};
  std::memcpy(page.bytes, head, sizeof head);
  LLF_CONTEXT ctx{};
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  ASSERT_TRUE(ctx.mlc);
  ASSERT_TRUE(LlfEraseAll(&ctx, 2, false));
  line.drive()->ClearTrace();
  ASSERT_EQ(LlfRunFormat(&ctx), 0);
  LlfFreeContext(&ctx);
  auto trace = line.drive()->trace();
  std::vector<std::pair<int, int>> writes;
  for (const auto& t : trace) {
    if (t.cdb[0] == 0xC5) writes.clear();
    if (t.cdb[0] == 0xC1) writes.push_back({t.cdb[2] << 8 | t.cdb[3], t.cdb[4]});
  }
  const std::vector<std::pair<int, int>> mlcCode = {
      {0x9050, kLlfPatchGuardOpen}, {0xFF95, 0x12}, {0xFF96, 0x40}, {0xFF97, 0x34}, {0xFF98, 0x12}, {0xFF99, 0x50},
      {0xFF9A, 0xD1}, {0xFF9B, 0x02}, {0xFF9C, 0x2B}, {0xFF9D, 0xED}, {0xFF9E, 0x7F}, {0xFF9F, 0x00},
      {0xFFA0, 0x22}, {0x9050, kLlfPatchGuardClose}, {0x901C, 0x2B}, {0x901D, 0xEA}, {0x901E, 0xFF},
      {0x901F, 0x95}, {0x9020, 0x2C}, {0x9021, 0x07}, {0x9022, 0xFF}, {0x9023, 0x9E}};
  ASSERT_GE(writes.size(), mlcCode.size());
  const std::vector<std::pair<int, int>> tail(writes.end() - mlcCode.size(), writes.end());
  EXPECT_EQ(tail, mlcCode);
  // N = o - 8 = 976 in the information sector; T = L.
  CheckTables(line, {300, 600}, {1, 976, 973, 973, 973u * 128 * 4}, {.banks = 2});
}

TEST_F(Type1Format, WideTables) {
  // 4096 blocks with byte 17 bit 0x20: Z = 4, G = 4 / 2 / 1 = 2, o = 1024 - 40 / 2 / 2 = 1014,
  // N 1006, L 1003, T 4021; every table page is read (one sector) before it is written.
  LlfLine line(nlohmann::json{{"flashPart", "LF4G08SLP"}, {"factoryBad", {3, 2100, 4095}}});
  Params p;
  p.id1 = 0xDC;
  p.blocks = 4096;
  p.blocksLog2 = 12;
  p.byte17 = 0x20;
  line.drive()->ClearTrace();
  ASSERT_EQ(Run(line, p), 0);
  CheckTables(line, {3, 2100, 4095}, {4, 1006, 1003, 4021, 4021u * 256});
  auto trace = line.drive()->trace();
  int tablePages = 0, readFirst = 0;
  for (std::size_t i = 2; i < trace.size(); ++i) {
    // A whole-page write of the table tag: D1 staging 1A 00, then C3.
    if (trace[i].cdb[0] != 0xC3 || trace[i].cdb[1] != 0 || trace[i - 1].cdb[0] != 0xD1) continue;
    if (trace[i - 1].data.size() < 2 || trace[i - 1].data[0] != 0x1A || trace[i - 1].data[1] != 0x00) continue;
    ++tablePages;
    if (trace[i - 2].cdb[0] == 0xC4 && trace[i - 2].cdb[2] == trace[i].cdb[2] && trace[i - 2].cdb[3] == trace[i].cdb[3] &&
        trace[i - 2].cdb[4] == trace[i].cdb[4] && trace[i - 2].cdb[5] == trace[i].cdb[5])
      ++readFirst;
  }
  EXPECT_GT(tablePages, 4 * 6);
  EXPECT_EQ(readFirst, tablePages);
}

TEST_F(Type1Format, Mode384M) {
  // Two chips of 2048 blocks, 384 MB mode: 3072 zone units (3 zones), 2 planes, G 1; chip 1 is
  // scanned over 1024 blocks only and holds one zone. o = 1004, N 996, L 993, T 2985.
  LlfLine line(nlohmann::json{{"flashCount", 2}, {"factoryBad", {10, 1500, 2060}}});
  Params p;
  p.chips = 2;
  line.drive()->ClearTrace();
  ASSERT_EQ(Run(line, p, [](LLF_CONTEXT& c) { c.mode384M = TRUE; }), 0);
  CheckTables(line, {10, 1500, 2060}, {3, 996, 993, 2985, 2985u * 256});
  int scannedPastHalf = 0;
  for (const auto& t : line.drive()->trace()) {
    if (t.cdb[0] != 0xC4 || t.cdb[1] == 0) continue;  // the marker reads
    std::uint32_t block = (std::uint32_t(t.cdb[2]) << 24 | t.cdb[3] << 16 | t.cdb[4] << 8 | t.cdb[5]) / 4 / 64;
    if (block >= 2048 + 1024) ++scannedPastHalf;
  }
  EXPECT_EQ(scannedPastHalf, 0) << "chip 1 scanned past its first 1024 blocks";
}

TEST_F(Type1Format, GarbageTablesThenEraseModeTwo) {
  // The drive says it holds a format but no table block answers: mode 0 fails (6); the erase of
  // every block and the flag cleared, the format goes through.
  LlfLine line(nlohmann::json{{"formatted", true}});
  ASSERT_EQ(Run(line, {}), 6);
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page({});
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  EXPECT_TRUE(LlfEraseAll(&ctx, 2, false));
  LlfQueryFormatFlag(&ctx, 1, 0);
  LlfFreeContext(&ctx);
  EXPECT_EQ(Run(line, {}), 0);
  CheckTables(line, {}, {2, 996, 993, 1989, 1989u * 256});
}

TEST_F(Type1Format, TooManyDefectsFailWithTheChip) {
  LlfLine line(nlohmann::json{{"factoryBad", Range(100, 124)}});
  EXPECT_EQ(Run(line, {}), 32);
  EXPECT_EQ(reportedDefects, 50u) << "district count times planes";
  EXPECT_FALSE(line.Capacity() != std::optional<std::uint64_t>(line.drive()->capacitySectors()))
      << "no restart: the firmware keeps its old answer";
}

TEST_F(Type1Format, ZoneWithoutGoodBlockFailsAndErasesTheReserved) {
  // One plane: bank count 1023 with "Max. Size" gives R = 1043, o = 503; zone 1 has no good block
  // below its last one for a table block.
  LlfLine line(nlohmann::json{{"factoryBad", Range(1024, 2046)}});
  Params p;
  p.planes = 1;
  line.drive()->ClearTrace();
  EXPECT_EQ(Run(line, p, [](LLF_CONTEXT& c) { c.maxSize = TRUE; }), 19);
  auto trace = line.drive()->trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().cdb, (std::vector<std::uint8_t>{0xC5, 0, 0, 0, 0, 0, 0, 0, 0, 0}))
      << "zone 0's table block erased again";
  for (const auto& t : trace) EXPECT_NE(t.cdb[0], 0xC7) << "no restart after a failure";
}

TEST_F(Type1Format, Bin2TrimmingCutsTheZonesPastAnOverfullOne) {
  // LF4G08SLP (4096 blocks, one chip: Z = 4), R 40, Bin 2 mode with "Max. Size". The scan grows R
  // first; the trim then looks at each zone's count against 1016 (1013 for the last zone).
  struct Case {
    const char* name;
    int planes;
    std::vector<int> bad;
    bool ok;
    int result;          // when the trim fails
    DWORD figure;        // the reported defect figure with 30
    int zones, g, planes2, blocksPerChip;
    DWORD reserve;
    int o, n, l;
    DWORD total;
  };
  const std::vector<Case> cases = {
      // One plane: R = 1017 + 20 = 1037. Zone 2 over 1016: two zones left, blocks per chip
      // 4096 / 4 x 2 = 2048, R = 1037 - 1017 = 20, o = 1024 - 20 / 2 = 1014, N 1006, L 1003,
      // T = 1006 + 1003.
      {"one plane, zone 2 over its limit", 1, Range(2048, 3064), true, 0, 0, 2, 2, 1, 2048, 20, 1014, 1006, 1003, 2009},
      // 1016 defects are within the limit: R = 1036, o = 1024 - 1036 / 4 = 765, T = 3 x 757 + 754.
      {"one plane, zone 2 at its limit", 1, Range(2048, 3063), true, 0, 0, 4, 4, 1, 4096, 1036, 765, 757, 754, 3025},
      {"one plane, zone 0 over its limit", 1, Range(0, 1016), false, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      // Two planes, G = 2: district 1 holds 1014, R = 2 x 1014 + 25 = 2053. The last zone's
      // limit is 1013: zones 3, planes 1, R = 3 x ((2053 - 25) / 4) + 25 = 1546,
      // o = 1024 - 1546 / 1 / 2 = 251, N 243, L 240, T = 2 x 243 + 240.
      {"two planes, the last zone over 1013", 2, Range(3072, 4085), true, 0, 0, 3, 2, 1, 4096, 1546, 251, 243, 240,
       726},
      // A zone of the first plane over its limit: 30, figure planes x the district's 1017.
      {"two planes, zone 1 over its limit", 2, Range(1024, 2040), false, 30, 2034, 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LlfLine line(nlohmann::json{{"flashPart", "LF4G08SLP"}, {"factoryBad", k.bad}});
    Params p;
    p.id1 = 0xDC;
    p.blocks = 4096;
    p.blocksLog2 = 12;
    p.planes = k.planes;
    LLF_PARAMETER_PAGE page = Page(p);
    LLF_CONTEXT ctx{};
    LlfInitContext(line.handle(), &ctx, &page, nullptr);
    ctx.bin2 = TRUE;
    ctx.maxSize = TRUE;
    ASSERT_TRUE(LlfReadFlashIds(&ctx));
    LLF_TYPE1_STATE st;
    ASSERT_TRUE(LlfSetupType1Geometry(&ctx, &st));
    ASSERT_TRUE(LlfScanDefects(&ctx, &st));
    const bool ok = LlfTrimZonesBin2(&ctx, &st);
    EXPECT_EQ(ok, k.ok);
    if (!k.ok) {
      EXPECT_EQ(ctx.resultCode, k.result);
      if (k.result == 30) {
        EXPECT_EQ(ctx.reportedDefects, k.figure);
      }
    } else {
      EXPECT_EQ(st.zones, k.zones);
      EXPECT_EQ(st.zonesPerPlane, k.g);
      EXPECT_EQ(st.planes, k.planes2);
      EXPECT_EQ(st.blocksPerChip, k.blocksPerChip);
      EXPECT_EQ(st.reserve, k.reserve);
      EXPECT_EQ(st.o, k.o);
      EXPECT_EQ(st.n, k.n);
      EXPECT_EQ(st.l, k.l);
      EXPECT_EQ(st.total, k.total);
      if (k.planes == 1) {
        EXPECT_EQ(st.bankDefects[0][0], k.zones == 4 ? 1016u : 0u) << "the cut zones' defects taken off";
      }
    }
    LlfFreeContext(&ctx);
  }
}

TEST_F(Type1Format, Bin2FormatEndsTheDriveBeforeAnOverfullZone) {
  // The one-plane case above, formatted: two zones of N 1006 and L 1003 blocks, read back.
  LlfLine line(nlohmann::json{{"flashPart", "LF4G08SLP"}, {"factoryBad", Range(2048, 3064)}});
  Params p;
  p.id1 = 0xDC;
  p.blocks = 4096;
  p.blocksLog2 = 12;
  p.planes = 1;
  ASSERT_EQ(Run(line, p,
                [](LLF_CONTEXT& c) {
                  c.bin2 = TRUE;
                  c.maxSize = TRUE;
                }),
            0);
  const std::vector<int> bad = Range(2048, 3064);
  CheckTables(line, std::set<int>(bad.begin(), bad.end()), {2, 1006, 1003, 2009, 2009u * 256});
}

TEST_F(Type1Format, ControllerCodeAndPatchSlots) {
  LlfLine line(nlohmann::json::object());
  line.drive()->ClearTrace();
  ASSERT_EQ(Run(line, {}), 0);
  auto trace = line.drive()->trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().cdb[0], 0xC7);
  // The register writes between the last erase and the restart: (register, value).
  std::vector<std::pair<int, int>> writes;
  for (const auto& t : trace) {
    if (t.cdb[0] == 0xC5) writes.clear();
    if (t.cdb[0] == 0xC1) writes.push_back({t.cdb[2] << 8 | t.cdb[3], t.cdb[4]});
  }
  const std::vector<int> code = {
      0x12, 0x5F, 0x5D, 0x12, 0x65, 0x08, 0x90, 0x20, 0x00, 0xE0, 0xF5, 0x30, 0xA3, 0xE0, 0xF5, 0x31, 0x75,
      0x33, 0x00, 0x75, 0x34, 0x01, 0xD3, 0xE5, 0x34, 0x95, 0x31, 0xE5, 0x33, 0x95, 0x30, 0x50, 0x2D, 0x12,
      0x96, 0xCC, 0x33, 0xFE, 0xE4, 0x2F, 0xF5, 0x82, 0x74, 0x20, 0x3E, 0xF5, 0x83, 0xA3, 0xE0, 0x25, 0xE0,
      0xFF, 0x05, 0x82, 0xD5, 0x82, 0x02, 0x15, 0x83, 0x15, 0x82, 0xE0, 0x12, 0x45, 0x34, 0x12, 0x1F, 0xC0,
      0x05, 0x34, 0xE5, 0x34, 0x70, 0x02, 0x05, 0x33, 0x80, 0xC8, 0x02, 0x91, 0x00};
  std::vector<std::pair<int, int>> want;
  want.push_back({0x9050, kLlfPatchGuardOpen});
  for (std::size_t i = 0; i < code.size(); ++i) want.push_back({0xFE81 + int(i), code[i]});
  want.push_back({0x9050, kLlfPatchGuardClose});
  const int slot3[4] = {0x90, 0x8E, 0xFE, 0x81};
  for (int i = 0; i < 4; ++i) want.push_back({0x900C + i, slot3[i]});
  for (int i = 0; i < 4; ++i) want.push_back({0x9024 + i, 0xFF});
  EXPECT_EQ(writes, want);
  EXPECT_EQ(0xFED1 - 0xFE81 + 1, int(code.size()));
}

TEST_F(Type1Format, EraseModeZeroKeepsFactoryMarksAndErasesGoodBlocks) {
  const std::vector<int> bad = {0, 5, 700, 1023, 1030, 1500, 2047};
  LlfLine line(nlohmann::json{{"factoryBad", bad}});
  ASSERT_EQ(Run(line, {}), 0);
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page({});
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  EXPECT_TRUE(LlfEraseAll(&ctx, 0, false));
  LlfFreeContext(&ctx);
  NandReader reader(line.drive()->nand());
  const std::set<int> badSet(bad.begin(), bad.end());
  for (int b = 0; b < 2048; ++b) {
    if (badSet.count(b)) {
      EXPECT_TRUE(line.drive()->nand().IsFactoryBad(b)) << b;
    } else if (!reader.Erased(b)) {
      ADD_FAILURE() << "block " << b << " not erased";
      break;
    }
  }
}

TEST_F(Type1Format, GarbageTablesFailEraseModeZero) {
  // The drive says it holds a format, but no table block is found: the erase fails cleanly (6).
  LlfLine line(nlohmann::json{{"formatted", true}});
  EXPECT_EQ(Run(line, {}), 6);
}

TEST_F(Type1Format, FailedWritesEndTheFormat) {
  struct Case {
    const char* name;
    nlohmann::json faults;
  };
  const std::vector<Case> cases = {
      {"a map page write refused", {{"commands", {{{"opcode", 0xC3}, {"skip", 1}, {"count", 1}, {"kind", "check"}}}}}},
      {"the drive pulled mid-format", {{"pullAtOpcode", 0xC3}, {"pullAtOccurrence", 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LlfLine line(nlohmann::json{{"faults", c.faults}});
    line.drive()->ClearTrace();
    EXPECT_EQ(Run(line, {}), 7);
    for (const auto& t : line.drive()->trace()) EXPECT_NE(t.cdb[0], 0xC7) << "no restart after a failure";
  }
}

TEST_F(Type1Format, ReservedBlocksErasedAfterAFailedMapWrite) {
  LlfLine line(nlohmann::json{{"faults", {{"commands", {{{"opcode", 0xC3}, {"skip", 4}, {"count", 1}, {"kind", "check"}}}}}}});
  line.drive()->ClearTrace();
  ASSERT_EQ(Run(line, {}), 7);
  // Zones 0 and 1 reserved blocks 0 and 1024 (tables), 1023 and 2047 (maps), 2046-2044 (system).
  std::set<std::uint32_t> erased;
  bool after = false;
  for (const auto& t : line.drive()->trace()) {
    if (t.cdb[0] == 0xC3 && after) erased.clear();
    if (t.cdb[0] == 0xC3) after = true;
    if (t.cdb[0] == 0xC5) erased.insert(std::uint32_t(t.cdb[2]) << 24 | t.cdb[3] << 16 | t.cdb[4] << 8 | t.cdb[5]);
  }
  EXPECT_EQ(erased, (std::set<std::uint32_t>{0, 1023, 1024, 2044, 2045, 2046, 2047}));
  NandReader reader(line.drive()->nand());
  for (std::uint32_t b : {0u, 1024u}) EXPECT_TRUE(reader.Erased(b)) << b;
}

TEST_F(Type1Format, FirmwareWithoutReadableTablesHasNoMedium) {
  LlfLine line(nlohmann::json::object());
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page({});
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  // A block list handed over that names block 10, where no table lies.
  BYTE list[64];
  std::memset(list, 0xFF, sizeof list);
  list[0] = 0;
  list[1] = 10;
  for (int n = 0; n < 2; ++n) {
    ctx.spareWithTransfer = FALSE;
    ctx.block = 200;
    ctx.page = 0;
    ctx.sectorInPage = 0;
    ctx.sectorCount = 1;
    ctx.wordCount = 32;
    ctx.column = 0;
    ctx.pData = list;
    ASSERT_TRUE(LlfWritePages(&ctx, false));
    ASSERT_TRUE(LlfEraseBlock(&ctx, 200, 0));
  }
  ASSERT_TRUE(LlfRestart(&ctx));
  LlfFreeContext(&ctx);
  EXPECT_EQ(line.drive()->singleChip()->mount(), emu::SingleChip::Mount::Unreadable);
  EXPECT_FALSE(line.Capacity().has_value());
}

}  // namespace
}  // namespace llftest
