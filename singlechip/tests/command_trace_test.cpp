// Every command wrapper of the tool and of its flash library, sent to an emulated single-chip drive:
// the drive's trace shows each command block, direction, length, target and time-out.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "singlechip/llf/llf_context.h"
#include "singlechip/port_command.h"
#include "singlechip/tests/support/sc_line.h"

namespace sctest {
namespace {

using Dir = qv::ScsiDirection;

// One command as the drive should have recorded it. Time-out and transport result are left out
// because Check expects the same value of them for each command.
struct Sent {
  std::vector<std::uint8_t> cdb;
  Dir direction;
  std::uint32_t length;
  std::uint8_t target;
};

// One wrapper call and the commands it must produce, in order. A single call may send two: a page
// write with staged spare bytes sends 0xD1 and then 0xC3.
struct Case {
  const char* name;
  std::function<void()> call;
  std::vector<Sent> expected;
};

// Gives the tests one emulated drive reached in two ways: cmd for the port wrappers and ctx for
// the flash library. Both use the same handle, so their commands land in the same trace, which
// Check compares with the expected list.
class CommandTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = line.Open(line.PathOf(1));
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    cmd.phDevice = &handle;
    param.bytes[0] = 0xEC;
    param.bytes[1] = 0xF1;
    param.bytes[16] = 1;
    LlfInitContext(handle, &ctx, &param, nullptr);
    // The expected addresses rest on these two values: page address = block * 64 + page, sector
    // address = page address * 4. Block 4, page 0 is thus page address 256 and sector address 1024
    // (0x400).
    ctx.pagesPerBlock = 64;
    ctx.sectorsPerPage = 4;
  }
  void TearDown() override { LlfFreeContext(&ctx); }

  void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Drops whatever SetUp or an earlier case sent, so the trace holds this call's commands
      // alone.
      line.Drive(1)->ClearTrace();
      c.call();
      auto trace = line.Drive(1)->trace();
      // Stops before the loop could index past the end of expected; the cases after such a
      // mismatch are then not run.
      ASSERT_EQ(trace.size(), c.expected.size());
      for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i].cdb, c.expected[i].cdb) << i;
        EXPECT_EQ(trace[i].direction, c.expected[i].direction) << i;
        EXPECT_EQ(trace[i].length, c.expected[i].length) << i;
        EXPECT_EQ(trace[i].target, c.expected[i].target) << i;
        EXPECT_EQ(trace[i].timeoutSeconds, 2u) << i;
        // Holds for refused commands too: a CHECK CONDITION still arrives over a working
        // transport.
        EXPECT_TRUE(trace[i].transportOk) << i;
      }
    }
  }

  ScLine line{{ScDrive("a")}};
  HANDLE handle = INVALID_HANDLE_VALUE;
  PORT_COMMAND_V1 cmd;
  LLF_PARAMETER_PAGE param = [] {
    LLF_PARAMETER_PAGE p;
    std::memset(p.bytes, 0xFF, sizeof p.bytes);
    return p;
  }();
  LLF_CONTEXT ctx;
  std::vector<BYTE> buffer = std::vector<BYTE>(4096, 0x5A);
};

// The port wrappers go to target 0, the two Hub wrappers to target 1. Byte lengths turn into
// sector counts in the block: 1024 gives 2 and 2048 gives 4. WritePhysical's last argument 0x0D
// arrives as 0x05, so its bit 3 does not reach the drive.
TEST_F(CommandTrace, PortWrappersSendTheirBlocks) {
  char letter = line.LetterOf(1);
  ASSERT_NE(letter, 0);
  HANDLE raw = line.Open(line.PathOf(1));
  DWORD value = 0;
  WORD code = 0;
  // -1 is no possible count, so the 1 expected after Check must come from ReadFlashIds.
  int chips = -1;
  BYTE out[512];
  // No geometry registers are written here, so the drive refuses flash address 0x100 (CHECK
  // CONDITION) and the two flash wrappers report it.
  Check({
      {"ReadCapacity", [&] { EXPECT_EQ(ReadCapacity(cmd, &value), 0u); },
       {{{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 8, 0}}},
      {"Write10", [&] { EXPECT_EQ(Write10(cmd, 0x10, buffer.data(), 1024), 0u); },
       {{{0x2A, 0, 0, 0, 0, 0x10, 0, 0, 2, 0}, Dir::Out, 1024, 0}}},
      {"InquiryByPath", [&] { EXPECT_EQ(InquiryByPath(letter, out), 0u); }, {{{0x12, 0, 0, 0, 0, 0}, Dir::In, 36, 0}}},
      {"WriteRegister", [&] { EXPECT_EQ(WriteRegister(cmd, 0x7006, 0x27), 0u); },
       {{{0xC1, 0, 0x70, 0x06, 0x27, 0, 0, 0, 0, 0}, Dir::None, 0, 0}}},
      {"WritePhysical", [&] { EXPECT_EQ(WritePhysical(cmd, 0x100, buffer.data(), 2048, 0x0D), 2u); },
       {{{0xC3, 0, 0, 0, 0x01, 0x00, 0x05, 0, 4, 0}, Dir::Out, 2048, 0}}},
      {"ReadPhysical", [&] { EXPECT_EQ(ReadPhysical(cmd, 0x100, buffer.data(), 2048), 2u); },
       {{{0xC4, 0, 0, 0, 0x01, 0x00, 0, 0, 4, 0}, Dir::In, 2048, 0}}},
      {"SendC7", [&] { EXPECT_EQ(SendC7(cmd), 0u); }, {{{0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, 0}}},
      {"ReadFlashIds", [&] { EXPECT_EQ(ReadFlashIds(cmd, &chips, out), 0u); },
       {{{0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 0}}},
      {"ReadCcValue", [&] { EXPECT_EQ(ReadCcValue(cmd, &value), 0u); },
       {{{0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 0}}},
      {"WriteInfoSector", [&] { EXPECT_EQ(WriteInfoSector(cmd, 1, buffer.data()), 0u); },
       {{{0xD3, 0, 0, 0, 0, 1, 0, 0, 0, 0}, Dir::Out, 512, 0}}},
      {"ReadInfoSector", [&] { EXPECT_EQ(ReadInfoSector(cmd, 1, out), 0u); },
       {{{0xD4, 0, 0, 0, 0, 1, 0, 0, 0, 0}, Dir::In, 512, 0}}},
      {"SendD80B", [&] { EXPECT_EQ(SendD80B(cmd), 0u); }, {{{0xD8, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, 0}}},
      {"ReadChipId", [&] { EXPECT_EQ(ReadChipId(cmd, &code), 0u); },
       {{{0xCA, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 0}}},
      {"ReadMemory", [&] { EXPECT_EQ(ReadMemory(cmd, 0x1D5, out), 0u); },
       {{{0xC0, 0, 0x01, 0xD5, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 0}}},
      {"HubWriteRegister", [&] { EXPECT_TRUE(HubWriteRegister(raw, 0x2400, 'E')); },
       {{{0xC1, 0, 0x24, 0x00, 'E', 0, 0, 0, 0, 0}, Dir::None, 0, 1}}},
      {"HubReadMemory", [&] { EXPECT_TRUE(HubReadMemory(raw, 0x2400, out)); },
       {{{0xC0, 0, 0x24, 0x00, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 1}}},
  });
  EXPECT_EQ(code, kChipQV4736AB);
  EXPECT_EQ(chips, 1);
}

// The cases share one context, so their order matters. LlfReadBlockInfo sets no position of its
// own and expects page address 0xC5 because the LlfReadSpareBytes case before it chose block 3,
// page 5.
TEST_F(CommandTrace, FlashLibraryWrappersSendTheirBlocks) {
  BYTE out[8] = {};
  const BLOCK_INFO_RECORD info = {{0x03, 0xFA, 0x00, 0xFF, 0xFF, 0xFF}};
  BLOCK_INFO_RECORD readBack = {};
  // Sets position and transfer shape together, so that a case starting with it does not inherit
  // these fields from the one before. sectorInPage is fixed at 0.
  auto at = [&](WORD block, BYTE page, WORD sectors, WORD words, WORD column, BYTE flags, BOOL spare) {
    ctx.block = block, ctx.page = page, ctx.sectorInPage = 0, ctx.sectorCount = sectors;
    ctx.wordCount = words, ctx.column = column, ctx.flags = flags, ctx.spareWithTransfer = spare;
    ctx.pData = buffer.data();
  };
  // Block 3, page 5: page address 197 (0xC5), sector address 788 (0x314).
  Check({
      {"LlfReadControllerMemory", [&] { EXPECT_TRUE(LlfReadControllerMemory(&ctx, 0x7003, out, 3, false)); },
       {{{0xC0, 0, 0x70, 0x03, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"LlfWriteRegister", [&] { EXPECT_TRUE(LlfWriteRegister(&ctx, 0x7011, 2)); },
       {{{0xC1, 0, 0x70, 0x11, 0x02, 0, 0, 0, 0, 0}, Dir::None, 0, 1}}},
      {"LlfWritePages with staged spare bytes",
       [&] {
         // The spare bytes go first, by page address (0xC5), then the data, by sector address
         // (0x314). Flags 3 show up as 0x07 in byte 6 here, where spareWithTransfer is set. The
         // data length is 4 sectors * 256 words * 2 bytes = 2048.
         at(3, 5, 4, 256, 0, 3, TRUE);
         EXPECT_TRUE(LlfWritePages(&ctx, false));
       },
       {{{0xD1, 0, 0, 0, 0, 0xC5, 0, 0, 0, 0}, Dir::Out, 512, 1},
        {{0xC3, 0, 0, 0, 0x03, 0x14, 0x07, 0, 4, 0}, Dir::Out, 2048, 1}}},
      {"LlfWritePages by words at column 514",
       [&] {
         // Three words make byte 1 equal 3 and the length 6. Column 514 is 0x0202 and its two
         // bytes travel apart: one in the upper half of byte 6 (0x20), the other in byte 9.
         at(4, 0, 1, 3, 514, 0, FALSE);
         EXPECT_TRUE(LlfWritePages(&ctx, false));
       },
       {{{0xC3, 0x03, 0, 0, 0x04, 0x00, 0x20, 0, 1, 0x02}, Dir::Out, 6, 1}}},
      {"LlfReadPages by words at column 514",
       [&] {
         // Unlike the write, this asks the drive for a full 512 bytes even for 3 words, and byte 6
         // holds its part of the column as plain 0x02. Flags 3 leave no mark on the block.
         at(4, 0, 1, 3, 514, 3, FALSE);
         EXPECT_TRUE(LlfReadPages(&ctx, false));
       },
       {{{0xC4, 0x03, 0, 0, 0x04, 0x00, 0x02, 0, 1, 0x02}, Dir::In, 512, 1}}},
      {"LlfReadPages with spare bytes",
       [&] {
         // Reading turns the order round: the data by 0xC4 first, then the spare bytes by 0xCE.
         at(3, 5, 4, 256, 0, 3, TRUE);
         EXPECT_TRUE(LlfReadPages(&ctx, false));
       },
       {{{0xC4, 0, 0, 0, 0x03, 0x14, 0, 0, 4, 0}, Dir::In, 2048, 1},
        {{0xCE, 0, 0, 0, 0, 0xC5, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"LlfEraseBlock", [&] { EXPECT_TRUE(LlfEraseBlock(&ctx, 7, 0)); },
       {{{0xC5, 0, 0, 0, 0, 7, 0, 0, 0, 0}, Dir::None, 0, 1}}},
      {"LlfEraseBlockAllBanks", [&] { EXPECT_TRUE(LlfEraseBlockAllBanks(&ctx, 7)); },
       {{{0xC5, 0, 0, 0, 0, 7, 0, 0, 1, 0}, Dir::None, 0, 1}}},
      {"LlfEraseBlockMode", [&] { EXPECT_TRUE(LlfEraseBlockMode(&ctx, 8, 4)); },
       {{{0xC5, 0, 0, 0, 0, 8, 0, 0, 4, 0}, Dir::None, 0, 1}}},
      {"LlfRestart", [&] { EXPECT_TRUE(LlfRestart(&ctx)); }, {{{0xC7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::None, 0, 1}}},
      {"LlfReadIdRecords", [&] { EXPECT_TRUE(LlfReadIdRecords(&ctx, buffer.data())); },
       {{{0xC8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"LlfReadCapacityWord", [&] { EXPECT_TRUE(LlfReadCapacityWord(&ctx, nullptr)); },
       {{{0xCC, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"LlfReadSpareBytes",
       [&] {
         at(3, 5, 1, 256, 0, 3, FALSE);
         EXPECT_TRUE(LlfReadSpareBytes(&ctx));
       },
       {{{0xCE, 0, 0, 0, 0, 0xC5, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"LlfReadBlockInfo", [&] { EXPECT_TRUE(LlfReadBlockInfo(&ctx, &readBack)); },
       {{{0xCE, 0, 0, 0, 0, 0xC5, 0, 0, 1, 0}, Dir::In, 512, 1}}},
      {"LlfWriteSpareBytes",
       [&] {
         // Page address 5 * 64 + 1 = 321, or 0x141; the argument 1 goes into byte 8.
         at(5, 1, 1, 256, 0, 3, FALSE);
         EXPECT_TRUE(LlfWriteSpareBytes(&ctx, 1));
       },
       {{{0xD1, 0, 0, 0, 0x01, 0x41, 0, 0, 1, 0}, Dir::Out, 512, 1}}},
      {"LlfWriteBlockInfo",
       [&] {
         at(6, 0, 1, 256, 0, 3, FALSE);
         EXPECT_TRUE(LlfWriteBlockInfo(&ctx, &info));
       },
       {{{0xD1, 0, 0, 0, 0x01, 0x80, 0, 0, 1, 0}, Dir::Out, 512, 1}}},
      {"LlfQueryFormatFlag", [&] { EXPECT_FALSE(LlfQueryFormatFlag(&ctx, 0, 0)); },
       {{{0xD2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"parameter sector", [&] { EXPECT_TRUE(LlfWriteParameterSector(&ctx, 0)); },
       {{{0xD3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Dir::Out, 512, 1}}},
      {"second page", [&] { EXPECT_TRUE(LlfWriteParameterSector(&ctx, 1)); },
       {{{0xD3, 0, 0, 0, 0, 1, 0, 0, 0, 0}, Dir::Out, 512, 1}}},
      {"LlfCheckBlock",
       [&] {
         // planeMode lands in byte 7 and d5SubCode in byte 8, behind the block number 9 in byte 5.
         ctx.planeMode = 2, ctx.d5SubCode = 1;
         EXPECT_FALSE(LlfCheckBlock(&ctx, 9));
       },
       {{{0xD5, 0, 0, 0, 0, 9, 0, 2, 1, 0}, Dir::In, 512, 1}}},
      {"LlfReadZoneInfo", [&] { LlfReadZoneInfo(&ctx, 2, nullptr, nullptr, nullptr); },
       {{{0xD6, 0, 0, 0, 0, 2, 0, 0, 0, 0}, Dir::In, 512, 1}}},
      {"bank set-up",
       [&] {
         const BYTE b[4] = {0x40, 2, 1, 1};
         EXPECT_TRUE(LlfSetupBanks(&ctx, b));
       },
       {{{0xD7, 0, 0x40, 0x02, 0x01, 0x01, 0, 0, 0, 0}, Dir::None, 0, 1}}},
  });
  // The block information comes back as written.
  at(6, 0, 1, 256, 0, 3, FALSE);
  // readBack was last filled from block 3, page 5, so it has to be read afresh from the block that
  // LlfWriteBlockInfo wrote.
  ASSERT_TRUE(LlfReadBlockInfo(&ctx, &readBack));
  EXPECT_EQ(std::vector<BYTE>(readBack.bytes, readBack.bytes + 6),
            (std::vector<BYTE>{0x03, 0xFA, 0x00, 0xFF, 0xFF, 0xFF}));
}

TEST_F(CommandTrace, WordCountReadsAndMemoryCopiesStopAtWhatWasAsked) {
  // Word count 3 at column 514 of an erased page: 6 bytes, the cells reported inverted.
  std::vector<BYTE> page(16, 0xAA);
  ctx.block = 4, ctx.page = 0, ctx.sectorInPage = 0, ctx.sectorCount = 1, ctx.wordCount = 3, ctx.column = 514;
  // The drive's reply is 512 bytes but this buffer has 16, so the read may copy just 3 * 2 = 6;
  // the 0xAA bytes behind them show where it stopped.
  ctx.pData = page.data();
  ASSERT_TRUE(LlfReadPages(&ctx, false));
  EXPECT_EQ(page, (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  // An odd count copies that many bytes, swapped or not, and nothing past them.
  PORT_COMMAND_V1 c;
  c.phDevice = &handle;
  ASSERT_EQ(WriteRegister(c, 0x1D5, 0x11), 0u);
  ASSERT_EQ(WriteRegister(c, 0x1D6, 0x22), 0u);
  ASSERT_EQ(WriteRegister(c, 0x1D7, 0x33), 0u);
  ASSERT_EQ(WriteRegister(c, 0x1D8, 0x44), 0u);
  BYTE mem[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  ASSERT_TRUE(LlfReadControllerMemory(&ctx, 0x1D5, mem, 3, false));
  EXPECT_EQ(std::vector<BYTE>(mem, mem + 4), (std::vector<BYTE>{0x11, 0x22, 0x33, 0xEE}));
  std::memset(mem, 0xEE, sizeof mem);
  ASSERT_TRUE(LlfReadControllerMemory(&ctx, 0x1D5, mem, 3, true));
  // Swapping works on pairs: 11 22 becomes 22 11, and of the pair 33 44 just the 44, now in front,
  // fits into the third place. That is why four cells are written for a 3-byte read. mem[3] keeps
  // its 0xEE.
  EXPECT_EQ(std::vector<BYTE>(mem, mem + 4), (std::vector<BYTE>{0x22, 0x11, 0x44, 0xEE}));
}

// The port wrappers answer 1 when there is no handle and 2 when a request fails or the drive
// reports CHECK CONDITION; the library functions return FALSE in these cases.
TEST_F(CommandTrace, StatusForNoHandleFailedRequestsAndCheckCondition) {
  // Handle -1: status 1 and nothing sent.
  HANDLE none = INVALID_HANDLE_VALUE;
  PORT_COMMAND_V1 noHandle;
  noHandle.phDevice = &none;
  line.Drive(1)->ClearTrace();
  WORD code = 0x1234;
  DWORD cc = 0;
  EXPECT_EQ(ReadChipId(noHandle, &code), 1u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadCcValue(noHandle, &cc), 1u);
  EXPECT_EQ(cc, 0xFFFFFFFFu);
  EXPECT_EQ(noHandle.dwStatus, 1u);
  ctx.hDevice = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(LlfRestart(&ctx));
  // Put back at once, since the later library calls and TearDown work on the same context.
  ctx.hDevice = handle;
  EXPECT_TRUE(line.Drive(1)->trace().empty());

  // A transport fault: status 2, out-values as the wrappers say.
  emu::DriveFaults f;
  for (std::uint8_t op : {0xCA, 0xC8, 0xC7}) {
    emu::CommandFault c;
    c.opcode = op;
    c.kind = emu::CommandFault::Kind::Transport;
    c.count = 0;
    f.commands.push_back(c);
  }
  line.Drive(1)->SetFaults(f);
  int chips = 5;
  EXPECT_EQ(ReadChipId(cmd, &code), 2u);
  EXPECT_EQ(code, 0);
  // Passes no reply buffer: the call must still return its status and set chips to 0.
  EXPECT_EQ(ReadFlashIds(cmd, &chips, nullptr), 2u);
  EXPECT_EQ(chips, 0);
  EXPECT_EQ(cmd.dwStatus, 2u);
  EXPECT_FALSE(LlfRestart(&ctx));

  // CHECK CONDITION fails the wrappers as it fails the flash library.
  line.Drive(1)->SetFaults({});
  std::vector<BYTE> sector(512);
  // Sector 1024 * 64 * 4 = 262144 is the start of block 1024, the same place the library read
  // below asks for.
  EXPECT_EQ(ReadPhysical(cmd, 1024u * 64 * 4, sector.data(), 512), 2u);
  ctx.block = 1024, ctx.page = 0, ctx.sectorCount = 1, ctx.wordCount = 256, ctx.spareWithTransfer = FALSE;
  ctx.pData = sector.data();
  EXPECT_FALSE(LlfReadPages(&ctx, false));
  auto trace = line.Drive(1)->trace();
  ASSERT_FALSE(trace.empty());
  // SCSI status 2 is CHECK CONDITION, so this read failed through the drive's answer and not in
  // the transport.
  EXPECT_EQ(trace.back().status, 2);
}

TEST_F(CommandTrace, ZoneQueryHandsBackTheTableBlocksOnTheFlash) {
  for (auto [reg, value] : {std::pair<WORD, BYTE>{0x7011, 2}, {0x7012, 3}, {0x7013, 10}, {0x7058, 64}})
    ASSERT_TRUE(LlfWriteRegister(&ctx, reg, value));
  WORD first = 0, second = 0;
  BYTE pages = 0;
  // A flash without tables is no failure: the query succeeds and sets both block numbers to
  // 0xFFFF.
  ASSERT_TRUE(LlfReadZoneInfo(&ctx, 0, &first, &second, &pages));
  EXPECT_EQ(first, 0xFFFF) << "no table on a flash without a format";
  EXPECT_EQ(second, 0xFFFF);
  EXPECT_EQ(pages, 64);
  // Page 0 of block 12 tagged as a zone's table block (spare bytes 1A 00), of block 700 as the
  // start of a defect-table run (4D 01).
  for (auto [block, tag] : {std::pair<WORD, WORD>{12, 0x1A00}, {700, 0x4D01}}) {
    std::memset(ctx.spare.bytes, 0xFF, sizeof ctx.spare.bytes);
    ctx.spare.bytes[0] = static_cast<BYTE>(tag >> 8), ctx.spare.bytes[1] = static_cast<BYTE>(tag);
    ctx.block = block, ctx.page = 0;
    ASSERT_TRUE(LlfWriteSpareBytes(&ctx, 1));
  }
  // The outputs go by tag, not by the order of writing: block 700 with 4D 01 comes first, block 12
  // with 1A 00 second.
  ASSERT_TRUE(LlfReadZoneInfo(&ctx, 0, &first, &second, &pages));
  EXPECT_EQ(first, 700);
  EXPECT_EQ(second, 12);
  // The drive's one chip has 1024 blocks: zone 1 lies past its end.
  EXPECT_FALSE(LlfReadZoneInfo(&ctx, 1, &first, &second, &pages));
}

TEST_F(CommandTrace, LetterCellWrittenThroughTheVolumeReadsBackThroughTheDiskPath) {
  char letter = line.LetterOf(1);
  ASSERT_NE(letter, 0);
  char path[8];
  std::snprintf(path, sizeof path, "\\\\.\\%c:", letter);
  HANDLE volume = line.Open(path);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  // Goes through the volume handle, while ReadMemory below uses cmd's disk handle, so a match
  // shows that both reach the same cell.
  ASSERT_TRUE(HubWriteRegister(volume, 0x2400, static_cast<BYTE>(letter)));
  BYTE out[512] = {};
  ASSERT_EQ(ReadMemory(cmd, 0x2400, out), 0u);
  EXPECT_EQ(out[0], static_cast<BYTE>(letter));
  BYTE inquiry[36] = {};
  EXPECT_EQ(InquiryByPath(letter, inquiry), 0u);
  EXPECT_EQ(InquiryByPath('Q', inquiry), 1u) << "no drive Q:";
}

}  // namespace
}  // namespace sctest

namespace sctest {
namespace {

// Each case gets a drive of its own, because the ID records are part of the drive's description
// and are fixed before the line is built.
TEST(PortWrappers, ChipCountFromZeroAndMixedIdRecords) {
  const nlohmann::json id = {0xEC, 0xF1, 0x00, 0x95, 0x40};
  const nlohmann::json otherMaker = {0x98, 0xF1, 0x00, 0x95, 0x40};
  const nlohmann::json otherDevice = {0xEC, 0xDA, 0x00, 0x95, 0x40};
  const nlohmann::json zero = {0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    nlohmann::json records;
    int chips;
  };
  // Counting looks at the first byte of each record only: it stops at a 0 or at another maker.
  const std::vector<Case> cases = {
      {"none", {zero}, 0},
      {"two, then a gap", {id, id, zero, id}, 2},
      {"another maker", {id, otherMaker, id}, 1},
      {"another device of the same maker", {id, otherDevice, id}, 3},
      {"eight", {id, id, id, id, id, id, id, id}, 8},
  };
  std::vector<nlohmann::json> drives;
  for (std::size_t i = 0; i < cases.size(); ++i)
    drives.push_back(ScDrive("p" + std::to_string(i), {{"flashIds", cases[i].records}, {"flashCount", 8}}));
  ScLine line(drives);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    HANDLE h = line.Open(line.PathOf(static_cast<int>(i) + 1));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    PORT_COMMAND_V1 cmd;
    cmd.phDevice = &h;
    // Starts at -1 so that the case "none" passes only if the wrapper itself writes the 0.
    int chips = -1;
    BYTE reply[512];
    EXPECT_EQ(ReadFlashIds(cmd, &chips, reply), 0u);
    EXPECT_EQ(chips, cases[i].chips);
  }
}

TEST(PortWrappers, APulledDriveGivesStatusTwo) {
  ScLine line(std::vector<nlohmann::json>{ScDrive("a")});
  HANDLE h = line.Open(line.PathOf(1));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PORT_COMMAND_V1 cmd;
  cmd.phDevice = &h;
  WORD code = 0;
  // Has to succeed first: it shows that the drive answers and puts an ID into code, so the 0 after
  // the pull is a real change.
  ASSERT_EQ(ReadChipId(cmd, &code), 0u);
  // The handle variable keeps its value and is not -1, so the wrappers give 2 here and not 1.
  line.Drive(1)->Pull();
  EXPECT_EQ(ReadChipId(cmd, &code), 2u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SendC7(cmd), 2u);
}

}  // namespace
}  // namespace sctest
