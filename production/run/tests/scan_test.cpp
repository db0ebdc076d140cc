// The scan on emulated lines: identification, mismatches, failures, drives and hubs coming and
// going, the scan thread's controls and the LED-off button.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/message_box.h"
#include "production/device/vendor_cmd.h"
#include "testing/production/run/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

// Slots 1 to 4 differ in chip id only, slot 5 in its flash ids, slot 6 in its flash part and slot
// 7 in a transport fault, so a wrong field or lamp points to the one value that was changed.
TEST_F(ScanTest, IdentifiesDrivesOfEveryChipAndShowsMismatchesAndFailures) {
  const json unknownIds = {{"flashIds", json::array({json::array({0x11, 0x22, 0x33, 0x44, 0x55})})}};
  // The device check's first memory read never completes: the hub slot is marked failed.
  const json failing = {{"faults", {{"commands", json::array({{{"opcode", 0xC0}, {"kind", "transport"}}})}}}};
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")},
                         {2, Drive("S2", "0x31850801")},
                         {3, Drive("S3", "0x34170100")},
                         {4, Drive("S4", "0x34170200")},
                         {5, Drive("S5", "0x31851109", unknownIds)},
                         {6, Drive("S6", "0x31851109", {{"flashPart", "HX27G16G8T2A"}})},
                         {7, Drive("S7", "0x31851109", failing)}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // The passes run on the scan thread, so the test waits for the first and the last occupied
    // slot before it looks at what lies between.
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && dlg.LampIndex(7) == kLampDiskError; }))
        << Field(d, 1);
    // The text holds a letter and a comma for each of the 16 ports. Slot 7 counts as present
    // although its check failed: the seventh letter is Y.
    ASSERT_TRUE(WaitFor([&] { return PortPresenceText() == "Y,Y,Y,Y,Y,Y,Y,N,N,N,N,N,N,N,N,N,"; }))
        << PortPresenceText();
    ASSERT_TRUE(WaitFor([&] {
      return d.Items(IDC_SCAN_SUMMARY).size() == 8 && d.CurSel(IDC_SCAN_SUMMARY) == 1 && d.Enabled(IDC_STOP);
    }));
    // Entry 0 is a filler, so that a port number indexes the array directly.
    const DWORD chips[] = {0, 0x31851109, 0x31850801, 0x34170100, 0x34170200};
    for (int port = 1; port <= 4; ++port) {
      SCOPED_TRACE(port);
      EXPECT_TRUE(Shows(d, port, kFreshText)) << Field(d, port);
      EXPECT_EQ(dlg.m_ports[port].dwChipId, chips[port]);
      EXPECT_EQ(dlg.LampIndex(port), kLampReady);
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0);
    }
    // An unknown flash id changes only the text: the lamp stays at ready, unlike the failed slot
    // 7, which gets the disk error lamp, code 45 and no text in its field.
    EXPECT_TRUE(Shows(d, 5, "No Match\r\n")) << Field(d, 5);
    EXPECT_EQ(dlg.LampIndex(5), kLampReady);
    EXPECT_TRUE(Shows(d, 6, "Warning!!!\r\nFlash Partnumber Incorrect")) << Field(d, 6);
    EXPECT_EQ(dlg.LampIndex(7), kLampDiskError);
    EXPECT_EQ(dlg.m_ports[7].nErrorCode, 45);
    EXPECT_TRUE(ShowsTile(d, 7));
    for (int port = 8; port <= 16; ++port) {
      EXPECT_TRUE(ShowsTile(d, port)) << port;
      EXPECT_EQ(dlg.LampIndex(port), kLampNoDevice) << port;
    }
    // Entry 0 of m_ports belongs to no drive: its path field carries the summary line. The line
    // and the count both include the failed slot 7.
    EXPECT_EQ(std::string(dlg.m_ports[0].szDevicePath), "Found USB Device:DUT 1 DUT 2 DUT 3 DUT 4 DUT 5 DUT 6 DUT 7 ");
    EXPECT_EQ(dlg.DrivesFound(), 7);
    // Combo 1002: the summary and the seven paths, a path selected; the manual buttons enabled.
    EXPECT_EQ(d.Items(IDC_SCAN_SUMMARY).size(), 8u);
    EXPECT_EQ(d.CurSel(IDC_SCAN_SUMMARY), 1);
    for (int id : {IDC_TEST_CODE, IDC_RW_TEST, IDC_STOP, IDC_LLF}) EXPECT_TRUE(d.Enabled(id)) << id;
  });
}

// Two drives with different parts both show their own text here. With ScanDefault off, a drive
// whose part differs from the configured one gets the warning, as slot 6 does in the first test.
TEST_F(ScanTest, ScanDefaultTakesThePartOfTheFirstFlashIdMatch) {
  // Settings as the installation's, with ScanDefault on.
  std::string ini = folder_->Read("default.ini");
  // 13 is the length of "ScanDefault=0". If the key is missing from the file, find returns npos
  // and replace throws, so the test cannot go on with the setting off.
  ini.replace(ini.find("ScanDefault=0"), 13, "ScanDefault=1");
  folder_->Write("default.ini", ini);
  // The settings are global: they are cleared before the file is read again, so that no value of
  // the earlier read stays, and this comes before Run opens the dialog.
  g_ToolSettings = TOOL_SETTINGS{};
  ReadToolSettings();
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")},
                         {2, Drive("S2", "0x31851109", {{"flashPart", "QV29F8G08SLB"}})}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    const std::string other = "QV29F8G08SLB\r\n--------------------\r\n1024 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, other); })) << Field(d, 2);
    // The configured part has followed the drives: after both are drawn it is the part of drive 2,
    // not the one that drive 1 shows.
    EXPECT_EQ(dlg.m_config.FLASH_PART_NUMBER.str(), "QV29F8G08SLB");
  });
}

TEST_F(ScanTest, NoDriveLeavesTheSummaryAloneAndTheButtonsOff) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    // 16 ports at two characters each make 32. Only the length is waited for, so a wrong letter
    // shows up in the comparison below and not as a timeout.
    ASSERT_TRUE(WaitFor([&] { return PortPresenceText().size() == 32; })) << PortPresenceText();
    ASSERT_TRUE(WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == 1 && d.CurSel(IDC_SCAN_SUMMARY) == 0; }));
    EXPECT_EQ(PortPresenceText(), "N,N,N,N,N,N,N,N,N,N,N,N,N,N,N,N,");
    EXPECT_EQ(d.Items(IDC_SCAN_SUMMARY), std::vector<std::string>{"NO USB DEVICE"});
    EXPECT_EQ(d.CurSel(IDC_SCAN_SUMMARY), 0);
    EXPECT_EQ(dlg.DrivesFound(), 0);
    for (int id : {IDC_RW_TEST, IDC_STOP, IDC_LLF}) EXPECT_FALSE(d.Enabled(id)) << id;
    for (int port = 1; port <= 16; ++port) EXPECT_EQ(dlg.LampIndex(port), kLampNoDevice) << port;
  });
}

// A scan that finds what the last one found leaves the summary list as it is: the list never shows
// empty between two scans, so a window on an unchanged line settles even on a busy machine.
TEST_F(ScanTest, AnUnchangedLineKeepsTheSummaryListSteady) {
  // The expected entries are the number of drives plus one for the summary line: 0 drives give 1,
  // 2 drives give 3.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int, json>> drives;
    std::size_t entries;
  } cases[] = {
      {"no drive", {}, 1},
      {"two drives", {{1, Drive("K1", "0x31851109")}, {2, Drive("K2", "0x31851109")}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run in one process, so the topology that the first dialog left must go before the
    // next line is loaded.
    ResetScanTopology();
    Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, c.drives)}));
    Run([&](TestProductionToolDlg&, TestDriver& d) {
      // The selection is waited for as well as the entries: a sample taken before it is set would
      // count the first selection as a change.
      ASSERT_TRUE(WaitFor([&] { return d.Items(IDC_SCAN_SUMMARY).size() == c.entries && d.CurSel(IDC_SCAN_SUMMARY) >= 0; }));
      const std::vector<std::string> shown = d.Items(IDC_SCAN_SUMMARY);
      const int selected = d.CurSel(IDC_SCAN_SUMMARY);
      // Twenty scan intervals (EnumInterval 500 ms) of the machine's clock.
      auto& clock = scoped_.machine().clock();
      // This is 10000 ms on the machine's clock, which need not run at the pace of real time.
      const auto end = clock.NowMs() + 20 * 500;
      int changes = 0;
      while (clock.NowMs() < end) {
        // The scan thread's writes to the dialog are served by this thread. Without pumping, the
        // list could not change and the loop would prove nothing.
        PumpMessages();
        if (d.Items(IDC_SCAN_SUMMARY) != shown || d.CurSel(IDC_SCAN_SUMMARY) != selected) {
          // The count is of samples that differ from the first picture, so one lasting change
          // raises it on each turn. Only the first is printed, to keep the log short.
          if (changes++ == 0)
            ADD_FAILURE() << ::testing::PrintToString(d.Items(IDC_SCAN_SUMMARY)) << " " << d.CurSel(IDC_SCAN_SUMMARY)
                          << " after " << ::testing::PrintToString(shown) << " " << selected;
        }
      }
      EXPECT_EQ(changes, 0);
    });
  }
}

TEST_F(ScanTest, PulledDriveLeavesItsTileAndComesBackWhenPluggedIn) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")}, {2, Drive("S2", "0x34170100")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kFreshText); }));
    DriveAt(1, 2)->Pull();
    // The tile and the presence text are waited for together, since one may be updated before the
    // other.
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 2) && PortPresenceText().substr(0, 4) == "Y,N,"; }));
    EXPECT_EQ(dlg.LampIndex(2), kLampNoDevice);
    // An empty path marks the port as without a drive. It is filled again after the plug below.
    EXPECT_EQ(dlg.m_ports[2].szDevicePath[0], 0);
    EXPECT_TRUE(Shows(d, 1, kFreshText));
    DriveAt(1, 2)->Plug();
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 2, kFreshText) && dlg.LampIndex(2) == kLampReady; }));
    EXPECT_EQ(PortPresenceText().substr(0, 4), "Y,Y,");
    EXPECT_NE(dlg.m_ports[2].szDevicePath[0], 0);
  });
}

TEST_F(ScanTest, HubAddedWhileTheToolRunsBringsItsDrives) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}}),
                    Hub("USB#Vid_05e3&Pid_0608#5&1&0&2", 2,
                        {{1, Drive("S9", "0x31850801")}, {2, Drive("S10", "0x34170100")}})}));
  // The second hub is loaded with the line but taken off before the dialog opens, so the first
  // count is 1 and rises to 3 when the hub connects.
  devices_->SetHubConnected(2, false);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 1; }));
    devices_->SetHubConnected(2, true);
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 3; })) << dlg.DrivesFound();
    int shown = 0;
    // The test does not fix which ports the new hub's slots get: it looks for two drawn fields
    // anywhere after port 1.
    for (int port = 2; port <= 16; ++port)
      if (Shows(d, port, kFreshText)) ++shown;
    EXPECT_EQ(shown, 2);
    // The lambda keeps one copy of the text, so that begin and end belong to the same string. Two
    // separate calls would give iterators of two strings.
    EXPECT_EQ([] { const std::string t = PortPresenceText(); return std::count(t.begin(), t.end(), 'Y'); }(), 3);
  });
}

TEST_F(ScanTest, UncheckingAutoScanEndsTheThreadAndCheckingStartsItAgain) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    // Auto Scan is hidden: the box is changed as its click would change it.
    dlg.CheckDlgButton(IDC_AUTO_SCAN, BST_UNCHECKED);
    dlg.OnAutoScan();
    ASSERT_TRUE(WaitFor([&] { return !dlg.ScanThreadActive(); }));
    // The drive goes only after the thread has ended, otherwise a last pass could still notice it
    // and clear the field.
    DriveAt(1, 1)->Pull();
    // No thread: nothing notices.
    for (int i = 0; i < 50; ++i) PumpMessages();
    EXPECT_TRUE(Shows(d, 1, kFreshText));
    // The pause handshake completes at once without a thread.
    EXPECT_FALSE(dlg.PauseScanThread());
    dlg.CheckDlgButton(IDC_AUTO_SCAN, BST_CHECKED);
    dlg.OnAutoScan();
    // The new thread's pass finds the change that was missed, which also shows that the drive was
    // really gone while its text stood.
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 1) && dlg.LampIndex(1) == kLampNoDevice; }));
  });
}

TEST_F(ScanTest, PausedThreadMakesNoPassUntilResumed) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    ASSERT_TRUE(dlg.PauseScanThread());
    DriveAt(1, 1)->Pull();
    // Real time is used here, not the machine's clock. A slow computer makes fewer passes in it,
    // so load cannot make this check fail.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) PumpMessages();
    EXPECT_TRUE(Shows(d, 1, kFreshText));
    dlg.ResumeScanThread();
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 1); }));
  });
}

TEST_F(ScanTest, RunLockHeldKeepsTheScanOff) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {{1, Drive("S1", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText); }));
    // The constructor does not take the lock: LockRunLock does. The thread is not asked to pause
    // here, it is kept out by the lock alone.
    CSingleLock run(&dlg.m_runLock);
    // Taken as the dialog's own commands take it, so a loaded machine cannot starve the test.
    dlg.LockRunLock(run);
    DriveAt(1, 1)->Pull();
    // No pass while the lock is held: the display keeps the drive for a while after it is gone.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < until) PumpMessages();
    EXPECT_TRUE(Shows(d, 1, kFreshText));
    // The lock is released by hand because the object lives to the end of the lambda, and the wait
    // below needs a pass to run.
    run.Unlock();
    ASSERT_TRUE(WaitFor([&] { return ShowsTile(d, 1); }));
  });
}

TEST_F(ScanTest, LedOffSwitchesEveryDriveOffBetweenTwoScans) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")}, {3, Drive("S3", "0x31850801")}})}));
  std::vector<platform::ui::MessageBoxRecord> boxes;
  // The handler answers each box with OK, so OnLedOff returns without a user. It keeps a reference
  // to boxes and must be taken out before boxes ends.
  auto previous = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
    boxes.push_back(r);
    return IDOK;
  });
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 3, kFreshText); }));
    // The pause keeps the scan thread from using the ports while the test opens and closes them
    // itself.
    ASSERT_TRUE(dlg.PauseScanThread());
    for (int port : {1, 3}) {
      ASSERT_TRUE(dlg.m_ports.OpenPort(port));
      CVendorCmd cmd(&dlg.m_ports[port].hDevice);
      cmd.WriteRegisterEx(0x600B, 0xFF);
      dlg.m_ports.ClosePort(port);
      // The level must be nonzero first, or the zero checked later would not show that OnLedOff
      // did anything.
      ASSERT_NE(DriveAt(1, port)->ledLevel(), 0);
    }
    dlg.OnLedOff();
    dlg.ResumeScanThread();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Message Dialog");
    EXPECT_EQ(boxes[0].text,
              "The led of all usb device is turned off \n\nand led will flash again after leaving Message Dialog");
    for (int port : {1, 3}) {
      EXPECT_EQ(DriveAt(1, port)->ledLevel(), 0) << port;
      EXPECT_EQ(dlg.m_ledState[port], 0) << port;
    }
    // Port 2 has no drive, so its state stays 1: only the ports with a drive are marked off.
    EXPECT_EQ(dlg.m_ledState[2], 1);
  });
  // A failed ASSERT inside the lambda leaves the lambda only, so the earlier handler is still put
  // back.
  platform::ui::SetMessageBoxHandler(previous);
}

TEST_F(ScanTest, ScanButtonRescansBesideTheRunningThreadAndWhileItIsPaused) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1,
                        {{1, Drive("S1", "0x31851109")}, {2, Drive("S2", "0x31851109")}})}));
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return Shows(d, 1, kFreshText) && Shows(d, 2, kFreshText); }));
    ASSERT_TRUE(d.Enabled(IDC_SCAN));
    // The thread's pass holds the run lock and writes into the dialog: the button's wait must not
    // stop the dialog from serving it.
    for (int i = 0; i < 3; ++i) dlg.OnScan();
    ASSERT_TRUE(dlg.PauseScanThread());
    DriveAt(1, 2)->Pull();
    // With the thread paused, only the button can make a pass. OnScan finishes it before it
    // returns, so the checks below need no wait.
    dlg.OnScan();
    EXPECT_TRUE(ShowsTile(d, 2));
    EXPECT_EQ(dlg.DrivesFound(), 1);
    EXPECT_EQ(PortPresenceText().substr(0, 4), "Y,N,");
    dlg.ResumeScanThread();
  });
}

TEST_F(ScanTest, LedOffWithoutDrivesSaysSo) {
  Load(json::array({Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {})}));
  std::vector<platform::ui::MessageBoxRecord> boxes;
  auto previous = platform::ui::SetMessageBoxHandler([&](const platform::ui::MessageBoxRecord& r) {
    boxes.push_back(r);
    return IDOK;
  });
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    dlg.OnLedOff();
    // Without drives the notice comes first and the usual dialog still follows, which makes two
    // boxes where a line with drives gives one.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "MInfo...");
    EXPECT_EQ(boxes[0].text, "No device");
    EXPECT_EQ(boxes[0].icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(boxes[1].caption, "Message Dialog");
  });
  platform::ui::SetMessageBoxHandler(previous);
}

}  // namespace
