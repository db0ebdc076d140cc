// Edition 1.3's production run on emulated lines: one worker per occupied port, the controller
// check and the one code-bank resolution of a run, the production limit, Stop, the erase mode after
// a run, and the first step of each worker (open and check).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/drive_config.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_open.h"
#include "production/device/serial_link.h"
#include "production/edition13/run/handler13.h"
#include "production/edition13/tests/scan13_fixture.h"
#include "testing/production/run/run_end_probes.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

constexpr const char* kHub1 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1";
constexpr const char* kHub2 = "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&2";

class Run13Test : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    std::strcpy(e13::g_ToolSettings13.CBVer, "2.1.0.0");
    ClearHandlerCodeText();
    StationRouteRecord().clear();
  }

  // The edition's own LLF limit grows with the pace as the shared ones do.
  void Brisk13() {
    Brisk(kBriskSpeed);
    e13::g_ToolSettings13.LLFTimeOut = static_cast<WORD>(g_ToolSettings.LLFTimeOut);
  }

  void Config(const std::vector<std::pair<std::string, std::string>>& tags) {
    std::string cfg = folder_->Read("QV4764_SLC_4G.cfg");
    for (const auto& [tag, value] : tags) cfg = SetTag(cfg, tag, value);
    folder_->Write("QV4764_SLC_4G.cfg", cfg);
  }

  // Drives on hub 1 (ports 1-8) and hub 2 (ports 9-16), each with its own id.
  void Line(const std::vector<std::pair<int, std::string>>& drives) {
    json a = Hub(kHub1, 1, {}), b = Hub(kHub2, 2, {});
    for (const auto& [port, chip] : drives) {
      json& hub = port <= 8 ? a : b;
      hub["ports"][(port - 1) % 8] = json{{"drive", Drive("S" + std::to_string(port), chip, {{"id", "d" + std::to_string(port)}})}};
    }
    Load(json::array({a, b}));
  }

  static bool ScanFound(e13::TestProductionToolDlg& dlg, std::size_t count) {
    return WaitBetweenPasses(dlg, [&] {
      if (dlg.DrivesFound() != static_cast<int>(count)) return false;
      return true;
    });
  }
  static bool RunOnce(e13::TestProductionToolDlg& dlg, TestDriver& d) {
    if (!d.Enabled(IDC_AUTO_LLF) || !d.Press(IDC_AUTO_LLF)) return false;
    return WaitFor([&] { return !dlg.RunThreadActive(); });
  }
};

TEST_F(Run13Test, StartsOneWorkerPerOccupiedPortAndEndsInEraseNone) {
  Brisk13();
  Line({{3, "0x31851109"}, {9, "0x31850801"}});
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 2));
    dlg.CheckDlgButton(IDC_ERASE_NONE, BST_UNCHECKED);
    dlg.CheckDlgButton(IDC_ERASE_ALL, BST_CHECKED);
    ASSERT_TRUE(RunOnce(dlg, d));
    for (int port = 1; port <= kToolPortCount; ++port) {
      SCOPED_TRACE(port);
      const bool occupied = port == 3 || port == 9;
      EXPECT_EQ(dlg.m_portWorkers[port] != nullptr, occupied);
      if (occupied) {
        // The line's drives carry factory marker blocks, which the low-level format refuses.
        EXPECT_EQ(dlg.m_ports[port].nErrorCode, 44);
        EXPECT_EQ(dlg.m_ports[port].nSecondaryCode, 1);
        EXPECT_EQ(dlg.m_ports[port].nPortState, 0);
      }
    }
    // One group per port in port order: " 00" for a port without a drive, the code of each occupied one.
    std::string codes;
    for (int port = 1; port <= kToolPortCount; ++port) codes += port == 3 || port == 9 ? " 44" : " 00";
    EXPECT_EQ(HandlerCodeText(), codes);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_ERASE_NONE), BST_CHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_ERASE_ALL), BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_ERASE_GOOD), BST_UNCHECKED);
    EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_ERASE_GOOD_MANUALLY), BST_UNCHECKED);
    EXPECT_EQ(g_RunFlags.runActive, 0);
    EXPECT_EQ(g_RunFlags.stopRequest, 0);
    EXPECT_EQ(g_RunFlags.runInProgress, 0);
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
    EXPECT_TRUE(d.Enabled(IDC_CONFIG_LIST));
  });
}

// In automatic-handler mode an empty port gets code 50 only when the handler's last START_TEST or
// SET_ACTIVEPORT_ID named it, whatever [RS232] DUT said at start; drives outside the mask still run.
// The lot and the fail count take each failed drive once, with or without a START_TEST; empty ports not.
TEST_F(Run13Test, EmptyPortsInTheHandlersActiveMaskGetCode50AndTheLotCountsTheDrives) {
  Brisk13();
  Line({{1, "0x31851109"}, {2, "0x31851109"}, {3, "0x31851109"}, {4, "0x31851109"}, {9, "0x31850801"}, {10, "0x31850801"}});
  struct Case {
    const char* command;
    WORD mask;
    const char* codes;  // ports 1-4, 9 and 10 hold drives (44: their factory marker blocks)
  } cases[] = {
      {"START_TEST 1 1 1 1 1 1\r", 0x003F, " 44 44 44 44 50 50 00 00 44 44 00 00 00 00 00 00"},
      {"SET_ACTIVEPORT_ID 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 1\r", 0x8020, " 44 44 44 44 00 50 00 00 44 44 00 00 00 00 00 50"},
  };
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 6));
    e13::g_ToolSettings13.AutoHandlerEnable = 1;
    e13::g_ToolSettings13.DUT = 0xFFFF;
    g_SerialSettings.DUT = 0xFFFF;
    // Without a power board START_TEST answers at once; only the mask it sets matters here.
    e13::g_Handler13Host.lotEnded = nullptr;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      std::string line = c.command;
      e13::ProcessHandlerCommand13(line.data());
      ASSERT_EQ(g_HandlerState.wPortMask, c.mask);
      ClearHandlerFlags(e13::kStatusLlfComplete);
      ClearHandlerCodeText();
      e13::ClearLotFailures();
      const int failsBefore = dlg.m_config.failCount;
      ASSERT_TRUE(RunOnce(dlg, d));
      EXPECT_EQ(HandlerCodeText(), c.codes);
      // The fail count, too, takes the six drives and no empty port of the mask.
      EXPECT_EQ(dlg.m_config.failCount, failsBefore + 6);
      for (int code = 0; code < 256; ++code)
        EXPECT_EQ(e13::g_LotInfo.failures[static_cast<std::size_t>(code)].load(), code == 44 ? 6u : 0u) << code;
    }
  });
  e13::g_ToolSettings13.AutoHandlerEnable = 0;
  g_SerialSettings.DUT = 0;
}

TEST_F(Run13Test, EveryTileAndLampIsSetBeforeTheFirstWorkerShowsItself) {
  Brisk13();
  Line({{2, "0x31851109"}, {7, "0x31851109"}, {9, "0x31850801"}, {16, "0x31850801"}});
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 4));
    auto anyLabel = [&] {
      for (int port = 1; port <= kToolPortCount; ++port)
        if (d.Visible(kPortTileIds[port].label)) return true;
      return false;
    };
    ASSERT_FALSE(anyLabel());
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    // A worker's first sign is its label; by then the run has shown every tile and lit every lamp.
    ASSERT_TRUE(WaitFor([&] { return anyLabel() || !dlg.RunThreadActive(); }));
    for (int port = 1; port <= kToolPortCount; ++port) {
      SCOPED_TRACE(port);
      const bool occupied = port == 2 || port == 7 || port == 9 || port == 16;
      EXPECT_TRUE(d.Visible(kPortTileIds[port].tile));
      EXPECT_FALSE(d.Visible(kPortTileIds[port].field));
      EXPECT_EQ(dlg.LampIndex(port), occupied ? kLampRunning : kLampNoDevice);
    }
    EXPECT_FALSE(d.Enabled(IDC_CONFIG_LIST));
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
  });
}

TEST_F(Run13Test, ControllerTypeAgainstChipAndTheRunsCodeBank) {
  Brisk13();
  struct Drv {
    int port;
    const char* chip;
    int code, secondary;
  };
  struct Case {
    const char* type;
    const char* codeBank;
    int autoDetect;  // EN_CTRL_AUTO_DETECT
    std::vector<Drv> drives;
  };
  const Case cases[] = {
      // Any QV4752 variant passes the supervisor on platform 3417; the port check pairs AA with 0100.
      {"QV4752AA", "C080115B_F080115B", 0, {{1, "0x34170100", 0, 0}, {2, "0x34170200", 44, 3}, {3, "0x31851109", 44, 3}}},
      {"QV4752BA", "C080115B_F080115B", 0, {{1, "0x34170200", 0, 0}, {2, "0x34170100", 44, 3}}},
      {"QV4752AA", "C080115B_F080115B", 1, {{1, "0x34170100", 0, 0}, {2, "0x34170200", 0, 0}}},
      {"QV4764", "C070213A_F070213A", 0, {{1, "0x31851109", 0, 0}, {2, "0x34170100", 44, 3}, {9, "0x31850801", 0, 0}}},
      {"QV4769", "C070213A_F070213A", 0, {{1, "0x31850801", 0, 0}}},
      {"QV4739", "C080115B_F080115B", 0, {{1, "0x31851109", 44, 3}, {2, "0x34170100", 0, 0}}},
      // A version the index does not list: every occupied port without an earlier code gets 94/5.
      {"QV4764", "C999999Z_F999999Z", 0, {{1, "0x31851109", 94, 5}, {2, "0x34170100", 44, 3}, {9, "0x31850801", 94, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.codeBank + " auto " + std::to_string(c.autoDetect));
    Config({{"TAGNAME_CONTROLLER_TYPE", c.type}, {"TAGNAME_CODEBANK_VER", c.codeBank}});
    ResetScanTopology();
    ClearHandlerCodeText();
    e13::g_ToolSettings13.EN_CTRL_AUTO_DETECT = static_cast<BYTE>(c.autoDetect);
    std::vector<std::pair<int, std::string>> line;
    for (const Drv& drv : c.drives) line.emplace_back(drv.port, drv.chip);
    Line(line);
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(ScanFound(dlg, c.drives.size()));
      ASSERT_TRUE(RunOnce(dlg, d));
      for (const Drv& drv : c.drives) {
        SCOPED_TRACE(drv.chip);
        // A port that passes every check reaches the low-level format, which refuses the line's drives
        // for their factory marker blocks (44/1); the sample index of platform 3417 has no entries 5-9
        // for 0x34170200, whose erase image is then missing (94/1).
        const bool noEntries = std::string(drv.chip) == "0x34170200";
        EXPECT_EQ(dlg.m_ports[drv.port].nErrorCode, drv.code != 0 ? drv.code : noEntries ? 94 : 44);
        EXPECT_EQ(dlg.m_ports[drv.port].nSecondaryCode, drv.code == 0 ? 1 : drv.secondary);
      }
    });
  }
}

TEST_F(Run13Test, TheProductionLimitAsksAtTheMaximumOnly) {
  Brisk13();
  Line({{1, "0x31851109"}});
  folder_->Write("information.ini", "[Test Result]\r\nPass Num=5\r\nFail Num=0\r\n[Serial NO]\r\nSNStart=QV0001\r\n");
  struct Case {
    const char* max;
    int answer;  // 0: no question expected
    bool runs;
  } cases[] = {{"6", 0, true}, {"5", IDNO, false}, {"5", IDYES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.max) + " " + std::to_string(c.answer));
    Config({{"TAGNAME_MAX_PRODUCT_COUNT", c.max}});
    ResetScanTopology();
    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(ScanFound(dlg, 1));
      // The counts a run leaves are not this test's subject: each case starts from 5 passes.
      dlg.m_config.passCount = 5;
      MessageBoxScript boxes(c.answer != 0 ? std::vector<int>{c.answer} : std::vector<int>{});
      ASSERT_TRUE(RunOnce(dlg, d));
      ASSERT_EQ(boxes.Count(), c.answer != 0 ? 1u : 0u);
      if (c.answer != 0) {
        EXPECT_EQ(boxes.Records()[0].text,
                  "The quantity of production had reached the max limit\nDo you want to continue?\nYes ==> Run "
                  "anyway\nNo ==> Stop");
        EXPECT_EQ(boxes.Records()[0].caption, "Info...");
      }
      EXPECT_EQ(dlg.m_portWorkers[1] != nullptr, c.runs);
      EXPECT_EQ(g_RunFlags.runActive, 0);
      EXPECT_EQ(g_RunFlags.stopRequest, 0);
      EXPECT_TRUE(d.Enabled(IDC_CONFIG_LIST));
    });
  }
}

// A counter file that cannot be written would let the next start hand out the same serials again:
// no run starts until it takes the counts, the operator is told and the handler gets its answer.
TEST_F(Run13Test, AnUnwritableCounterFileHoldsTheRunUntilItTakesTheCounts) {
  Brisk13();
  Line({{3, "0x31851109"}});
  const std::string counters = "[Test Result]\r\nPass Num=5\r\nFail Num=2\r\n[Serial NO]\r\nSNStart=QV0007\r\n";
  folder_->Write("information.ini", counters);
  const std::string file = std::string(g_WorkingDirectory) + "\\information.ini";
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 1));
    e13::g_ToolSettings13.AutoHandlerEnable = 1;
    g_SerialSettings.AutoHandlerEnable = 1;
    g_HandlerState.wPortMask = 0x0006;
    ASSERT_TRUE(SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY));
    {
      MessageBoxScript boxes({IDOK});
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      ASSERT_TRUE(WaitFor([&] { return boxes.Count() == 1u; }));
      EXPECT_EQ(boxes.Records()[0].text, " update file(information.ini) fail ");
    }
    EXPECT_FALSE(dlg.RunThreadActive());
    EXPECT_EQ(dlg.m_portWorkers[3], nullptr);
    EXPECT_EQ(HandlerCodeText(), " 00 29 29 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_NE(HandlerFlags() & e13::kStatusLlfComplete, 0);
    EXPECT_EQ(folder_->Read("information.ini"), counters);
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));

    ClearHandlerCodeText();
    ClearHandlerFlags(e13::kStatusLlfComplete);
    ASSERT_TRUE(SetFileAttributes(file.c_str(), FILE_ATTRIBUTE_NORMAL));
    // The refused write's copy took the file's attribute along; the operator's repair clears it too.
    SetFileAttributes((file + ".new").c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(RunOnce(dlg, d));
    EXPECT_EQ(dlg.m_ports[3].nErrorCode, 44);
    EXPECT_NE(folder_->Read("information.ini").find("Fail Num=3"), std::string::npos);
  });
  e13::g_ToolSettings13.AutoHandlerEnable = 0;
  g_SerialSettings.AutoHandlerEnable = 0;
}

// At its own pace: the press of Stop must come while the run still has steps to stop.
TEST_F(Run13Test, StopGivesCode29ToEveryOccupiedPort) {
  Line({{2, "0x31851109"}, {10, "0x34170100"}});
  Config({{"TAGNAME_CONTROLLER_TYPE", "QV4764"}});
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 2));
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([&] { return g_RunFlags.runInProgress.load() != 0; }));
    ASSERT_TRUE(d.Press(IDC_STOP));
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
    // Port 10 failed the controller check first; Stop still reports the run as stopped.
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 29);
    EXPECT_EQ(dlg.m_ports[10].nErrorCode, 29);
    EXPECT_EQ(g_RunFlags.stopRequest, 0);
    EXPECT_EQ(g_RunFlags.runActive, 0);
  });
}

// An Auto-LLF that comes while the last run's thread is still ending (its run over, its end raised)
// waits for that thread and runs.
TEST_F(Run13Test, AnAutoLlfWhileTheLastRunsThreadIsEndingStillRuns) {
  Brisk13();
  Line({{3, "0x31851109"}});
  EndingHeld<e13::TestProductionToolDlg> dlg;
  RunDialog13(dlg, [&](e13::TestProductionToolDlg&, TestDriver& d) {
    const EndingHeld<e13::TestProductionToolDlg>::LetGo letGo{dlg};
    ASSERT_TRUE(ScanFound(dlg, 1));
    for (int press = 1; press <= 3; ++press) {
      SCOPED_TRACE(press);
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      // A press that starts nothing leaves no run thread behind it.
      ASSERT_TRUE(WaitFor([&] { return dlg.Runs() == press || (dlg.pressesDone == press && !dlg.RunThreadActive()); }));
      ASSERT_EQ(dlg.Runs(), press) << "the press came while the last run's thread was ending, and no run followed";
      EXPECT_EQ(dlg.m_ports[3].nErrorCode, 44);
    }
  });
}

// An Auto-LLF still queued when Exit begins is served while Exit ends the scan: it starts no run on
// ports being closed under a dialog about to end.
TEST_F(Run13Test, AnAutoLlfServedWhileExitReleasesThePortsStartsNoRun) {
  Line({{3, "0x31851109"}});
  e13::TestProductionToolDlg dlg;
  ExpectExitRefusesAQueuedAutoLlf(dlg, [&](TestDriver&) { ASSERT_TRUE(ScanFound(dlg, 1)); });
  EXPECT_EQ(g_RunFlags.runActive.load(), 0);
}

// While the handler has locked the tool, a run disables Auto-LLF before the handler can hear that the
// run is over: the START_TEST that follows enables the button for its own press. No handler is on the
// line, so nothing takes the run's end away.
TEST_F(Run13Test, ALockedRunDisablesAutoLlfBeforeTheHandlerHearsOfItsEnd) {
  Brisk13();
  Line({{3, "0x31851109"}});
  Run13([&](e13::TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanFound(dlg, 1));
    e13::g_ToolSettings13.AutoHandlerEnable = 1;
    ExpectLockOutBeforeTheRunsEnd(dlg, d, [&] { return RunOnce(dlg, d); });
    EXPECT_EQ(dlg.m_ports[3].nErrorCode, 44);
  });
}

}  // namespace
