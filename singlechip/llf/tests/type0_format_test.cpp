// The type-0 format engine against an emulated drive: each row is formatted, its map blocks read
// back from the NAND by the test reader and checked against the drive's bad blocks and the zone
// geometry worked out by hand; the firmware must then present the hand-worked capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "singlechip/llf/llf_type0.h"
#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"

namespace llftest {
namespace {

// Two LF2G08SLP chips (2048 blocks of 64 pages each), one plane, reserve 20 per chip (R = 40).
LLF_PARAMETER_PAGE Page(BYTE kind) {
  LLF_PARAMETER_PAGE page;
  std::memset(page.bytes, 0xFF, sizeof page.bytes);
  const BYTE head[17] = {0xEC, 0xDA, 0x10, 0x95, 0xFF, 1, 0x08, 0x00, 11, 64, 6, 0, 0, 20, 0x21, kind, 1};
  std::memcpy(page.bytes, head, sizeof head);
  page.bytes[508] = 0xA5;
  page.bytes[509] = 0;
  page.bytes[510] = 0x5A;
  page.bytes[511] = 2;
  return page;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int b = from; b <= to; ++b) v.push_back(b);
  return v;
}

std::vector<int> Concat(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int Format(LlfLine& line, BYTE kind) {
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page(kind);
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  int result = LlfFormatType0(&ctx);
  LlfFreeContext(&ctx);
  return result;
}

std::uint32_t Address(const std::vector<std::uint8_t>& cdb) {
  return std::uint32_t(cdb[2]) << 24 | std::uint32_t(cdb[3]) << 16 | std::uint32_t(cdb[4]) << 8 | cdb[5];
}

nlohmann::json Drive(const std::vector<int>& bad) {
  nlohmann::json d = {{"flashPart", "LF2G08SLP"}, {"flashCount", 2}};
  if (!bad.empty()) d["factoryBad"] = bad;
  return d;
}

TEST(Type0Format, RowsFormatAndReadBack) {
  struct Row {
    const char* name;
    BYTE kind;
    std::vector<int> bad;
    int f, b;
    std::uint32_t zone1Map;
  };
  // Z = 2 x 2048 / 1024 = 4, D = 2048, K = 2; at most R = 40 defects a district: F 995, B 993.
  // 50 defects in district 0, 25 in each of its zones: C = (2048 - 50) >> 1 = 999, F = C - 8 = 991, B = C - 11 = 988.
  const std::vector<Row> rows = {
      {"2 chips of 2048 blocks", 4, {}, 995, 993, 0},
      {"defects above R", 4, Concat(Range(300, 324), Range(1300, 1324)), 991, 988, 0},
      {"block 0 bad: the map block moves up", 4, {0, 1500, 3000, 4095}, 995, 993, 1},
      {"kind 0x60 writes the spare bytes apart", 0x60, {7, 2100}, 995, 993, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LlfLine line(Drive(row.bad));
    line.drive()->ClearTrace();
    ASSERT_EQ(Format(line, row.kind), 0);
    const std::set<int> bad(row.bad.begin(), row.bad.end());
    NandReader reader(line.drive()->nand());
    auto zones = ReadType0(reader, 4);
    const std::uint32_t total = 3 * row.f + row.b;
    std::set<std::uint32_t> used;
    for (int z = 0; z < 4; ++z) {
      SCOPED_TRACE("zone " + std::to_string(z + 1));
      ASSERT_TRUE(zones[z].has_value()) << "no map block";
      const Type0Zone& t = *zones[z];
      if (z == 0) {
        EXPECT_EQ(t.mapBlock, row.zone1Map);
      }
      EXPECT_EQ(t.zones, 4u);
      EXPECT_EQ(t.k, 2u);
      EXPECT_EQ(t.district, 2048u);
      EXPECT_EQ(int(t.f), row.f);
      EXPECT_EQ(int(t.b), row.b);
      EXPECT_EQ(t.total, total);
      EXPECT_EQ(t.mapBlocks[z], t.mapBlock);
      const std::uint32_t start = std::uint32_t(z) * 1024;
      const int count = z == 3 ? row.b : row.f;
      for (int pos = 1; pos <= count; ++pos) {
        const std::uint32_t entry = t.entries[pos];
        const std::uint32_t own = start + pos;
        std::uint32_t physical = own;
        if (bad.count(int(own))) {
          ASSERT_EQ(entry & 0xFFFF, 0xFFFFu) << "defective position " << pos << " not replaced";
          physical = entry >> 16;
          EXPECT_EQ(physical / 2048, own / 2048) << "replacement outside the chip";
        } else {
          EXPECT_EQ(entry, 0u) << "good position " << pos;
        }
        EXPECT_EQ(bad.count(int(physical)), 0u);
        EXPECT_TRUE(used.insert(physical).second) << "block " << physical << " used twice";
        auto tag = BlockTag(reader, physical);
        if (physical != t.mapBlock) {
          EXPECT_EQ(tag, std::optional<std::uint16_t>(pos - 1)) << "block " << physical;
        }
      }
      std::vector<std::uint16_t> zoneBad, districtBad;
      for (int b : bad) {
        if (b / 1024 == z) zoneBad.push_back(static_cast<std::uint16_t>(b % 1024));
        if (b / 2048 == z / 2) districtBad.push_back(static_cast<std::uint16_t>(b));
      }
      EXPECT_EQ(t.defects, zoneBad);
      EXPECT_EQ(t.districtList, districtBad);
    }
    // Parameter sectors after the restart: byte 16 of the page, then the second page.
    auto trace = line.drive()->trace();
    std::vector<std::vector<std::uint8_t>> ending;
    int apart = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
      if (trace[i].cdb[0] == 0xC7 || trace[i].cdb[0] == 0xD3) ending.push_back({trace[i].cdb[0], trace[i].cdb[5]});
      // A page's sectors, then its spare bytes alone on the same page (sector address = page x 4).
      if (i + 1 < trace.size() && trace[i].cdb[0] == 0xC3 && trace[i + 1].cdb[0] == 0xD1 && trace[i + 1].cdb[8] == 1 &&
          Address(trace[i + 1].cdb) == Address(trace[i].cdb) / 4)
        ++apart;
    }
    EXPECT_EQ(ending, (std::vector<std::vector<std::uint8_t>>{{0xC7, 0}, {0xD3, 0}, {0xC7, 0}, {0xD3, 1}}));
    if (row.kind == 0x60)
      EXPECT_GT(apart, 20) << "map sectors followed by their spare bytes";
    else
      EXPECT_EQ(apart, 0);
    EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(std::uint64_t(total) * 256));
  }
}

TEST(Type0Format, ZonesThatCannotHoldTheirBlocksFail) {
  // A zone whose first 1023 blocks are bad; and 50 defects all in one zone, whose spare part
  // (positions above F = 991) cannot replace them.
  for (const auto& bad : {Range(1024, 2046), Range(300, 349)}) {
    SCOPED_TRACE(bad.size());
    LlfLine line(Drive(bad));
    line.drive()->ClearTrace();
    EXPECT_EQ(Format(line, 4), 7);
    for (const auto& t : line.drive()->trace()) ASSERT_NE(t.cdb[0], 0xC7) << "no restart after a failure";
  }
}

TEST(Type0Format, MlcPartialAndWholeDefects) {
  // LF2G08MLC, one chip of 1024 blocks (two banks, 128 pages a block): one zone, F = B = 993. The
  // erase of every block writes the MLC pattern the scan looks for; a bad bank fails its pages.
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08MLC"}, {"factoryBad", {1024 + 40, 500}}});
  LLF_PARAMETER_PAGE page = Page(0x01);
  const BYTE head[17] = {0xEC, 0xDC, 0x14, 0xA5, 0xFF, 1, 0x04, 0x00, 10, 128, 7, 0, 0, 20, 0x21, 0x01, 2};
  std::memcpy(page.bytes, head, sizeof head);
  page.bytes[511] = 1;
  LLF_CONTEXT ctx{};
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  ASSERT_TRUE(LlfEraseType0(&ctx, 2));
  ASSERT_EQ(LlfFormatType0(&ctx), 0);
  LlfFreeContext(&ctx);
  NandReader reader(line.drive()->nand());
  // The reader's plain addressing sees bank 0's NAND block: host page 2p is its page p.
  auto info = reader.Sector(0, 2, 0);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ((*info)[510], 0x55);
  EXPECT_EQ((*info)[19], 1);
  EXPECT_EQ(std::uint32_t((*info)[36]) << 24 | (*info)[37] << 16 | (*info)[38] << 8 | (*info)[39], 993u);
  // Block 40's bank 1 is bad: host pages 1, 3, 5, 7 fail, page groups 1 and 3 (status 0x50), a
  // partial defect. It keeps groups 0 and 2 and takes sub-slots 0 and 1 of the highest free block,
  // 1020 (1021-1023 are the system blocks): code 0xFF00 + 3 + (0 << 2) + (3 << 4) + (1 << 6). Block
  // 500's bank 0 is bad: groups 0 and 2 fail, no partial defect: a whole block (1019), 0xFFE4.
  // Entries of positions 0-511 lie on host page 0, bank 0's page 0 of the map block 0.
  auto entry = [&](int pos) {
    return std::uint32_t(reader.Word(0, 0, 2 * pos)) << 16 | reader.Word(0, 0, 2 * pos + 1);
  };
  EXPECT_EQ(entry(40), 1020u << 16 | 0xFF73);
  EXPECT_EQ(entry(500), 1019u << 16 | 0xFFE4);
  EXPECT_EQ(entry(41), 0u);
  // Sub-slot d of 1020 names logical block 39 on host page d (page 0 on bank 0, page 1 on bank 1,
  // NAND block 1024 + 1020); block 40 keeps its own tag; 1019 carries logical 499.
  auto slot0 = reader.Spare(1020, 0), slot1 = reader.Spare(1024 + 1020, 0);
  EXPECT_EQ(slot0[0] << 8 | slot0[1], 39);
  EXPECT_EQ(slot0[5], 0);
  EXPECT_EQ(slot1[0] << 8 | slot1[1], 39);
  EXPECT_EQ(slot1[5], 1);
  EXPECT_EQ(BlockTag(reader, 40), std::optional<std::uint16_t>(39));
  EXPECT_EQ(BlockTag(reader, 1019), std::optional<std::uint16_t>(499));
  EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(993u * 128 * 4));

  // The same map block read through the drive's layout (two banks sharing each block number).
  NandReader banks(line.drive()->nand(), {.banks = 2});
  EXPECT_EQ(banks.BadBlocks(), (std::set<int>{40, 500}));
  auto zones = ReadType0(banks, 1);
  ASSERT_TRUE(zones[0].has_value());
  const Type0Zone& t = *zones[0];
  EXPECT_EQ(t.mapBlock, 0u);
  EXPECT_EQ(t.f, 993u);
  EXPECT_EQ(t.b, 993u);
  EXPECT_EQ(t.total, 993u);
  // Page 2: status x 256 + block. Block 40 lost groups 1 and 3 (0x50); block 500 groups 0 and 2:
  // pages 0, 2, 4, 6 clear bits 4 and 6 with bits 0-3, 0xA0.
  std::vector<std::uint16_t> listed;
  for (auto w : t.defects) listed.push_back(w & 0x3FF);
  std::vector<std::uint16_t> bad;
  for (int b : banks.BadBlocks()) bad.push_back(static_cast<std::uint16_t>(b));
  EXPECT_EQ(listed, bad) << "the zone's list names the drive's bad blocks";
  EXPECT_EQ(t.defects, (std::vector<std::uint16_t>{0x5000 | 40, 0xA000 | 500}));
  // Page 5: block x 4 + page group, one entry per failed group.
  EXPECT_EQ(t.districtList, (std::vector<std::uint16_t>{161, 163, 2000, 2002}));
  // Good positions keep their block; replacements are good in both banks and serve once.
  const std::set<int> badBanks = banks.BadBankBlocks();
  std::set<std::uint32_t> replacements;
  for (int pos = 1; pos <= 993; ++pos) {
    const std::uint32_t entry = t.entries[pos];
    if (!banks.BadBlocks().count(pos)) {
      EXPECT_EQ(entry, 0u) << "good position " << pos;
      continue;
    }
    const std::uint32_t r = entry >> 16;
    for (int bank = 0; bank < 2; ++bank) EXPECT_EQ(badBanks.count(int(r) * 2 + bank), 0u) << "replacement " << r;
    EXPECT_TRUE(replacements.insert(r).second) << "replacement " << r << " used twice";
    EXPECT_GT(r, 993u) << "replacements come from above the zone's logical blocks";
  }
  EXPECT_EQ(t.entries[40], 1020u << 16 | 0xFF73);
  EXPECT_EQ(t.entries[500], 1019u << 16 | 0xFFE4);
}

TEST(Type0Format, FailedMlcMapBuildErasesAllButTheListedBlocks) {
  // A zone of 1023 bad blocks fails the map build (7); the erase that follows in mode 1 takes the
  // engine's own list and leaves exactly the listed blocks alone.
  std::vector<int> bad = Range(0, 1022);
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08MLC"}, {"factoryBad", bad}});
  LLF_PARAMETER_PAGE page = Page(0x01);
  const BYTE head[17] = {0xEC, 0xDC, 0x14, 0xA5, 0xFF, 1, 0x04, 0x00, 10, 128, 7, 0, 0, 20, 0x21, 0x01, 2};
  std::memcpy(page.bytes, head, sizeof head);
  page.bytes[511] = 1;
  LLF_CONTEXT ctx{};
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  ASSERT_TRUE(LlfEraseType0(&ctx, 2));
  line.drive()->ClearTrace();
  EXPECT_EQ(LlfFormatType0(&ctx), 7);
  LlfFreeContext(&ctx);
  // After the scan's last read (the scan itself erases each bad block it finds), the erase: C5 in
  // all banks (count 1) for every block but the 511 listed.
  auto trace = line.drive()->trace();
  std::size_t last = 0;
  for (std::size_t i = 0; i < trace.size(); ++i)
    if (trace[i].cdb[0] == 0xC4) last = i;
  std::set<std::uint32_t> erased;
  for (std::size_t i = last; i < trace.size(); ++i)
    if (trace[i].cdb[0] == 0xC5 && trace[i].cdb[8] == 1) erased.insert(std::uint32_t(trace[i].cdb[4]) << 8 | trace[i].cdb[5]);
  for (int b = 0; b < 511; ++b) ASSERT_EQ(erased.count(std::uint32_t(b)), 0u) << "listed block " << b << " erased";
  EXPECT_TRUE(erased.count(1023)) << "a good block left unerased";
}

TEST(Type0Format, ChipCountDiffers) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"flashCount", 1}});
  EXPECT_EQ(Format(line, 4), 2);
}

TEST(Type0Format, EraseModeZeroKeepsTheListedBlocks) {
  const std::vector<int> bad = {0, 1500, 3000};
  LlfLine line(Drive(bad));
  ASSERT_EQ(Format(line, 4), 0);
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page(4);
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIds(&ctx));
  line.drive()->ClearTrace();
  ASSERT_TRUE(LlfEraseType0(&ctx, 0));
  LlfFreeContext(&ctx);
  NandReader reader(line.drive()->nand());
  const std::set<int> badSet(bad.begin(), bad.end());
  for (int b = 0; b < 4096; ++b) {
    if (badSet.count(b)) {
      EXPECT_TRUE(line.drive()->nand().IsFactoryBad(b));
    } else if (!reader.Erased(b)) {
      ADD_FAILURE() << "block " << b << " not erased";
      break;
    }
  }
  for (const auto& t : line.drive()->trace())
    if (t.cdb[0] == 0xC5) {
      EXPECT_EQ(badSet.count(t.cdb[4] << 8 | t.cdb[5]), 0u) << "a listed block erased";
    }
}

TEST(Type0Format, FormattedDriveWithoutMapsFailsTheErase) {
  LlfLine line(nlohmann::json{{"flashPart", "LF2G08SLP"}, {"flashCount", 2}, {"formatted", true}});
  EXPECT_EQ(Format(line, 4), 6);
}

}  // namespace
}  // namespace llftest
