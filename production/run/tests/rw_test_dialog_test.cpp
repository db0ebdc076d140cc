// The main dialog's read/write test step on a drive that the scan found: the step's progress on the
// port's tile, its codes, and the hidden "Erase Good Manually" radio that switches it off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using platform::ui::TestDriver;

class RwTestDialogTest : public ScanTest {
 protected:
  // Port 1 as a run leaves it for the step: found by the scan, capacity known, the run going.
  void PreparePorts(TestProductionToolDlg& dlg, TestDriver& d, int count) {
    for (int port = 1; port <= count; ++port) {
      ASSERT_TRUE(WaitFor([&] { return Shows(d, port, kFreshText); })) << Field(d, port);
    }
    dlg.PauseScanThread();
    for (int port = 1; port <= count; ++port) dlg.m_ports[port].dwSectorCount = 8192;
    dlg.m_config.RW_TEST_PERCENT = "0";
    dlg.m_config.RW_TEST_TYPE = "Quick Test";
    dlg.m_config.PATTERN_MODE = "Random Pattern";
    g_RunFlags.runFinished = 0;
    g_RunFlags.stopRequest = 0;
  }
  void TearDown() override {
    g_RunFlags.runFinished = 1;
    ScanTest::TearDown();
  }
};

TEST_F(RwTestDialogTest, QuickTestOnAGoodDriveAndOnAFlippedBit) {
  const json flip = {{"faults", {{"flips", json::array({{{"where", "lba"}, {"address", 3}, {"byte", 9}, {"bit", 2}}})}}}};
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")}, {2, Drive("S2", "0x31851109", flip)}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    PreparePorts(dlg, d, 2);
    dlg.RunRwTest(1);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(d.Text(kPortTileIds[1].label), "74%");

    // The flipped drive: the first read-back compare fails, so its tile keeps the 68 % drawn by
    // that pass's first chunk.
    dlg.RunRwTest(2);
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 25);
    EXPECT_EQ(dlg.m_ports[2].nSecondaryCode, 3);
    EXPECT_EQ(d.Text(kPortTileIds[2].label), "68%");
    g_RunFlags.runFinished = 1;
  });
}

TEST_F(RwTestDialogTest, EraseGoodManuallyAndTheStopFlag) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x34170100")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    PreparePorts(dlg, d, 1);
    const std::string before = d.Text(kPortTileIds[1].label);
    dlg.CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_CHECKED);
    dlg.RunRwTest(1);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(d.Text(kPortTileIds[1].label), before);
    dlg.CheckDlgButton(IDC_ERASE_GOOD_MANUALLY, BST_UNCHECKED);
    g_RunFlags.stopRequest = 1;
    dlg.RunRwTest(1);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 29);
    g_RunFlags.stopRequest = 0;
    g_RunFlags.runFinished = 1;
  });
}

TEST_F(RwTestDialogTest, FileCopyTestThroughTheDrivesLetter) {
  // The drive carries a FAT volume made by mkfs.fat.
  const std::string folder = scoped_.stateDir() + "/world/copy";
  fs::create_directories(folder);
  std::ofstream(folder + "/state.json") << R"({"capacitySectors": 16384})";
  ASSERT_EQ(std::system(("mkfs.fat -C -s 1 " + folder + "/media.img 8192 >/dev/null 2>&1").c_str()), 0);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109", {{"id", "copy"}})}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    PreparePorts(dlg, d, 1);
    auto letter = devices_->LetterOf(DriveAt(1, 1));
    ASSERT_TRUE(WaitFor([&] { return (letter = devices_->LetterOf(DriveAt(1, 1))).has_value(); }));
    dlg.m_ports[1].hDevice = INVALID_HANDLE_VALUE;
    std::snprintf(dlg.m_ports[1].szDevicePath, sizeof dlg.m_ports[1].szDevicePath, "\\\\.\\%c:", *letter);
    dlg.m_config.PATTERN_MODE = "Fixed Pattern(0xFFFF)";  // not used: the copy test writes the random pattern
    dlg.m_config.RW_TEST_TYPE = "Quick Test";
    dlg.RunFileCopyTest(1);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    dlg.m_config.RW_TEST_TYPE = "File Copy";
    DriveAt(1, 1)->SetTracing(true);
    dlg.RunFileCopyTest(1);
    // About 7000 sectors of test data went to the drive (8192 less the FAT areas and 1024 kept free).
    std::uint64_t written = 0;
    for (auto& e : DriveAt(1, 1)->trace())
      if (e.cdb.size() >= 9 && e.cdb[0] == 0x2A) written += e.cdb[7] << 8 | e.cdb[8];
    EXPECT_GT(written, 6500u);
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(dlg.m_ports[1].hDevice, INVALID_HANDLE_VALUE);
    g_RunFlags.runFinished = 1;
  });
  world_.reset();
  std::string out;
  FILE* p = popen(("fsck.fat -n " + folder + "/media.img 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
}

}  // namespace
