// The low-level format step on emulated drives: the dialog scans them as an operator would see
// them, then each port's worker runs RunLlf; the drives' own model judges what they were sent.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/image_header.h"
#include "platform/ui/test_driver.h"
#include "production/run/res/resource.h"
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
  // before runs once the scan stands still.
  void Format(CProductionToolDlg& dlg, TestDriver& d, std::vector<int> ports,
              const std::function<void()>& before = {}) {
    ASSERT_TRUE(WaitFor([&] {
      return std::all_of(ports.begin(), ports.end(), [&](int p) { return dlg.m_ports[p].nFlashMatched == 1; });
    }));
    dlg.PauseScanThread();
    if (before) before();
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

// Erase runs by mode: the C6 starts the drive saw (mode byte 5, flag byte 8), the radio buttons
// afterwards, and whether the LLF ran.
struct EraseCase {
  const char* name;
  int radio;             // checked before the run; 0 none
  const char* eraseAll;  // ERASE_ALL of the configuration
  std::vector<std::pair<int, int>> starts;
  bool llf;
};

class LlfEraseTest : public LlfStepTest,
                     public ::testing::WithParamInterface<std::tuple<Platform, EraseCase>> {};

TEST_P(LlfEraseTest, RunsTheChosenErase) {
  const auto& [p, c] = GetParam();
  UseConfig(p.config);
  Hubs({Drive("S1", p.chip, {{"flashPart", p.part}})});
  platform::ui::MessageBoxScript boxes({IDOK});
  Run([&](CProductionToolDlg& dlg, TestDriver& d) {
    emu::Drive* drive = DriveAt(1, 1);
    Format(dlg, d, {1}, [&] {
      if (c.radio) dlg.CheckDlgButton(c.radio, BST_CHECKED);
      dlg.m_config.ERASE_ALL = c.eraseAll;
      drive->SetTracing(true);
    });
    EXPECT_EQ(dlg.m_ports[1].nErrorCode, 0);
    std::vector<std::pair<int, int>> starts;
    int downloads = 0;
    for (const auto& e : drive->trace()) {
      if (e.cdb[0] == 0xC6) starts.emplace_back(e.cdb[5], e.cdb[8]);
      if (e.cdb[0] == 0xDE) ++downloads;
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(downloads, c.llf ? ((std::string(p.chip) == "0x34170100") ? 4 : 3) : 1);
    EXPECT_EQ(drive->layout().valid, c.llf);
    if (c.llf) {
      EXPECT_EQ(dlg.m_ports[1].dwSectorCount, drive->capacitySectors());
    } else {
      EXPECT_EQ(dlg.m_ports[1].dwSectorCount, 0u);
      ASSERT_EQ(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Records()[0].text, "Erase Good OK !!!");
    }
    // Erase Good and Erase All are one-run choices; Erase Good Manually stays.
    EXPECT_EQ((d.Check(IDC_ERASE_GOOD_MANUALLY) == BST_CHECKED), c.radio == IDC_ERASE_GOOD_MANUALLY);
    EXPECT_FALSE((d.Check(IDC_ERASE_GOOD) == BST_CHECKED));
    EXPECT_FALSE((d.Check(IDC_ERASE_ALL) == BST_CHECKED));
  });
}

const EraseCase kEraseCases[] = {
    {"None", 0, "0", {{0, 0}}, true},
    {"NoneWithoutEraseAllZero", 0, "", {}, true},
    {"Good", IDC_ERASE_GOOD, "0", {{0, 1}}, true},
    {"All", IDC_ERASE_ALL, "0", {{2, 1}}, true},
    {"EraseAllSetting", 0, "1", {{2, 1}}, true},
    {"GoodManually", IDC_ERASE_GOOD_MANUALLY, "0", {{0, 1}}, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, LlfEraseTest, ::testing::Combine(::testing::Values(k1109, k0801, k3417),
                                                                 ::testing::ValuesIn(kEraseCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).chip + 2) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
