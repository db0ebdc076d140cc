// The pre-copy step of a port on memory drives holding mkfs.fat volumes: its skip cases, its codes,
// and what lands on the volumes, read back by mtools and fsck.fat.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/format/precopy.h"
#include "testing/production/format/fat_drive.h"
#include "testing/production/run/dialog_access.h"
#include "production/run/res/resource.h"
#include "production/run/res/resources.h"

namespace {

using fattest::TempDir;
using qvtest::FatDrive;

// Creates the parent folders first, so a nested source path can be given in one call. The content
// follows from size and seed, so files with different seeds can be told apart when the trees are
// compared.
void File(const std::string& path, std::size_t size, std::uint32_t seed = 1) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  fattest::WriteHostFile(path, fattest::Pattern(size, seed));
}

// 32768 sectors at 4 per cluster give roughly 8190 clusters, inside the range that makes a volume
// FAT16 (4085 to 65524). Changing either number can move the volume out of that range.
fattest::ImageLayout Fat16() {
  fattest::ImageLayout s;
  s.fatBits = 16;
  s.sectors = 32768;
  s.sectorsPerCluster = 4;
  s.partitionStart = 63;
  s.label = "PRECOPY";
  return s;
}

class PreCopyStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_ToolSettings = TOOL_SETTINGS{};
    g_ToolSettings.AutoHandlerEnable = 1;
    drive = std::make_unique<FatDrive>(Fat16(), kVolumeStart);
    dlg = std::make_unique<TestProductionToolDlg>();
    PORT_RECORD& r = record();
    r.hDevice = drive->handle();
    r.nTransportMode = 1;
    r.dwChipId = 0x31851109;
    // Must be the same start sector that was given to FatDrive above, since the step finds the
    // volume through the record.
    r.dwVolumeStart = kVolumeStart;
    r.dwLun0Size = 40000;
    // The private volume is placed on the same sectors as the public one, so a private copy can be
    // read back from the one volume the drive holds.
    r.dwLun0PrivateStart = kVolumeStart;
    r.dwLun0PrivateSize = 0;
    dlg->m_config.PRECOPY = "1";
    dlg->m_config.PRIVATE_PRECOPY = "0";
    File(dir / "src/HELLO.TXT", 3000, 1);
    // A long name with a space, inside a subfolder. At 2048 bytes per cluster its 9000 bytes need
    // 5 clusters and HELLO.TXT needs 2, so both files depend on a correct cluster chain.
    File(dir / "src/Sub Folder/inner file.bin", 9000, 2);
    dlg->m_config.LUN0_PRECOPY_PATH = (dir / "src").c_str();
  }
  void TearDown() override {
    // Done before the dialog is destroyed, so that the record no longer refers to the handle by
    // then.
    record().hDevice = INVALID_HANDLE_VALUE;  // the drive's fixture closes it
    dlg.reset();
    g_ToolSettings = TOOL_SETTINGS{};
  }
  // The reference points into the dialog and is valid only until dlg is reset.
  PORT_RECORD& record() { return dlg->m_ports[1]; }
  int Run() { return dlg->RunPreCopy(1, DEVICE_TOOL()); }

  static constexpr std::uint32_t kVolumeStart = 100;
  TempDir dir;
  std::unique_ptr<FatDrive> drive;
  std::unique_ptr<TestProductionToolDlg> dlg;
};

TEST_F(PreCopyStepTest, FolderOnThePublicVolumeComesBackIdentical) {
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(record().nErrorCode, 0);
  EXPECT_EQ(record().nSecondaryCode, 0);
  EXPECT_TRUE(drive->FsckClean());
  EXPECT_TRUE(qvtest::SameTree(dir / "src", drive->CopyOut(dir)));
}

// Each case changes one condition from a state that would otherwise copy.
TEST_F(PreCopyStepTest, SkipsAndEarlyReturnsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(TestProductionToolDlg&, PORT_RECORD&)> set;
    int result;
    int preCopyStatus;
  } cases[] = {
      {"earlier error", [](TestProductionToolDlg&, PORT_RECORD& r) { r.nErrorCode = 33; }, -2, -2},
      {"format pre-scan only", [](TestProductionToolDlg&, PORT_RECORD& r) { r.nFormatResult = -1; }, -1, -1},
      {"PRE_SCAN_ONLY", [](TestProductionToolDlg& d, PORT_RECORD&) { d.m_config.preScanOnlyValue = 1; }, -1, -1},
      {"both sources off", [](TestProductionToolDlg& d, PORT_RECORD&) { d.m_config.PRECOPY = "0"; }, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog and record outlive each case, so what an earlier case set is put back here.
    // PRIVATE_PRECOPY stays "0" from SetUp, which is why clearing PRECOPY alone turns both sources
    // off.
    record().nErrorCode = 0;
    record().nFormatResult = 0;
    record().nPreCopyResult = 0;
    dlg->m_config.preScanOnlyValue = 0;
    dlg->m_config.PRECOPY = "1";
    c.set(*dlg, record());
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(record().nPreCopyResult, c.preCopyStatus);
    // Entry 2 belongs to the first data cluster; 0 means it is still free, so no file or folder
    // has been given space.
    EXPECT_EQ(drive->FatEntry(2), 0u);
  }
}

TEST_F(PreCopyStepTest, SourceCodes) {
  struct Case {
    const char* name;
    std::string publicSource;
    const char* privateEnabled;
    int error, secondary;
    bool privateCopied;
  } cases[] = {
      // A missing source ends the step: the private volume is not tried.
      {"missing source", dir / "nothing", "1", MAIN_COPY_FILE_FAIL, kPreCopyNoSource, false},
      // Capital ISO is a folder name; as a file it cannot be listed. The private folder still goes,
      // and its result takes the secondary code's place.
      {"ISO in capitals", dir / "disc.ISO", "1", MAIN_COPY_FILE_FAIL, 0, true},
      {"ISO in capitals alone", dir / "disc.ISO", "0", MAIN_COPY_FILE_FAIL, kPreCopyListFailed, false},
  };
  File(dir / "disc.ISO", 4096, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new volume for each case, so that a used cluster can only come from this case's run.
    FatDrive fresh(Fat16(), kVolumeStart);
    record().hDevice = fresh.handle();
    record().nErrorCode = 0;
    record().nSecondaryCode = 0;
    dlg->m_config.LUN0_PRECOPY_PATH = c.publicSource.c_str();
    dlg->m_config.PRIVATE_PRECOPY = c.privateEnabled;
    dlg->m_config.LUN0_PRIVATE_PRECOPY_PATH = (dir / "src").c_str();
    EXPECT_EQ(Run(), c.error);
    EXPECT_EQ(record().nErrorCode, c.error);
    EXPECT_EQ(record().nSecondaryCode, c.secondary);
    // The public source fails in every case, so a used first cluster shows that the private folder
    // was copied.
    EXPECT_EQ(fresh.FatEntry(2) != 0, c.privateCopied);
    if (c.privateCopied) {
      EXPECT_TRUE(qvtest::SameTree(dir / "src", fresh.CopyOut(dir, std::string("out") + c.name)));
    }
  }
  // The last case's drive is gone once the loop ends, so the record goes back to the fixture's
  // drive.
  record().hDevice = drive->handle();
}

// An image goes raw from the volume's start sector; on a chip whose LUN sizes the format step
// leaves at 0 nothing is written and the step passes.
TEST_F(PreCopyStepTest, ImageSourceWritesRawOnlyWithALun0Size) {
  const auto image = fattest::Pattern(5000, 8);
  fattest::WriteHostFile(dir / "disc.iso", image);
  dlg->m_config.LUN0_PRECOPY_PATH = (dir / "disc.iso").c_str();
  record().dwLun0Size = 0;
  // A copy, because the drive's bytes are compared with it after the run.
  const std::vector<std::uint8_t> before(drive->bytes().begin(), drive->bytes().end());
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), drive->bytes().begin()));
  // Only the size changes between the two runs, so the write that follows is due to it alone.
  record().dwLun0Size = 40000;
  EXPECT_EQ(Run(), 0);
  // Sector 100 is byte 51200. The raw image starts on the volume's own boot sector, so the file
  // system is not checked afterwards.
  const auto* at = drive->bytes().data() + kVolumeStart * 512;
  EXPECT_TRUE(std::equal(image.begin(), image.end(), at));
  // 5000 bytes fill 9 sectors and 392 bytes of a tenth; the remaining 120 bytes up to 5120 must be
  // zero.
  EXPECT_TRUE(std::all_of(at + image.size(), at + 5120, [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
