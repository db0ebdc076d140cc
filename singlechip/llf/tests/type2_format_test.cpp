// The type-2 format engine against an emulated drive: the D5 scan, SYSTEM_BLOCK_V1 read back from
// the NAND and checked against the drive's bad blocks and the hand-worked free-block counts, and the
// capacity the firmware presents after the restart.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "singlechip/llf/llf_type2.h"
#include "singlechip/llf/tests/support/llf_line.h"
#include "singlechip/llf/tests/support/nand_reader.h"

namespace llftest {
namespace {

// LF1G08SLC: 1024 blocks of 64 pages; flash kind 4 (or 8: units of four blocks).
LLF_PARAMETER_PAGE Page(BYTE kind) {
  LLF_PARAMETER_PAGE page;
  std::memset(page.bytes, 0xFF, sizeof page.bytes);
  const BYTE head[17] = {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, kind, 1};
  std::memcpy(page.bytes, head, sizeof head);
  for (int i = 96; i < 128; ++i) page.bytes[i] = static_cast<BYTE>(i);
  page.bytes[128] = 0x12;
  page.bytes[129] = 0x34;
  page.bytes[508] = 0xA5;
  page.bytes[509] = 0;
  page.bytes[510] = 0x5A;
  page.bytes[511] = 1;
  return page;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int b = from; b <= to; ++b) v.push_back(b);
  return v;
}

int Format(LlfLine& line, BYTE kind) {
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page(kind);
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  int result = LlfWriteSystemArea(&ctx);
  LlfFreeContext(&ctx);
  return result;
}

TEST(Type2Format, RowsFormatAndReadBack) {
  struct Row {
    const char* name;
    BYTE kind;
    std::vector<int> bad;
    std::uint32_t systemBlock;
    std::array<std::uint8_t, 3> spares;
    int free;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  };
  // Free blocks of the single zone: (1024 - (defects + reserve + 1) x units - 4) & 0xFFFC, at most 1000.
  const std::vector<Row> rows = {
      {"no defects", 4, {}, 0, {1, 2, 3}, 1000, {}},
      {"defects 0 and 2", 4, {0, 2}, 1, {3, 4, 5}, 1000, {}},
      {"256 defects fill sector 2", 4, Range(100, 355), 0, {1, 2, 3}, 752, {}},
      // Reserve 3, units of four: block 4 is the fifth good block; 9 pairs with 5 and 14 with 6.
      {"kind 8 pairs", 8, {9, 14}, 0, {1, 2, 3}, 1000, {{9, 5}, {14, 6}}},
      // Kind 8 with unpaired defects: (1024 - (40 + 3 + 1) x 4 - 4) & 0xFFFC = 844.
      {"kind 8 defects without pairs", 8, Range(200, 239), 0, {1, 2, 3}, 844, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    nlohmann::json drive = {{"flashPart", "LF1G08SLC"}};
    if (!row.bad.empty()) drive["factoryBad"] = row.bad;
    LlfLine line(drive);
    ASSERT_EQ(Format(line, row.kind), 0);
    const std::set<int> bad(row.bad.begin(), row.bad.end());
    NandReader reader(line.drive()->nand());
    auto sb = ReadSystemBlock(reader, bad);
    ASSERT_TRUE(sb.has_value()) << "no system block";
    EXPECT_EQ(sb->block, row.systemBlock);
    EXPECT_EQ(sb->signature, "QelVora");
    EXPECT_EQ(sb->bytes[7], 0);
    EXPECT_EQ(sb->bytes[8], 1) << "chip enables";
    EXPECT_EQ(sb->bytes[10], row.kind == 8 ? 1 : 2) << "plane mode";
    EXPECT_EQ(sb->bytes[13], row.kind);
    EXPECT_EQ(sb->bytes[27], row.kind == 8 ? 4 : 1) << "units per zone entry";
    EXPECT_EQ(sb->bytes[34], 64);
    EXPECT_EQ(sb->bytes[64], 96);
    EXPECT_EQ(sb->bytes[95], 127);
    EXPECT_EQ(sb->bytes[96], 0x12);
    EXPECT_EQ(sb->bytes[97], 0x34);
    EXPECT_EQ(sb->spareLow, row.spares);
    EXPECT_EQ(sb->zones, 1u);
    EXPECT_EQ(sb->free, std::vector<std::uint16_t>{static_cast<std::uint16_t>(row.free)});
    EXPECT_EQ(sb->defects, std::vector<std::uint16_t>(row.bad.begin(), row.bad.end()));
    EXPECT_EQ(sb->pairs, row.pairs);
    EXPECT_EQ(sb->pairCount, 2 * row.pairs.size());
    EXPECT_EQ(sb->record[0], 0x03);
    EXPECT_EQ(sb->record[1], 0xFA);
    EXPECT_EQ(sb->spareRecord[0], 0xFF);
    EXPECT_EQ(sb->spareRecord[2], 0x00) << "the first spare block is marked";
    if (row.bad.size() < 256) {
      for (int i = 1536 - 512; i < 1536; ++i) ASSERT_EQ(sb->bytes[i], 0xFF) << "sector 2 written at " << i;
    }
    if (row.kind != 8) {
      for (int i = 1536; i < 2048; ++i) ASSERT_EQ(sb->bytes[i], 0xFF) << "sector 3 written at " << i;
    }
    // The firmware's size: free blocks x 64 sectors of the controller's block.
    EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(std::uint64_t(row.free) * 64));
  }
}

TEST(Type2Format, TooManyDefectsFail) {
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"factoryBad", Range(100, 699)}});
  EXPECT_EQ(Format(line, 4), 1);
  NandReader reader(line.drive()->nand());
  EXPECT_FALSE(ReadSystemBlock(reader, {}).has_value()) << "nothing written";
}

TEST(Type2Format, SignatureMissing) {
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}});
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page(4);
  page.bytes[510] = 0;
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  EXPECT_EQ(LlfWriteSystemArea(&ctx), 1);
  LlfFreeContext(&ctx);
}

// The erase of a formatted drive reads the old system block's defect list (both sectors when it
// is long) and leaves the listed blocks alone; blocks whose information byte 2 is 0 (the system
// block) stay, block 0 and the code-swap block excepted.
TEST(Type2Format, EraseByDefectListSkipsTheListedBlocks) {
  for (const auto& bad : {std::vector<int>{0, 2}, Range(100, 399)}) {
    SCOPED_TRACE(bad.size());
    LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"factoryBad", bad}});
    ASSERT_EQ(Format(line, 4), 0);
    const std::set<int> badSet(bad.begin(), bad.end());
    NandReader reader(line.drive()->nand());
    auto first = ReadSystemBlock(reader, badSet);
    ASSERT_TRUE(first.has_value());
    // Data on a good block, to be erased.
    const std::uint32_t victim = 700;
    LLF_CONTEXT ctx{};
    LLF_PARAMETER_PAGE page = Page(4);
    LlfInitContext(line.handle(), &ctx, &page, nullptr);
    ASSERT_TRUE(LlfReadFlashIdsV2(&ctx));
    BYTE data[512];
    std::memset(data, 0x5A, sizeof data);
    ctx.spareWithTransfer = FALSE;  // data only: its block information stays erased
    ctx.block = victim;
    ctx.page = 0;
    ctx.sectorInPage = 0;
    ctx.sectorCount = 1;
    ctx.pData = data;
    ASSERT_TRUE(LlfWritePages(&ctx, false));
    line.drive()->ClearTrace();
    ASSERT_TRUE(LlfEraseByDefectList(&ctx, 0));
    LlfFreeContext(&ctx);
    EXPECT_TRUE(reader.Erased(victim));
    std::set<std::uint32_t> erased;
    for (const auto& t : line.drive()->trace())
      if (t.cdb[0] == 0xC5) erased.insert(std::uint32_t(t.cdb[4]) << 8 | t.cdb[5]);
    for (int b : bad) EXPECT_EQ(erased.count(std::uint32_t(b)), 0u) << "listed block " << b << " erased";
    // The old system block goes too, wherever it lies, or the new one could not be written there.
    EXPECT_EQ(erased.count(first->block), 1u);
    EXPECT_EQ(erased.size(), 1024 - bad.size());
  }
}

TEST(Type2Format, GarbageSystemBlockFailsTheEraseThenModeTwoFormats) {
  // A formatted drive whose controller names block 0 as its system block, where nothing lies: the
  // count read there (erased flash, 0xFFFF) is refused and the engine fails. The erase of every
  // block (C5 mode 4 per four blocks) and the flag cleared, the format goes through.
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"formatted", true}});
  EXPECT_EQ(Format(line, 4), 1);
  LLF_CONTEXT ctx{};
  LLF_PARAMETER_PAGE page = Page(4);
  LlfInitContext(line.handle(), &ctx, &page, nullptr);
  ASSERT_TRUE(LlfReadFlashIdsV2(&ctx));
  line.drive()->ClearTrace();
  EXPECT_TRUE(LlfEraseByDefectList(&ctx, 2));
  int groups = 0;
  for (const auto& t : line.drive()->trace()) groups += t.cdb[0] == 0xC5 && t.cdb[8] == 4 ? 1 : 0;
  EXPECT_EQ(groups, 1024 / 4);
  LlfQueryFormatFlag(&ctx, 1, 0);
  LlfFreeContext(&ctx);
  EXPECT_EQ(Format(line, 4), 0);
  EXPECT_EQ(line.Capacity(), std::optional<std::uint64_t>(64000));
}

}  // namespace
TEST(Type2Format, TheWholeDeclaredSizeIsReadAndWrittenWhateverTheDriveHeldBefore) {
  // A drive that showed 1000 sectors before: once formatted it holds the 64000 its tables declare.
  LlfLine line(nlohmann::json{{"flashPart", "LF1G08SLC"}, {"capacity", 1000}});
  ASSERT_EQ(Format(line, 4), 0);
  ASSERT_EQ(line.Capacity(), std::optional<std::uint64_t>(64000));
  struct Case {
    DWORD lba;
    bool inside;
  };
  for (const Case& c : {Case{999, true}, Case{1000, true}, Case{63999, true}, Case{64000, false}}) {
    SCOPED_TRACE(c.lba);
    BYTE out[512], in[512] = {};
    for (int i = 0; i < 512; ++i) out[i] = static_cast<BYTE>(c.lba + i);
    EXPECT_EQ(LlfPassThrough(line.handle(), c.lba, 1, 0x2A, 512, out, FALSE, 0, 0, 0), c.inside);
    EXPECT_EQ(LlfPassThrough(line.handle(), c.lba, 1, 0x28, 512, in, TRUE, 0, 0, 0), c.inside);
    if (c.inside) {
      EXPECT_EQ(std::memcmp(in, out, 512), 0);
    }
  }
}

}  // namespace llftest
