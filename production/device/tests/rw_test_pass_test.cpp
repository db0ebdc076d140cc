// The read/write test pass on emulated drives of both platforms and on test files: chunking,
// progress, the stop flag, compare results with injected faults, file offsets, and the result map.
#include "production/device/rw_test_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testing/production/device/emulated_port.h"

namespace {

using emu::test::Cdb;

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

class RwTestPassTest : public qvtest::EmulatedPort, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void MakeDrive(const std::function<void(emu::DriveConfig&)>& adjust = {}) {
    Make(GetParam(), false, adjust);
    ASSERT_TRUE(ports->OpenPort(1));
    cmd = std::make_unique<CVendorCmd>(&record().hDevice);
    cmd->SetTransportMode(1);
    context.port = &record();
    context.pattern.patternLock = &patternLock;
    context.stopRequest = &stop;
    context.drawProgress = [this](int p) { drawn.push_back(p); };
    drive().ClearTrace();
  }
  int Pass(DWORD first, DWORD last, int kind, int pattern = 0, CFile* file = nullptr, bool withCmd = true) {
    return RunRwTestPass(first, last, kind, pattern, withCmd ? cmd.get() : nullptr, file, context);
  }
  // READ(10) or WRITE(10) commands as (LBA, count).
  std::vector<std::pair<std::uint32_t, int>> Transfers(std::uint8_t op) {
    std::vector<std::pair<std::uint32_t, int>> out;
    for (auto& e : Traced(op))
      out.emplace_back(std::uint32_t(e.cdb[2]) << 24 | e.cdb[3] << 16 | e.cdb[4] << 8 | e.cdb[5], e.cdb[7] << 8 | e.cdb[8]);
    return out;
  }
  // The drive's sector read straight from the emulator.
  void ClearFaults() {
    config.faults = {};
    drive().SetFaults(config.faults);
  }
  std::vector<std::uint8_t> Sector(std::uint32_t lba) { return harness->In(Cdb(0x28, 0, lba, 0, 1), 512).data; }

  std::unique_ptr<CVendorCmd> cmd;
  CSemaphore patternLock{1, 1};
  std::atomic<int> stop{0};
  RW_TEST_PASS_CONTEXT context;
  std::vector<int> drawn;
};

TEST_P(RwTestPassTest, WritesChunksOf128AndReadsThemBack) {
  MakeDrive();
  // 300 sectors: s = (300 + 128) / 128 = 3 progress steps; k x 7 / 3 gives stages 2, 4, 7.
  ASSERT_EQ(Pass(0, 299, kPassWrite), kPassOk);
  using T = std::vector<std::pair<std::uint32_t, int>>;
  EXPECT_EQ(Transfers(0x2A), (T{{0, 128}, {128, 128}, {256, 44}}));
  EXPECT_EQ(drawn, (std::vector<int>{62, 64, 67}));
  // Random pattern: each sector carries its LBA first and its place in its fill last.
  for (std::uint32_t lba : {0u, 127u, 128u, 130u, 299u}) {
    auto s = Sector(lba);
    EXPECT_EQ(Le32(s.data()), lba);
    EXPECT_EQ(Le32(s.data() + 508), lba % 128);
  }
  drive().ClearTrace();
  drawn.clear();
  EXPECT_EQ(Pass(0, 299, kPassReadCompare), kPassOk);
  EXPECT_EQ(drawn, (std::vector<int>{69, 71, 74}));
  drawn.clear();
  EXPECT_EQ(Pass(0, 299, kPassCompareAll), kPassOk);
  EXPECT_TRUE(drawn.empty());
  EXPECT_EQ(Transfers(0x28), (T{{0, 128}, {128, 128}, {256, 44}, {0, 128}, {128, 128}, {256, 44}}));
}

TEST_P(RwTestPassTest, ChunkingOfSmallRanges) {
  MakeDrive();
  using T = std::vector<std::pair<std::uint32_t, int>>;
  struct Case {
    DWORD first, last;
    T writes;
    std::vector<int> progress;
  } cases[] = {
      {7, 7, {{7, 1}}, {67}},
      {10, 110, {{10, 101}}, {67}},
      {0, 128, {{0, 128}, {128, 1}}, {63, 67}},  // s = 2: stages 3 and 7
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    drive().ClearTrace();
    drawn.clear();
    ASSERT_EQ(Pass(c.first, c.last, kPassWrite, 1), kPassOk);
    EXPECT_EQ(Transfers(0x2A), c.writes);
    EXPECT_EQ(drawn, c.progress);
    EXPECT_EQ(Sector(c.last), std::vector<std::uint8_t>(512, 0xFF));
  }
}

TEST_P(RwTestPassTest, FlippedBitFailsTheCompare) {
  MakeDrive([](emu::DriveConfig& c) { c.faults.flips.push_back({emu::BitFlip::Where::Lba, 200, 17, 3}); });
  ASSERT_EQ(Pass(0, 399, kPassWrite, 2), kPassOk);
  drive().ClearTrace();
  // Kind 0 stops at the chunk holding LBA 200; kind 2 reads on to the end.
  EXPECT_EQ(Pass(0, 399, kPassReadCompare, 2), kPassDataDiffered);
  EXPECT_EQ(Transfers(0x28).size(), 2u);
  drive().ClearTrace();
  EXPECT_EQ(Pass(0, 399, kPassCompareAll, 2), kPassDataDiffered);
  EXPECT_EQ(Transfers(0x28).size(), 4u);
  // Outside the flipped sector the drive is good.
  EXPECT_EQ(Pass(201, 399, kPassReadCompare, 2), kPassOk);
}

TEST_P(RwTestPassTest, ReadAndWriteFailures) {
  MakeDrive();
  ASSERT_EQ(Pass(0, 399, kPassWrite, 2), kPassOk);
  Fault(0x28, 0);  // the first READ(10) fails
  drive().ClearTrace();
  EXPECT_EQ(Pass(0, 399, kPassCompareAll, 2), kPassReadFailed);
  EXPECT_EQ(Transfers(0x28).size(), 4u);
  ClearFaults();
  Fault(0x28, 1);  // the second fails
  drive().ClearTrace();
  EXPECT_EQ(Pass(0, 399, kPassReadCompare, 2), kPassReadFailed);
  EXPECT_EQ(Transfers(0x28).size(), 2u);
  ClearFaults();
  Fault(0x2A, 2);
  drive().ClearTrace();
  EXPECT_EQ(Pass(0, 399, kPassWrite, 2), kPassWriteFailed);
  EXPECT_EQ(Transfers(0x2A).size(), 3u);
}

TEST_P(RwTestPassTest, StopFlagBeforeTheCallEndsEveryKindWithoutIo) {
  MakeDrive();
  stop = 1;
  std::filesystem::path path = std::filesystem::path(dir->path()) / "stop.dat";
  CFile file;
  ASSERT_TRUE(file.Open(path.string().c_str(), CFile::modeCreate | CFile::modeReadWrite));
  for (int kind : {kPassReadCompare, kPassWrite, kPassCompareAll}) {
    EXPECT_EQ(Pass(0, 999, kind), kPassStopped) << kind;
  }
  EXPECT_EQ(Pass(0, 999, kPassCompareAll, 0, &file, false), kPassStopped);
  EXPECT_EQ(Pass(0, 999, kPassFileReadCompare, 0, &file, false), kPassStopped);
  EXPECT_TRUE(drive().trace().empty());
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_TRUE(drawn.empty());
  file.Close();
}

TEST_P(RwTestPassTest, StopDuringThePassEndsAtTheNextChunk) {
  MakeDrive();
  // s = 8: the first progress is drawn in the second chunk, before its write.
  context.drawProgress = [this](int) { stop = 1; };
  EXPECT_EQ(Pass(0, 999, kPassWrite, 1), kPassStopped);
  EXPECT_EQ(Transfers(0x2A).size(), 2u);
  EXPECT_EQ(Sector(5), std::vector<std::uint8_t>(512, 0xFF));  // what was written stays
}

INSTANTIATE_TEST_SUITE_P(BothPlatforms, RwTestPassTest, ::testing::Values(0x31851109u, 0x34170100u),
                         [](const auto& info) { return info.param >> 16 == 0x3185 ? "P3185" : "P3417"; });

// File kinds: sector s sits at byte (s mod 0x400000) x 512 of the file.
class RwTestPassFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = std::filesystem::path(dir.path()) / "MyFile0.DAT";
    context.port = &ports[1];
    context.pattern.patternLock = &lock;
    context.stopRequest = &stop;
    context.drawProgress = [this](int p) { drawn.push_back(p); };
  }
  std::vector<std::uint8_t> Bytes() {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  emu::test::TempDir dir;
  std::filesystem::path path;
  PORT_TABLE ports;
  CSemaphore lock{1, 1};
  std::atomic<int> stop{0};
  RW_TEST_PASS_CONTEXT context;
  std::vector<int> drawn;
};

TEST_F(RwTestPassFileTest, FileOffsetsOfBothKinds) {
  struct Case {
    DWORD first, last;
    std::uint64_t offset;  // byte offset of `first` in the file
  } cases[] = {{0, 0, 0}, {5, 300, 5 * 512}, {0x400000, 0x400000 + 129, 0}, {0x400000 + 3, 0x400000 + 9, 3 * 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    std::filesystem::remove(path);
    for (int kind : {kPassCompareAll, kPassFileReadCompare}) {
      CFile f;
      ASSERT_TRUE(f.Open(path.string().c_str(), kind == kPassCompareAll ? CFile::modeCreate | CFile::modeReadWrite
                                                                         : CFile::modeRead));
      EXPECT_EQ(RunRwTestPass(c.first, c.last, kind, 0, nullptr, &f, context), kPassOk) << kind;
      f.Close();
    }
    auto b = Bytes();
    const std::uint64_t sectors = c.last - c.first + 1;
    ASSERT_EQ(b.size(), c.offset + sectors * 512);
    for (std::uint64_t i : {std::uint64_t(0), sectors - 1}) {
      EXPECT_EQ(Le32(&b[c.offset + i * 512]), c.first + i);
      EXPECT_EQ(Le32(&b[c.offset + i * 512 + 508]), i % 128);
    }
  }
  EXPECT_TRUE(drawn.empty());
}

TEST_F(RwTestPassFileTest, DifferencesShortFilesAndUnwritableFiles) {
  {
    CFile f;
    ASSERT_TRUE(f.Open(path.string().c_str(), CFile::modeCreate | CFile::modeReadWrite));
    ASSERT_EQ(RunRwTestPass(0, 299, kPassCompareAll, 0, nullptr, &f, context), kPassOk);
    f.Close();
  }
  auto b = Bytes();
  b[200 * 512 + 40] ^= 0x10;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  CFile r;
  ASSERT_TRUE(r.Open(path.string().c_str(), CFile::modeRead));
  EXPECT_EQ(RunRwTestPass(0, 299, kPassFileReadCompare, 0, nullptr, &r, context), kPassDataDiffered);
  EXPECT_EQ(RunRwTestPass(0, 199, kPassFileReadCompare, 0, nullptr, &r, context), kPassOk);
  // Past the end of the file.
  EXPECT_EQ(RunRwTestPass(250, 300, kPassFileReadCompare, 0, nullptr, &r, context), kPassFileFailed);
  // A file opened for reading cannot be written.
  EXPECT_EQ(RunRwTestPass(0, 10, kPassCompareAll, 0, nullptr, &r, context), kPassFileFailed);
  r.Close();
}

// Edition 1.3's read-compare clears every chunk it has compared, equal or not; a failed clearing
// write ends the pass with its own result.
TEST_P(RwTestPassTest, ReadCompareClearsWhatItCompared) {
  MakeDrive();
  context.clearAfterCompare = true;
  ASSERT_EQ(Pass(0, 299, kPassWrite), kPassOk);
  EXPECT_EQ(Pass(0, 299, kPassReadCompare), kPassOk);
  for (std::uint32_t lba : {0u, 128u, 299u}) EXPECT_EQ(Sector(lba), std::vector<std::uint8_t>(512, 0)) << lba;
  // Now the data differ at once: the first chunk is cleared and the pass ends there.
  ASSERT_EQ(Pass(0, 299, kPassWrite), kPassOk);
  ASSERT_EQ(harness->Out(Cdb(0x2A, 0, 5, 0, 1), std::vector<std::uint8_t>(512, 0x5A)).ok(), true);
  drive().ClearTrace();
  EXPECT_EQ(Pass(0, 299, kPassReadCompare), kPassDataDiffered);
  EXPECT_EQ(Transfers(0x2A), (std::vector<std::pair<std::uint32_t, int>>{{0, 128}}));
  EXPECT_EQ(Sector(5), std::vector<std::uint8_t>(512, 0));
  EXPECT_NE(Sector(200), std::vector<std::uint8_t>(512, 0));
  // The clearing write fails.
  ASSERT_EQ(Pass(0, 299, kPassWrite), kPassOk);
  Fault(0x2A, 0);
  EXPECT_EQ(Pass(0, 299, kPassReadCompare), kPassClearFailed);
  ClearFaults();
  // Without the rule a read-compare leaves the data.
  context.clearAfterCompare = false;
  ASSERT_EQ(Pass(0, 299, kPassWrite), kPassOk);
  EXPECT_EQ(Pass(0, 299, kPassReadCompare), kPassOk);
  EXPECT_NE(Sector(0), std::vector<std::uint8_t>(512, 0));
}

TEST(MapRwTestResultTest, CodesOfEveryResult) {
  struct Case {
    int result, code, secondary;
  } cases[] = {{1, 25, 1}, {-1, 25, 2}, {2, 25, 3}, {3, 25, 4}, {4, 29, 7}, {0, 5, 7}, {9, 5, 7}, {5, 5, 5}};
  for (const Case& c : cases) {
    int code = 5, secondary = 7;
    EXPECT_EQ(MapRwTestResult(c.result, code, secondary), c.result);
    EXPECT_EQ(code, c.code) << c.result;
    EXPECT_EQ(secondary, c.secondary) << c.result;
  }
}

}  // namespace
