// Production runs on emulated lines: Auto-LLF by the operator and START_TEST by the automatic
// handler, the results on the tiles, in the counters, in the drives and in the station route
// record, Stop, Exit during a run, the production limit, the lot summary, and one port's fault
// leaving the others alone.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/serial/auto_handler.h"
#include "emulator/serial/power_board.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/serial_world.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_loop.h"
#include "production/device/handler_protocol.h"
#include "production/device/port_open.h"
#include "production/device/power_board.h"
#include "production/device/serial_link.h"
#include "testing/production/run/run_end_probes.h"
#include "production/run/tests/support/line_pass.h"
#include "testing/production/run/scan_fixture.h"
#include "testing/stepped_clock.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// A text from a byte offset of a stored info sector up to its first zero; empty when the drive has
// never stored that sector.
std::string StoredText(const emu::Drive* drive, int sector, std::size_t offset) {
  char name[16];
  std::snprintf(name, sizeof name, "/info/%03d.bin", sector);
  const std::string bytes = ReadHost(drive->stateFolder() + name);
  if (bytes.size() <= offset) return {};
  return std::string(bytes.c_str() + offset);
}

int StoredByte(const emu::Drive* drive, int sector, std::size_t offset) {
  char name[16];
  std::snprintf(name, sizeof name, "/info/%03d.bin", sector);
  const std::string bytes = ReadHost(drive->stateFolder() + name);
  return bytes.size() > offset ? static_cast<unsigned char>(bytes[offset]) : -1;
}

std::string Ini(const fs::path& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "<missing>";
}

class RunTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    UserDensity(kConfig);
    ClearHandlerCodeText();
    StationRouteRecord().clear();
  }

  void TearDown() override {
    g_SerialSettings = SERIAL_SETTINGS{};
    ScanTest::TearDown();
  }

  // The drives of these lines carry no parameter copy of their own: the configuration's user
  // density leaves the copy unchecked.
  void UserDensity(const std::string& config) {
    std::string cfg = folder_->Read(config);
    const std::string tag = "[TAGNAME_CARD_SIZE_MODE]\n//Card Size Mode\n//0 => (1) Default Density, 1 => (2) User Defined Density\n";
    std::string crlf = tag;
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
    const bool dos = cfg.find(crlf) != std::string::npos;
    const std::string& found = dos ? crlf : tag;
    const std::size_t at = cfg.find(found);
    ASSERT_NE(at, std::string::npos);
    cfg[at + found.size()] = '1';
    folder_->Write(config, cfg);
  }

  // Drives with their own state folders on hub A (ports 1-8) and hub B (ports 9-16).
  void Line(const std::vector<std::pair<int, json>>& drives) {
    std::initializer_list<std::pair<int, json>> none{};
    json a = Hub(kHubA, 1, none), b = Hub(kHubB, 2, none);
    for (const auto& [port, drive] : drives) {
      json& hub = port <= 8 ? a : b;
      hub["ports"][(port - 1) % 8] = json{{"drive", drive}};
    }
    Load(json::array({a, b}));
  }
  static json Drv(const std::string& id, const std::string& chip, json extra = json::object()) {
    json d = Drive("S-" + id, chip, {{"id", id}});
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
  }
  static json DrvSerial(const std::string& id, const std::string& serial, json extra = json::object()) {
    json d = Drive(serial, "0x31851109", {{"id", id}});
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
  }
  emu::Drive* DriveOn(int port) { return DriveAt(port <= 8 ? 1 : 2, (port - 1) % 8 + 1); }

  // Waits until the scan shows `count` drives ready on their tiles.
  static bool ScanShows(TestProductionToolDlg& dlg, TestDriver& d, const std::vector<int>& ports) {
    return WaitFor([&] {
      if (dlg.DrivesFound() != static_cast<int>(ports.size())) return false;
      for (int port : ports)
        if (!d.Visible(kPortTileIds[port].field) || dlg.m_ports[port].szDevicePath[0] == 0) return false;
      return true;
    });
  }
  // Auto-LLF by the operator; true once the run thread has returned.
  static bool RunOnce(TestProductionToolDlg& dlg, TestDriver& d) {
    if (!d.Press(IDC_AUTO_LLF)) return false;
    return WaitFor([&] { return !dlg.RunThreadActive(); });
  }
  std::string InfoIni(const std::string& key) { return Ini(folder_->host() / "information.ini", key); }
};

TEST_F(RunTest, AControllerMismatchFailsItsPortWithCode44AndTheOtherPortPasses) {
  Brisk(kBriskSpeed);
  // QV4764 fits the 3185 platform and QV4752 the 3417 platform; the drive of the other platform fails.
  struct Case {
    const char* config;  // a sample configuration of the controller
    const char* controller;
    const char* chip1;
    const char* chip2;
    const char* part2;  // flash of the drive on port 2
    int bad, good;
  };
  const Case cases[] = {
      {kConfig, "QV4764", "0x31851109", "0x34170100", kPart, 2, 1},
      {"QV4752_MLC_16G.cfg", "QV4752", "0x31851109", "0x34170100", "HX27G16G8T2A", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controller);
    UserDensity(c.config);
    folder_->Write("current_config.txt", std::string(c.config).substr(0, std::strlen(c.config) - 4));
    folder_->Write("information.ini", "[Test Result]\r\nPassNum=0\r\nFailNum=0\r\n");
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    StationRouteRecord().clear();
    const std::string id = std::string("-") + c.controller;
    Line({{1, Drv("p1" + id, c.chip1)}, {2, Drv("p2" + id, c.chip2, {{"flashPart", c.part2}})}});
    // Where each drive keeps its parameter block, and the serial's offset in it.
    auto sectorOf = [&](int port) { return std::string(port == 1 ? c.chip1 : c.chip2).rfind("0x3417", 0) == 0 ? 1 : 16; };
    auto serialOf = [&](int port) { return StoredText(DriveOn(port), sectorOf(port), sectorOf(port) == 1 ? 18 : 34); };
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(ScanShows(dlg, d, {1, 2}));
      ASSERT_EQ(dlg.m_config.CONTROLLER_TYPE.str(), c.controller);
      ASSERT_TRUE(RunOnce(dlg, d));

      EXPECT_EQ(dlg.m_ports[c.bad].nErrorCode, 44);
      EXPECT_EQ(dlg.m_ports[c.bad].nSecondaryCode, 2);
      EXPECT_EQ(dlg.LampIndex(c.bad), kLampFail);
      EXPECT_TRUE(Shows(d, c.bad, "Error: 44 2  ")) << Field(d, c.bad);
      // The code and the secondary code written back into the drive's parameter sector.
      EXPECT_EQ(StoredByte(DriveOn(c.bad), sectorOf(c.bad), 300), 44);
      EXPECT_EQ(StoredByte(DriveOn(c.bad), sectorOf(c.bad), 301), 2);

      EXPECT_EQ(dlg.m_ports[c.good].nErrorCode, 0);
      EXPECT_EQ(dlg.LampIndex(c.good), kLampPass);
      const std::string serial = serialOf(c.good);
      EXPECT_FALSE(serial.empty());
      const std::string tile = Field(d, c.good);
      EXPECT_TRUE(std::regex_match(tile, std::regex("Size: [^\n]* \n" + serial + "\r\nQELVORA \r\nUSB Flash Disk \r\n")))
          << tile;

      EXPECT_EQ(d.Text(IDC_PASS), "1");
      EXPECT_EQ(d.Text(IDC_FAIL), "1");
      EXPECT_EQ(InfoIni("PassNum"), "1");
      EXPECT_EQ(InfoIni("FailNum"), "1");
      EXPECT_EQ(dlg.CodeCount(44), 1u);
      auto entry = [&](int port) {
        return "Dut " + std::to_string(port) + "," + serialOf(port) + (port == c.bad ? ",F,44;" : ",P,0;");
      };
      EXPECT_EQ(StationRouteRecord(), entry(1) + entry(2));

      const std::regex stamp(R"(20\d\d/\d\d/\d\d \d\d:\d\d:\d\d)");
      EXPECT_TRUE(std::regex_match(d.Text(IDC_START_TIME), stamp)) << d.Text(IDC_START_TIME);
      EXPECT_TRUE(std::regex_match(d.Text(IDC_END_TIME), stamp)) << d.Text(IDC_END_TIME);
      EXPECT_TRUE(std::regex_match(d.Text(IDC_TOTAL_TIME), std::regex(R"(\d+ Seconds)"))) << d.Text(IDC_TOTAL_TIME);
      EXPECT_EQ(g_RunFlags.runActive, 0);
      EXPECT_EQ(g_RunFlags.runInProgress, 0);
      EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
      EXPECT_TRUE(d.Enabled(IDC_CONFIG_LIST));
    });
  }
}

// A new station has no information.ini yet: the configuration's serial is the one shown and the one
// the first drive gets, rewritten by the date and computer-name options of default.ini.
TEST_F(RunTest, AFreshStationsFirstDriveCarriesTheConfiguredSerial) {
  Brisk(kBriskSpeed);
  const std::string configured = "QV2026120100000000042";
  std::string cfg = folder_->Read(kConfig);
  const std::size_t at = cfg.find("QV2026120100001");
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, std::strlen("QV2026120100001"), configured);
  folder_->Write(kConfig, cfg);
  struct Case {
    const char* name;
    BYTE date, pcName;
  } cases[] = {{"DATEAPPSN", 1, 0}, {"PCNAMEAPPSN", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder_->host() / "information.ini");
    g_ToolSettings.DATEAPPSN = c.date;
    g_ToolSettings.PCNAMEAPPSN = c.pcName;
    g_ToolSettings.UseIni = 0;
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    Line({{1, Drv(std::string("fresh-") + c.name, "0x31851109")}});
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      // Reading the configuration rewrites its serial with the date and computer-name options, and
      // the parameter block step does so again for each drive: the date option puts "20yymmdd" over
      // characters 0-7; the computer-name option puts the name's characters 8-10 ("0" where it has
      // none) over characters 0-2 and "20yymmddhhmmss" over the 14 from n on (n the name's length,
      // 3 when longer than 8).
      std::string want = configured;  // '#' stands for a digit of the date or time
      auto put = [&](std::size_t from, const std::string& text) {
        if (want.size() < from + text.size()) want.resize(from + text.size(), '0');
        want.replace(from, text.size(), text);
      };
      if (c.date) put(0, "20######");
      if (c.pcName) {
        const std::string name = dlg.m_computerName.GetString();
        std::string head;
        for (std::size_t i = 8; i <= 10; ++i) head += i < name.size() ? name[i] : '0';
        put(0, head);
        put(name.size() > 8 ? 3 : name.size(), "20############");
      }
      auto pattern = [](const std::string& text) { return std::regex(std::regex_replace(text, std::regex("#"), "\\d")); };
      EXPECT_TRUE(std::regex_match(d.Text(IDC_SN), pattern(want))) << d.Text(IDC_SN) << " against " << want;
      ASSERT_TRUE(ScanShows(dlg, d, {1}));
      ASSERT_TRUE(RunOnce(dlg, d));
      ASSERT_EQ(dlg.m_ports[1].nErrorCode, 0);
      // The serial field holds the text right-aligned in 24 characters.
      const std::string stored = StoredText(DriveOn(1), 16, 34);
      const std::string form = std::string(24 - want.size(), '0') + want;
      EXPECT_TRUE(std::regex_match(stored, pattern(form))) << stored << " against " << form;
    });
  }
}

TEST_F(RunTest, AtTheProductionLimitTheOperatorChoosesWhetherTheRunGoesOn) {
  Brisk(kBriskSpeed);
  folder_->Write("information.ini", "[Serial No]\r\nSNStart=QV1\r\n[Test Result]\r\nPassNum=999999999\r\nFailNum=0\r\n");
  Line({{1, Drv("p1", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {1}));
    {
      MessageBoxScript boxes({IDNO});
      ASSERT_TRUE(RunOnce(dlg, d));
      ASSERT_EQ(boxes.Count(), 1u);
      const auto box = boxes.Records()[0];
      EXPECT_EQ(box.text,
                "The quantity of production had reached the max limit\nDo you want to continue?\nYes ==> Run anyway\nNo "
                "==> Stop");
      EXPECT_EQ(box.caption, "Info...");
      EXPECT_EQ(box.buttons, static_cast<UINT>(MB_YESNO));
      EXPECT_NE(dlg.LampIndex(1), kLampPass);
      EXPECT_TRUE(d.Enabled(IDC_CONFIG_LIST));
      EXPECT_EQ(g_RunFlags.runActive, 0);
      EXPECT_EQ(g_RunFlags.stopRequest, 0);
      EXPECT_EQ(InfoIni("PassNum"), "999999999");
    }
    // The refusal left the controls in their run state; choosing a configuration enables them again.
    EXPECT_FALSE(d.Enabled(IDC_AUTO_LLF));
    dlg.EnableRunControls(2);
    {
      MessageBoxScript boxes({IDYES});
      ASSERT_TRUE(RunOnce(dlg, d));
      EXPECT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(dlg.LampIndex(1), kLampPass);
      EXPECT_EQ(InfoIni("PassNum"), "1000000000");
    }
  });
}

// Counters that cannot be written are an error the operator sees; they stay as the run left them and
// the next run starts only once they are written (its serial numbers then follow on).
TEST_F(RunTest, CountersThatCannotBeWrittenAreReportedAndHoldTheNextRunUntilWritten) {
  Brisk(kBriskSpeed);
  folder_->Write("information.ini", "[Serial No]\r\nSNStart=QV0000000001\r\n[Test Result]\r\nPassNum=0\r\nFailNum=0\r\n");
  // The file cannot be replaced: its replacement's place is taken by a folder.
  const std::filesystem::path blocker = folder_->host() / "information.ini.new";
  std::filesystem::create_directory(blocker);
  Line({{1, Drv("p1", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {1}));
    {
      MessageBoxScript boxes;
      ASSERT_TRUE(RunOnce(dlg, d));
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, " update file(information.ini) fail ");
      EXPECT_EQ(boxes.Records()[0].icon, static_cast<UINT>(MB_ICONERROR));
      EXPECT_EQ(dlg.LampIndex(1), kLampPass);
      EXPECT_EQ(InfoIni("PassNum"), "0");
    }
    const std::string firstSerialEnd = dlg.m_config.SN;
    EXPECT_NE(firstSerialEnd, "QV0000000001") << "the run's serial numbers are kept in memory";
    {
      MessageBoxScript boxes;
      dlg.SetPortLamp(1, kLampReady);
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      EXPECT_FALSE(dlg.RunThreadActive()) << "no run while the counters are unsaved";
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, " update file(information.ini) fail ");
      EXPECT_EQ(dlg.LampIndex(1), kLampReady);
    }
    std::filesystem::remove(blocker);
    {
      MessageBoxScript boxes;
      ASSERT_TRUE(RunOnce(dlg, d));
      EXPECT_EQ(boxes.Count(), 0u);
      EXPECT_EQ(InfoIni("PassNum"), "2");
      EXPECT_NE(InfoIni("SNStart"), firstSerialEnd);
      EXPECT_NE(InfoIni("SNStart"), "QV0000000001");
    }
  });
}

// The machine's clock at its own pace: the worker's one-second pause lasts long enough to press a
// button during it.
class SlowRunTest : public RunTest {
 protected:
  // Only the run up to the press needs the machine's own pace; the scan before it keeps the scan
  // tests' pace. Once the stop is asked for, the steps under way end at that pace again: a timer of
  // the dialog sees the request while the press waits for them.
  void AtOwnPace() { scoped_.machine().clock().SetSpeed(1); }
  void QuickenOnceStopped(TestProductionToolDlg& dlg) {
    stoppedClock_ = &scoped_.machine().clock();
    dlg.SetTimer(kQuickenTimer, 1, [](HWND wnd, UINT, UINT_PTR id, DWORD) {
      if (g_RunFlags.stopRequest.load() == 0) return;
      stoppedClock_->SetSpeed(20);
      ::KillTimer(wnd, id);
    });
  }

 private:
  static constexpr UINT_PTR kQuickenTimer = 0x5157;
  static inline platform::Clock* stoppedClock_ = nullptr;
};

TEST_F(SlowRunTest, StopDuringTheStepsOfTwoPortsEndsBothWithCode29AndReturnsAfterBothWorkers) {
  Line({{1, Drv("p1", "0x31851109")}, {2, Drv("p2", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {1, 2}));
    AtOwnPace();
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([] { return g_RunFlags.runningPortCount == 2; }));
    QuickenOnceStopped(dlg);
    ASSERT_TRUE(d.Press(IDC_STOP));
    EXPECT_EQ(g_RunFlags.runningPortCount, 0);
    ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
    for (int port : {1, 2}) {
      EXPECT_EQ(dlg.m_ports[port].nErrorCode, 29) << port;
      EXPECT_TRUE(Shows(d, port, "Error: 29 0  ")) << Field(d, port);
    }
    EXPECT_EQ(InfoIni("FailNum"), "2");
    EXPECT_EQ(g_RunFlags.stopRequest, 0);
  });
}

TEST_F(SlowRunTest, ExitDuringARunStopsItAndTheDialogStaysUntilExitIsPressedAgain) {
  Line({{1, Drv("p1", "0x31851109")}});
  TestProductionToolDlg dlg;
  bool stayed = false;
  platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
    TestDriver d(shown);
    ASSERT_TRUE(ScanShows(dlg, d, {1}));
    AtOwnPace();
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([] { return g_RunFlags.runningPortCount == 1; }));
    QuickenOnceStopped(dlg);
    d.Press(IDOK);
    // The press returned only after the run thread had ended; the dialog is still there.
    EXPECT_FALSE(dlg.RunThreadActive());
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 29);
    stayed = ::IsWindow(dlg.GetSafeHwnd()) != FALSE;
    d.Press(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(stayed);
}

// Exit serves the window while it ends the scan and releases the ports. An Auto-LLF waiting in the
// queue then (the operator's, or the one the handler's START_TEST posts) starts no run on ports being
// closed under a dialog about to end; the handler still gets its answer, code 29 on its ports.
class ExitRunTest : public RunTest {
 protected:
  void PressAutoLlfThenExit(bool handler) {
    Line({{2, Drv("p2", "0x31851109")}});
    TestProductionToolDlg dlg;
    ExpectExitRefusesAQueuedAutoLlf(dlg, [&](TestDriver& d) {
      ASSERT_TRUE(ScanShows(dlg, d, {2}));
      if (handler) {
        g_SerialSettings.AutoHandlerEnable = 1;
        g_HandlerState.wPortMask = 0x0002;
      }
    });
    EXPECT_EQ(g_RunFlags.runActive.load(), 0);
    EXPECT_EQ(HandlerCodeText(), handler ? " 00 29 00 00 00 00 00 00 00 00 00 00 00 00 00 00" : "");
  }
};

TEST_F(ExitRunTest, AnOperatorsAutoLlfServedWhileExitReleasesThePortsStartsNoRun) { PressAutoLlfThenExit(false); }
TEST_F(ExitRunTest, AHandlersAutoLlfServedWhileExitReleasesThePortsStartsNoRunAndIsAnswered) {
  PressAutoLlfThenExit(true);
}

// The automatic handler on COM1 starts the run; the lot summary goes to drive D:.
class HandlerRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    g_ToolSettings.AutoHandlerEnable = 1;
    g_ToolSettings.DUT = 0x0003;
    g_ToolSettings.MaxWaitTimeAfterHubPwrEn = 3;
    // The handler's lines are read whenever they come and no case judges a run's time limits.
    Brisk(kBriskSpeed);
    ddrive_ = scoped_.stateDir() + "/ddrive";
    fs::create_directories(ddrive_ / "SUM");
    fs::create_directories(ddrive_ / "summary");
    scoped_.machine().MountDrive('D', std::make_shared<platform::HostFolderFs>(ddrive_.string()));
  }
  // The line, and the handler on COM1 of its machine.
  void HandlerLine(const std::vector<std::pair<int, json>>& drives) {
    Line(drives);
    handler_ = scoped_.emulated()->serial()->AddHandler(1);
  }
  // A dialog whose run threads are held in their end until the body returns, once the scan shows
  // the drive on port 2; next() waits for the handler's next answer.
  using HeldBody = std::function<void(EndingHeld<TestProductionToolDlg>&, TestDriver&,
                                      std::optional<std::string>& answer, const std::function<bool()>& next)>;
  void RunEndingHeld(const HeldBody& body) {
    EndingHeld<TestProductionToolDlg> dlg;
    RunDialog(dlg, [&](TestProductionToolDlg&, TestDriver& d) {
      const EndingHeld<TestProductionToolDlg>::LetGo letGo{dlg};
      ASSERT_TRUE(ScanShows(dlg, d, {2}));
      std::optional<std::string> answer;
      body(dlg, d, answer, [&] { return WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }); });
    });
  }
  emu::AutoHandler* handler_ = nullptr;
  fs::path ddrive_;
};

TEST_F(HandlerRunTest, StartTestWithAPortWithoutDriveAcknowledgesCode50AndWritesTheLotSummary) {
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    ASSERT_TRUE(handler_->Send("@LOT:OP7|LOT42|PC3|H5|"));
    std::optional<std::string> answer;
    ASSERT_TRUE(WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }));
    EXPECT_EQ(*answer, "@LOT:OP7|LOT42|PC3|H5|");
    EXPECT_EQ(d.Text(IDC_LOT_NO), "LOT42");
    ASSERT_TRUE(handler_->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }));
    EXPECT_EQ(*answer, "START_TEST_ACK  50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 50);
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 0);
    EXPECT_EQ(dlg.LampIndex(2), kLampPass);
    EXPECT_EQ(dlg.CodeCount(50), 1u);
    EXPECT_EQ(InfoIni("PassNum"), "1");
    EXPECT_EQ(InfoIni("FailNum"), "1");

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ddrive_ / "SUM")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(LOT42_20\d\d_\d\d_\d\d_\d\d_\d\d_\d\d\.txt)"))) << name;
    const std::string text = ReadHost(files[0]);
    EXPECT_EQ(ReadHost(ddrive_ / "summary" / name), text);
    // The golden text, times and the card size aside; CR LF on disk. The serial range ends with the
    // serial port 2's drive got: SNStart QV2026120100001 with the line 899 over its first three characters.
    const std::string golden =
        std::string(76, '>') + "\r\n" +
        "Program Name : QV4764_SLC_4G\r\n"
        "Test AP Ver : QV47XX_MRX V2.0.1\r\n"
        "OP NUM : OP7\r\n"
        "SUB_Lot : LOT42\r\n"
        "PC NUM : PC3\r\n"
        "Handler NUM : H5\r\n"
        "MID/OID(VID/PID) : 2C5A/7D41\r\n"
        "ROOT(H/W ver) : \r\n"
        "F/W : C070213A_F070213A\r\n"
        "FLASH SETTING DATABASE : \r\n"
        "ISP1 : \r\nISP2 : \r\nISP3 : \r\nISP4 : \r\n"
        "Card ISP : \r\n"
        "Controller type : QV4764\r\n"
        "Flash type : QV29F4G08SLA\r\n"
        "Card Size : 512 (MB)\r\n"
        "Start Time : @\r\n"
        "End Time : @\r\n"
        "Serial Number(Start) : \r\n"
        "Serial Number(End) : 899026120100001\r\n"
        "Lock Password : \r\n" +
        std::string(76, '=') + "\r\n" + "Total : 2     Pass : 1     Fail : 1\r\n\r\n" + std::string(76, '=') + "\r\n" +
        "50.DISK_RRECOGNIZE_ERROR                  :  : Total = 1\r\n" + std::string(76, '<');
    const std::string times = std::regex_replace(text, std::regex(R"(20\d\d/\d\d/\d\d \d\d:\d\d:\d\d)"), "@");
    EXPECT_EQ(times, golden);
  });
}

// A main dialog whose run threads wait before their run until the test lets them go.
class RunHeld : public TestProductionToolDlg {
 public:
  void RunProduction() override {
    held = true;
    released.wait(false);
    TestProductionToolDlg::RunProduction();
  }
  void Release() {
    released = true;
    released.notify_all();
  }
  std::atomic<bool> held{false}, released{false};
};

// The handler's FINISH and the next lot's @LOT during a run: the run's results go into the lot it began
// in, whose summary is written at its end; the new lot starts after that, with its own summary at the
// end of its first run. A configuration download during the run is refused and waits.
TEST_F(HandlerRunTest, ALotAnnouncedDuringARunStartsOnceTheRunIsReportedAndADownloadWaits) {
  // The configuration folder is the working folder.
  folder_->Write("NEXT.ini", "[x]\r\n");
  // A summary left half-written by a killed program is cleared at start.
  std::ofstream(ddrive_ / "SUM" / "LOT1_2026_01_01_00_00_00.txt.new") << "torn";
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  RunHeld held;
  RunDialog(held, [&](TestProductionToolDlg& dlg, TestDriver& d) {
    struct LetGo {
      RunHeld& dialog;
      ~LetGo() { dialog.Release(); }
    } letGo{held};
    EXPECT_FALSE(fs::exists(ddrive_ / "SUM" / "LOT1_2026_01_01_00_00_00.txt.new"));
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    std::optional<std::string> answer;
    auto next = [&] { return WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }); };
    ASSERT_TRUE(handler_->Send("@LOT:OP7|LOT42|PC3|H5|"));
    ASSERT_TRUE(next());
    // The run is on and held before its steps, so that the handler's lines come while it is on.
    ASSERT_TRUE(handler_->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(WaitFor([&] { return held.held.load(); }));
    ASSERT_TRUE(handler_->Send("DOWNLOADINI"));
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "DOWNLOADINI NO_FILE_NAME");
    EXPECT_TRUE(fs::exists(folder_->host() / "NEXT.ini"));
    ASSERT_TRUE(handler_->Send("FINISH"));
    ASSERT_TRUE(next());
    ASSERT_TRUE(handler_->Send("@LOT:OP8|LOT43|PC3|H5|"));
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "@LOT:OP8|LOT43|PC3|H5|");
    ASSERT_TRUE(dlg.RunThreadActive()) << "the run must still be on for this case";
    held.Release();
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "START_TEST_ACK  50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_TRUE(WaitFor([&] { return d.Text(IDC_LOT_NO) == "LOT43"; }));

    auto summaries = [&](const std::string& lot) {
      std::vector<std::string> texts;
      for (const auto& e : fs::directory_iterator(ddrive_ / "SUM"))
        if (e.path().filename().string().rfind(lot + "_", 0) == 0) texts.push_back(ReadHost(e.path()));
      return texts;
    };
    auto first = summaries("LOT42");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("Total : 2     Pass : 1     Fail : 1\r\n"), std::string::npos) << first[0];
    EXPECT_TRUE(summaries("LOT43").empty());

    ASSERT_TRUE(handler_->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "START_TEST_ACK  50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    auto second = summaries("LOT43");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("Total : 2     Pass : 1     Fail : 1\r\n"), std::string::npos) << second[0];
    EXPECT_EQ(summaries("LOT42"), first) << "the first lot's summary stays as its run left it";
  });
}

// A downloaded configuration starts the lot's serial range at the counters' SNStart, whatever serial
// the configuration file itself names.
TEST_F(HandlerRunTest, DownloadedConfigurationStartsTheLotsSerialRangeAtSnStart) {
  std::string cfg = ReadHost(folder_->host() / "QV4764_SLC_4G.cfg");
  const std::string tag = "[TAGNAME_SN]";
  std::size_t at = cfg.find(tag);
  ASSERT_NE(at, std::string::npos);
  at = cfg.find("QV2026120100001", at);
  ASSERT_NE(at, std::string::npos);
  cfg.replace(at, 15, "CF0000000000777");
  std::ofstream(folder_->host() / "NEWLOT.ini", std::ios::binary) << cfg;
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    std::optional<std::string> answer;
    for (const char* line : {"@LOT:OP7|LOT43|PC3|H5|", "DOWNLOADINI", "START_TEST 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}) {
      SCOPED_TRACE(line);
      ASSERT_TRUE(handler_->Send(line));
      ASSERT_TRUE(WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }));
    }
    EXPECT_EQ(*answer, "START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(ddrive_ / "SUM")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadHost(files[0]);
    EXPECT_NE(text.find("\r\nSerial Number(Start) : QV2026120100001\r\n"), std::string::npos) << text;
  });
}

// The ports that must hold a drive are default.ini's DUT mask only until a START_TEST names its own.
// A run whose results are acknowledged is over for the handler even while its thread still ends:
// a configuration downloaded then is taken, not refused as if the run were on.
TEST_F(HandlerRunTest, ADownloadWhileTheLastRunsThreadIsEndingIsTaken) {
  std::ofstream(folder_->host() / "NEWLOT.ini", std::ios::binary) << ReadHost(folder_->host() / "QV4764_SLC_4G.cfg");
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  RunEndingHeld([&](EndingHeld<TestProductionToolDlg>& dlg, TestDriver&, std::optional<std::string>& answer,
                    const std::function<bool()>& next) {
    ASSERT_TRUE(handler_->Send("START_TEST 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    ASSERT_TRUE(dlg.RunThreadActive()) << "the run's thread is held in its end";
    ASSERT_TRUE(handler_->Send("DOWNLOADINI"));
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "DOWNLOADINIOK");
    EXPECT_TRUE(fs::exists(folder_->host() / "NEWLOT.cfg"));
  });
}

// A START_TEST that comes while a run is on starts no second run under it, and the handler still
// gets its answer: code 29 on the ports it named. The run on is answered at its own end.
TEST_F(HandlerRunTest, AStartTestDuringARunIsAnsweredNotDropped) {
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  RunHeld dlg;
  RunDialog(dlg, [&](TestProductionToolDlg&, TestDriver& d) {
    struct LetGo {
      RunHeld& dialog;
      ~LetGo() { dialog.Release(); }
    } letGo{dlg};
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    std::optional<std::string> answer;
    auto next = [&] { return WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }); };
    ASSERT_TRUE(handler_->Send("START_TEST 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(WaitFor([&] { return dlg.held.load(); }));
    ASSERT_TRUE(handler_->Send("START_TEST 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    ASSERT_TRUE(next()) << "the second START_TEST got no answer";
    EXPECT_EQ(*answer, "START_TEST_ACK  00 29 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    dlg.Release();
    ASSERT_TRUE(next());
    EXPECT_EQ(*answer, "START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(InfoIni("PassNum"), "1");
  });
}

TEST_F(HandlerRunTest, CodeFiftyFollowsThePortMaskOfTheLatestStartTest) {
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  const struct {
    const char* command;
    const char* ack;
    unsigned code50s;  // counted so far
  } cases[] = {
      {"START_TEST 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0", "START_TEST_ACK  50 00 50 00 00 00 00 00 00 00 00 00 00 00 00 00", 2},
      {"START_TEST 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "START_TEST_ACK  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", 2},
  };
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      ASSERT_TRUE(WaitFor([&] { return !dlg.RunThreadActive(); }));
      ASSERT_TRUE(handler_->Send(c.command));
      std::optional<std::string> answer;
      ASSERT_TRUE(WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }));
      EXPECT_EQ(*answer, c.ack);
      EXPECT_EQ(dlg.m_ports[2].nErrorCode, 0);
      EXPECT_EQ(dlg.CodeCount(50), c.code50s);
    }
    EXPECT_EQ(InfoIni("FailNum"), "2");
  });
}

// A run the operator declines at the production limit is answered to the handler with 29 on each
// port its START_TEST named; the drive is not touched and the counters stay.
TEST_F(HandlerRunTest, ADeclinedProductionLimitAcknowledgesCode29OnTheNamedPorts) {
  folder_->Write("information.ini", "[Serial No]\r\nSNStart=QV1\r\n[Test Result]\r\nPassNum=999999999\r\nFailNum=0\r\n");
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    MessageBoxScript boxes({IDNO});
    ASSERT_TRUE(handler_->Send("START_TEST 0 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    std::optional<std::string> answer;
    ASSERT_TRUE(WaitFor([&] { return (answer = handler_->NextAnswer(0)).has_value(); }));
    EXPECT_EQ(*answer, "START_TEST_ACK  00 29 29 00 00 00 00 00 00 00 00 00 00 00 00 00");
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Records()[0].text,
              "The quantity of production had reached the max limit\nDo you want to continue?\nYes ==> Run anyway\nNo "
              "==> Stop");
    EXPECT_NE(dlg.LampIndex(2), kLampPass);
    EXPECT_EQ(StoredText(DriveOn(2), 16, 34), "") << "no serial was written to the drive";
    EXPECT_EQ(InfoIni("PassNum"), "999999999");
    EXPECT_EQ(InfoIni("FailNum"), "0");
  });
}

// The handler sends its next START_TEST as soon as it has the results of the last, and its Auto-LLF
// can come while that run's thread is still ending: it waits for that thread and runs, locked or not.
TEST_F(HandlerRunTest, AStartTestThatComesWhileTheLastRunsThreadIsEndingStillRuns) {
  HandlerLine({{2, Drv("p2", "0x31851109")}});
  const std::string ack = "START_TEST_ACK  50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  const struct {
    const char* first;  // a line the handler sends before its START_TEST, and the answer it gets
    const char* answer;
    const char* passes;  // PassNum and FailNum once the run is acknowledged: port 2 passes, port 1 fails with 50
  } steps[] = {
      {nullptr, nullptr, "1"},  // no run before it
      {nullptr, nullptr, "2"},
      // Locked: START_TEST enables Auto-LLF for its press; the last run's end disabled it.
      {"LOCK", "LOCK_ACK", "3"},
      {nullptr, nullptr, "4"},
  };
  RunEndingHeld([&](EndingHeld<TestProductionToolDlg>& dlg, TestDriver&, std::optional<std::string>& answer,
                    const std::function<bool()>& next) {
    int pressed = 0;
    for (const auto& step : steps) {
      SCOPED_TRACE(std::string("run ") + step.passes);
      if (step.first != nullptr) {
        ASSERT_TRUE(handler_->Send(step.first));
        ASSERT_TRUE(next());
        EXPECT_EQ(*answer, step.answer);
      }
      ASSERT_TRUE(handler_->Send("START_TEST 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
      ++pressed;
      // A press that starts nothing leaves no run thread behind it.
      ASSERT_TRUE(WaitFor([&] {
        return (answer = handler_->NextAnswer(0)).has_value() || (dlg.pressesDone == pressed && !dlg.RunThreadActive());
      }));
      ASSERT_TRUE(answer.has_value()) << "the START_TEST got no run and no answer";
      EXPECT_EQ(*answer, ack);
      EXPECT_EQ(InfoIni("PassNum"), step.passes);
      EXPECT_EQ(InfoIni("FailNum"), step.passes);
      EXPECT_EQ(dlg.m_ports[2].nErrorCode, 0);
    }
  });
}

// While the handler has locked the tool, a run disables Auto-LLF before the handler can hear that the
// run is over: the START_TEST that follows enables the button for its own press, and the run's
// lock-out must not come after that. No handler is on the line, so nothing takes the run's end away.
TEST_F(HandlerRunTest, ALockedRunDisablesAutoLlfBeforeTheHandlerHearsOfItsEnd) {
  Line({{2, Drv("p2", "0x31851109")}});
  MessageBoxScript boxes;
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {2}));
    ASSERT_FALSE(HandlerLinkOpen());
    ExpectLockOutBeforeTheRunsEnd(dlg, d, [&] { return RunOnce(dlg, d); });
    EXPECT_EQ(dlg.m_ports[2].nErrorCode, 0);
  });
}

// The hub power board on COM1 switches ports 1 and 2 of its first fixture hub (tool ports 1 to 4)
// and the hub itself; DUT mask 3.
class PowerBoardRunTest : public RunTest {
 protected:
  static constexpr const char* kFixtureHub = "USB#Vid_3185&Pid_1688#5&1&0&1";
  void SetUp() override {
    RunTest::SetUp();
    g_ToolSettings.RS232Enable = 1;
    g_ToolSettings.DUT = 0x0003;
    g_ToolSettings.DelayTime = 0;
    g_ToolSettings.HubDevEqlMRXDevTimes = 2;
    // The tool goes on after this wait whether or not the drives came: on a loaded machine the scan
    // may take many seconds to see both, and a run without them would never switch the board off.
    // The wait ends as soon as both were seen twice; 20 real seconds at the brisk pace.
    g_ToolSettings.MaxWaitTimeAfterHubPwrEn = 2000;
  }
  // The dialog's start probes the board on the UI thread: each command of the handshake goes out when
  // the board reader's 500 ms read wait ends, and its answer must come within 1000 ms. The clock is
  // held meanwhile and moved to the earliest end of a wait only when every program thread is quiet in
  // its wait, so no answer is late however loaded the machine. The run then goes at the brisk pace:
  // the board's commands in a run wait for their answers as long as they take.
  void RunWithBoard(const std::function<void(TestProductionToolDlg&, TestDriver&)>& body) {
    auto& clock = scoped_.machine().clock();
    std::optional<qvtest::SteppedClock> held(std::in_place, clock);
    clock.SetSleepsAdvance(false);
    std::atomic<bool> shown{false}, stuck{false};
    std::thread stepper([&] {
      while (!shown.load()) {
        if (!held->StepToNextWait(StartThreads, [&] { return shown.load(); }) && !shown.load()) {
          // Let the start finish on a running clock, so that the failure below is seen.
          stuck = true;
          clock.SetSpeed(0.5);
          return;
        }
      }
    });
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      shown = true;
      stepper.join();
      held.reset();
      Brisk(kBriskSpeed);
      ASSERT_FALSE(stuck.load()) << "the program's " << StartThreads() << " threads were never all quiet";
      body(dlg, d);
    });
    if (stepper.joinable()) {
      shown = true;
      stepper.join();
    }
  }
  // The program's threads at the dialog's start: the UI thread in the probe, the board reader, the
  // scan thread, the watchdog once the board is found and the handler's reader while its link is
  // open. A thread parked in a send waits for the busy UI thread, on no clock or object of its own.
  static int StartThreads() {
    return 3 + (g_bBoardFound ? 1 : 0) + (HandlerLinkOpen() ? 1 : 0) - platform::ui::SendersWaiting();
  }
  void TearDown() override {
    g_PowerBoard.Reset();
    RunTest::TearDown();
  }
};

TEST_F(PowerBoardRunTest, AutoLlfStartsTheDutPortsOnTheBoardRunsOnceTheDrivesAreThereAndStopsThemAfter) {
  struct Case {
    const char* name;
    int autoHubPower, measureVoltage, measureCurrent;
    std::vector<std::string> runCommands;  // what the board is told from the press on
    int code1, code2;
    std::vector<std::string> tiles;  // the failed ports' tile texts, with the current read at the end
  };
  // The board's readings: voltage 2 (bit 0 differs from the DUT mask: port 1) and currents 120
  // and 121 on outputs 1 and 2 against a limit of 120 (port 2).
  const Case cases[] = {
      {"ports only", 0, 0, 0, {"start 0003", "stop 0003"}, 0, 0, {}},
      {"hub power and measurements", 1, 1, 1,
       {"start_hub", "start 0003", "adin8051", "ad7904 0003", "stop 0003", "stop_hub"}, 103, 102,
       {"Error: 103 0  Ist = 0120", "Error: 102 0  Ist = 0121"}},
  };
  fs::create_directories(folder_->host() / "log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ToolSettings.AutoHubPower = c.autoHubPower;
    g_ToolSettings.MeasureVoltage = c.measureVoltage;
    g_ToolSettings.MeasureCurrent = c.measureCurrent;
    g_ToolSettings.CURRENTLIMIT = 120;
    g_PowerBoard.Reset();
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    folder_->Write("information.ini", "[Test Result]\r\nPassNum=0\r\nFailNum=0\r\n");
    const std::string tag = c.autoHubPower ? "hub" : "ports";
    Load(json::array({Hub(kFixtureHub, 1, {{1, Drv(tag + "-b1", "0x31851109")}, {2, Drv(tag + "-b2", "0x31851109")}})}));
    emu::PowerBoardConfig config;
    config.voltage = 2;
    emu::PowerBoard* board = scoped_.emulated()->serial()->AddPowerBoard(1, config, {{1, 1}, {1, 2}}, {1});
    // Found at start: the handshake, the delay, every DUT output off, and the hub on or, with
    // AutoHubPower, off until a run needs it.
    std::vector<std::string> expected = {"",           "hubctrlmode", "currentactiveport", "currentdelaytime",
                                         "delay 0000", "stop 00ff",   c.autoHubPower ? "stop_hub" : "start_hub"};
    RunWithBoard([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_EQ(board->Commands(), expected);
      EXPECT_EQ(board->PoweredMask(), 0);
      EXPECT_EQ(board->HubPowered(), c.autoHubPower == 0);
      // The drives the scan may have seen before the probe are gone once the outputs are off.
      ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 0; }));
      ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
      for (const std::string& command : c.runCommands) expected.push_back(command);
      ASSERT_TRUE(WaitFor([&] { return board->Commands().size() >= expected.size() && !dlg.RunThreadActive(); }))
          << ::testing::PrintToString(board->Commands());
      EXPECT_EQ(board->Commands(), expected);
      // The run saw both drives the board switched on, and left the outputs (and the hub) off.
      EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.code1);
      EXPECT_EQ(dlg.m_ports[2].nErrorCode, c.code2);
      for (int port : {1, 2})
        EXPECT_EQ(dlg.LampIndex(port), dlg.m_ports[port].nErrorCode != 0 ? kLampFail : kLampPass) << port;
      EXPECT_EQ(InfoIni("PassNum"), std::to_string((c.code1 == 0) + (c.code2 == 0)));
      EXPECT_EQ(InfoIni("FailNum"), std::to_string((c.code1 != 0) + (c.code2 != 0)));
      EXPECT_EQ(board->PoweredMask(), 0);
      EXPECT_EQ(board->HubPowered(), c.autoHubPower == 0);
      EXPECT_EQ(g_PowerBoard.m_bPortsStarted, 0);
      EXPECT_EQ(g_PowerBoard.m_bStartPending, 0);
      EXPECT_EQ(g_RunFlags.runActive, 0);
      if (c.tiles.empty()) return;
      // With the current measured, every port's result names it, on the tile and in the log.
      std::vector<std::string> logged, wanted;
      for (int port : {1, 2}) {
        EXPECT_TRUE(Shows(d, port, c.tiles[port - 1])) << Field(d, port);
        wanted.push_back("PORT " + std::to_string(port) + "  SN : " + StoredText(DriveAt(1, port), 16, 34) +
                         "  Ist = " + c.tiles[port - 1].substr(c.tiles[port - 1].size() - 4));
      }
      std::istringstream log(ReadHost(folder_->host() / "log" / dlg.LogFileName()));
      const std::regex form(R"(\d\d:\d\d:\d\d {9}(PORT .*Ist = .*)\r?)");
      for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (std::regex_match(line, m, form)) logged.push_back(m[1]);
      }
      EXPECT_EQ(logged, wanted);
    });
  }
}

// The automatic handler's link stopped with one window of the program; the power board's link of a
// later window starts its ports and runs as if the handler had never been there.
TEST_F(PowerBoardRunTest, ABoardWindowAfterAHandlerWindowStartsItsPortsAndRuns) {
  g_ToolSettings.RS232Enable = 0;
  g_ToolSettings.AutoHandlerEnable = 1;
  Load(json::array());
  scoped_.emulated()->serial()->AddHandler(1);
  Run([&](TestProductionToolDlg&, TestDriver&) { EXPECT_TRUE(HandlerLinkOpen()); });
  ASSERT_FALSE(HandlerLinkOpen());

  g_ToolSettings.AutoHandlerEnable = 0;
  g_ToolSettings.RS232Enable = 1;
  g_ToolSettings.AutoHubPower = 0;
  g_ToolSettings.MeasureVoltage = 0;
  g_ToolSettings.MeasureCurrent = 0;
  g_PowerBoard.Reset();
  ResetScanTopology();
  folder_->Write("information.ini", "[Test Result]\r\nPassNum=0\r\nFailNum=0\r\n");
  Load(json::array({Hub(kFixtureHub, 1, {{1, Drv("w-b1", "0x31851109")}, {2, Drv("w-b2", "0x31851109")}})}));
  emu::PowerBoard* board = scoped_.emulated()->serial()->AddPowerBoard(2, emu::PowerBoardConfig{}, {{1, 1}, {1, 2}}, {1});
  RunWithBoard([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(WaitFor([&] { return dlg.DrivesFound() == 0; }));
    const std::size_t found = board->Commands().size();
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    ASSERT_TRUE(WaitFor([&] { return board->Commands().size() >= found + 2 && !dlg.RunThreadActive(); }))
        << ::testing::PrintToString(board->Commands());
    const std::vector<std::string> all = board->Commands();
    const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(found), all.end());
    EXPECT_EQ(run, (std::vector<std::string>{"start 0003", "stop 0003"}));
    for (int port : {1, 2}) EXPECT_EQ(dlg.LampIndex(port), kLampPass) << port;
    EXPECT_EQ(InfoIni("PassNum"), "2");
    EXPECT_EQ(board->PoweredMask(), 0);
  });
}

// What a run leaves of one port: its code, lamp, tile text, route entry and stored parameter sector.
struct PortOutcome {
  int code = -1;
  int lamp = -1;
  std::string tile, route, stored;
  bool operator==(const PortOutcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const PortOutcome& p) {
  return o << "code " << p.code << " lamp " << p.lamp << " tile [" << p.tile << "] route [" << p.route << "] stored "
           << p.stored.size() << " bytes";
}

std::string RouteEntryOf(const std::string& record, int port) {
  const std::string head = "Dut " + std::to_string(port) + ",";
  const std::size_t at = record.find(head);
  if (at == std::string::npos) return {};
  return record.substr(at, record.find(';', at) + 1 - at);
}

// Drive serials are runs of 24 hex digits.
std::string MaskSerial(const std::string& text) {
  static const std::regex serial("[0-9A-F]{24}");
  return std::regex_replace(text, serial, "<sn>");
}

TEST_F(RunTest, AFaultOnOnePortLeavesEveryOtherPortsResultAndDriveAsInARunWithoutIt) {
  Brisk(kBriskSpeed);
  struct Case {
    const char* name;
    json port2;  // the drive on port 2, with its fault
    bool fails;  // port 2 fails already before the later steps can see the fault
  };
  const json transport = {{"faults", {{"commands", json::array({{{"opcode", 0xD4}, {"count", 0}, {"kind", "transport"}}})}}}};
  const json checked = {{"faults", {{"commands", json::array({{{"opcode", 0xD3}, {"count", 0}, {"kind", "check"}}})}}}};
  const json unusable = {{"faults", {{"commands", json::array({{{"opcode", 0xC0}, {"kind", "transport"}}})}}}};
  const Case cases[] = {
      {"none", DrvSerial("none-2", "S2"), false},
      {"controller mismatch", Drv("mismatch-2", "0x34170100"), true},
      {"info sector reads never complete", DrvSerial("timeout-2", "S2", transport), true},
      {"info sector writes refused", DrvSerial("refused-2", "S2", checked), false},
      {"drive unusable at the scan", DrvSerial("unusable-2", "S2", unusable), true},
  };
  std::vector<PortOutcome> baseline;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::string(c.name).substr(0, 4);
    // Each run on a line of its own, seen by a scan that starts afresh.
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    Line({{1, DrvSerial(tag + "-1", "S1")}, {2, c.port2}, {3, DrvSerial(tag + "-3", "S3")}});
    std::vector<PortOutcome> outcome;
    int code2 = -1;
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      ASSERT_TRUE(WaitFor([&] {
        return dlg.m_ports[1].szDevicePath[0] != 0 && dlg.m_ports[3].szDevicePath[0] != 0 &&
               d.Visible(kPortTileIds[1].field) && d.Visible(kPortTileIds[3].field);
      }));
      StationRouteRecord().clear();
      ASSERT_TRUE(RunOnce(dlg, d));
      code2 = dlg.m_ports[2].nErrorCode;
      for (int port : {1, 3}) {
        // Serial numbers are handed out in the order the workers ask for them, so they differ
        // from run to run; everything else must not.
        PortOutcome o;
        o.code = dlg.m_ports[port].nErrorCode;
        o.lamp = dlg.LampIndex(port);
        o.tile = MaskSerial(Field(d, port));
        o.route = MaskSerial(RouteEntryOf(StationRouteRecord(), port));
        // The parameter block carries the drive's own serial and identity, which differ from line to
        // line; that it was written whole is what the fault elsewhere must not change.
        o.stored = std::to_string(ReadHost(DriveOn(port)->stateFolder() + "/info/016.bin").size());
        outcome.push_back(o);
      }
    });
    if (c.fails) {
      EXPECT_NE(code2, 0);
    }
    if (baseline.empty()) {
      baseline = outcome;
      ASSERT_EQ(baseline.size(), 2u);
      EXPECT_EQ(baseline[0].code, 0);
      EXPECT_EQ(baseline[1].code, 0);
    } else {
      EXPECT_EQ(outcome, baseline);
    }
  }
}

// A passed drive whose parameter block cannot be read back is counted and lit as a pass, but leaves
// the run with code 14 and neither a route entry nor a handler code entry.
TEST_F(RunTest, APassedDriveWhoseParameterBlockCannotBeReadStaysAPassWithCode14) {
  Brisk(kBriskSpeed);
  struct Case {
    const char* name;
    bool blockReadable;
    int code;
    bool routeEntry;
    std::string handlerText;
  };
  const Case cases[] = {
      {"parameter block readable", true, 0, true, " 00"},
      {"parameter block unreadable", false, 14, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScanTopology();
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    Line({{1, DrvSerial(c.blockReadable ? "read-1" : "unread-1", "S1")}});
    Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
      // A first run leaves the drive its parameter block, with the serial at byte 34.
      ASSERT_TRUE(ScanShows(dlg, d, {1}));
      ASSERT_TRUE(RunOnce(dlg, d));
      ASSERT_EQ(dlg.m_ports[1].nErrorCode, 0);
      const std::string serial = StoredText(DriveOn(1), 16, 34);
      ASSERT_EQ(serial.size(), 24u);
      ASSERT_TRUE(ScanShows(dlg, d, {1}));
      ASSERT_TRUE(dlg.PauseScanThread());
      if (!c.blockReadable) {
        emu::DriveFaults f;
        emu::CommandFault read;
        read.opcode = 0xD4;
        read.count = 0;
        read.kind = emu::CommandFault::Kind::Transport;
        f.commands.push_back(read);
        DriveOn(1)->SetFaults(f);
      }
      const int passes = dlg.m_config.passCount, fails = dlg.m_config.failCount;
      const std::string failText = dlg.m_config.FAIL;
      dlg.m_ports[1].nErrorCode = 0;
      ClearHandlerCodeText();
      StationRouteRecord().clear();
      dlg.ShowPortResult(1);
      EXPECT_EQ(dlg.m_ports[1].nErrorCode, c.code);
      EXPECT_EQ(dlg.m_config.passCount, passes + 1);
      EXPECT_EQ(d.Text(IDC_PASS), std::to_string(passes + 1));
      EXPECT_EQ(dlg.m_config.failCount, fails);
      EXPECT_EQ(std::string(dlg.m_config.FAIL), failText);
      EXPECT_EQ(dlg.LampIndex(1), kLampPass);
      EXPECT_EQ(StationRouteRecord(), c.routeEntry ? "Dut 1," + serial + ",P,0;" : "");
      EXPECT_EQ(HandlerCodeText(), c.handlerText);
      DriveOn(1)->SetFaults(emu::DriveFaults{});
      dlg.ResumeScanThread();
    });
  }
}

// The UI thread keeps its messages flowing while sixteen workers run: the longest gap between two
// turns of its loop is printed; a wait of the UI thread on the run (a second or more, five under the
// sanitizers) fails. On a loaded machine the gaps are the UI thread waiting for a core.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kUiGapSlowdown = 5;
#else
constexpr int kUiGapSlowdown = kSlowdown;
#endif
TEST_F(RunTest, TheUiThreadKeepsTurningDuringASixteenPortRun) {
  // Sixteen workers share the cores: each waits longer for one, and a fixed limit of the program (the
  // eight seconds for a drive to be ready) must still hold them.
  Brisk(kBriskSpeed * 0.6);
  std::vector<std::pair<int, json>> drives;
  for (int port = 1; port <= 16; ++port) drives.push_back({port, Drv("u" + std::to_string(port), "0x31851109")});
  Line(drives);
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    std::vector<int> all;
    for (int port = 1; port <= 16; ++port) all.push_back(port);
    ASSERT_TRUE(ScanShows(dlg, d, all));
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    using clock = std::chrono::steady_clock;
    auto last = clock::now();
    clock::duration longest{};
    // Only a hang ends the loop early: a sixteen-port run on a loaded machine can take minutes.
    const auto end = last + std::chrono::seconds(240 * kSlowdown);
    while (dlg.RunThreadActive() && clock::now() < end) {
      PumpMessages();
      const auto now = clock::now();
      longest = std::max(longest, now - last);
      last = now;
    }
    ASSERT_FALSE(dlg.RunThreadActive());
    for (int port = 1; port <= 16; ++port) EXPECT_EQ(dlg.LampIndex(port), kLampPass) << port;
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(longest).count() / 1000.0;
    std::printf("longest gap between two turns of the UI thread's loop: %.2f ms\n", ms);
    RecordProperty("longest_ui_gap_ms", std::to_string(ms));
    EXPECT_LT(ms, 1000.0 * kUiGapSlowdown);
  });
}

// Station mode with the stand-in station library, whose routeStep1 refuses every run.
class StationRunTest : public RunTest {};

TEST_F(StationRunTest, ARefusalOfRouteStep1StartsNoRunAndTheHookGetsThePresenceOfPorts1To8) {
  using TextFn = const char* (*)();
  using CountFn = int (*)();
  auto step1Text = reinterpret_cast<TextFn>(dlsym(RTLD_DEFAULT, "stationDoubleStep1Text"));
  auto step1Calls = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "stationDoubleStep1Calls"));
  auto step2Calls = reinterpret_cast<CountFn>(dlsym(RTLD_DEFAULT, "stationDoubleStep2Calls"));
  if (step1Text == nullptr || step1Calls == nullptr || step2Calls == nullptr)
    GTEST_SKIP() << "the stand-in station library is not loaded";
  g_ToolSettings.KTXSpecial = 1;
  Line({{1, Drv("s1", "0x31851109")}, {3, Drv("s3", "0x31851109")}});
  Run([&](TestProductionToolDlg& dlg, TestDriver& d) {
    ASSERT_TRUE(ScanShows(dlg, d, {1, 3}));
    ASSERT_TRUE(WaitFor([] { return PortPresenceText().size() == 32; }));
    const int before = step1Calls();
    ASSERT_TRUE(d.Press(IDC_AUTO_LLF));
    EXPECT_EQ(step1Calls(), before + 1);
    EXPECT_STREQ(step1Text(), "Y,N,Y,N,N,N,N,N");
    EXPECT_FALSE(dlg.RunThreadActive());
    d.Pump(200);
    EXPECT_EQ(g_RunFlags.runActive, 0);
    EXPECT_EQ(dlg.LampIndex(1), kLampReady);
    EXPECT_EQ(dlg.LampIndex(3), kLampReady);
    EXPECT_EQ(StationRouteRecord(), "");
    EXPECT_EQ(step2Calls(), 0);
    EXPECT_EQ(InfoIni("PassNum"), "0");
    EXPECT_TRUE(d.Enabled(IDC_AUTO_LLF));
  });
}

TEST_F(RunTest, TheProductionLogWritesTimedLinesIntoTheLogFolderAndReportsAMissingFolder) {
  Line({});
  Run([&](TestProductionToolDlg& dlg, TestDriver&) {
    std::snprintf(dlg.m_config.workingDirectory, sizeof dlg.m_config.workingDirectory, "%s",
                  folder_->windows().c_str());
    dlg.MakeLogFileName();
    const std::string name = dlg.LogFileName();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(20\d\d-\d\d-\d\d\(Time \d\d-\d\d-\d\d\)\.LOG)"))) << name;
    {
      MessageBoxScript boxes;
      EXPECT_FALSE(dlg.OpenPortLog("PORT 12 LLF STRAT"));
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, " open log file fail ");
      EXPECT_EQ(boxes.Records()[0].caption, "Info");
      EXPECT_EQ(boxes.Records()[0].icon, static_cast<UINT>(MB_ICONERROR));
    }
    fs::create_directories(folder_->host() / "log");
    PORT_RECORD& r = dlg.m_ports[12];
    struct Case {
      int status;
      const char* format;
      const char* uBlock;
      const char* llf;
      const char* copy;
    } cases[] = {
        {-2, "Didn't format disk because error raised in prior step",
         "NA:    Didn't update U BLOCK 1 data because error raised in prior step",
         "NA:    Don't run LLF because error raised in prior step", ", Copied dir# = 0, copied file# = 0"},
        {0, "Format logic disk done", "Pass:  Update U BLOCK 1 OK", "Pass:  To run LLF OK",
         "Copy file done, Copied dir# = 3, copied file# = 7"},
        {2, "Format logic disk fail", "Error: Read U BLOCK 1 Fail", "Error: To run LLF fail",
         "Creat target directory fail, Copied dir# = 0, copied file# = 0"},
        {3, "", "", "Error: To run LLF fail", "Copy files fail, Copied dir# = 3, copied file# = 7"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
      r.nFormatResult = r.nParamBlockResult = r.nLlfResult = r.nPreCopyResult = c.status;
      r.nCopiedDirs = 3;
      r.nCopiedFiles = 7;
      dlg.WriteFormatResultLine(12);
      dlg.WriteUBlockResultLine(12);
      dlg.WriteLlfResultLine(12);
      dlg.WriteCopyResultLine(12);
      for (const char* t : {c.format, c.uBlock, c.llf, c.copy}) expected.push_back(std::string("<<< USB 12 >>> : ") + t);
    }
    EXPECT_TRUE(dlg.OpenPortLog("PORT 12 LLF STRAT"));
    expected.push_back("PORT 12 LLF STRAT");
    dlg.WriteFrameLine(0);
    dlg.WriteFrameLine(1);
    dlg.WriteFrameLine(2);
    expected.push_back("Start" + std::string(104, '-'));
    expected.push_back("End" + std::string(106, '-'));

    const std::string text = ReadHost(folder_->host() / "log" / name);
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    const std::regex form(R"((\d\d):(\d\d):(\d\d) {9}(.*)\r)");
    while (std::getline(in, line)) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, form)) << line;
      lines.push_back(m[4]);
    }
    EXPECT_EQ(lines, expected);
  });
}

}  // namespace
