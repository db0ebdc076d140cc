/*
 * Sends standard and vendor SCSI commands to an emulated drive and checks the data, status and
 * sense that come back. Most tests share a fixture that gives each a fresh drive in its own
 * temporary folder; those that need another chip, bad blocks or a second flash part build their
 * own. Within a test the drive keeps its state from command to command, so the order matters: a
 * guard is opened before patch bytes are written, and a block is erased before a page is
 * programmed again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testing/drive_fixture/drive_fixture.h"

namespace emu::test {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  // Must stay declared before h: members are initialised in declaration order, and h takes its
  // folder from dir.path(). Destruction runs the other way, so the drive goes first.
  TempDir dir;
  DriveHarness h{DriveHarness::DefaultConfig(), dir.path() + "/d"};
};

struct RoundTrip {
  const char* name;
  std::vector<std::uint8_t> write;
  std::vector<std::uint8_t> read;
  // Bytes moved in each direction; must agree with the sector counts inside the two commands, such
  // as 4 sectors of 512 for 2048.
  std::size_t length;
};

TEST_F(CommandsTest, WrittenDataReadsBack) {
  const std::vector<RoundTrip> cases = {
      {"C3/C4 one page", Cdb(0xC3, 0, 5 * 256, 6, 4), Cdb(0xC4, 0, 5 * 256, 0, 4), 2048},
      {"C3/C4 one sector mid page", Cdb(0xC3, 0, 6 * 256 + 2, 6, 1), Cdb(0xC4, 0, 6 * 256 + 2, 0, 1), 512},
      {"D3/D4 info sector 2", Cdb(0xD3, 0, 2), Cdb(0xD4, 0, 2, 0, 1), 512},
      {"D3/D4 info sector 16", Cdb(0xD3, 0, 16), Cdb(0xD4, 0, 16, 0, 1), 512},
      {"D8 08/07 hidden sectors", Cdb(0xD8, 0x08, 10, 0, 2), Cdb(0xD8, 0x07, 10, 0, 2), 1024},
      {"WRITE/READ(10)", Cdb(0x2A, 0, 100, 0, 8), Cdb(0x28, 0, 100, 0, 8), 4096},
  };
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new seed per case, so data left by an earlier case cannot pass for this one's.
    auto data = Pattern(c.length, seed++);
    ASSERT_TRUE(h.Out(c.write, data).ok());
    Reply back = h.In(c.read, c.length);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.data, data);
  }
}

TEST_F(CommandsTest, RegisterWriteIsSeenByMemoryRead) {
  for (std::uint16_t reg : {0x0100, 0x1355, 0x9020, 0x7050}) {
    ASSERT_TRUE(h.Reg(reg, 0x5C));
    EXPECT_EQ(h.Mem(reg)[0], 0x5C) << std::hex << reg;
    // The same byte seen from one address lower, which shows that a memory read returns
    // consecutive addresses.
    EXPECT_EQ(h.Mem(reg - 1)[1], 0x5C) << std::hex << reg;
  }
}

TEST_F(CommandsTest, PatchMemoryIsWrittenOnlyThroughTheOpenGuard) {
  // The command succeeds even though the closed guard drops the byte, so only the read back tells
  // whether it was stored.
  ASSERT_TRUE(h.Reg(0xFC00, 0x12));
  EXPECT_EQ(h.Mem(0xFC00)[0], 0x00);
  h.Reg(kPatchGuardRegister, kPatchGuardUnlock);
  h.Reg(0xFC00, 0x12);
  h.Reg(kPatchGuardRegister, kPatchGuardLock);
  h.Reg(0xFC01, 0x34);
  auto m = h.Mem(0xFC00);
  EXPECT_EQ(m[0], 0x12);
  EXPECT_EQ(m[1], 0x00);
}

TEST_F(CommandsTest, WriteProtectShowsInLunStatusAndStopsWrites) {
  // The 32-bit argument fills command bytes 2 to 5, high byte first, so 0x01000000 puts 1 in byte
  // 2 and the later 0 clears it.
  ASSERT_TRUE(h.None(Cdb(0xD8, 0x0D, 0x01000000)).ok());
  EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[2] & 0x80, 0x80);
  Reply w = h.Out(Cdb(0x2A, 0, 0, 0, 1), std::vector<std::uint8_t>(512, 1));
  EXPECT_EQ(w.result.status, 2);
  // Sense key 7 is DATA PROTECT, which tells this refusal from a bad address or an unknown
  // command.
  EXPECT_EQ(w.result.sense[2], 0x07);
  ASSERT_TRUE(h.None(Cdb(0xD8, 0x0D, 0)).ok());
  EXPECT_EQ(h.In(Cdb(0xD8, 0x02), 512).data[2] & 0x80, 0);
  EXPECT_TRUE(h.Out(Cdb(0x2A, 0, 0, 0, 1), std::vector<std::uint8_t>(512, 1)).ok());
}

TEST_F(CommandsTest, IdentityAnswers) {
  auto ca = h.In(Cdb(0xCA), 512).data;
  EXPECT_EQ(std::vector<std::uint8_t>(ca.begin(), ca.begin() + 4), (std::vector<std::uint8_t>{0x31, 0x85, 0x11, 0x09}));
  auto c8 = h.In(Cdb(0xC8), 512).data;
  EXPECT_EQ(c8[0], 0xEC);
  EXPECT_EQ(c8[1], 0xDC);
  EXPECT_EQ(c8[5], 0x00);  // one chip: slot 1 empty
  auto cc = h.In(Cdb(0xCC), 512).data;
  EXPECT_EQ(cc[1], 0x01);
  auto inq = h.In({0x12, 0, 0, 0, 36, 0}, 36);
  ASSERT_TRUE(inq.ok());
  EXPECT_EQ(inq.data[0], 0x00);
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 15), "QELVORA");
  EXPECT_TRUE(h.None({0x00, 0, 0, 0, 0, 0}).ok());
  EXPECT_TRUE(h.None({0x1B, 0, 0, 0, 1, 0}).ok());
  std::uint32_t last = h.ReadCapacityLastLba();
  // READ CAPACITY gives the last valid address, not the count, hence the one added.
  EXPECT_EQ(last + 1, h.drive().capacitySectors());
}

TEST_F(CommandsTest, ErrorsAnswerCheckConditionWithSense) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> cdb;
    std::size_t in;
    std::uint8_t key, asc;
  };
  // The first address past the end: valid ones run from 0 to capacitySectors() - 1.
  std::uint32_t beyond = static_cast<std::uint32_t>(h.drive().capacitySectors());
  const std::vector<Case> cases = {
      {"READ(10) past the end", Cdb(0x28, 0, beyond, 0, 1), 512, 0x05, 0x21},
      {"C4 past the flash", Cdb(0xC4, 0, 0x7FFFFFFF, 0, 1), 512, 0x05, 0x21},
      {"unknown opcode", Cdb(0xC9), 512, 0x05, 0x20},
      {"C6 with nothing downloaded", Cdb(0xC6), 0, 0x05, 0x2C},
      {"DE while mounted", Cdb(0xDE), 0, 0x05, 0x2C},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = h.In(c.cdb, c.in);
    // A refused command must still complete on the transport; after a transport failure the status
    // and sense below would mean nothing.
    ASSERT_TRUE(r.result.transportOk);
    EXPECT_EQ(r.result.status, 2);
    EXPECT_EQ(r.result.sense[2], c.key);
    EXPECT_EQ(r.result.sense[12], c.asc);
    // REQUEST SENSE (sent with a 10-byte block) returns the same sense once.
    Reply s = h.In({0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}, 18);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.data[2], c.key);
    EXPECT_EQ(s.data[12], c.asc);
  }
}

TEST_F(CommandsTest, NandProgramsOncePerEraseAndEraseRestoresFF) {
  auto data = Pattern(2048, 9);
  ASSERT_TRUE(h.Out(Cdb(0xC3, 0, 7 * 256, 6, 4), data).ok());
  // Same page, same data, no erase between: the refusal depends on the page having been
  // programmed, not on what is written.
  Reply again = h.Out(Cdb(0xC3, 0, 7 * 256, 6, 4), data);
  EXPECT_EQ(again.result.status, 2);
  // The erase takes a block number, while C3 and C4 take sectors at 256 per block, so 7 here
  // covers sector 7 * 256 = 1792.
  ASSERT_TRUE(h.None(Cdb(0xC5, 0, 7)).ok());
  auto back = h.In(Cdb(0xC4, 0, 7 * 256, 0, 4), 2048).data;
  EXPECT_EQ(back, std::vector<std::uint8_t>(2048, 0xFF));
  EXPECT_TRUE(h.Out(Cdb(0xC3, 0, 7 * 256, 6, 4), data).ok());
}

// Block 9 appears in two units: 9 * 256 as a sector for C3 and the staged D1, 9 * 64 as a page for
// CE and the D1 written alone. Mixing them up would address another block.
TEST_F(CommandsTest, SpareRecordsFromD1AndFactoryBadStatus) {
  std::vector<std::uint8_t> header(512, 0);
  header[0] = 0x03, header[1] = 0xFA, header[2] = 0x00;
  ASSERT_TRUE(h.Out(Cdb(0xD1, 0, 9 * 256), header).ok());  // staged for the next program
  ASSERT_TRUE(h.Out(Cdb(0xC3, 0, 9 * 256, 7, 4), Pattern(2048, 3)).ok());
  auto spare = h.In(Cdb(0xCE, 0, 9 * 64), 512).data;
  EXPECT_EQ(spare[0], 0x03);
  EXPECT_EQ(spare[1], 0xFA);
  EXPECT_EQ(spare[2], 0x00);
  // Written alone (flag 1) on an erased page, named by its page address.
  header[1] = 0xF7, header[2] = 0x07;
  ASSERT_TRUE(h.Out(Cdb(0xD1, 0, 9 * 64 + 1, 0, 1), header).ok());
  EXPECT_EQ(h.In(Cdb(0xCE, 0, 9 * 64 + 1), 512).data[1], 0xF7);
  // Factory marks at the top of the flash.
  auto top = h.In(Cdb(0xCE, 0, 4095u * 64), 512).data;
  EXPECT_EQ(top[0], 0x03);
  EXPECT_EQ(top[1], 0xF7);
  EXPECT_EQ(top[2], 0x04);
  EXPECT_EQ(h.In(Cdb(0xCE, 0, 4095u * 64 + 1), 512).data[2], 0x04);
  EXPECT_EQ(h.In(Cdb(0xCE, 0, 4095u * 64 + 2), 512).data[2], 0x07);
}

TEST(CommandsFactoryBad, MarkedAndReported) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  // Block 4095 is where the marks sit on a drive without bad blocks, so making it bad forces them
  // down to 4094; block 12 is an ordinary one.
  cfg.factoryBad = {12, 4095};
  DriveHarness h(cfg, dir.path() + "/d");
  EXPECT_EQ(h.In(Cdb(0xD5, 0, 12), 512).data[0], 1);
  EXPECT_EQ(h.In(Cdb(0xD5, 0, 13), 512).data[0], 0);
  EXPECT_EQ(h.In(Cdb(0xCE, 0, 12 * 64), 512).data[0], 0x00);
  EXPECT_EQ(h.In(Cdb(0xC5, 0, 12), 0).result.status, 2);
  // The defect table moves to the highest good block.
  EXPECT_EQ(h.In(Cdb(0xCE, 0, 4094u * 64), 512).data[2], 0x04);
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

TEST(CommandsHiddenTail, Chip31850801ReachesSectorsPastItsCapacityUpToT) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig(0x31850801);
  cfg.capacitySectors = 100000;
  DriveHarness h(cfg, dir.path() + "/d");
  EXPECT_EQ(h.ReadCapacityLastLba(), 99999u);
  auto m = h.Mem(0);
  // Four bytes, high byte first: 00 01 86 A1 would give 100001, the smallest value that passes the
  // check below.
  std::uint32_t t = (std::uint32_t(m[171]) << 24) | (std::uint32_t(m[172]) << 16) | (std::uint32_t(m[173]) << 8) | m[174];
  ASSERT_GT(t, 100000u);
  auto data = Pattern(512, 8);
  // Address t - 1 is the last one reachable and t the first refused. The check that t exceeds
  // 100000 ensures that t - 1 lies past the reported capacity.
  EXPECT_TRUE(h.Out(Cdb(0x2A, 0, t - 1, 0, 1), data).ok());
  EXPECT_EQ(h.In(Cdb(0x28, 0, t - 1, 0, 1), 512).data, data);
  EXPECT_EQ(h.In(Cdb(0x28, 0, t, 0, 1), 512).result.status, 2);
}

}  // namespace
}  // namespace emu::test

namespace emu::test {
namespace {

TEST(CommandsUniqueId, StreamGivesEachPartsPageTwoBytesPerRead) {
  TempDir dir;
  auto cfg = DriveHarness::DefaultConfig();
  cfg.flashCount = 2;
  FillFlashIds(cfg);
  DriveHarness h(cfg, dir.path() + "/d");
  std::vector<std::vector<std::uint8_t>> pages;
  for (int k = 0; k < 2; ++k) {
    // Clears one bit of the low four to select a part: 0x0E for k = 0, 0x0D for k = 1. The 0x0F
    // after the loop selects neither.
    h.Reg(0x7006, static_cast<std::uint8_t>(~(1 << k) & 0x0F));
    for (std::uint8_t v : {0x30, 0x65, 0x00}) h.Reg(0x70F5, v);
    for (std::uint8_t v : {0x00, 0x00, 0x02, 0x00, 0x00}) h.Reg(0x70F3, v);
    h.Reg(0x70F5, 0x30);
    std::vector<std::uint8_t> page;
    for (int i = 0; i < 256; ++i) {
      // Each read moves the stream on, so both bytes must come from the same reply, at offsets 0
      // and 256; 256 reads give a 512-byte page.
      auto m = h.Mem(0x70F1);
      page.push_back(m[0]);
      page.push_back(m[256]);
    }
    // Bytes 16 apart are complements of each other, as 0x3C and 0xC3 add up to 255.
    for (auto [a, b] : {std::pair{0, 16}, {6, 22}, {3, 19}, {15, 31}}) EXPECT_EQ(page[a] + page[b], 255);
    pages.push_back(page);
  }
  h.Reg(0x7006, 0x0F);
  EXPECT_NE(pages[0], pages[1]);
}

}  // namespace
}  // namespace emu::test
