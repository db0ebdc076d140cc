// Production runs of dialog 102 on a line of 16 emulated drives: the maximum-count question, the
// workers, the results, counters, serial numbers, log, LEDs and tags, and Stop during the LLF.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <QTimer>

#include "emulator/drive.h"
#include "emulator/single_chip.h"
#include "platform/ui/afx.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_codeswap.h"
#include "singlechip/port_steps.h"
#include "singlechip/res/resources.h"
#include "singlechip/tests/support/sc_line.h"
#include "singlechip/tests/support/sc_world.h"
#include "testing/temp_folder/temp_folder.h"

namespace sctest {
namespace {

namespace fs = std::filesystem;
using platform::ui::MessageBoxScript;
using platform::ui::TestDriver;

// The line: two 8-port hubs on the root hub's ports 1 and 2, a drive on every port.
nlohmann::json SixteenPortLine() {
  nlohmann::json hubs = nlohmann::json::array({{{"name", "ROOT_HUB_LINE"}, {"ports", 2}}});
  for (int h = 0; h < 2; ++h) {
    nlohmann::json ports = nlohmann::json::array();
    for (int p = 1; p <= 8; ++p) {
      const std::string id = "P" + std::to_string(h * 8 + p);
      ports.push_back({{"drive", ScDrive(id, {{"serial", "SC" + id + "X"}})}});
    }
    hubs.push_back({{"name", "LINE_HUB_" + std::to_string(h + 1)}, {"parentHub", 0}, {"parentPort", h + 1},
                    {"ports", ports}});
  }
  return hubs;
}

// Test steps: each writes only its own port's record, as the real steps do.
std::atomic<int> g_formatCalls{0}, g_preCopyCalls{0}, g_llfEntered{0};
int OpenStep(CMpToolV1Dlg& dlg, int port) {
  PORT_RECORD_V1& r = dlg.ports[port];
  r.totalSectors = 2048u * (64 + static_cast<DWORD>(port));
  if (port == 3) r.errorCode = 5;
  return 0;
}
int CountFormat(CMpToolV1Dlg&, int) { return ++g_formatCalls; }
int CountPreCopy(CMpToolV1Dlg&, int) { return ++g_preCopyCalls; }
// The LLF step waits for Stop, then runs the real step, which must decline.
int LlfAfterStop(CMpToolV1Dlg& dlg, int port) {
  ++g_llfEntered;
  while (!g_stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return RunPortLlfStep(dlg, port);
}

// The U-block step declines on even ports, as after Stop, and is done on odd ones.
int UBlockDeclinedOnEvenPorts(CMpToolV1Dlg& dlg, int port) {
  if (port % 2 == 0) return WriteUBlockV1(&dlg, port, true);
  return dlg.ports[port].uBlockResult = 0;
}

// An LLF step that holds its worker until the test lets it go.
std::atomic<bool> g_llfRelease{false};
int LlfUntilReleased(CMpToolV1Dlg&, int) {
  ++g_llfEntered;
  while (!g_llfRelease) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

class RunProduction : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterMpToolV1Resources();
    for (int port = 1; port <= 16; ++port) ASSERT_NE(line.LetterOf(Drive(port)), 0) << port;
    g_formatCalls = g_preCopyCalls = g_llfEntered = 0;
    folder_ = std::make_unique<qvtest::TempFolder>("sc_run");
    dir = folder_->host();
    fs::create_directories(dir);
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    before = previous;
    ASSERT_TRUE(SetCurrentDirectory(dir.string().c_str()));
    std::memcpy(savedWorkingDirectory, g_workingDirectory, sizeof savedWorkingDirectory);
    GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory);
    std::ofstream(dir / "current_config.txt", std::ios::binary) << "line\r\n";
  }
  void TearDown() override {
    g_runActive = false;
    SetCurrentDirectory(before.c_str());
    std::memcpy(g_workingDirectory, savedWorkingDirectory, sizeof savedWorkingDirectory);
    g_currentConfigName.clear();
    folder_.reset();
  }
  void Config(int pass, int max, const std::string& sn) {
    std::ofstream(dir / "line.cfg", std::ios::binary)
        << "[TAGNAME_PASS]\r\n" << pass << "\r\n[TAGNAME_FAIL]\r\n0\r\n[TAGNAME_MAX_PRODUCT_COUNT]\r\n" << max
        << "\r\n[TAGNAME_SN_MODE]\r\n2\r\n[TAGNAME_SN]\r\n" << sn << "\r\n";
  }
  std::string ConfigValue(const std::string& tag) { return sctest::ConfigValue((dir / "line.cfg").string(), tag); }
  std::string Log() {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".LOG") return Slurp(e.path().string());
    return {};
  }
  // Runs the dialog; `setup` before Auto-LLF is pressed, `check` once the run has ended.
  void Run(bool autoScan, const std::function<void(CMpToolV1Dlg&, TestDriver&)>& setup,
           const std::function<void(CMpToolV1Dlg&, TestDriver&)>& during,
           const std::function<void(CMpToolV1Dlg&, TestDriver&)>& check) {
    CMpToolV1Dlg dlg;
    platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
      TestDriver d(shown);
      if (!autoScan) {
        d.Press(1123);
        // The thread may not have begun yet: wait for its end, not for its flag.
        EXPECT_TRUE(TestDriver::PumpUntil(
            [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 20000));
      }
      setup(dlg, d);
      ASSERT_TRUE(d.Enabled(1023)) << "Auto-LLF with a configuration loaded";
      const int ended = dlg.runThreadsEnded;
      if (autoScan) {
        // A run waits only 3 s for the lock a scan pass holds, and the first pass, which takes on
        // all 16 drives, can take longer on a loaded machine. As an operator would, press once the
        // tiles show the drives, and between two passes: the test holds the lock while it presses.
        bool found = false;
        EXPECT_TRUE(TestDriver::PumpUntil(
            [&] {
              if (WaitForSingleObject(dlg.runLock, 0) != WAIT_OBJECT_0) return false;
              found = dlg.foundCount == 16;
              if (!found) ReleaseSemaphore(dlg.runLock, 1, nullptr);
              return found;
            },
            120000));
        ASSERT_TRUE(found);
        // The run's 3 s for the lock are real seconds from the press until the run holds it, so that
        // a scan pass that takes the lock first cannot outlast them; the run itself goes at the
        // line's pace again.
        platform::Clock& clock = line.scope.machine().clock();
        const double pace = clock.Speed();
        clock.SetSpeed(1);
        d.Press(1023);
        ReleaseSemaphore(dlg.runLock, 1, nullptr);
        EXPECT_TRUE(TestDriver::PumpUntil([&] { return g_runActive || dlg.runThreadsEnded > ended; }, 120000));
        clock.SetSpeed(pace);
      } else {
        d.Press(1023);
      }
      during(dlg, d);
      EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.runThreadsEnded > ended; }, 120000));
      check(dlg, d);
      dlg.EndDialog(IDABORT);
    });
    dlg.DoModal();
  }

  emu::Drive* Drive(int port) { return line.DriveAt(1 + (port - 1) / 8, 1 + (port - 1) % 8); }
  ScWorld line{SixteenPortLine()};
  std::unique_ptr<qvtest::TempFolder> folder_;
  fs::path dir;
  std::string before;
  char savedWorkingDirectory[256] = {};
};

auto kNothing = [](CMpToolV1Dlg&, TestDriver&) {};

TEST_F(RunProduction, TheMaximumCountQuestionComesWhenThePassCounterReachesTheMaximum) {
  struct Case {
    int pass, max;
    bool asked;
  };
  for (const Case& c : {Case{5, 5, true}, Case{6, 5, true}, Case{5, 6, false}}) {
    SCOPED_TRACE(std::to_string(c.pass) + "/" + std::to_string(c.max));
    Config(c.pass, c.max, "0001");
    MessageBoxScript boxes({IDNO});
    Run(
        false,
        [](CMpToolV1Dlg& dlg, TestDriver&) {
          PORT_STEPS none;
          dlg.steps = none;
        },
        kNothing,
        [&](CMpToolV1Dlg& dlg, TestDriver& d) {
          const auto records = boxes.Records();
          int questions = 0;
          for (const auto& r : records)
            if (r.caption == "Info...") {
              ++questions;
              EXPECT_EQ(r.text,
                        "The quantity of production had reached the max limit\nDo you want to continue?\n"
                        "Yes ==> Run anyway\nNo ==> Stop");
              EXPECT_EQ(r.icon, static_cast<UINT>(MB_ICONQUESTION));
              EXPECT_EQ(r.buttons, static_cast<UINT>(MB_YESNO));
            }
          EXPECT_EQ(questions, c.asked ? 1 : 0);
          // Answered No: nothing ran; not asked: the run went through all 16 drives.
          EXPECT_EQ(dlg.config.passNumber, c.asked ? c.pass : c.pass + 16);
          EXPECT_TRUE(d.Enabled(1117));
          EXPECT_EQ(WaitForSingleObject(dlg.runLock, 0), WAIT_OBJECT_0) << "the run lock was released";
          ReleaseSemaphore(dlg.runLock, 1, nullptr);
        });
  }
}

TEST_F(RunProduction, SixteenWorkersGiveResultsCountersSerialsLogLedsAndClearTheTags) {
  Config(0, 100, "000009");
  Run(
      false,
      [](CMpToolV1Dlg& dlg, TestDriver&) {
        PORT_STEPS s;
        s.openDevice = &OpenStep;
        s.format = &CountFormat;
        s.preCopy = &CountPreCopy;
        dlg.steps = s;
      },
      kNothing,
      [&](CMpToolV1Dlg& dlg, TestDriver& d) {
        std::set<std::string> serials;
        for (int port = 1; port <= 16; ++port) {
          SCOPED_TRACE(port);
          serials.insert(dlg.ports[port].serialNumber);
          emu::Drive* drive = Drive(port);
          if (port == 3) {
            EXPECT_EQ(dlg.TileStateOf(port), CMpToolV1Dlg::kTileFail);
            EXPECT_EQ(d.Text(OverlayId(port)), "Error Code: 5");
            EXPECT_EQ(drive->singleChip()->ledLevel(), 0);
            EXPECT_EQ(drive->singleChip()->Memory(0x1D5), 0x55) << "a failed drive keeps its tag";
          } else {
            EXPECT_EQ(dlg.TileStateOf(port), CMpToolV1Dlg::kTilePass);
            EXPECT_EQ(d.Text(OverlayId(port)), "Size: " + std::to_string(64 + port) + " MB");
            EXPECT_EQ(drive->singleChip()->ledLevel(), 100);
            EXPECT_EQ(drive->singleChip()->Memory(0x1D5), 0xFF) << "without Auto Scan the tag is cleared";
            EXPECT_EQ(drive->singleChip()->Memory(0x1D6), 0xFF);
          }
          EXPECT_TRUE(d.Visible(OverlayId(port)));
          EXPECT_FALSE(d.Visible(kPictureTileIds[port]));
        }
        EXPECT_EQ(serials.size(), 16u) << "every drive its own serial number";
        EXPECT_STREQ(dlg.ports[1].serialNumber, "000009");
        EXPECT_STREQ(dlg.ports[16].serialNumber, "000024");
        EXPECT_EQ(g_formatCalls.load(), 16) << "steps run on every port; a failed port's steps decline themselves";
        EXPECT_EQ(ConfigValue("[TAGNAME_PASS]"), "15");
        EXPECT_EQ(ConfigValue("[TAGNAME_FAIL]"), "1");
        EXPECT_EQ(ConfigValue("[TAGNAME_SN]"), "000025") << "the next serial text written back";
        EXPECT_EQ(dlg.config.passNumber, 15);
        const std::string log = Log();
        EXPECT_NE(log.find("Start" + std::string(104, '-') + "\r\n"), std::string::npos);
        EXPECT_NE(log.find("<<< USB 3 >>> : Global error code is 5\r\n"), std::string::npos);
        EXPECT_NE(log.find("<<< USB 16 >>> : Global error code is 0\r\n"), std::string::npos);
        EXPECT_FALSE(d.Text(1141).empty()) << "end time shown";
        EXPECT_FALSE(g_runActive);
        EXPECT_TRUE(g_stopRequested);
      });
}

TEST_F(RunProduction, WithAutoScanTheTagsStay) {
  Config(0, 100, "1");
  Run(
      true, [](CMpToolV1Dlg& dlg, TestDriver&) { dlg.steps = PORT_STEPS{}; }, kNothing,
      [&](CMpToolV1Dlg& dlg, TestDriver&) {
        for (int port = 1; port <= 16; ++port) {
          EXPECT_EQ(dlg.TileStateOf(port), CMpToolV1Dlg::kTilePass) << port;
          EXPECT_EQ(Drive(port)->singleChip()->Memory(0x1D5), 0x55) << port;
        }
      });
}

TEST_F(RunProduction, StopDuringTheLlfSkipsItWhileFormatAndPreCopyStillRun) {
  Config(0, 100, "1");
  Run(
      false,
      [](CMpToolV1Dlg& dlg, TestDriver&) {
        PORT_STEPS s;
        s.llf = &LlfAfterStop;
        s.format = &CountFormat;
        s.preCopy = &CountPreCopy;
        dlg.steps = s;
      },
      [](CMpToolV1Dlg&, TestDriver& d) {
        ASSERT_TRUE(TestDriver::PumpUntil([] { return g_llfEntered.load() == 16; }, 60000));
        EXPECT_TRUE(d.Press(1010));
      },
      [&](CMpToolV1Dlg& dlg, TestDriver&) {
        for (int port = 1; port <= 16; ++port) {
          SCOPED_TRACE(port);
          EXPECT_EQ(dlg.ports[port].llfResult, -1);
          EXPECT_EQ(dlg.ports[port].eraseResult, -1);
          EXPECT_EQ(dlg.lastProgress[port], 16) << "no progress drawn after Stop";
        }
        EXPECT_EQ(g_formatCalls.load(), 16);
        EXPECT_EQ(g_preCopyCalls.load(), 16);
      });
}

TEST_F(RunProduction, ADriveWhoseUBlockWasDeclinedNeverPassesUnlessThePassOnlyScans) {
  for (const BYTE preScanOnly : {BYTE{0}, BYTE{1}}) {
    SCOPED_TRACE(preScanOnly);
    Config(0, 100, "1");
    Run(
        false,
        [&](CMpToolV1Dlg& dlg, TestDriver&) {
          PORT_STEPS s;
          s.uBlock = &UBlockDeclinedOnEvenPorts;
          dlg.steps = s;
          dlg.config.preScanOnly = preScanOnly;
        },
        kNothing,
        [&](CMpToolV1Dlg& dlg, TestDriver&) {
          for (int port = 1; port <= 16; ++port) {
            SCOPED_TRACE(port);
            const bool fails = port % 2 == 0 && preScanOnly == 0;
            EXPECT_EQ(dlg.ports[port].uBlockResult, port % 2 == 0 ? -1 : 0);
            EXPECT_EQ(dlg.TileStateOf(port), fails ? CMpToolV1Dlg::kTileFail : CMpToolV1Dlg::kTilePass);
            EXPECT_EQ(dlg.ports[port].errorCode, fails ? 13u : 0u);
          }
          EXPECT_EQ(dlg.config.passNumber, preScanOnly ? 16 : 8);
          EXPECT_EQ(dlg.config.failNumber, preScanOnly ? 0 : 8);
        });
  }
}

// Two presses before the first run has the lock: the second run thread gives up after its 3 s, while
// the first runs on. Closing the dialog must still wait for the first, whose workers use it.
TEST_F(RunProduction, ClosingWaitsForTheRunThoughASecondPressWasRefused) {
  Config(0, 100, "1");
  g_llfRelease = false;
  CMpToolV1Dlg dlg;
  platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
    TestDriver d(shown);
    d.Press(1123);
    ASSERT_TRUE(TestDriver::PumpUntil(
        [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 20000));
    PORT_STEPS s;
    s.llf = &LlfUntilReleased;
    dlg.steps = s;
    ASSERT_EQ(WaitForSingleObject(dlg.runLock, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(d.Press(1023));
    EXPECT_TRUE(d.Press(1023));
    ReleaseSemaphore(dlg.runLock, 1, nullptr);
    ASSERT_TRUE(TestDriver::PumpUntil([&] { return g_llfEntered == 16 && dlg.runThreadsEnded == 1; }, 60000));
    // The workers are let go from inside the wait of the closing dialog.
    QTimer::singleShot(0, [] { g_llfRelease = true; });
    dlg.StopBackgroundThreads();
    EXPECT_EQ(dlg.runThreadsEnded.load(), 2) << "the dialog stopped waiting while a run was still going";
    g_llfRelease = true;
    EXPECT_TRUE(TestDriver::PumpUntil([&] { return dlg.runThreadsEnded == 2; }, 60000));
    EXPECT_EQ(dlg.config.passNumber, 16) << "one run over the 16 drives";
    dlg.EndDialog(IDABORT);
  });
  dlg.DoModal();
}

}  // namespace
}  // namespace sctest
