// The flash engine's command path, page transfers, spare records and range test, against the
// recording device (command bytes as sent) and against an emulated drive's NAND (what landed).
#include "production/device/flash_engine.h"

#include <random>

#include "testing/production/device/emulated_port.h"

namespace qvtest {
namespace {

using platform::MockScsiResponse;

std::vector<BYTE> ParamBlock() {
  std::vector<BYTE> p(512);
  // Stepping by 7 makes any 256 consecutive bytes distinct, so a block copied from a slightly
  // wrong offset would not compare equal.
  for (int i = 0; i < 512; ++i) p[i] = static_cast<BYTE>(i * 7 + 1);
  return p;
}

// Both blocks are local to this function and gone when it returns, so the tests rely on Create
// copying them. Transport 1 sends commands as SCSI pass-through requests, and 0 sends them to the
// bulk driver.
std::unique_ptr<CFlashEngine> MakeEngine(HANDLE h, int transport) {
  auto param = ParamBlock();
  std::vector<BYTE> second(512, 0x5E);
  return CFlashEngine::Create(h, param.data(), second.data(), nullptr, transport);
}

std::vector<BYTE> Cdb10(const qvtest::IoctlRecord& rec) {
  SCSI_PASS_THROUGH_DIRECT spt;
  // Copies the structure out of the recorded bytes, which carry no alignment guarantee for it. Ten
  // bytes are kept because that is the command length the engine sets.
  std::memcpy(&spt, rec.in.data(), sizeof spt);
  return std::vector<BYTE>(spt.Cdb, spt.Cdb + 10);
}

TEST(FlashEngineObject, BuiltOnTheHeapWithItsBuffersAndCopies) {
  auto e = MakeEngine(nullptr, 1);
  ASSERT_TRUE(e);
  auto param = ParamBlock();
  BYTE* work = e->WorkBuffer();
  // The sub-buffers are consecutive 512-byte windows into the work buffer, not separate
  // allocations, so writing past the end of one reaches the next.
  for (int i = 0; i < CFlashEngine::kSubBuffers; ++i) EXPECT_EQ(e->SubBuffer(i), work + i * 512) << i;
  EXPECT_EQ(std::memcmp(e->ParamBlock(), param.data(), 512), 0);
  EXPECT_EQ(std::vector<BYTE>(e->SecondBlock(), e->SecondBlock() + 512), std::vector<BYTE>(512, 0x5E));
  // The rest of the first 32768 bytes is zero.
  EXPECT_TRUE(std::all_of(work + 512, work + 32768, [](BYTE b) { return b == 0; }));
  // Each of the four units has a table of 257 sectors, 131584 bytes. They must start out zeroed,
  // because word 0 is an entry count.
  for (int u = 0; u < 4; ++u) {
    const BYTE* t = e->DieTable(u);
    EXPECT_TRUE(std::all_of(t, t + 257 * 512, [](BYTE b) { return b == 0; })) << u;
  }
  const BYTE pattern[6] = {0x1C, 0x71, 0xC7, 0x1C, 0x71, 0xC7};
  EXPECT_EQ(std::memcmp(e->TestPattern(), pattern, 6), 0);
  EXPECT_EQ(e->ChipSelectCopy(), 1);
  EXPECT_EQ(e->FreeBlockCapSource(), 1000);
}

// WriteRegister(0xFD, 0x70D7) on both transports: the pass-through block and the bulk driver's CBW.
TEST(FlashEngineCommands, RegisterWriteReachesTheDeviceOnBothTransports) {
  // The register address travels high byte first in bytes 2 and 3, so 0x70D7 gives 0x70, 0xD7, and
  // the value 0xFD follows in byte 4.
  const std::vector<BYTE> cdb = {0xC1, 0x00, 0x70, 0xD7, 0xFD, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int transport : {1, 0}) {
    SCOPED_TRACE(transport);
    DeviceFixture dev;
    ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
    auto e = MakeEngine(dev.handle, transport);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->WriteRegister(0xFD, 0x70D7), 1);
    auto recs = dev.log->Records();
    // One register write must cost exactly one request, with no retry or status query alongside
    // it.
    ASSERT_EQ(recs.size(), 1u);
    if (transport == 1) {
      EXPECT_EQ(recs[0].code, IOCTL_SCSI_PASS_THROUGH_DIRECT);
      EXPECT_EQ(recs[0].inSize, 80u);
      EXPECT_EQ(recs[0].outSize, 80u);
      const BYTE* b = recs[0].in.data();
      // The header is read at raw offsets, and its length is little-endian. 44 bytes is the size
      // of this structure with 32-bit pointers. The sense area of 24 bytes starts at 48 and ends
      // at 72, inside the 80 bytes passed.
      EXPECT_EQ(b[0] | b[1] << 8, 44);
      EXPECT_EQ(b[3], 0);   // PathId
      EXPECT_EQ(b[4], 1);   // TargetId
      EXPECT_EQ(b[5], 0);   // Lun
      EXPECT_EQ(b[6], 10);  // CdbLength
      EXPECT_EQ(b[7], 24);  // SenseInfoLength
      EXPECT_EQ(b[8], 1);   // DataIn
      SCSI_PASS_THROUGH_DIRECT spt;
      std::memcpy(&spt, b, sizeof spt);
      EXPECT_EQ(spt.DataTransferLength, 0u);
      EXPECT_EQ(spt.TimeOutValue, 2u);
      EXPECT_EQ(spt.SenseInfoOffset, 48u);
      EXPECT_EQ(Cdb10(recs[0]), cdb);
    } else {
      // The driver's block is longer than the 31 bytes of a USB bulk-only command wrapper, as it
      // also carries a timeout. The command bytes in it must equal those of the pass-through
      // request.
      ASSERT_EQ(recs[0].in.size(), 36u);
      USB_CBW cbw;
      std::memcpy(&cbw, recs[0].in.data(), sizeof cbw);
      EXPECT_EQ(std::memcmp(recs[0].in.data(), "USBC", 4), 0);
      EXPECT_EQ(cbw.dCBWTag, 0x1198179Au);
      EXPECT_EQ(cbw.TimeOut, 2u);
      EXPECT_EQ(std::vector<BYTE>(cbw.CBWCB, cbw.CBWCB + 10), cdb);
    }
  }
}

TEST(FlashEngineCommands, SendCommandResultFollowsTransportAndStatus) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  auto e = MakeEngine(dev.handle, 1);
  BYTE buf[512];
  // Distinct argument values show where each one lands: the address 0x01020304 goes high byte
  // first into bytes 2 to 5, the count into bytes 7 and 8, and the three trailing arguments into
  // bytes 1, 6 and 9.
  EXPECT_EQ(e->SendCommand(dev.handle, 0xC4, 0x01020304, 1, 512, buf, 1, 0xAA, 0xBB, 0xCC), 1);
  EXPECT_EQ(Cdb10(dev.log->Records().back()),
            (std::vector<BYTE>{0xC4, 0xAA, 0x01, 0x02, 0x03, 0x04, 0xBB, 0x00, 0x01, 0xCC}));
  // Two different failures must both give 0. Here the request itself fails; below, the request
  // goes through but the device reports a check condition, so the SCSI status has to be looked at
  // as well.
  dev.mock->FailNext(1);
  EXPECT_EQ(e->SendCommand(dev.handle, 0xC4, 0, 1, 512, buf, 1, 0, 0, 0), 0);
  dev.mock->CheckConditionNext(1, 0x03, 0x11, 0x00);
  EXPECT_EQ(e->SendCommand(dev.handle, 0xC4, 0, 1, 512, buf, 1, 0, 0, 0), 0);
}

// A word count of 3 at column 514: byte 1 = 3, byte 6 = 2, byte 9 = 2 on reads; option bits 4-7
// = 0x20 on writes, with the write-option bits from the flash flags.
TEST(FlashEngineCommands, WordTransfersCarryCountAndColumn) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  auto e = MakeEngine(dev.handle, 1);
  BYTE data[6] = {1, 2, 3, 4, 5, 6};
  // ReadPages and WritePages take no address or buffer arguments. They build the command from
  // these state members, so all of them have to be set before the call.
  e->State().config.m_sectorsPerPage = 4;
  e->State().geometry.m_pagesPerBlock = 64;
  e->State().transfer.m_block = 2;
  e->State().transfer.m_page = 1;
  e->State().counts.m_sectorInPage = 3;
  e->State().counts.m_sectorCount = 1;
  e->State().config.m_wordCount = 3;
  // 514 is 0x0202. A read sends the high byte in byte 6 and the low byte in byte 9. A write needs
  // byte 6 for its options, so the high byte moves to the upper half of it, 2 << 4 = 0x20.
  e->State().config.m_column = 514;
  e->State().transfer.m_data = data;
  // Sector 4 x (1 + 2 x 64) + 3 = 0x207.
  EXPECT_EQ(e->ReadPages(false), 1);
  EXPECT_EQ(Cdb10(dev.log->Records().back()), (std::vector<BYTE>{0xC4, 3, 0, 0, 0x02, 0x07, 2, 0, 1, 2}));
  struct Row {
    BYTE flags, modeBits, option;
  };
  // The options add up from 0x20: flag bit 0x01 adds 0x02, flag bit 0x02 adds 0x04 and mode bit
  // 0x08 adds 0x01. Flags 0x03 thus give 0x26, and flags 0x01 with the mode bit give 0x23.
  for (Row r : {Row{0x00, 0x00, 0x20}, Row{0x03, 0x00, 0x26}, Row{0x02, 0x00, 0x24}, Row{0x01, 0x08, 0x23}}) {
    SCOPED_TRACE(int(r.option));
    dev.log->Clear();
    e->State().config.m_flashFlags = r.flags;
    e->State().config.m_modeBits = r.modeBits;
    EXPECT_EQ(e->WritePages(false), 1);
    auto recs = dev.log->Records();
    // With mode bit 0x08 the spare record is staged first (D1, count 0, at the page address).
    ASSERT_EQ(recs.size(), r.modeBits ? 2u : 1u);
    // The staging command addresses whole pages, 1 + 2 x 64 = 129, while the data write that
    // follows addresses sectors, 4 x 129 + 3 = 519.
    if (r.modeBits) {
      EXPECT_EQ(Cdb10(recs[0]), (std::vector<BYTE>{0xD1, 0, 0, 0, 0, 129, 0, 0, 0, 0}));
    }
    EXPECT_EQ(Cdb10(recs.back()), (std::vector<BYTE>{0xC3, 3, 0, 0, 0x02, 0x07, r.option, 0, 1, 2}));
  }
}

TEST(FlashEngineCommands, TransfersBeyondTheTransferBufferAreRefused) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  auto e = MakeEngine(dev.handle, 1);
  std::vector<BYTE> data(9 * 512);
  e->State().geometry.m_pagesPerBlock = 64;
  e->State().transfer.m_data = data.data();
  // Nine sectors are refused although the caller's buffer is large enough, because the limit is
  // that of the engine's own transfer buffer.
  e->State().counts.m_sectorCount = 9;
  EXPECT_EQ(e->WritePages(false), 0);
  EXPECT_EQ(e->ReadPages(false), 0);
  e->State().transfer.m_data = nullptr;
  // Back to an acceptable count, so the null data pointer alone accounts for the refusal. The
  // empty log then shows that none of the three calls reached the device.
  e->State().counts.m_sectorCount = 1;
  EXPECT_EQ(e->WritePages(false), 0);
  EXPECT_TRUE(dev.log->Records().empty());
}

TEST(FlashEngineCommands, SpareInfoRecordsSwapBytePairsOnTheWire) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  auto e = MakeEngine(dev.handle, 1);
  // Spare records are addressed with the system-block page count, not the geometry's pages per
  // block: 5 + 3 x 32 = 101, the address byte expected below.
  e->State().sysBlock.m_sysPagesPerBlock = 32;
  e->State().transfer.m_block = 3;
  e->State().transfer.m_page = 5;
  // Six distinct bytes reveal which pairs are swapped: the first and the third change places
  // within the pair, while 0x12, 0x13 stay as they are. Applying the same swap twice restores the
  // record, which is why the read can use it too.
  const BYTE rec[6] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  EXPECT_EQ(e->WriteSpareInfo(rec), 1);
  auto reqs = dev.mock->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(std::vector<BYTE>(reqs[0].cdb.begin(), reqs[0].cdb.begin() + 10),
            (std::vector<BYTE>{0xD1, 0, 0, 0, 0, 101, 0, 0, 1, 0}));
  ASSERT_GE(reqs[0].data.size(), 6u);
  EXPECT_EQ(std::vector<BYTE>(reqs[0].data.begin(), reqs[0].data.begin() + 6),
            (std::vector<BYTE>{0x11, 0x10, 0x12, 0x13, 0x15, 0x14}));
  // Reading undoes the swap.
  std::vector<BYTE> answer(512, 0);
  // Different values from those written, so the result can only come from the queued answer.
  for (int i = 0; i < 6; ++i) answer[i] = static_cast<BYTE>(0xA0 + i);
  dev.mock->QueueResponse(MockScsiResponse::Data(answer));
  BYTE back[6] = {};
  EXPECT_EQ(e->ReadSpareInfo(back), 1);
  EXPECT_EQ(std::vector<BYTE>(back, back + 6), (std::vector<BYTE>{0xA1, 0xA0, 0xA2, 0xA3, 0xA5, 0xA4}));
}

TEST(FlashEngineCommands, MemoryReadsCopyPairsSwappedWhenAsked) {
  DeviceFixture dev;
  ASSERT_NE(dev.Open(), INVALID_HANDLE_VALUE);
  auto e = MakeEngine(dev.handle, 1);
  std::vector<BYTE> answer(512);
  for (int i = 0; i < 512; ++i) answer[i] = static_cast<BYTE>(i);
  for (bool swap : {false, true}) {
    dev.mock->QueueResponse(MockScsiResponse::Data(answer));
    BYTE out[8];
    // The filler exposes any write past the six bytes asked for, as the last two must still be
    // 0xEE.
    std::memset(out, 0xEE, sizeof out);
    e->ReadMemory(0x00ED, out, 6, swap);
    std::vector<BYTE> want = swap ? std::vector<BYTE>{1, 0, 3, 2, 5, 4, 0xEE, 0xEE}
                                  : std::vector<BYTE>{0, 1, 2, 3, 4, 5, 0xEE, 0xEE};
    EXPECT_EQ(std::vector<BYTE>(out, out + 8), want) << swap;
    EXPECT_EQ(dev.mock->LastRequest().cdb[2], 0x00);
    EXPECT_EQ(dev.mock->LastRequest().cdb[3], 0xED);
  }
  // More than one read returns is refused without a command.
  dev.mock->ClearRequests();
  // The buffer has room for 513 bytes, so the refusal comes from the 512-byte limit of a single
  // read and not from the destination.
  std::vector<BYTE> big(1024);
  EXPECT_EQ(e->ReadMemory(0x0000, big.data(), 513, false), 0);
  EXPECT_EQ(dev.mock->RequestCount(), 0u);
}

// Against the emulated NAND.
class FlashEngineNand : public EmulatedPort {
 protected:
  // The three sector settings describe one page size and have to agree: 1 << 2 = 4 sectors, with
  // mask 4 - 1 = 3. With 64 pages a block is 256 sectors, the figure the tests below use to turn
  // blocks into sector numbers.
  void SetUp() override {
    Make(0x31851109, false);
    ASSERT_TRUE(ports->OpenPort(1));
    engine = MakeEngine(record().hDevice, 1);
    ASSERT_TRUE(engine);
    engine->State().config.m_sectorsPerPage = 4;
    engine->State().config.m_sectorShift = 2;
    engine->State().config.m_sectorMask = 3;
    engine->State().geometry.m_pagesPerBlock = 64;
  }
  std::unique_ptr<CFlashEngine> engine;
};

TEST_F(FlashEngineNand, PageWriteStagesTheSpareRecordAndReadRefreshesIt) {
  std::vector<BYTE> data(2048);
  // Neighbouring bytes always differ under this formula, so a swapped and an unswapped read cannot
  // look alike.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 31 + 5);
  const BYTE spare[14] = {0x03, 0xFB, 0xFF, 0x00, 0xFF, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  std::memcpy(engine->State().geometry.m_spare, spare, 14);
  // With spare mode on, the record in m_spare is written along with the page data, so it has to be
  // filled in before WritePages.
  engine->SetSpareMode(true);
  engine->State().transfer.m_block = 3;
  engine->State().transfer.m_page = 2;
  engine->State().counts.m_sectorInPage = 0;
  engine->State().counts.m_sectorCount = 4;
  engine->State().transfer.m_data = data.data();
  EXPECT_EQ(engine->WritePages(false), 1);
  // Page 2 of block 3 is 2 + 3 x 64 = 194. Spare records are looked up by that page number, and
  // data by sector, 194 x 4 = 776.
  const std::uint64_t page = 2 + 3 * 64;
  EXPECT_EQ(Flash(page * 4, 4), data);
  EXPECT_EQ(Spare(page), std::vector<BYTE>(spare, spare + 14));

  // Read back swapped through a fresh engine; the spare record comes with the read.
  auto reader = MakeEngine(record().hDevice, 1);
  // A new engine does not have the record that the writer was given, so what appears in its
  // m_spare must have come from the flash.
  reader->State().config.m_sectorsPerPage = 4;
  reader->State().geometry.m_pagesPerBlock = 64;
  reader->SetSpareMode(true);
  reader->State().transfer.m_block = 3;
  reader->State().transfer.m_page = 2;
  reader->State().counts.m_sectorCount = 4;
  std::vector<BYTE> back(2048);
  reader->State().transfer.m_data = back.data();
  // The swap applies to the page data only; the spare record is expected in its written order.
  EXPECT_EQ(reader->ReadPages(true), 1);
  for (std::size_t i = 0; i < 2048; i += 2) {
    ASSERT_EQ(back[i], data[i + 1]) << i;
    ASSERT_EQ(back[i + 1], data[i]) << i;
  }
  EXPECT_EQ(std::vector<BYTE>(reader->State().geometry.m_spare, reader->State().geometry.m_spare + 14),
            std::vector<BYTE>(spare, spare + 14));
}

// The page and the sector within it come from the shift and mask set in SetUp: 29 >> 2 = 7 and 29
// & 3 = 1. The two sectors end at sector 2 of the page, so the transfer stays inside one page.
TEST_F(FlashEngineNand, SectorAddressedTransfersSplitIntoPageAndSector) {
  std::vector<BYTE> data(1024, 0x6B);
  // Sector 4 x 7 + 1: page 7, second sector.
  EXPECT_EQ(engine->WritePagesAt(29, data.data(), 2), 1);
  EXPECT_EQ(Flash(29, 2), data);
  std::vector<BYTE> back(1024);
  EXPECT_EQ(engine->ReadPagesAt(29, back.data(), 2, false), 1);
  EXPECT_EQ(back, data);
  // A page beyond the 8-bit page member is refused.
  EXPECT_EQ(engine->WritePagesAt(256 * 4, data.data(), 1), 0);
}

TEST_F(FlashEngineNand, BlockInfoWrittenAloneAndReadWithStatusIgnored) {
  const BYTE spare[14] = {0x03, 0xF7, 0x04, 0x00, 0xFF, 0x06, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(engine->State().geometry.m_spare, spare, 14);
  engine->State().transfer.m_block = 9;
  engine->State().transfer.m_page = 1;
  EXPECT_EQ(engine->WriteBlockInfo(1), 1);
  EXPECT_EQ(Spare(9 * 64 + 1), std::vector<BYTE>(spare, spare + 14));
  // Wipes the record in memory, so the comparison after the read cannot succeed on the bytes left
  // from the write.
  engine->ClearBlockInfo();
  EXPECT_EQ(engine->ReadBlockInfo(), 1);
  EXPECT_EQ(std::vector<BYTE>(engine->State().geometry.m_spare, engine->State().geometry.m_spare + 14),
            std::vector<BYTE>(spare, spare + 14));
  // A failed read still answers 1.
  Fault(0xCE, 0);
  // Callers cannot tell a failed read from a good one by this result.
  EXPECT_EQ(engine->ReadBlockInfo(), 1);
}

TEST_F(FlashEngineNand, EraseAndFactoryStatusAndDieInfo) {
  std::vector<BYTE> data(512, 0x00);
  // Programs a sector of zeros directly, bypassing the engine, so that block 12 is not blank and
  // the erase has something to remove. Its first sector is 12 x 256.
  ASSERT_EQ(drive().nand().Program(12 * 256, 1, data.data()), emu::Nand::Status::Ok);
  engine->State().transfer.m_block = 12;
  EXPECT_EQ(engine->EraseBlock(), 1);
  EXPECT_TRUE(drive().nand().IsBlockErased(12));
  EXPECT_FALSE(engine->ReadBlockStatus());
  EXPECT_EQ(engine->ReadDieInfo(0), 1);
  EXPECT_EQ(engine->State().geometry.m_pagesPerBlock, 64);
}

// Pattern kinds 2 and 3: the standard library's minimal-standard generator seeded as the kind
// says, complemented in the upper half of every group of eight sectors.
std::vector<BYTE> RandomSector(unsigned seed, bool complement) {
  // The generator is seeded afresh for each sector, so a sector's content depends on its seed
  // alone and not on the sectors filled before it.
  std::minstd_rand gen(seed);
  std::vector<BYTE> out(512);
  for (auto& b : out) {
    // Keeps the low byte of each draw; the cast after ~ is needed because the complement is
    // computed as an int.
    auto v = static_cast<BYTE>(gen() % 256);
    b = complement ? static_cast<BYTE>(~v) : v;
  }
  return out;
}

TEST(FlashEnginePatterns, KindsByTheSectorNumber) {
  auto e = MakeEngine(nullptr, 1);
  std::vector<BYTE> testPattern(2097152);
  // The buffer holds 4096 sectors of 512 bytes. Byte j of sector s is (s + j) modulo 256, so
  // adjacent sectors differ and an offset of one sector is noticed.
  for (std::size_t i = 0; i < testPattern.size(); ++i) testPattern[i] = static_cast<BYTE>(i / 512 + i);
  e->SetTestPatternBuffer(testPattern.data());
  struct Row {
    int kind;
    DWORD sector;
    std::vector<BYTE> want;
  };
  auto tp = [&](DWORD s) { return std::vector<BYTE>(testPattern.begin() + s * 512, testPattern.begin() + s * 512 + 512); };
  // Kind 0 wraps after 4096 sectors, so 4113 reads sector 17. For kind 2 the seed is the sector
  // modulo 4, complemented when the sector modulo 8 is 4 or more: 13 gives seed 1, complemented.
  // Kind 3 adds 4 for each full group of eight: 13 gives 1 + 4 = 5, and 82 gives 2 + 40 = 42, not
  // complemented.
  const std::vector<Row> rows = {
      {0, 5, tp(5)},
      {0, 4096 + 17, tp(17)},
      {1, 77, std::vector<BYTE>(512, 0xFF)},
      {2, 1, RandomSector(1, false)},
      {2, 6, RandomSector(2, true)},
      {2, 13, RandomSector(1, true)},
      {3, 1, RandomSector(1, false)},
      {3, 13, RandomSector(1 + 4, true)},
      {3, 8 * 10 + 2, RandomSector(2 + 40, false)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << r.kind << " sector " << r.sector);
    std::vector<BYTE> out(512);
    ASSERT_TRUE(e->FillPattern(r.sector, 1, out.data(), r.kind));
    EXPECT_EQ(out, r.want);
  }
  std::vector<BYTE> two(1024);
  // In a call for several sectors each one is built from its own number: the second is sector 7,
  // so seed 3, complemented.
  ASSERT_TRUE(e->FillPattern(6, 2, two.data(), 2));
  EXPECT_EQ(std::vector<BYTE>(two.begin() + 512, two.end()), RandomSector(3, true));
  // This engine was never given a test pattern buffer, so kind 0 has no source and must fail. Kind
  // 4 is not one of the known kinds.
  auto none = MakeEngine(nullptr, 1);
  std::vector<BYTE> out(512);
  EXPECT_FALSE(none->FillPattern(0, 1, out.data(), 0));
  EXPECT_FALSE(none->FillPattern(0, 1, out.data(), 4));
}

TEST_F(FlashEngineNand, RangeTestWritesInRunsAndReadsBackAgainstKindZero) {
  std::vector<BYTE> testPattern(2097152);
  for (std::size_t i = 0; i < testPattern.size(); ++i) testPattern[i] = static_cast<BYTE>(i * 3 + i / 512);
  engine->SetTestPatternBuffer(testPattern.data());
  // 300 sectors from block 20: runs of 128, 128 and 44.
  const DWORD first = 20 * 256, last = first + 299;
  // The return value is 1 in each of this test's calls, including those where data differs or a
  // command fails. The outcome has to be read from CommandFailed and DataDiffered.
  EXPECT_EQ(engine->TestSectorRange(first, last, true, 0), 1);
  EXPECT_FALSE(engine->CommandFailed());
  auto runs = Traced(0xC3);
  ASSERT_EQ(runs.size(), 3u);
  // The sector count is in bytes 7 and 8, high byte first, so a run of 128 has 0 and 128 there.
  EXPECT_EQ(runs[0].cdb[7] << 8 | runs[0].cdb[8], 128);
  EXPECT_EQ(runs[2].cdb[7] << 8 | runs[2].cdb[8], 44);
  EXPECT_EQ(runs[0].cdb[6], 6);
  auto flash = Flash(first, 300);
  for (DWORD s = 0; s < 300; ++s) {
    // The pattern follows the absolute sector number, not the position in the range: the first
    // sector is 5120, and 5120 modulo 4096 starts the comparison at pattern sector 1024.
    const std::size_t at = std::size_t((first + s) % 4096) * 512;
    ASSERT_TRUE(std::equal(flash.begin() + s * 512, flash.begin() + s * 512 + 512, testPattern.begin() + at)) << s;
  }
  // Reads compare with kind 0 whatever kind is asked.
  EXPECT_EQ(engine->TestSectorRange(first, last, false, 3), 1);
  EXPECT_FALSE(engine->CommandFailed());
  EXPECT_FALSE(engine->DataDiffered());
  // A sector that differs.
  std::vector<BYTE> other(512, 0x00);
  ASSERT_EQ(drive().nand().Program(first + 400, 1, other.data()), emu::Nand::Status::Ok);
  EXPECT_EQ(engine->TestSectorRange(first, first + 400, false, 0), 1);
  EXPECT_TRUE(engine->DataDiffered());
  // A failing command ends the walk.
  Fault(0xC4, 1);
  EXPECT_EQ(engine->TestSectorRange(first, last, false, 0), 1);
  EXPECT_TRUE(engine->CommandFailed());
  // The previous walk left this flag set, so a new walk has to clear it at its start.
  EXPECT_FALSE(engine->DataDiffered());
}

}  // namespace
}  // namespace qvtest
