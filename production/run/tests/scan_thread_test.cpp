// The scan thread's pause after each topology scan, its end on Exit and on Auto Scan off, the
// controls after a pass, and the part taken by ScanDefault from the first list that matched.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win/kernel_object.h"
#include "platform/win/threads.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

class ScanThreadTest : public ScanTest {
 protected:
  // default.ini of the installation with one key of [OTHERS] changed.
  void SetOther(const std::string& key, const std::string& value) {
    std::string ini = folder_->Read("default.ini");
    const std::size_t at = ini.find(key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    ini.replace(at, ini.find('\n', at) - at, key + "=" + value + "\r");
    folder_->Write("default.ini", ini);
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
  }
  void LoadOneDrive() {
    Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  }
};

TEST_F(ScanThreadTest, ExitEndsThePauseAfterTheTopologyScanAtOnce) {
  // 600 s, and -1, which as a 32-bit count is a wait without end.
  for (const char* interval : {"600000", "-1"}) {
    SCOPED_TRACE(interval);
    SetOther("EnumInterval", interval);
    LoadOneDrive();
    DWORD exitAt = 0;
    TestProductionToolDlg dlg;
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd*) {
      ASSERT_TRUE(WaitFor([&] { return dlg.ScanThreadActive(); }));
      exitAt = GetTickCount();
      dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.ScanThreadActive());
    // Half the 600 s pause: Exit does not wait for the pause, however slow the machine.
    EXPECT_LT(GetTickCount() - exitAt, 300000u) << "machine milliseconds from Exit to the end of the dialog";
  }
}

TEST_F(ScanThreadTest, TheConfiguredPauseStillComesBeforeTheDisplay) {
  SetOther("EnumInterval", "20000");
  LoadOneDrive();
  // Two pauses of 20 machine seconds: at the brisk pace they cost a fifth of what they would.
  scoped_.machine().clock().SetSpeed(kBriskSpeed / kSlowdown);
  const DWORD start = GetTickCount();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    EXPECT_GE(GetTickCount() - start, 20000u);
    // With Auto Scan off, the SCAN button's pass pauses as long.
    dlg.CheckDlgButton(1123, BST_UNCHECKED);
    dlg.OnAutoScan();
    ASSERT_TRUE(d.Enabled(1152));
    const DWORD scan = GetTickCount();
    dlg.OnScan();
    EXPECT_GE(GetTickCount() - scan, 20000u);
  });
}

TEST_F(ScanThreadTest, AutoScanOffEndsThePassBeforeItReleasesThePortsAndOnStartsAFreshThread) {
  SetOther("EnumInterval", "600000");
  LoadOneDrive();
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    ASSERT_TRUE(WaitFor([&] { return dlg.ScanThreadActive(); }));
    std::size_t handlesWhenOff = 0;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      dlg.CheckDlgButton(1123, BST_UNCHECKED);
      const DWORD start = GetTickCount();
      dlg.OnAutoScan();
      // The pass that paused for 600 s has ended by the time the ports are released.
      EXPECT_FALSE(dlg.ScanThreadActive());
      EXPECT_LT(GetTickCount() - start, 300000u);
      for (int port = 1; port <= kToolPortCount; ++port) EXPECT_EQ(dlg.m_ports[port].hDevice, INVALID_HANDLE_VALUE);
      // Each ended thread is freed with its handle before the next one starts.
      ASSERT_TRUE(WaitFor([&] { return !dlg.ScanThreadActive(); }));
      if (round == 0) handlesWhenOff = platform::OpenHandleCount();
      EXPECT_EQ(platform::OpenHandleCount(), handlesWhenOff);
      dlg.CheckDlgButton(1123, BST_CHECKED);
      dlg.OnAutoScan();
      EXPECT_TRUE(dlg.ScanThreadActive());
    }
  });
}

// The end of the scan comes while its pass pauses without end, before the pass has shown the drive:
// the pass ends without drawing (on a loaded machine every drawing waits on the window's thread, which
// only serves it between its checks for the end), and the next thread's pass draws what it skipped
// (its text aside: an ended thread frees the flash lists, so the fresh one no longer matches the part).
TEST_F(ScanThreadTest, APassAskedToEndInItsPauseDrawsNothingAndTheNextPassShowsTheDrive) {
  SetOther("EnumInterval", "-1");
  LoadOneDrive();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return dlg.ScanThreadActive(); }));
    dlg.CheckDlgButton(1123, BST_UNCHECKED);
    dlg.OnAutoScan();
    ASSERT_FALSE(dlg.ScanThreadActive());
    PumpMessages();
    EXPECT_TRUE(ShowsTile(d, 1));
    EXPECT_EQ(Field(d, 1), "");

    SetOther("EnumInterval", "0");
    dlg.CheckDlgButton(1123, BST_CHECKED);
    dlg.OnAutoScan();
    EXPECT_TRUE(WaitFor([&] { return !ShowsTile(d, 1) && !Field(d, 1).empty(); }));
  });
}

TEST_F(ScanThreadTest, AnyNonzeroCountOfThePassEnablesTheManualButtons) {
  LoadOneDrive();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    ASSERT_TRUE(dlg.PauseScanThread());
    struct Case {
      int scanned;
      bool enabled;
      int selected;
    } cases[] = {{0, false, 0}, {-1, true, 1}, {0, false, 0}, {1, true, 1}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.scanned);
      dlg.ShowScanControls(c.scanned);
      for (int id : {1008, 1010, 1024}) EXPECT_EQ(d.Enabled(id), c.enabled) << id;
      if (c.enabled) {
        EXPECT_TRUE(d.Enabled(1007));
      }
      EXPECT_EQ(d.CurSel(1002), c.selected);
    }
    dlg.ResumeScanThread();
  });
}

TEST_F(ScanThreadTest, APauseAskedWithoutWaitingIsTakenByTheThreadItselfAndResumeEndsIt) {
  LoadOneDrive();
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      dlg.RequestScanPause();
      ASSERT_TRUE(WaitFor([&] { return dlg.ScanThreadPaused(); }));
      dlg.ResumeScanThread();
      EXPECT_FALSE(dlg.ScanThreadPaused());
      EXPECT_TRUE(dlg.ScanThreadActive());
    }
    // A pause asked and resumed before the thread took it leaves the thread scanning: the waited
    // pause after it is the one the thread takes, and its resume leaves none behind.
    dlg.RequestScanPause();
    dlg.ResumeScanThread();
    ASSERT_TRUE(dlg.PauseScanThread());
    dlg.ResumeScanThread();
    EXPECT_FALSE(dlg.ScanThreadPaused());
    // With Auto Scan off no thread runs: nothing is asked, nothing pauses.
    dlg.CheckDlgButton(1123, BST_UNCHECKED);
    dlg.OnAutoScan();
    ASSERT_FALSE(dlg.ScanThreadActive());
    dlg.RequestScanPause();
    EXPECT_FALSE(dlg.ScanThreadPaused());
    EXPECT_FALSE(dlg.PauseScanThread());
  });
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(ScanThreadTest, ScanDefaultTakesThePartFromTheFirstMatchedListWhenAnotherIsListedFirst) {
  SetOther("ScanDefault", "1");
  // In every list folder of the configuration's controller, the list holding the drive's flash
  // id goes to the file that the folder listing returns second.
  int arranged = 0;
  for (const auto& version : fs::directory_iterator(folder_->host() / "FlashList" / "3185" / "4764")) {
    std::vector<fs::path> lists;
    for (const auto& f : fs::directory_iterator(version.path()))
      if (f.path().extension() == ".txt") lists.push_back(f.path());
    ASSERT_EQ(lists.size(), 2u) << version.path();
    std::string first = ReadAll(lists[0]);
    std::string second = ReadAll(lists[1]);
    if (first.find("QV29F8G08SLB") != std::string::npos) std::swap(first, second);
    ASSERT_NE(second.find("QV29F8G08SLB"), std::string::npos);
    ASSERT_EQ(first.find("EC D3 51"), std::string::npos) << "the other list must not hold the flash id";
    std::ofstream(lists[0], std::ios::binary | std::ios::trunc) << first;
    std::ofstream(lists[1], std::ios::binary | std::ios::trunc) << second;
    ++arranged;
  }
  ASSERT_GT(arranged, 0);
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109", {{"flashPart", "QV29F8G08SLB"}})}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    const std::string shown = "QV29F8G08SLB\r\n--------------------\r\n1024 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, shown); })) << Field(d, 1);
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), "QV29F8G08SLB");
  });
}

}  // namespace
