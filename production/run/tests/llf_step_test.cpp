// The low-level format step on emulated drives: the dialog scans them as an operator would see
// them, then each port's worker runs RunLlf; the drives' own model judges what they were sent.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ui/test_driver.h"
#include "production/run/tests/support/scan_fixture.h"

namespace {

using namespace scantest;
using nlohmann::json;
using platform::ui::TestDriver;

struct Platform {
  const char* config;  // sample configuration of the controller
  const char* chip;
  const char* part;
};
const Platform k1109{"QV4764_SLC_4G", "0x31851109", "QV29F4G08SLA"};
const Platform k0801{"QV4769_SLC_8G_CDROM", "0x31850801", "QV29F8G08SLB"};
const Platform k3417{"QV4752_MLC_16G", "0x34170100", "HX27G16G8T2A"};

class LlfStepTest : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    scoped_.machine().clock().SetSpeed(200);
  }
  void UseConfig(const char* name) { folder_->Write("current_config.txt", name); }
  void Hubs(const std::vector<json>& drives) {
    std::initializer_list<std::pair<int, json>> none;
    (void)none;
    json hub = Hub("USB#Vid_05e3&Pid_0608#5&1&0&1", 1, {});
    for (std::size_t i = 0; i < drives.size(); ++i) hub["ports"][i] = json{{"drive", drives[i]}};
    Load(json::array({hub}));
  }
  // Waits for the scan to identify every drive, pauses it and runs the step on the ports at once,
  // each on its own worker that leaves the run when its step ends.
  void Format(CProductionToolDlg& dlg, TestDriver& d, std::vector<int> ports) {
    ASSERT_TRUE(WaitFor([&] {
      return std::all_of(ports.begin(), ports.end(), [&](int p) { return dlg.m_ports[p].nFlashMatched == 1; });
    }));
    dlg.PauseScanThread();
    g_RunFlags.llfDoneCount = 0;
    g_RunFlags.runningPortCount = static_cast<LONG>(ports.size());
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int p : ports)
      workers.emplace_back([&dlg, &done, p] {
        // The worker's first step leaves the port open.
        dlg.m_ports.OpenPort(p);
        dlg.RunLlf(p);
        --g_RunFlags.runningPortCount;
        ++done;
      });
    const bool finished = WaitFor([&] { return done.load() == static_cast<int>(ports.size()); });
    for (auto& w : workers) w.join();
    ASSERT_TRUE(finished);
  }
};

class LlfChipTest : public LlfStepTest, public ::testing::WithParamInterface<Platform> {};

TEST_P(LlfChipTest, FormatsTheDrive) {
  const Platform& p = GetParam();
  UseConfig(p.config);
  Hubs({Drive("S1", p.chip, {{"flashPart", p.part}})});
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    Format(dlg, d, {1});
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    EXPECT_EQ(dlg.m_ports[1].nSecondaryCode, 0);
    emu::Drive* drive = DriveAt(1, 1);
    EXPECT_EQ(dlg.m_ports[1].dwSectorCount, drive->capacitySectors());
    EXPECT_TRUE(drive->layout().valid);
  });
}

INSTANTIATE_TEST_SUITE_P(Chips, LlfChipTest, ::testing::Values(k1109, k0801, k3417),
                         [](const auto& info) { return std::string(info.param.chip + 2); });

}  // namespace
