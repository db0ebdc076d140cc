// The flash engine's controller set-up and patch loads, read off the emulated controller's command
// trace and patch memory.
#include "production/device/flash_engine.h"

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

// Members keep their declaration order in the designated initialisers below, since C++20 accepts
// them in that order only. A test names just the fields it changes, so a new default here alters
// the geometry of the tests that leave that field out.
struct Geometry {
  BYTE type = 0x04;       // byte 15: neither multi-level bit
  WORD blocks = 4096;     // bytes 6-7
  BYTE plainLayout = 0;   // byte 11
  BYTE twoPlane = 1;      // byte 509
  BYTE byte17 = 0;
};

// Builds the first parameter block that Create takes. The block count is stored high byte first:
// 4096 becomes 0x10, 0x00 and 8192 becomes 0x20, 0x00. Bytes not set here stay zero.
std::vector<BYTE> Param(const Geometry& g) {
  std::vector<BYTE> p(512, 0);
  p[0] = 0xEC, p[1] = 0xDC;  // the part's maker and device code
  p[5] = 1;
  p[6] = static_cast<BYTE>(g.blocks >> 8), p[7] = static_cast<BYTE>(g.blocks);
  p[8] = 12, p[9] = 64, p[10] = 6, p[11] = g.plainLayout;
  p[14] = 0x21, p[15] = g.type, p[16] = 2, p[17] = g.byte17;
  p[508] = 0xA5, p[509] = g.twoPlane, p[510] = 0x5A;
  return p;
}

class FlashEngineSetup : public EmulatedPort {
 protected:
  // A drive whose C8 answer lists `chips` chips of the part in slots 0 onwards.
  void Start(int chips, const Geometry& g = {}) {
    // Zeroing the IDs first is what limits the chip count, because the slots behind the last chip
    // then hold no ID. Each slot takes five bytes, so four chips fill bytes 0 to 19.
    Make(0x31851109, false, [chips](emu::DriveConfig& c) {
      c.flashIds.fill(0);
      for (int i = 0; i < chips; ++i)
        for (int k = 0; k < 5; ++k) c.flashIds[i * 5 + k] = c.part.id[k];
    });
    // The ASSERT macros return without a value, so Start has to stay void.
    ASSERT_TRUE(ports->OpenPort(1));
    auto p = Param(g);
    std::vector<BYTE> second(512, 0);
    engine = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
    ASSERT_TRUE(engine);
    // Drops the commands sent while the port was opened and the engine created, so the traces a
    // test reads begin with its own first engine call.
    drive().ClearTrace();
  }
  std::vector<BYTE> Mem(WORD at, int n) {
    auto m = harness->Mem(at);
    return std::vector<BYTE>(m.begin(), m.begin() + n);
  }
  std::unique_ptr<CFlashEngine> engine;
};

TEST_F(FlashEngineSetup, InitFlashWritesTheInterfaceRegistersInOrderThenD7) {
  Start(1);
  ASSERT_TRUE(engine->InitFlash());
  // The comparison is exact, so an extra, missing or reordered write fails. Several values come
  // straight from Param: 0x21 is byte 14, 12 is byte 8, 6 is byte 10 and 64 is byte 9.
  const std::vector<std::pair<int, int>> want = {{0x7003, 0x04}, {0x7004, 0x21}, {0x7013, 12}, {0x7014, 0x0F},
                                                 {0x7015, 6},    {0x7058, 64},   {0x7011, 3},  {0x7012, 7},
                                                 {0x7006, 0x07}};
  EXPECT_EQ(RegisterWrites(), want);
  auto d7 = Traced(0xD7);
  ASSERT_EQ(d7.size(), 1u);
  EXPECT_EQ(std::vector<BYTE>(d7[0].cdb.begin() + 2, d7[0].cdb.begin() + 6), (std::vector<BYTE>{64, 2, 1, 1}));
  // The D7 comes after the last register write.
  const auto& trace = drive().trace();
  EXPECT_EQ(trace.back().cdb[0], 0xD7);
  // Two-plane use doubles the four-sector page, giving 8.
  EXPECT_EQ(engine->State().config.m_sectorsPerPage, 8);
  EXPECT_TRUE(engine->TwoPlane());
  EXPECT_EQ(engine->State().config.m_modeBits, 0x08);
}

TEST_F(FlashEngineSetup, ChipCountFromTheIdsThatFollowChipZero) {
  for (int chips : {1, 4, 8}) {
    SCOPED_TRACE(chips);
    // Start runs again for each count, so every pass has a newly made drive and a new engine.
    Start(chips);
    ASSERT_TRUE(engine->InitFlash());
    EXPECT_EQ(engine->State().config.m_chipCount, chips);
  }
}

TEST_F(FlashEngineSetup, PlainLayoutFlagKeepsFourSectorPagesWhateverTheRequest) {
  struct Row {
    BYTE plain, request, shift, flags;
  };
  // The second row is the deciding one: two-plane is requested, but the plain layout byte wins and
  // the shift stays 2, a page of 1 << 2 = 4 sectors. Only the third row, with the request and no
  // plain flag, reaches shift 3 and gains flag bit 0x04.
  for (Row r : {Row{0, 0, 2, 0x03}, Row{1, 1, 2, 0x03}, Row{0, 1, 3, 0x07}}) {
    SCOPED_TRACE(testing::Message() << int(r.plain) << " " << int(r.request));
    Start(1, Geometry{.plainLayout = r.plain, .twoPlane = r.request});
    ASSERT_TRUE(engine->InitFlash());
    EXPECT_EQ(engine->State().config.m_sectorShift, r.shift);
    EXPECT_EQ(engine->State().config.m_flashFlags, r.flags | r.plain);
    EXPECT_EQ(engine->TwoPlane(), r.shift == 3);
  }
}

TEST_F(FlashEngineSetup, AnotherFlashIdFails) {
  Start(1);
  auto p = Param({});
  // Only the second ID byte differs from the block Start used. Create still returns an engine, and
  // the mismatch shows when InitFlash returns false.
  p[1] = 0xD3;
  std::vector<BYTE> second(512, 0);
  auto other = CFlashEngine::Create(record().hDevice, p.data(), second.data(), nullptr, 1);
  EXPECT_FALSE(other->InitFlash());
}

TEST_F(FlashEngineSetup, ScanPatchBOnPlainFlashAndItsRemoval) {
  struct Row {
    BYTE request, at60, at64, reg7006, removed7006;
  };
  // Loading leaves bit 0 of register 0x7006 clear and removal sets it again: 2 becomes 3 without
  // two-plane and 6 becomes 7 with it. Bit 0x04 follows the two-plane request in both states.
  for (Row r : {Row{0, 226, 3, 2, 3}, Row{1, 186, 7, 6, 7}}) {
    SCOPED_TRACE(int(r.request));
    Start(1, Geometry{.twoPlane = r.request});
    ASSERT_TRUE(engine->InitFlash());
    // InitFlash writes 0x7006 as well, so its writes must be gone before those of the patch load
    // are examined.
    drive().ClearTrace();
    engine->LoadScanPatch();
    EXPECT_EQ(engine->ScanPatch(), 'B');
    EXPECT_EQ(Mem(0xFE60, 1)[0], r.at60);
    EXPECT_EQ(Mem(0xFE64, 1)[0], r.at64);
    EXPECT_EQ(Mem(0x9000, 4), (std::vector<BYTE>{0x2B, 0x7B, 0xFE, 0x00}));
    auto writes = RegisterWrites();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], (std::pair<int, int>{0x7006, r.reg7006}));
    EXPECT_EQ(writes.back(), (std::pair<int, int>{0x7046, 0x10}));
    // The guard closes before the entry is written.
    auto entry = std::find(writes.begin(), writes.end(), std::pair<int, int>{0x9000, 0x2B});
    ASSERT_NE(entry, writes.end());
    // The search finds the first write of the entry's opening byte, and the write directly before
    // it must address 0x9050. Other writes between the two would fail this check.
    EXPECT_EQ(entry[-1].first, 0x9050);

    drive().ClearTrace();
    engine->RemoveScanPatch();
    EXPECT_EQ(Mem(0x9000, 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
    // Removal blanks the four entry bytes before it touches the 0x70xx registers, and 0x7006 comes
    // last. The whole list is compared, so the order counts.
    const std::vector<std::pair<int, int>> rest = {{0x9000, 0xFF}, {0x9001, 0xFF}, {0x9002, 0xFF}, {0x9003, 0xFF},
                                                   {0x7007, 0},    {0x7008, 0},    {0x7009, 1},    {0x700A, 0},
                                                   {0x7016, 0},    {0x7017, 0},    {0x7006, r.removed7006}};
    EXPECT_EQ(RegisterWrites(), rest);
  }
}
TEST_F(FlashEngineSetup, ScanPatchAOnLargeMultiLevelFlashByOrganisation) {
  struct Row {
    BYTE request;
    WORD blocks;
    std::vector<BYTE> codeBytes;  // at 0xFE05, 0xFE1D, 0xFE3B, 0xFE45
    std::vector<std::pair<int, int>> regs;
  };
  // Each row pairs a block count with a two-plane request, and the expected bytes belong to that
  // pair. From the first row to the second the code bytes 6 and 8 become 12 and 16, and register
  // 0x700A goes from 3 to 6.
  const std::vector<Row> rows = {
      {0, 8192, {3, 4, 6, 8}, {{0x7009, 0}, {0x700A, 3}, {0x7016, 2}, {0x7017, 2}, {0x7006, 2}, {0x7046, 0x10}}},
      {1, 16384, {7, 2, 12, 16}, {{0x7009, 0}, {0x700A, 6}, {0x7016, 1}, {0x7017, 250}, {0x7006, 6}, {0x7046, 0x10}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.blocks);
    // Type 0x05 sets bit 0, which the default 0x04 leaves clear. Together with more than 4096
    // blocks this selects patch A instead of B.
    Start(1, Geometry{.type = 0x05, .blocks = r.blocks, .twoPlane = r.request});
    ASSERT_TRUE(engine->InitFlash());
    drive().ClearTrace();
    engine->LoadScanPatch();
    EXPECT_EQ(engine->ScanPatch(), 'A');
    const std::vector<BYTE> code = {Mem(0xFE05, 1)[0], Mem(0xFE1D, 1)[0], Mem(0xFE3B, 1)[0], Mem(0xFE45, 1)[0]};
    EXPECT_EQ(code, r.codeBytes);
    EXPECT_EQ(Mem(0x9000, 4), (std::vector<BYTE>{0x2B, 0x7B, 0xFE, 0x00}));
    auto writes = RegisterWrites();
    // Guards the iterator arithmetic below, since stepping back six places needs at least six
    // writes.
    ASSERT_GE(writes.size(), 6u);
    const std::vector<std::pair<int, int>> last6(writes.end() - 6, writes.end());
    EXPECT_EQ(last6, r.regs);
  }
}

TEST_F(FlashEngineSetup, NoScanPatchForLargeBlockPlainFlashOrSmallMultiLevel) {
  // Each geometry misses a patch by one property: byte 17 set to 0x20 rules out patch B on an
  // otherwise default part, and 4096 blocks are too few for patch A, which the 8192-block row
  // above does get.
  for (Geometry g : {Geometry{.byte17 = 0x20}, Geometry{.type = 0x05, .blocks = 4096}}) {
    Start(1, g);
    ASSERT_TRUE(engine->InitFlash());
    drive().ClearTrace();
    engine->LoadScanPatch();
    EXPECT_EQ(engine->ScanPatch(), 0);
    EXPECT_TRUE(RegisterWrites().empty());
  }
}

TEST_F(FlashEngineSetup, RunPatchesSetTheirEntriesAndTheMultiLevelPair) {
  for (BYTE type : {BYTE(0x04), BYTE(0x05)}) {
    SCOPED_TRACE(int(type));
    // The block count stays at 4096 for both types, so the multi-level pass shows that the run
    // patches load on a part that gets no scan patch.
    Start(1, Geometry{.type = type});
    ASSERT_TRUE(engine->InitFlash());
    engine->LoadRunPatches();
    EXPECT_EQ(Mem(0x900C, 4), (std::vector<BYTE>{0x90, 0x8E, 0xFE, 0x81}));
    EXPECT_EQ(Mem(0x9024, 4), (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF}));
    const std::vector<BYTE> mlc = {0x2B, 0xEA, 0xFF, 0x95, 0x2C, 0x07, 0xFF, 0x9E};
    // The eight bytes at 0x901C depend on bit 0 of the type; without it they must still read as
    // blank 0xFF.
    if (type & 1) {
      EXPECT_EQ(Mem(0x901C, 8), mlc);
    } else {
      EXPECT_EQ(Mem(0x901C, 8), std::vector<BYTE>(8, 0xFF));
    }
  }
}

}  // namespace
}  // namespace qvtest
