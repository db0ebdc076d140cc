// Firmware blocks, the code download, the marked-block search and the whole-flash erase against
// emulated drives of both platforms: where the blocks land is read off the emulated flash.
#include "production/device/firmware_blocks.h"

#include "base/byte_order.h"
#include "production/device/port_error_codes.h"
#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

using emu::test::Pattern;

class FirmwareBlocksTest : public EmulatedPort {
 protected:
  // The FDM image with a part name at byte 416 of its first sector.
  std::vector<BYTE> Image() {
    auto img = Pattern(kFdmImageLarge, 7);
    std::memcpy(img.data() + 416, "QV29F4G08SLA", 13);
    return img;
  }
  DWORD LoadFdm(const std::vector<BYTE>& image, int sizeFlag = 0) {
    CVendorCmd cmd(&record().hDevice);
    cmd.SetTransportMode(1);
    BYTE work[512];
    return LoadFdmBlocks(cmd, record(), work, image.data(), sizeFlag);
  }
  bool Open() { return ports->OpenPort(1); }
  // The image and the 03 FA 00 header at the block's first sector.
  void ExpectFdmAt(std::uint32_t block, const std::vector<BYTE>& image, std::uint32_t bytes) {
    SCOPED_TRACE(block);
    const std::uint64_t sector = std::uint64_t(block) * blockSectors();
    auto flash = Flash(sector, bytes / 512);
    EXPECT_TRUE(std::equal(flash.begin(), flash.end(), image.begin()));
    auto spare = Spare(PageOf(sector));
    EXPECT_EQ(spare[0], 0x03);
    EXPECT_EQ(spare[1], 0xFA);
    EXPECT_EQ(spare[2], 0x00);
  }
};

TEST_F(FirmwareBlocksTest, BlockAddressIsBlockTimesTheGeometryProductAndWrapsAt32Bits) {
  BYTE r[512] = {};
  const struct {
    BYTE r2, r4;
    int word;
    BYTE r19, r21, r22;
    DWORD block;
    DWORD address;
  } cases[] = {{2, 6, 0, 0, 0, 0, 10, 2560},  {2, 6, 1, 0, 0, 0, 10, 5120},  {2, 6, 0, 1, 1, 1, 3, 6144},
               {3, 7, 0, 0, 0, 0, 0x10000, 0x4000000}, {2, 6, 0, 0, 0, 0, 0x01000001, 256}};
  for (const auto& c : cases) {
    r[2] = c.r2, r[4] = c.r4, r[19] = c.r19, r[21] = c.r21, r[22] = c.r22;
    EXPECT_EQ(BlockToFlashAddress(c.block, r, c.word), c.address) << c.block;
  }
  const BYTE buffer[8] = {0, 0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(ReadU32BE(buffer, 1), 0x12345678u);
}

TEST_F(FirmwareBlocksTest, LoadFdmBlocksWritesEveryListedBlockOnBothPlatforms) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, true);
    ASSERT_TRUE(Open());
    const auto layout = drive().layout();
    const auto image = Image();
    EXPECT_EQ(LoadFdm(image), layout.fdmBlock1 * blockSectors());
    EXPECT_EQ(record().nErrorCode, 0);
    const std::uint32_t bytes = chip == 0x31851109 ? kFdmImageSmall : kFdmImageLarge;
    ExpectFdmAt(layout.fdmBlock1, image, bytes);
    ExpectFdmAt(layout.fdmBlock2, image, bytes);
    // 3417's entries at 188 and 204 hold 0xFFFFFFFF: two blocks only.
    auto writes = Traced(0xC3);
    ASSERT_EQ(writes.size(), 2u);
    for (auto& w : writes) {
      EXPECT_EQ(w.cdb[6], 7);
      EXPECT_EQ(w.cdb[7] << 8 | w.cdb[8], static_cast<int>(bytes / 512));
    }
    // The part-name block of the flash record is the first of them.
    EXPECT_EQ(Traced(0xD1).size(), 2u);
  }
}

TEST_F(FirmwareBlocksTest, SizeFlagWritesFiftySixSectorsOn3185) {
  Make(0x31851109, true);
  ASSERT_TRUE(Open());
  const auto image = Image();
  ASSERT_NE(LoadFdm(image, 1), 0u);
  ExpectFdmAt(drive().layout().fdmBlock1, image, kFdmImageLarge);
}

TEST_F(FirmwareBlocksTest, Platform3417WritesTheThirdAndFourthEntriesWhenListed) {
  Make(0x34170100, true);
  const auto layout = drive().layout();
  const std::uint32_t third = layout.fdmBlock2 + 3, fourth = layout.fdmBlock2 + 5;
  RewriteRecord({{188, third}, {204, fourth}});
  ASSERT_TRUE(Open());
  const auto image = Image();
  EXPECT_EQ(LoadFdm(image), layout.fdmBlock1 * blockSectors());
  for (auto b : {layout.fdmBlock1, layout.fdmBlock2, third, fourth}) ExpectFdmAt(b, image, kFdmImageLarge);
  EXPECT_EQ(Traced(0xC3).size(), 4u);
}

TEST_F(FirmwareBlocksTest, AnEmptyFirstEntryTakesTheListFromTheBlockThatMemory1355Names) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, true);
    const auto layout = drive().layout();
    const int p = chip == 0x31851109 ? 192 : 184;
    const std::uint32_t decoy = layout.fdmBlock2 + 7;
    RewriteRecord({{p, 0}, {p + 16, decoy}});
    ASSERT_TRUE(Open());
    const auto image = Image();
    EXPECT_EQ(LoadFdm(image, 1), layout.fdmBlock1 * blockSectors());
    ExpectFdmAt(layout.fdmBlock1, image, kFdmImageLarge);
    ExpectFdmAt(layout.fdmBlock2, image, kFdmImageLarge);
    EXPECT_TRUE(drive().nand().IsBlockErased(decoy)) << "the second entry also comes from the copy";
  }
}

// Block 0 holds the list itself: a list entry of 0 (a damaged list) fails the load with 89, and the
// image never goes over the list.
TEST_F(FirmwareBlocksTest, AListedBlockZeroIsNeverWritten) {
  const struct {
    std::uint32_t chip;
    int entry;
  } cases[] = {{0x31851109, 192 + 16}, {0x34170100, 184 + 16}, {0x34170100, 188}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << std::dec << " entry " << c.entry);
    Make(c.chip, true);
    RewriteRecord({{c.entry, 0}});
    ASSERT_TRUE(Open());
    const auto list = Flash(0, 1);
    EXPECT_EQ(LoadFdm(Image()), 0u);
    EXPECT_EQ(record().nErrorCode, CODE_SWAP_LOAD_ERROR);
    EXPECT_EQ(Flash(0, 1), list);
    for (std::uint8_t op : {0xD1, 0xC3})
      for (const auto& w : Traced(op)) EXPECT_NE(qv::Be32(&w.cdb[2]), 0u) << "a write at flash address 0";
  }
}

TEST_F(FirmwareBlocksTest, FailuresLeaveTheirCodes) {
  const struct {
    const char* name;
    std::uint8_t op;
    std::uint32_t skip;
    bool emptyFirstEntry;
    DWORD chip;
    int code;
    std::size_t dataWrites;
  } cases[] = {
      {"flash address 0 unreadable", 0xC4, 0, false, 0x31851109, READ_ABS_ERROR, 0},
      {"list copy unreadable", 0xC4, 1, true, 0x34170100, READ_ABS_ERROR, 0},
      {"memory 0x1355 unreadable", 0xC0, 0, true, 0x31851109, READ_ABS_ERROR, 0},
      {"first header fails", 0xD1, 0, false, 0x34170100, CODE_SWAP_LOAD_ERROR, 0},
      {"second data write fails", 0xC3, 1, false, 0x31851109, CODE_SWAP_LOAD_ERROR, 1},
      {"second data write fails", 0xC3, 1, false, 0x34170100, CODE_SWAP_LOAD_ERROR, 1},
      {"unknown platform", 0x00, 0, false, 0x12340000, CONTROLLER_MISMATCH_ERROR, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.chip == 0x12340000 ? 0x31851109 : c.chip, true);
    if (c.emptyFirstEntry) RewriteRecord({{c.chip == 0x34170100 ? 184 : 192, 0}});
    record().dwChipId = c.chip;
    ASSERT_TRUE(Open());
    if (c.op) Fault(c.op, c.skip);
    EXPECT_EQ(LoadFdm(Image()), 0u);
    EXPECT_EQ(record().nErrorCode, c.code);
    std::size_t written = 0;
    for (auto& e : Traced(0xC3)) written += e.transportOk && e.status == 0;
    EXPECT_EQ(written, c.dataWrites);
  }
}

TEST_F(FirmwareBlocksTest, WriteFdmBlockFailuresStore54) {
  for (std::uint8_t op : {0xD1, 0xC3}) {
    Make(0x31851109, true);
    ASSERT_TRUE(Open());
    Fault(op, 0);
    EXPECT_EQ(WriteFdmBlock(Image().data(), record(), drive().layout().fdmBlock1 * blockSectors(), 0), 0);
    EXPECT_EQ(record().nErrorCode, FLASH_DATA_MANAGEMENT_ERROR) << int(op);
  }
}

// The length of one FDM write: by default 44 sectors for a platform 3185 port without the size flag
// and 56 otherwise; a caller that gives its count (edition 1.3: 104 on platform 3417 with its
// large-FDM flag) gets that many, the image's whole length, on both (or all four) blocks of the list.
TEST_F(FirmwareBlocksTest, FdmWriteLengthIsTheDefaultOrTheCallers) {
  const struct {
    std::uint32_t chip;
    int sizeFlag, sectors, expected;
  } cases[] = {{0x31851109, 0, 0, 44}, {0x31851109, 1, 0, 56}, {0x34170100, 0, 0, 56},
               {0x34170100, 1, 0, 56}, {0x34170100, 1, 104, 104}, {0x31851109, 0, 56, 56}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.chip << std::dec << " flag " << c.sizeFlag << " given "
                                    << c.sectors);
    Make(c.chip, true);
    ASSERT_TRUE(Open());
    std::vector<BYTE> image = Pattern(104 * 512, 3);
    drive().ClearTrace();
    CVendorCmd cmd(&record().hDevice);
    cmd.SetTransportMode(1);
    BYTE work[512];
    EXPECT_NE(c.sectors ? LoadFdmBlocks(cmd, record(), work, image.data(), c.sizeFlag, c.sectors)
                        : LoadFdmBlocks(cmd, record(), work, image.data(), c.sizeFlag),
              0u);
    const auto writes = Traced(0xC3);
    ASSERT_GE(writes.size(), 2u);
    for (const auto& e : writes) {
      EXPECT_EQ(e.cdb[7] << 8 | e.cdb[8], c.expected);
      EXPECT_EQ(e.length, static_cast<std::uint32_t>(c.expected) * 512u);
    }
  }
}

// The list walk's defaults are edition 2.0's: flash address 0's list counts without a maker tag,
// every page read is prepared with the patch entry alone, and a block ratio of 4 changes nothing.
TEST_F(FirmwareBlocksTest, DefaultListRulesIgnoreTagAndRatioAndPrepareThePatchEntry) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, true);
    const auto layout = drive().layout();
    const std::uint32_t extra1 = layout.fdmBlock2 + 3, extra2 = layout.fdmBlock2 + 5;
    const int p = chip == 0x31851109 ? 192 : 184;
    // Tag broken; the pairs that a ratio-4 walk would add are listed.
    RewriteRecord({{chip == 0x31851109 ? 239 : 227, 0}, {p + 8, extra1}, {p + 24, extra2}});
    record().nFlashCount = 4;
    record().nBlockRatio = 4;
    ASSERT_TRUE(Open());
    drive().ClearTrace();
    const auto image = Image();
    EXPECT_EQ(LoadFdm(image, 1), layout.fdmBlock1 * blockSectors());
    ExpectFdmAt(layout.fdmBlock1, image, kFdmImageLarge);
    ExpectFdmAt(layout.fdmBlock2, image, kFdmImageLarge);
    EXPECT_TRUE(drive().nand().IsBlockErased(extra1));
    EXPECT_TRUE(drive().nand().IsBlockErased(extra2));
    EXPECT_EQ(Traced(0xC4).size(), 1u);
    const std::vector<std::pair<int, int>> entry = {{0x9013, 0xF7}, {0x9012, 0x1C}, {0x9011, 0xF0}, {0x9010, 0x1C}};
    EXPECT_EQ(RegisterWrites(), entry);
  }
}

TEST_F(FirmwareBlocksTest, DownloadSendsThePlatformsCodeLength) {
  for (std::uint32_t chip : {0x31851109u, 0x34170100u}) {
    SCOPED_TRACE(chip);
    Make(chip, false);
    ASSERT_TRUE(Open());
    std::vector<BYTE> code(8192, 0x5A);
    EXPECT_EQ(DownloadCodeImage(code.data(), record()), 0) << "the controller takes code only after DF 1";
    CVendorCmd cmd(&record().hDevice);
    cmd.SendVendorCommand(record().hDevice, 0xDF, 1, 1, 0, nullptr, 1, 0, 0);
    EXPECT_EQ(DownloadCodeImage(code.data(), record()), 1);
    auto sent = Traced(0xDE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].length, chip == 0x31851109 ? 8192u : 7168u);
  }
}

class MarkedBlockTest : public FirmwareBlocksTest {
 protected:
  // The restart timer is far beyond the search unless a test sets it: machine time runs fast.
  int Find(int group, int mode, WORD& out, int timeOut = 86400) {
    PortBlockReader engine(record());
    return FindMarkedBlock(1, record(), engine, group, mode, &out, para, timeOut);
  }
  BYTE para[512] = {};
};

TEST_F(MarkedBlockTest, FindsTheEmulatorsDefectTableMarkers) {
  // The emulator keeps the original defect table in the highest good block (pages 0 and 1 03 F7
  // 04, page 2 03 F7 07) and marks the next good block below 03 FB.
  Make(0x31851109, false, [](emu::DriveConfig& c) { c.factoryBad = {4095, 4093}; });
  ASSERT_TRUE(Open());
  para[3] = 12, para[4] = 6;  // 4096 blocks a group, 64 pages a block
  WORD out = 0xEEEE;
  EXPECT_EQ(Find(0, 0, out), 1);
  EXPECT_EQ(out, 4092);
  // Mode 1 judges page 1 of each block: the table block, whose end page lies above its page 1.
  EXPECT_EQ(Find(0, 1, out), 2);
  EXPECT_EQ(out, 4094);
}

class MarkedPages : public MarkedBlockTest {
 protected:
  void Mark(std::uint32_t block, std::uint32_t page, std::uint8_t kind) {
    std::vector<std::uint8_t> data(2048, 0), spare(14, 0xFF);
    spare[0] = 0x03, spare[1] = 0xF7, spare[2] = kind;
    ASSERT_EQ(drive().nand().Program((std::uint64_t(block) * 64 + page) * 4, 4, data.data(), spare.data()),
              emu::Nand::Status::Ok);
  }
};

TEST_F(MarkedPages, ModeOneFindsTheEndPageInTheFoundBlockOrAbove) {
  Make(0x31851109, false, [](emu::DriveConfig& c) { c.factoryMarks = false; });
  Mark(5, 1, 0x04);
  Mark(6, 3, 0x07);
  ASSERT_TRUE(Open());
  para[3] = 3, para[4] = 6;  // groups of 8 blocks
  WORD out = 0;
  EXPECT_EQ(Find(0, 1, out), 2);
  EXPECT_EQ(out, 5);
  // Blocks 7, 6, 5 at page 1; then pages 1-63 of block 5 and 1-3 of block 6.
  EXPECT_EQ(Traced(0xCE).size(), 3u + 63 + 3);
}

TEST_F(MarkedPages, ModeOneWithoutTheEndPageGivesZeroButNamesTheBlock) {
  Make(0x31851109, false, [](emu::DriveConfig& c) { c.factoryMarks = false; });
  Mark(2, 1, 0x05);
  ASSERT_TRUE(Open());
  para[3] = 2, para[4] = 6;  // groups of 4 blocks
  WORD out = 0;
  EXPECT_EQ(Find(0, 1, out), 0);
  EXPECT_EQ(out, 2);
  // Found in the downward search: blocks 3, 2; then pages 1-63 of blocks 2 and 3.
  EXPECT_EQ(Traced(0xCE).size(), 2u + 2 * 63);
}

TEST_F(MarkedBlockTest, AGroupWithoutMarkersEndsAtBlockZeroOrWhenTheTimerFires) {
  Make(0x31851109, false, [](emu::DriveConfig& c) { c.factoryMarks = false; });
  ASSERT_TRUE(Open());
  para[3] = 2, para[4] = 6;
  WORD out = 9;
  EXPECT_EQ(Find(1, 0, out), 0);
  EXPECT_EQ(out, 0);
  auto reads = Traced(0xCE);
  ASSERT_EQ(reads.size(), 8u) << "from the top of group 1 down to block 0";
  EXPECT_EQ(qv::Be32(reads[0].cdb.data() + 2), 7u * 64);

  drive().ClearTrace();
  para[3] = 12;
  emu::CommandFault slow;
  slow.opcode = 0xCE;
  slow.kind = emu::CommandFault::Kind::Slow;
  slow.delayMs = 1500;  // each read outlasts the 1 s timer
  slow.count = 0;
  config.faults.commands = {slow};
  drive().SetFaults(config.faults);
  out = 9;
  EXPECT_EQ(Find(0, 1, out, 1), 0);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(Traced(0xCE).size(), 1u) << "the timer has fired after the first block of 4096";
}

TEST_F(MarkedBlockTest, WordModeSelectsTheChipAndSearchesFromTheGroupTop) {
  Make(0x31851109, false, [](emu::DriveConfig& c) { c.factoryMarks = false; });
  record().nWordMode = 1;
  ASSERT_TRUE(Open());
  para[3] = 2, para[4] = 6;
  WORD out = 0;
  EXPECT_EQ(Find(2, 0, out), 0);
  auto regs = RegisterWrites();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0], std::make_pair(0x70D7, 0xFB));
  EXPECT_EQ(qv::Be32(Traced(0xCE)[0].cdb.data() + 2), 3u * 64);
}

TEST_F(FirmwareBlocksTest, EraseWithParametersProgramsTheInterfaceAndErasesEveryBlock) {
  Make(0x31851109, false);
  ASSERT_TRUE(Open());
  const struct {
    BYTE p14, p509, p511, p8;
    std::size_t erases;
    BYTE p29;
  } cases[] = {{0x00, 1, 2, 3, 8, 0x21}, {0x40, 1, 2, 3, 16, 0x21}, {0x00, 0, 4, 2, 16, 0x01}};
  for (const auto& c : cases) {
    drive().ClearTrace();
    BYTE P[512] = {};
    P[1] = 0x11, P[3] = 0x33, P[4] = 0x44, P[5] = 0x55, P[14] = c.p14, P[15] = 0xF5, P[16] = 0xF6, P[17] = 0xF7;
    P[8] = c.p8, P[29] = 0x01, P[509] = c.p509, P[511] = c.p511;
    EXPECT_EQ(EraseFlashWithParameters(record(), P), 1);
    EXPECT_EQ(P[29], c.p29);
    const std::vector<std::pair<int, int>> expected = {
        {0x701F, c.p14}, {0x7020, 0xF5}, {0x7021, 0xF6}, {0x7022, 0xF7}, {0x701A, c.p14}, {0x7018, 0x44},
        {0x7011, 0x11},  {0x7019, 0x55}, {0x7016, 0x33}, {0x7012, 0},    {0x7013, 0},     {0x7014, 0}};
    EXPECT_EQ(RegisterWrites(), expected);
    auto erases = Traced(0xC5);
    ASSERT_EQ(erases.size(), c.erases);
    for (std::size_t i = 0; i < erases.size(); ++i) EXPECT_EQ(qv::Be32(erases[i].cdb.data() + 2), i);
  }
}

}  // namespace
}  // namespace qvtest
