// Test patterns against a generator written here from the pattern definitions and the C runtime's
// rand (state x 214013 + 2531011, bits 16-30), the CRC step against CRC-16/CCITT check values, and
// sector reads and writes through a scripted device.
#include "production/device/sector_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/crt_rand.h"
#include "testing/device_fixture/device_fixture.h"

namespace {

// The runtime's generator, for the expected bytes.
struct ReferenceRand {
  explicit ReferenceRand(unsigned seed) : state(seed) {}
  int Next() {
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From seed 1 the state
    // becomes 2745024, and its bits 16 to 30 give 41, the first value the sequence test expects.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
  }
  unsigned state;
};

// Each sector opens with its LBA and closes with its index in the buffer, both little-endian,
// around 504 random bytes. For firstLba 1000, sector 2 begins EA 03 00 00 and ends 02 00 00 00.
// The generator comes in by reference, so the caller can go on drawing from where the last sector
// stopped.
std::vector<BYTE> ExpectedPatternZero(DWORD firstLba, WORD count, ReferenceRand& rng) {
  std::vector<BYTE> out(std::size_t(count) * 512);
  for (DWORD i = 0; i < count; ++i) {
    BYTE* s = out.data() + i * 512;
    const DWORD lba = firstLba + i;
    for (int k = 0; k < 4; ++k) s[k] = static_cast<BYTE>(lba >> (8 * k));
    for (int k = 4; k < 508; ++k) s[k] = static_cast<BYTE>(rng.Next() & 0xFF);
    for (int k = 0; k < 4; ++k) s[508 + k] = static_cast<BYTE>(i >> (8 * k));
  }
  return out;
}

class PatternTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_unique<PORT_TABLE>();
    context.patternLock = &lock;
    context.sectorCounter = &counter;
  }
  // Fills through port record 1 and returns the payload. One extra sector of canary bytes behind
  // the buffer shows a write past the end. The payload starts as canary too, so a pattern that
  // writes nothing comes back as canary bytes.
  std::vector<BYTE> Fill(DWORD lba, WORD count, BYTE pattern, BYTE canary = 0xA5) {
    std::vector<BYTE> b(std::size_t(count) * 512 + 512, canary);
    FillTestPattern(lba, count, b.data(), pattern, (*port)[1], context);
    for (std::size_t i = std::size_t(count) * 512; i < b.size(); ++i)
      if (b[i] != canary) {
        ADD_FAILURE() << "written past the buffer at " << i;
        break;
      }
    b.resize(std::size_t(count) * 512);
    return b;
  }
  // Geometry bytes of the port's flash parameter block.
  void Geometry(BYTE r2, BYTE r4, int wordMode, BYTE r19 = 0, BYTE r21 = 0, BYTE r22 = 0) {
    PORT_RECORD& r = (*port)[1];
    // The block is cleared first, so that one case's geometry bytes do not reach the next.
    std::memset(r.FlashParamBlock, 0, sizeof r.FlashParamBlock);
    r.FlashParamBlock[2] = r2, r.FlashParamBlock[4] = r4;
    r.FlashParamBlock[19] = r19, r.FlashParamBlock[21] = r21, r.FlashParamBlock[22] = r22;
    r.nWordMode = wordMode;
  }

  std::unique_ptr<PORT_TABLE> port;
  CSemaphore lock{1, 1};
  // Starts at a value that no case uses as a count, so a fill that left it alone or added to it
  // would fail the check against the sector count.
  DWORD counter = 1234;
  TEST_PATTERN_CONTEXT context;
};

TEST(ReferenceRandTest, MatchesTheRuntimeSequenceAfterSeedOne) {
  ReferenceRand r(1);
  for (int v : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) EXPECT_EQ(r.Next(), v);
}

TEST_F(PatternTest, PatternZeroNumbersRandomSectorsFromSeedOneEveryFill) {
  // Four sectors from 0xFFFFFFFE wrap to LBA 0 and 1. The 300 sectors carry the index past one
  // byte: the last one, 299, is stored as 2B 01 00 00.
  for (auto [lba, count] : std::vector<std::pair<DWORD, WORD>>{{0, 1}, {1000, 3}, {0xFFFFFFFE, 4}, {77, 300}}) {
    SCOPED_TRACE(lba);
    ReferenceRand rng(1);
    const auto expected = ExpectedPatternZero(lba, count, rng);
    EXPECT_EQ(Fill(lba, count, 0), expected);
    // The reference generator has run through one fill, not two. The counter and the next rand()
    // can match after this second fill only if a fill seeds and counts afresh.
    EXPECT_EQ(Fill(lba, count, 0), expected) << "a second fill gives the same bytes";
    EXPECT_EQ(counter, count);
    // The generator goes on where the draws one by one leave it.
    EXPECT_EQ(rand(), rng.Next());
  }
}

TEST_F(PatternTest, FixedPatternsAndUnknownOnes) {
  // For patterns 1 and 2 the canary differs from the expected byte, which shows a write. For 6 and
  // 255 the two are equal, which shows that the buffer was left alone.
  const struct {
    BYTE pattern;
    BYTE canary;
    BYTE expected;
  } cases[] = {{1, 0x11, 0xFF}, {2, 0x11, 0x00}, {6, 0x11, 0x11}, {255, 0x22, 0x22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.pattern));
    EXPECT_EQ(Fill(9, 3, c.pattern, c.canary), std::vector<BYTE>(3 * 512, c.expected));
  }
}

TEST_F(PatternTest, PatternThreeCopiesTheTestPatternSectorOfTheLbaModulo4096) {
  std::vector<BYTE> pattern(2097152);
  ReferenceRand rng(5);
  for (auto& b : pattern) b = static_cast<BYTE>(rng.Next() & 0xFF);
  context.testPattern = pattern.data();
  const auto b = Fill(4094, 4, 3);
  // The pattern holds 4096 sectors (2097152 / 512), so LBA 4096 and 4097 wrap to its sectors 0 and
  // 1.
  const DWORD sources[] = {4094, 4095, 0, 1};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(0, std::memcmp(b.data() + i * 512, pattern.data() + sources[i] * 512, 512)) << i;
  context.testPattern = nullptr;
  EXPECT_EQ(Fill(0, 1, 3, 0x3C), std::vector<BYTE>(512, 0x3C)) << "no test pattern: left as it was";
}

// Per sector 'F' (0xFF) or '0' (0x00), as read off the unit tables of a geometry.
std::string Picture(const std::vector<BYTE>& b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); i += 512) {
    bool same = std::all_of(b.begin() + i, b.begin() + i + 512, [&](BYTE v) { return v == b[i]; });
    // A sector of mixed bytes gives '?' and a uniform one of another value gives 'x', so neither
    // can match an expected picture.
    s += !same ? '?' : b[i] == 0xFF ? 'F' : b[i] == 0x00 ? '0' : 'x';
  }
  return s;
}

TEST_F(PatternTest, PatternFourMarksUnitsThreeSevenInEvenBlocksAndOneFiveInOdd) {
  // Unit 2 sectors (2^1 a page), 8 units a block: a block of 16 sectors.
  const struct {
    BYTE r2, r4;
    int word;
    BYTE r19;
    DWORD lba;
    WORD count;
    const char* picture;
  } cases[] = {
      // block 0: units 3 and 7 (sectors 6-7, 14-15); block 1: units 1 and 5 (sectors 18-19, 26-27)
      {1, 3, 0, 0, 0, 32, "000000FF000000FF00FF000000FF0000"},
      // word mode doubles the unit: 4 sectors, 8 units, block 32
      {1, 3, 1, 0, 0, 32, "000000000000FFFF000000000000FFFF"},
      // r[19] = 1 doubles it as well
      {1, 3, 0, 1, 32, 32, "0000FFFF000000000000FFFF00000000"},
      // a start inside a unit steps from there; the last step is cut at the buffer's end
      {1, 3, 0, 0, 5, 5, "00FF0"},
      {1, 3, 0, 0, 13, 3, "00F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    // Start 5, count 5: sector 5 lies in unit 2, so the first step of two sectors (5 and 6) is 00.
    // Sector 7 lies in unit 3, so 7 and 8 are FF. Sector 9 is the cut last step, which gives
    // 00FF0.
    Geometry(c.r2, c.r4, c.word, c.r19);
    EXPECT_EQ(Picture(Fill(c.lba, c.count, 4)), c.picture);
  }
}

TEST_F(PatternTest, PatternFiveFillsTheWholeBufferByTheFirstUnit) {
  Geometry(1, 3, 0);
  EXPECT_EQ(Picture(Fill(6, 8, 5)), "00000000") << "unit 3 of an even block is marked";
  // Twenty sectors from 0 run over marked units and into block 1, yet stay FF, because only the
  // first sector's unit is asked. The marking is the reverse of pattern 4: a marked unit gives 00
  // here.
  EXPECT_EQ(Picture(Fill(0, 20, 5)), std::string(20, 'F'));
  EXPECT_EQ(Picture(Fill(18, 4, 5)), "0000") << "unit 1 of an odd block";
}

TEST_F(PatternTest, SixteenThreadsThroughThePatternLockFillAsASerialFill) {
  constexpr int kThreads = 16;
  constexpr WORD kSectors = 64;
  std::vector<std::vector<BYTE>> serial(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    serial[t].resize(kSectors * 512);
    FillTestPattern(t * 1000, kSectors, serial[t].data(), 0, (*port)[1], context);
  }
  // The buffers get their full size before the first thread starts, so no thread sees its vector
  // move. The threads share one context, and with it the counter and the one-slot semaphore.
  std::vector<std::vector<BYTE>> parallel(kThreads, std::vector<BYTE>(kSectors * 512));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round)
        FillTestPattern(t * 1000, kSectors, parallel[t].data(), 0, (*port)[1], context);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(parallel[t], serial[t]) << t;
}

TEST(CrcTest, MatchesCrc16CcittCheckValues) {
  const struct {
    const char* text;
    WORD init;
    WORD crc;
  } cases[] = {{"123456789", 0xFFFF, 0x29B1}, {"abc", 0xFFFF, 0x514A}, {"abc", 0x0000, 0x9DD6},
               {"123456789", 0x0000, 0x31C3}, {"", 0x4ABA, 0x4ABA}};
  for (const auto& c : cases) {
    // The running value is passed in and returned for each byte, so the start value is the
    // caller's choice and an empty text leaves it as it was.
    WORD crc = c.init;
    for (const char* p = c.text; *p; ++p) crc = Crc16CcittUpdate(static_cast<BYTE>(*p), crc);
    EXPECT_EQ(crc, c.crc) << c.text << " from " << c.init;
  }
}

TEST(SectorIoTest, ReadAndWriteSendReadTenAndWriteTenOfTheSectorCount) {
  qvtest::DeviceFixture f;
  ASSERT_NE(f.Open(), INVALID_HANDLE_VALUE);
  CVendorCmd cmd(&f.handle);
  std::vector<BYTE> data(3 * 512, 0x5A);
  EXPECT_EQ(WriteSectors(0x01020304, 3, data.data(), cmd), CVendorCmd::kStatusOk);
  EXPECT_EQ(ReadSectors(0x0A0B0C0D, 3, data.data(), cmd), CVendorCmd::kStatusOk);
  auto records = f.log->Records();
  // One command per call, in call order: the write first, then the read.
  ASSERT_EQ(records.size(), 2u);
  const std::pair<BYTE, BYTE> expected[] = {{0x2A, 0x01}, {0x28, 0x0A}};
  for (int i = 0; i < 2; ++i) {
    const auto& in = records[i].in;
    ASSERT_GE(in.size(), 48u + 10);
    const BYTE* cdb = in.data() + offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb);
    EXPECT_EQ(cdb[0], expected[i].first);
    EXPECT_EQ(cdb[2], expected[i].second);
    // The count is big-endian in CDB bytes 7 and 8, in sectors, while the transfer length below is
    // in bytes: 3 sectors are 1536.
    EXPECT_EQ(cdb[7] << 8 | cdb[8], 3);
    SCSI_PASS_THROUGH_DIRECT spt;
    std::memcpy(&spt, in.data(), sizeof spt);
    EXPECT_EQ(spt.DataTransferLength, 3u * 512);
  }
}

}  // namespace
