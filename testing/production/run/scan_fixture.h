// The scan on emulated lines, shared by the scan tests: the production tool's dialog runs with Auto
// Scan on over a world built in the test, and the tiles, lamps, codes, presence text and summary are
// read from outside.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/drive.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/run/app_globals.h"
#include "production/run/port_presence.h"
#include "production/run/production_tool_dlg.h"
#include "production/run/res/resources.h"
#include "production/run/scan_display_device.h"
#include "testing/production/run/dialog_access.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/source_root.h"

namespace scantest {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::ui::TestDriver;

inline constexpr const char* kRootHub = "USB#ROOT_HUB20#4&2a1b3c4d&0";
// The flash part of the sample configuration QV4764_SLC_4G (512 MB).
inline constexpr const char* kPart = "QV29F4G08SLA";
inline const std::string kFreshText = std::string(kPart) + "\r\n--------------------\r\n512 MB\r\nQELVORA\r\nUSB_DRIVE\r\n";

// Under the thread sanitizer everything runs several times slower: the waits for what a test can
// observe, and the bounds on how long something may take, grow by this factor.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QV_TEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QV_TEST_UNDER_TSAN)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

inline json Drive(const std::string& serial, const std::string& chip, json extra = json::object()) {
  json d = {{"serial", serial}, {"chipId", chip}, {"flashPart", kPart}};
  for (auto& [k, v] : extra.items()) d[k] = v;
  return d;
}

inline json Hub(const std::string& name, int parentPort, std::initializer_list<std::pair<int, json>> drives) {
  json ports = json::array();
  for (int i = 0; i < 8; ++i) ports.push_back(nullptr);
  for (auto& [port, drive] : drives) ports[port - 1] = json{{"drive", drive}};
  return {{"name", name}, {"parentHub", 0}, {"parentPort", parentPort}, {"ports", ports}};
}

// The pace of a brisk run's clock: a limit of the program's own that no setting can move (eight
// seconds for a drive to be ready) is still 80 ms of real time.
inline constexpr double kBriskSpeed = 100;

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install")) {
      if (entry.path().filename() == "worlds") continue;
      fs::copy(entry.path(), folder_->host() / entry.path().filename(), fs::copy_options::recursive);
    }
    folder_->Enter();
    platform::ui::EnsureApplication();
    RegisterProductionToolResources();
    g_ToolSettings = TOOL_SETTINGS{};
    ReadToolSettings();
    std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
    std::strncpy(g_WorkingDirectory, folder_->windows().c_str(), sizeof g_WorkingDirectory - 1);
    std::memset(PORT_PRESENCE_TEXT, 0, sizeof PORT_PRESENCE_TEXT);
    ResetScanTopology();
    scoped_.machine().clock().SetSpeed(20);
  }
  void TearDown() override {
    ResetScanTopology();
    folder_.reset();
  }

  void Load(json hubs) {
    json all = json::array({{{"name", kRootHub}, {"hostController", 0}, {"ports", 4}}});
    for (auto& h : hubs) all.push_back(h);
    json root = {{"hostControllers", json::array({{{"name", "HC0"}, {"rootHubName", kRootHub}}})}, {"hubs", all}};
    std::string error;
    auto w = emu::World::Load(root, scoped_.stateDir() + "/world", error);
    ASSERT_TRUE(w) << error;
    platform::Machine* m = &scoped_.machine();
    w->SetClock([m] { return m->clock().NowMs(); });
    world_ = std::shared_ptr<emu::World>(std::move(w));
    scoped_.emulated()->SetWorld(world_);
    devices_ = scoped_.emulated()->devices();
  }

  // A run of a few ports spends most of its real time in the program's pauses and polls (a restart's
  // return, the LLF job's polls, the worker's one-second pause): a test that runs the clock `speed`
  // times faster (slower under the sanitizer) waits less for them. The LLF limits grow with it, as a
  // loaded machine can hold a worker back for a real second; a test that judges them does not run brisk.
  void Brisk(double speed) {
    speed /= kSlowdown;
    scoped_.machine().clock().SetSpeed(speed);
    g_ToolSettings.LLFTimeOut = static_cast<int>(20 * speed);
    g_DeviceSettings.nLlfTimeOut = g_ToolSettings.LLFTimeOut;
  }

  emu::Drive* DriveAt(int hub, int port) { return world_->hubs()[hub].ports[port - 1].drive; }

  void Run(const std::function<void(TestProductionToolDlg&, TestDriver&)>& body) {
    TestProductionToolDlg dlg;
    RunDialog(dlg, body);
  }
  // The same with a dialog the test made, of a class of its own.
  void RunDialog(TestProductionToolDlg& dlg, const std::function<void(TestProductionToolDlg&, TestDriver&)>& body) {
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd* shown) {
      TestDriver driver(shown);
      body(dlg, driver);
      // A body that gave up early must not end the dialog under a run that still uses it. A run that
      // does not end either would hold the test program until the harness kills it: end it now,
      // with the reason, instead.
      if (!WaitFor([&] { return !dlg.RunThreadActive(); })) {
        std::fprintf(stderr, "the production run did not end; stopping the test program\n");
        std::fflush(stderr);
        std::abort();
      }
      dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }

  // Pumps until the condition holds. The limit only ends a test that would hang: 120 s of real time,
  // longer under the sanitizer, as a two-port run on a loaded machine can take more than 30 s.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120 * kSlowdown);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      PumpMessages();
      // Asleep until the next event rather than spinning: a spinning UI thread takes the processor
      // from the workers whose calls it serves, and on a loaded machine the run slows to a crawl.
      platform::ui::WaitForMessages(1);
    }
    return done();
  }

  static std::string Field(TestDriver& d, int port) { return d.Text(kPortTileIds[port].field); }
  static bool Shows(TestDriver& d, int port, const std::string& text) {
    return d.Visible(kPortTileIds[port].field) && !d.Visible(kPortTileIds[port].tile) && Field(d, port) == text;
  }
  static bool ShowsTile(TestDriver& d, int port) {
    return !d.Visible(kPortTileIds[port].field) && d.Visible(kPortTileIds[port].tile);
  }

  platform::ScopedMachine scoped_;
  std::unique_ptr<WorkingFolder> folder_;
  std::shared_ptr<emu::World> world_;
  platform::EmulatedDevices* devices_ = nullptr;
};

}  // namespace scantest
