// Edition 2.0's pre-copy step over a port context alone, on a memory drive holding a mkfs.fat
// volume: the R/W test lock it holds while it copies a folder (platform 3185 unless QUICKMODE bit
// 2), the step-start line it hands to the context's log, and "Erase Good Manually".
#include "production/step/precopy_step.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/production/format/fat_drive.h"

namespace {

using fattest::TempDir;
using qvtest::FatDrive;

constexpr std::uint32_t kVolumeStart = 100;

fattest::ImageLayout Fat16() {
  fattest::ImageLayout s;
  s.fatBits = 16;
  s.sectors = 32768;
  s.sectorsPerCluster = 4;
  s.partitionStart = 63;
  s.label = "PRECOPY";
  return s;
}

struct LockCase {
  const char* name;
  DWORD chip;
  BYTE quickMode;
  bool lockHeld;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase kLockCases[] = {
    {"platform_3185", 0x31851109, 0, true},
    {"platform_3185_quick_mode_4", 0x31851109, 4, false},
    {"platform_3185_other_quick_mode_bits", 0x31851109, 3, true},
    {"platform_3417", 0x34170100, 0, false},
};

class PreCopyStepContext : public ::testing::TestWithParam<LockCase> {
 protected:
  void SetUp() override {
    drive = std::make_unique<FatDrive>(Fat16(), kVolumeStart);
    PORT_RECORD& r = ports[1];
    r.hDevice = drive->handle();
    r.nTransportMode = 1;
    r.dwVolumeStart = kVolumeStart;
    r.dwLun0Size = 40000;
    config.PRECOPY = "1";
    config.PRIVATE_PRECOPY = "0";
    std::filesystem::create_directories(dir / "src");
    fattest::WriteHostFile(dir / "src/HELLO.TXT", fattest::Pattern(3000, 1));
    config.LUN0_PRECOPY_PATH = (dir / "src").c_str();
    ctx.config = &config;
    ctx.ports = &ports;
    ctx.rwTestLock = &rwTestLock;
  }
  void TearDown() override { ports[1].hDevice = INVALID_HANDLE_VALUE; }  // the drive's fixture closes it

  TempDir dir;
  std::unique_ptr<FatDrive> drive;
  PRODUCTION_CONFIG config;
  PORT_TABLE ports;
  CSemaphore rwTestLock{1, 1};
  STEP_CONTEXT ctx;
};

TEST_P(PreCopyStepContext, HoldsTheRwTestLockWhileItCopiesAFolder) {
  const LockCase& c = GetParam();
  ports[1].dwChipId = c.chip;
  ctx.quickMode = c.quickMode;
  std::vector<std::string> lines;
  bool heldAtLog = false;
  ctx.logStepStart = [&](const char* format, int port) {
    char line[64];
    std::snprintf(line, sizeof line, format, port);
    lines.push_back(line);
    // Free unless the step holds it.
    heldAtLog = rwTestLock.Lock(0) == FALSE;
    if (!heldAtLog) rwTestLock.Unlock();
  };
  EXPECT_EQ(RunPreCopy(ctx, 1), 0);
  EXPECT_EQ(ports[1].nErrorCode, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"PORT 1 PreCopy STRAT"});
  EXPECT_EQ(heldAtLog, c.lockHeld);
  // Released at the end of the step.
  ASSERT_TRUE(rwTestLock.Lock(0));
  rwTestLock.Unlock();
  EXPECT_TRUE(drive->FsckClean());
  EXPECT_TRUE(qvtest::SameTree(dir / "src", drive->CopyOut(dir)));
}
INSTANTIATE_TEST_SUITE_P(PreCopyStep, PreCopyStepContext, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreCopyStepContext, EraseGoodManuallyDoesNothing) {
  ports[1].dwChipId = 0x31851109;
  ports[1].nPreCopyResult = 77;
  ctx.eraseGoodManually = true;
  bool logged = false;
  ctx.logStepStart = [&](const char*, int) { logged = true; };
  EXPECT_EQ(RunPreCopy(ctx, 1), 1);
  EXPECT_EQ(ports[1].nPreCopyResult, 77);
  EXPECT_FALSE(logged);
  EXPECT_EQ(drive->FatEntry(2), 0u);
}

}  // namespace
