// Edition 1.3's low-level format of sixteen drives at once on an emulated line with the drives' bus
// timing on: each port's worker runs its LLF part (open and check, LLF, close) as the LLF tests
// drive it, all ports together under the run lock. One line per line of drives: the LLF (first drive
// command sent to last answered, machine time) beside the shortest time the line allows for the
// same record (its busiest bus, its longest port chain, platform 0x3185's restarts one at a time
// under the reboot lock, and the drives of one bus queueing for it between their own waits), the
// ratio, and the host CPU per drive; QV_BENCH_TIMELINE and QV_BENCH_OPS show where each drive's
// time went. Not a test: run it by hand.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "emulator/timing_trace.h"
#include "emulator/world.h"
#include "platform/machine/world.h"
#include "production/edition13/bench/installed_timing13.h"
#include "production/edition13/bench/timelines13.h"
#include "production/edition13/config/code_bank13.h"
#include "production/edition13/tests/scan13_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace scantest;
using nlohmann::json;

constexpr const char* kHubs[] = {"USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&1", "USB#Vid_05e3&Pid_0608#5&1f2e3d4c&0&2"};
constexpr int kDrives = 16;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class LlfLine13Bench : public Scan13Test {
 protected:
  void SetUp() override {
    Scan13Test::SetUp();
    fs::copy(folder_->host() / "edition13" / "CodeBank", folder_->host() / "CodeBank",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    std::strcpy(e13::g_ToolSettings13.CBVer, "1.3.0.0");
  }

  // Sixteen drives on two hubs, chip ids and host drivers (storage: transport mode 1, maker: mode 0)
  // taken in turn, under the configuration for their platform.
  void Measure(const char* name, const char* type, const char* codeBank, const std::vector<std::string>& chips) {
    const json timing = InstalledTiming13();
    if (timing.is_null()) GTEST_SKIP() << "line16_e13.json has no drive timing";
    std::string cfg = folder_->Read("QV4764_SLC_4G.cfg");
    cfg = SetTag(cfg, "TAGNAME_CONTROLLER_TYPE", type);
    cfg = SetTag(cfg, "TAGNAME_CODEBANK_VER", codeBank);
    folder_->Write("QV4764_SLC_4G.cfg", cfg);
    json hubs = json::array();
    for (int h = 0; h < 2; ++h) {
      json hub = Hub(kHubs[h], h + 1, {});
      for (int i = 0; i < 8; ++i) {
        const int n = h * 8 + i;
        const std::string id = std::string(name) + std::to_string(n + 1);
        hub["ports"][i] = json{{"drive", Drive("S" + id, chips[n % chips.size()],
                                               {{"id", id},
                                                {"factoryMarks", false},
                                                {"driver", n % 2 == 0 ? "storage" : "maker"},
                                                {"timing", timing}})}};
      }
      hubs.push_back(hub);
    }
    Load(hubs);
    platform::KeepMachineTime(*world_, scoped_.machine());
    scoped_.machine().clock().SetSpeed(BenchSpeed13());
    emu::TimingTrace& trace = world_->timingTrace();

    Run13([&](e13::TestProductionToolDlg& dlg, TestDriver&) {
      ASSERT_TRUE(WaitBetweenPasses(dlg, [&] { return dlg.DrivesFound() == kDrives; }));
      CSingleLock lock(&dlg.m_runLock);
      dlg.LockRunLock(lock);
      std::vector<int> ports;
      for (int port = 1; port <= kToolPortCount; ++port)
        if (dlg.m_ports[port].szDevicePath[0] != 0) ports.push_back(port);
      ASSERT_EQ(ports.size(), static_cast<std::size_t>(kDrives));
      ASSERT_TRUE(e13::ResolveCodeBank(dlg.m_ports[ports[0]].dwChipId, dlg.m_config.CODEBANK_VER, g_WorkingDirectory,
                                       e13::g_ToolSettings13.CBVer, dlg.m_codeBankFolder, dlg.m_codeBankIndex,
                                       dlg.m_codeBankTable));

      trace.Clear();
      trace.SetEnabled(true);
      const double cpu0 = CpuSeconds();
      std::atomic<int> left{kDrives};
      std::vector<std::thread> workers;
      for (int port : ports)
        workers.emplace_back([&dlg, &left, port] {
          dlg.OpenAndCheckPort(port);
          dlg.RunLlf(port);
          dlg.ClosePort(port);
          --left;
        });
      // The dialog thread serves the workers' window messages; it naps between rounds so that its
      // own CPU stays out of the workers' figure. A hung worker ends the bench after ten minutes.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
      while (left.load() != 0 && std::chrono::steady_clock::now() < limit) {
        PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const bool ended = left.load() == 0;
      for (auto& w : workers) w.join();
      const double cpu = CpuSeconds() - cpu0;
      trace.SetEnabled(false);
      ASSERT_TRUE(ended);
      for (int port : ports) {
        SCOPED_TRACE(port);
        EXPECT_EQ(dlg.m_ports[port].nErrorCode, 0) << "secondary " << dlg.m_ports[port].nSecondaryCode;
        EXPECT_EQ(dlg.m_ports[port].nLlfCount, 1);
      }

      // The workers start at once: no drive wait before them and no media test after the LLF.
      emu::LineRules rules = emu::Edition13LineRules(0);
      rules.runStartUs = 0;
      rules.serialMediaTest = false;
      const auto timelines = trace.Timelines();
      const emu::PassBound b = emu::ComputePassBound(timelines, rules);
      std::size_t restarts = 0;
      for (const auto& p : timelines) restarts += p.restarts.size();
      std::printf("BENCH llf13 %s %2zu drives, clock %gx: LLF %7.2f s, bound %7.2f s (bus %.2f, port %.2f, "
                  "restarts %.2f over %zu, shared bus %.2f), ratio %.3f, cpu/drive %.3f s\n",
                  name, timelines.size(), BenchSpeed13(), b.passUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.portUs / 1e6,
                  b.restartsUs / 1e6, restarts, b.sharedBusUs / 1e6, b.Ratio(), cpu / kDrives);
      std::fflush(stdout);
      PrintTimelines13(timelines);
    });
  }
};

TEST_F(LlfLine13Bench, Platform3185RestartsUnderTheRebootLock) {
  Measure("p3185", "QV4764", "C070213A_F070213A", {"0x31851109", "0x31850801"});
}

TEST_F(LlfLine13Bench, Platform3417WithoutRestarts) {
  Measure("p3417", "QV4752AA", "C080115B_F080115B", {"0x34170100"});
}

TEST_F(LlfLine13Bench, Platform3417BaWithoutRestarts) {
  Measure("p3417ba", "QV4752BA", "C080115B_F080115B", {"0x34170200"});
}

}  // namespace
