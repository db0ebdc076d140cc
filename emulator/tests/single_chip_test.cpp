// The single-chip controller model, driven through its drive's transport as the host would.
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/bus.h"
#include "emulator/single_chip.h"
#include "emulator/timing_trace.h"
#include "testing/drive_fixture/drive_fixture.h"
#include "emulator/world.h"

namespace emu::test {
namespace {

// Parts of the fixtures: large-page SLC parts of 1024 and 2048 blocks, a two-bank MLC part and a
// small-page part.
const nlohmann::json kParts = nlohmann::json::parse(R"([
  {"name": "SC1G08SLC", "id": [236, 241, 0, 149, 64], "dies": 1, "planes": 1, "blocksPerDie": 1024,
   "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64, "readUs": 25, "programUs": 200, "eraseUs": 1500},
  {"name": "SC4G08MLC", "id": [236, 220, 20, 165, 84], "dies": 2, "planes": 2, "blocksPerDie": 1024,
   "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64, "cellType": "MLC"},
  {"name": "SC2G08SLC", "id": [236, 218, 0, 149, 68], "dies": 1, "planes": 2, "blocksPerDie": 2048,
   "pagesPerBlock": 64, "pageSize": 2048, "spareBytes": 64},
  {"name": "SC128S", "id": [236, 121, 0, 0, 0], "dies": 1, "planes": 1, "blocksPerDie": 1024,
   "pagesPerBlock": 32, "pageSize": 512, "spareBytes": 16}
])");

std::vector<FlashPart> Parts() {
  std::vector<FlashPart> out;
  for (std::size_t i = 0; i < kParts.size(); ++i) {
    std::string error;
    out.push_back(*ParseFlashPart(kParts[i], "/p", error));
  }
  return out;
}

DriveConfig Config(nlohmann::json j) {
  if (!j.contains("chipId")) j["chipId"] = "0x0502";
  if (!j.contains("flashPart")) j["flashPart"] = "SC1G08SLC";
  DriveConfig c;
  c.id = "sc";
  std::string error;
  if (!ParseDriveConfig(j, "/drive", Parts(), c, error)) throw std::runtime_error(error);
  return c;
}

// A 10-byte block with every byte the flash commands use: byte 1, address, byte 6, count, byte 9.
std::vector<std::uint8_t> V(std::uint8_t op, std::uint8_t b1, std::uint32_t address, std::uint8_t b6,
                            std::uint16_t count, std::uint8_t b9 = 0) {
  auto c = Cdb(op, b1, address, b6, count);
  c[9] = b9;
  return c;
}

// Geometry registers as the host writes them: page shift, sector mask, log2 blocks per chip,
// pages per block, flags.
void Geometry(DriveHarness& h, std::uint8_t shift, std::uint8_t log2Blocks, std::uint8_t pages, std::uint8_t flags) {
  ASSERT_TRUE(h.Reg(0x7011, shift));
  ASSERT_TRUE(h.Reg(0x7012, static_cast<std::uint8_t>((1u << shift) - 1)));
  ASSERT_TRUE(h.Reg(0x7013, log2Blocks));
  ASSERT_TRUE(h.Reg(0x7058, pages));
  ASSERT_TRUE(h.Reg(0x7006, flags));
}

// Chips counted from a C8 reply: records at 0, 5, ... 35 in order, stopping at one that is 0 or
// differs from the first.
int CountChips(const std::vector<std::uint8_t>& reply) {
  int n = 0;
  for (int i = 0; i < 8 && reply[i * 5] != 0 && reply[i * 5] == reply[0]; ++i) ++n;
  return n;
}

std::uint32_t SectorAddress(std::uint32_t block, std::uint32_t page, std::uint32_t pages, std::uint32_t shift) {
  return (block * pages + page) << shift;
}

TEST(SingleChipModel, ChipCodeCapacityWordAndLedByChip) {
  struct Case {
    const char* chip;
    std::uint16_t code;
    std::uint16_t led;
  };
  for (const Case& c : {Case{"0x0210", 0x0210, 0xAB}, Case{"0x0502", 0x0502, 0x64}}) {
    SCOPED_TRACE(c.chip);
    TempDir dir;
    DriveHarness h(Config({{"chipId", c.chip}, {"ccValue", "0x00123456"}}), dir.path() + "/d");
    auto ca = h.In(V(0xCA, 0, 0, 0, 0), 512);
    ASSERT_TRUE(ca.ok());
    EXPECT_EQ(ca.data[0] * 256 + ca.data[1], c.code);
    auto cc = h.In(V(0xCC, 0, 0, 0, 0), 512);
    ASSERT_TRUE(cc.ok());
    EXPECT_EQ((std::vector<std::uint8_t>(cc.data.begin(), cc.data.begin() + 4)),
              (std::vector<std::uint8_t>{0x00, 0x12, 0x34, 0x56}));
    ASSERT_TRUE(h.Reg(c.led, 3));
    EXPECT_EQ(h.drive().singleChip()->ledLevel(), 3);
    ASSERT_TRUE(h.Reg(0x600B, 0));
    EXPECT_EQ(h.drive().singleChip()->ledLevel(), 0);
    ASSERT_TRUE(h.Reg(0x600B, 0xFF));
    EXPECT_EQ(h.drive().singleChip()->ledLevel(), 3);
    EXPECT_TRUE(h.None(V(0xD8, 0x0B, 0, 0, 0)).ok());
  }
}

TEST(SingleChipModel, PortTagSurvivesRestartButNotUnplugging) {
  TempDir dir;
  DriveHarness h(Config({}), dir.path() + "/d");
  ASSERT_TRUE(h.Reg(0x1D5, 0x51));
  ASSERT_TRUE(h.Reg(0x1D6, 0x56));
  ASSERT_TRUE(h.Reg(0x1D7, 0x07));
  ASSERT_TRUE(h.None(V(0xC7, 0, 0, 0, 0)).ok());
  auto m = h.Mem(0x1D5);
  EXPECT_EQ((std::vector<std::uint8_t>(m.begin(), m.begin() + 3)), (std::vector<std::uint8_t>{0x51, 0x56, 0x07}));
  h.drive().Pull();
  EXPECT_FALSE(h.None(V(0xC7, 0, 0, 0, 0)).result.transportOk);
  h.drive().Plug();
  m = h.Mem(0x1D5);
  EXPECT_EQ((std::vector<std::uint8_t>(m.begin(), m.begin() + 3)), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(SingleChipModel, IdRecordsByChipEnableFollowTheInterleaveRule) {
  struct Case {
    bool interleaved;
    std::uint8_t flags;
    int chips;
  };
  for (const Case& c : {Case{true, 3, 1}, Case{true, 7, 2}, Case{true, 39, 2}, Case{false, 3, 2}}) {
    SCOPED_TRACE(std::to_string(c.flags) + (c.interleaved ? " interleaved" : ""));
    TempDir dir;
    DriveHarness h(Config({{"flashCount", 2}, {"interleaved", c.interleaved}}), dir.path() + "/d");
    ASSERT_TRUE(h.Reg(0x7006, c.flags));
    auto ids = h.In(V(0xC8, 0, 0, 0, 0), 512);
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids.data[0], 0xEC);
    EXPECT_EQ(ids.data[1], 0xF1);
    EXPECT_EQ(CountChips(ids.data), c.chips);
  }
}

TEST(SingleChipModel, PartialAndWholeSectorTransfers) {
  TempDir dir;
  DriveHarness h(Config({}), dir.path() + "/d");
  Geometry(h, 2, 10, 64, 3);
  // Word count 3 at column 514: 6 raw bytes of an erased page (cells reported inverted: 0).
  auto col = h.In(V(0xC4, 3, SectorAddress(7, 0, 64, 2), 514 >> 8, 1, 514 & 0xFF), 512);
  ASSERT_TRUE(col.ok());
  EXPECT_TRUE(std::all_of(col.data.begin(), col.data.end(), [](std::uint8_t b) { return b == 0; }));
  // 256 words: whole sectors, 128 of them at most in one command.
  auto data = Pattern(64 * 1024, 9);
  ASSERT_TRUE(h.Out(V(0xC3, 0, SectorAddress(7, 0, 64, 2), 0, 128), data).ok());
  auto back = h.In(V(0xC4, 0, SectorAddress(7, 0, 64, 2), 0, 128), 64 * 1024);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.data, data);
  // A word-count read inside a written sector gives exactly 2 x words bytes of it, inverted.
  auto part = h.In(V(0xC4, 3, SectorAddress(7, 0, 64, 2) + 1, 0, 1, 10), 512);
  ASSERT_TRUE(part.ok());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(part.data[i], static_cast<std::uint8_t>(~data[512 + 10 + i])) << i;
  EXPECT_EQ(part.data[6], 0);
  // Programming a page twice without an erase is refused.
  EXPECT_EQ(h.Out(V(0xC3, 0, SectorAddress(7, 0, 64, 2), 0, 1), std::vector<std::uint8_t>(512, 0)).result.status, 2);
}

TEST(SingleChipModel, WholeSectorReadsSeeEveryProgramEraseAndReopen) {
  TempDir dir;
  DriveHarness h(Config({}), dir.path() + "/d");
  Geometry(h, 2, 10, 64, 3);
  const std::uint32_t at = SectorAddress(9, 0, 64, 2);
  auto read = [&](std::uint32_t address, std::uint16_t count) {
    auto r = h.In(V(0xC4, 0, address, 0, count), count * 512u);
    EXPECT_TRUE(r.ok());
    return r.data;
  };
  auto erased = [](const std::vector<std::uint8_t>& d, std::size_t from, std::size_t to) {
    return std::all_of(d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::uint8_t b) { return b == 0xFF; });
  };
  // Six sectors from the last one of page 0: a run that crosses two page boundaries.
  auto first = Pattern(6 * 512, 21);
  ASSERT_TRUE(h.Out(V(0xC3, 0, at + 3, 0, 6), first).ok());
  auto back = read(at, 12);
  EXPECT_TRUE(erased(back, 0, 3 * 512));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin() + 3 * 512));
  EXPECT_TRUE(erased(back, 9 * 512, 12 * 512));
  ASSERT_TRUE(h.None(V(0xC5, 0, 9, 0, 1)).ok());
  EXPECT_TRUE(erased(read(at, 12), 0, 12 * 512));
  auto second = Pattern(8 * 512, 22);
  ASSERT_TRUE(h.Out(V(0xC3, 0, at, 0, 8), second).ok());
  EXPECT_EQ(read(at, 8), second);
  h.Reopen();
  Geometry(h, 2, 10, 64, 3);
  EXPECT_EQ(read(at, 8), second);
}

TEST(SingleChipModel, MarkerColumnsReadZeroErasedNonZeroBadAndTheComplementOfThePattern) {
  const std::vector<std::uint8_t> pattern = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};
  struct Case {
    const char* name;
    std::uint32_t block;
    bool writePattern;
    std::vector<std::uint8_t> expected;  // empty: any non-zero bytes
  };
  const std::vector<Case> cases = {
      {"erased", 10, false, {0, 0, 0, 0, 0, 0}},
      {"factory bad", 11, false, {}},
      {"pattern", 12, true, {0xE3, 0x8E, 0x38, 0xE3, 0x8E, 0x38}},
      {"pattern on a bad block", 11, true, {}},
  };
  for (std::uint32_t column : {0u, 442u, 482u, 506u, 514u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(column));
      TempDir dir;
      DriveHarness h(Config({{"flashPart", "SC4G08MLC"}, {"factoryBad", {11, 1024 + 11}}}), dir.path() + "/d");
      Geometry(h, 2, 10, 128, 3);
      std::uint32_t at = SectorAddress(c.block, 0, 128, 2);
      if (c.writePattern) {
        // The raw write completes even on a bad block: the raw path checks no program status.
        auto w = h.Out(V(0xC3, 3, at, static_cast<std::uint8_t>((column >> 8) << 4), 1, column & 0xFF), pattern);
        ASSERT_TRUE(w.ok());
      }
      auto r = h.In(V(0xC4, 3, at, static_cast<std::uint8_t>(column >> 8), 1, column & 0xFF), 512);
      ASSERT_TRUE(r.ok());
      std::vector<std::uint8_t> got(r.data.begin(), r.data.begin() + 6);
      if (c.expected.empty())
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](std::uint8_t b) { return b != 0; }));
      else
        EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(SingleChipModel, SpareBytesStagedOrProgrammedAlone) {
  TempDir dir;
  DriveHarness h(Config({}), dir.path() + "/d");
  Geometry(h, 2, 10, 64, 3);
  std::vector<std::uint8_t> spare(512, 0xFF);
  for (int i = 0; i < 14; ++i) spare[i] = static_cast<std::uint8_t>(0x10 + i);
  // D1 count 0 stages the bytes; the next C3 carries them with its page.
  std::uint32_t page = 20 * 64 + 3;
  ASSERT_TRUE(h.Out(V(0xD1, 0, page, 0, 0), spare).ok());
  auto before = h.In(V(0xCE, 0, page, 0, 0), 512);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.data[0], 0xFF) << "staging alone programs nothing";
  ASSERT_TRUE(h.Out(V(0xC3, 0, page << 2, 0, 4), Pattern(2048, 1)).ok());
  auto ce = h.In(V(0xCE, 0, page, 0, 0), 512);
  ASSERT_TRUE(ce.ok());
  EXPECT_EQ((std::vector<std::uint8_t>(ce.data.begin(), ce.data.begin() + 14)),
            (std::vector<std::uint8_t>(spare.begin(), spare.begin() + 14)));
  // D1 count 1 programs the spare area alone; CE count 1 reads back six bytes of it.
  std::vector<std::uint8_t> info(512, 0xFF);
  const std::uint8_t record[6] = {0x03, 0xFA, 0x00, 0xFF, 0xFF, 0xFF};
  std::copy(record, record + 6, info.begin());
  ASSERT_TRUE(h.Out(V(0xD1, 0, 30 * 64, 0, 1), info).ok());
  auto bi = h.In(V(0xCE, 0, 30 * 64, 0, 1), 512);
  ASSERT_TRUE(bi.ok());
  EXPECT_EQ((std::vector<std::uint8_t>(bi.data.begin(), bi.data.begin() + 7)),
            (std::vector<std::uint8_t>{0x03, 0xFA, 0x00, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST(SingleChipModel, EraseByBankAllBanksAndGroupsOfFour) {
  // Two banks: page 0 of a block lies in bank 0, page 1 in bank 1.
  struct Case {
    const char* name;
    std::uint32_t block;
    std::uint8_t bank;
    std::uint16_t mode;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> erased, kept;  // (block, page)
  };
  const std::vector<Case> cases = {
      {"bank 1", 40, 1, 0, {{40, 1}}, {{40, 0}, {41, 0}}},
      {"bank 0", 40, 0, 0, {{40, 0}}, {{40, 1}}},
      {"all banks", 40, 0, 1, {{40, 0}, {40, 1}}, {{41, 0}}},
      {"four", 40, 0, 4, {{40, 0}, {41, 1}, {43, 0}}, {{44, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DriveHarness h(Config({{"flashPart", "SC4G08MLC"}}), dir.path() + "/d");
    Geometry(h, 2, 10, 128, 3);
    for (std::uint32_t b = 40; b <= 44; ++b)
      for (std::uint32_t p = 0; p < 2; ++p)
        ASSERT_TRUE(h.Out(V(0xC3, 0, SectorAddress(b, p, 128, 2), 0, 4), Pattern(2048, 5)).ok());
    ASSERT_TRUE(h.None(V(0xC5, 0, c.block, c.bank, c.mode)).ok());
    auto first = [&](std::uint32_t b, std::uint32_t p) {
      return h.In(V(0xC4, 0, SectorAddress(b, p, 128, 2), 0, 1), 512).data[0];
    };
    for (auto [b, p] : c.erased) EXPECT_EQ(first(b, p), 0xFF) << b << "/" << p;
    for (auto [b, p] : c.kept) EXPECT_EQ(first(b, p), Pattern(2048, 5)[0]) << b << "/" << p;
  }
}

TEST(SingleChipModel, DefectsAndAddressesPastTheEnd) {
  TempDir dir;
  DriveHarness h(Config({{"factoryBad", {5}}, {"grownDefects", {6}}}), dir.path() + "/d");
  Geometry(h, 2, 10, 64, 3);
  auto check = [&](std::uint32_t block) { return h.In(V(0xD5, 0, block, 0, 1), 512); };
  EXPECT_EQ(check(4).data[0], 0);
  EXPECT_NE(check(5).data[0], 0);
  EXPECT_NE(check(6).data[0], 0);
  // A factory-bad block refuses erases.
  EXPECT_EQ(h.None(V(0xC5, 0, 5, 0, 0)).result.status, 2);
  // A grown defect takes the data and reads back other bytes.
  auto data = Pattern(2048, 3);
  ASSERT_TRUE(h.Out(V(0xC3, 0, SectorAddress(6, 0, 64, 2), 0, 4), data).ok());
  EXPECT_NE(h.In(V(0xC4, 0, SectorAddress(6, 0, 64, 2), 0, 4), 2048).data, data);
  // One chip of 1024 blocks: block 1024 and the ID-less chip behind it answer CHECK CONDITION.
  struct Past {
    std::vector<std::uint8_t> cdb;
    std::size_t length;
  };
  for (const Past& p : {Past{V(0xC4, 0, SectorAddress(1024, 0, 64, 2), 0, 1), 512},
                        Past{V(0xC4, 3, SectorAddress(1024, 0, 64, 2), 2, 1, 2), 512},
                        Past{V(0xCE, 0, 1024 * 64, 0, 0), 512}, Past{V(0xD5, 0, 1024, 0, 1), 512},
                        Past{V(0xC5, 0, 1024, 0, 1), 0}, Past{V(0xC4, 0, SectorAddress(1023, 63, 64, 2) + 3, 0, 2), 1024}}) {
    auto r = h.In(p.cdb, p.length);
    EXPECT_TRUE(r.result.transportOk);
    EXPECT_EQ(r.result.status, 2) << std::hex << int(p.cdb[0]);
  }
}

// A write is programmed sector by sector: one running into a refused block or an already
// programmed sector fails there, and the sectors before that point keep their data.
TEST(SingleChipModel, ARefusedWriteKeepsTheSectorsProgrammedBeforeIt) {
  struct Case {
    const char* name;
    std::uint32_t block;         // whose last page the write starts on
    bool programmedAhead;        // sector 2 of the write's run already programmed
    std::uint32_t kept;          // sectors that read back the data
  };
  const Case cases[] = {
      {"into a factory-bad block", 4, false, 4},
      {"into a failing block", 6, false, 4},
      {"onto a programmed sector", 8, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    DriveHarness h(Config({{"factoryBad", {5}}}), dir.path() + "/d");
    h.drive().nand().SetFailingBlocks({7});
    Geometry(h, 2, 10, 64, 3);
    const std::uint32_t at = SectorAddress(c.block, 63, 64, 2);
    if (c.programmedAhead) {
      ASSERT_TRUE(h.Out(V(0xC3, 0, at + 2, 0, 1), Pattern(512, 4)).ok());
    }
    const auto data = Pattern(8 * 512, 12);
    EXPECT_EQ(h.Out(V(0xC3, 0, at, 0, 8), data).result.status, 2);
    auto back = h.In(V(0xC4, 0, at, 0, 4), 4 * 512);
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.kept * 512, back.data.begin()));
    if (c.programmedAhead) {
      EXPECT_TRUE(std::equal(back.data.begin() + 2 * 512, back.data.begin() + 3 * 512, Pattern(512, 4).begin()));
      EXPECT_TRUE(std::all_of(back.data.begin() + 3 * 512, back.data.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
  }
}

TEST(SingleChipModel, InterleavedPairSplitsEachPageAcrossTwoChips) {
  TempDir dir;
  DriveHarness h(Config({{"flashCount", 2}, {"interleaved", true}}), dir.path() + "/d");
  Geometry(h, 3, 10, 64, 7);
  auto data = Pattern(4096, 8);
  ASSERT_TRUE(h.Out(V(0xC3, 0, SectorAddress(2, 0, 64, 3), 0, 8), data).ok());
  EXPECT_EQ(h.In(V(0xC4, 0, SectorAddress(2, 0, 64, 3), 0, 8), 4096).data, data);
  // Chip 1's page holds the second half.
  std::vector<std::uint8_t> raw(512);
  const Nand& nand = h.drive().nand();
  ASSERT_EQ(nand.Read((1024 + 2) * 64 * 4, 1, raw.data()), Nand::Status::Ok);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), data.begin() + 2048));
}

TEST(SingleChipModel, ZoneQueryFindsTheTablesTheFormatLeft) {
  TempDir dir;
  DriveHarness h(Config({{"flashPart", "SC2G08SLC"}, {"factoryBad", {3}}}), dir.path() + "/d");
  Geometry(h, 2, 11, 64, 3);
  auto zone = [&](std::uint32_t z) { return h.In(V(0xD6, 0, z, 0, 0), 512); };
  auto answer = [](const Reply& r) { return std::vector<std::uint8_t>(r.data.begin(), r.data.begin() + 5); };
  // A flash without a format: no table anywhere, the pages per block the host set.
  EXPECT_EQ(answer(zone(0)), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 64}));
  // Page 0 spare bytes as a format leaves them: 1A 00 on a zone's table block, 4D 01 on the first
  // block of a defect-table run.
  auto mark = [&](std::uint32_t block, std::uint8_t b0, std::uint8_t b1) {
    std::vector<std::uint8_t> spare(512, 0xFF);
    spare[0] = b0, spare[1] = b1, spare[3] = 0, spare[5] = 5;
    ASSERT_TRUE(h.Out(V(0xD1, 0, block * 64, 0, 1), spare).ok());
  };
  mark(4, 0x1A, 0x00);
  mark(6, 0x1A, 0x00);
  mark(1030, 0x1A, 0x00);
  mark(900, 0x4D, 0x01);
  mark(2040, 0x4D, 0x01);
  struct Case {
    std::uint32_t zone;
    std::vector<std::uint8_t> reply;  // bytes 0-4
  };
  for (const Case& c : {Case{0, {0x03, 0x84, 0x00, 0x04, 64}}, Case{1, {0x07, 0xF8, 0x04, 0x06, 64}}}) {
    SCOPED_TRACE(c.zone);
    auto r = zone(c.zone);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(answer(r), c.reply);
  }
  // Zone 2 would begin past the chip's 2048 blocks.
  EXPECT_EQ(zone(2).result.status, 2);
}

TEST(SingleChipModel, FormatFlagAndInfoSectors) {
  TempDir dir;
  DriveHarness h(Config({{"formatted", true}}), dir.path() + "/d");
  EXPECT_EQ(h.In(V(0xD2, 0, 0, 0, 0), 512).data[0], 1);
  EXPECT_EQ(h.In(V(0xD2, 0, 1, 0, 0), 512).data[0], 0);
  EXPECT_EQ(h.In(V(0xD2, 0, 0, 0, 0), 512).data[0], 0);
  auto sector = Pattern(512, 4);
  ASSERT_TRUE(h.Out(V(0xD3, 0, 1, 0, 0), sector).ok());
  h.Reopen();
  EXPECT_EQ(h.In(V(0xD4, 0, 1, 0, 0), 512).data, sector);
  EXPECT_EQ(h.In(V(0xD2, 0, 0, 0, 0), 512).data[0], 0);
}

TEST(SingleChipModel, FlashTimesAreSpentAfterTheBusAndRecorded) {
  // The part reads a page in 25 us, programs one in 200 us and erases a block in 1500 us; every
  // command costs its drive its 100 us latency, off the bus (no transfer rate given). The drive may answer
  // ahead of its bus, so the record keeps microseconds rather than the host's sleeps.
  TempDir dir;
  DriveHarness h(Config({{"timing", {{"commandLatencyUs", 100}, {"aheadMs", 1000}}}}), dir.path() + "/d");
  h.drive().SetBus(std::make_shared<Bus>());
  auto trace = std::make_shared<TimingTrace>();
  trace->SetEnabled(true);
  h.drive().SetTimingTrace(trace, 0);
  Geometry(h, 2, 10, 64, 3);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::size_t inLength;
    std::vector<std::uint8_t> out;
    std::int64_t flashUs;
  };
  const std::vector<Case> cases = {
      {"erase", V(0xC5, 0, 3, 0, 0), 0, {}, 1500},
      {"two pages written", V(0xC3, 0, SectorAddress(3, 0, 64, 2), 0, 8), 0, Pattern(4096, 2), 400},
      {"two pages read", V(0xC4, 0, SectorAddress(3, 0, 64, 2), 0, 8), 4096, {}, 50},
      {"a column read", V(0xC4, 3, SectorAddress(3, 1, 64, 2), 2, 1, 2), 512, {}, 25},
      {"a register", V(0xC1, 0, 0x70060300, 0, 0), 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace->Clear();
    h.Advance(10);  // the bus is free again
    Reply r = !c.out.empty() ? h.Out(c.cdb, c.out) : c.inLength ? h.In(c.cdb, c.inLength) : h.None(c.cdb);
    ASSERT_TRUE(r.ok());
    auto lines = trace->Timelines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].commands.size(), 1u);
    const TimedCommand& t = lines[0].commands[0];
    EXPECT_EQ(t.latencyUs, 100);
    EXPECT_EQ(t.busUs, 0) << "no rate is set: no bytes take bus time";
    EXPECT_EQ(t.endUs - t.startUs, 100 + c.flashUs);
  }
}

TEST(SingleChipModel, MalformedEntriesAreRefusedWithTheirPointer) {
  struct Case {
    nlohmann::json drive;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"chipId", "0x0210"}, {"interleaved", "yes"}}, "/hubs/0/ports/0/drive/interleaved: not true or false"},
      {{{"chipId", "0x0502"}, {"grownDefects", {4096}}}, "/hubs/0/ports/0/drive/grownDefects/0: out of range"},
      {{{"chipId", "0x0502"}, {"grownDefects", 3}}, "/hubs/0/ports/0/drive/grownDefects: not a list of blocks"},
      {{{"chipId", "0x0503"}}, "/hubs/0/ports/0/drive/chipId: out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    TempDir dir;
    nlohmann::json drive = c.drive;
    drive["flashPart"] = "QV29F4G08SLA";
    nlohmann::json world = {{"hubs", {{{"ports", {{{"drive", drive}}}}}}}};
    std::string error;
    EXPECT_FALSE(World::Load(world, dir.path(), error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
TEST(DriveTiming, APlugInIsNotedAtTheDrivesTime) {
  TempDir dir;
  DriveHarness h(Config({{"timing", {{"commandLatencyUs", 100}}}}), dir.path() + "/d");
  h.drive().SetBus(std::make_shared<Bus>());
  auto trace = std::make_shared<TimingTrace>();
  trace->SetEnabled(true);
  h.drive().SetTimingTrace(trace, 0);
  h.Advance(7);
  h.drive().Pull();
  h.Advance(30);
  const std::int64_t at = h.now();
  h.drive().Plug();
  h.drive().Plug();  // already in: nothing new
  h.Advance(5000);  // ready again
  ASSERT_FALSE(h.Mem(0).empty());  // a timeline lists a drive once it has a command
  const auto lines = trace->Timelines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].plugs.size(), 1u);
  EXPECT_EQ(lines[0].plugs[0], at * 1000);
}

}  // namespace emu::test
