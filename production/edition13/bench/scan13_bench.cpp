// Edition 1.3's scan pass beside edition 2.0's over the sixteen-drive line (a full rebuild of the
// topology with every drive's port check), and the CPU the edition 1.3 tool takes while a run
// holds the run lock (its scan thread then only tries the lock).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/machine/world.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "production/config/tool_settings.h"
#include "production/device/topology.h"
#include "production/edition13/res/resources13.h"
#include "production/edition13/tests/dialog13_access.h"
#include "production/edition13/config/tool_settings13.h"
#include "production/run/app_globals.h"
#include "production/run/res/resource.h"
#include "testing/temp_folder/working_folder.h"
#include "testing/source_root.h"

namespace {

namespace fs = std::filesystem;

// The installation's sixteen-drive line without its bus timing: the figure is the tool's own work.
struct Line {
  platform::ScopedMachine scoped;
  std::shared_ptr<emu::World> world;

  Line() {
    nlohmann::json root = nlohmann::json::parse(std::ifstream(qvtest::SourceRoot() + "/install/worlds/line16.json"));
    root.erase("system");
    for (auto& hub : root["hubs"])
      if (hub["ports"].is_array())
        for (auto& port : hub["ports"])
          if (port.is_object() && port.contains("drive")) port["drive"].erase("timing");
    std::string error;
    auto w = emu::World::Load(root, scoped.stateDir() + "/world", error);
    if (!w) return;
    platform::KeepMachineTime(*w, scoped.machine());
    world = std::shared_ptr<emu::World>(std::move(w));
    scoped.emulated()->SetWorld(world);
  }
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_ScanPass(benchmark::State& state) {
  Line line;
  if (!line.world) return state.SkipWithError("line16.json does not load");
  const CHECK_POLICY policy = state.range(0) == 13 ? kCheckPolicy13 : kCheckPolicy20;
  g_DeviceSettings = DEVICE_SETTINGS{};
  g_DeviceSettings.checkPolicy = policy;
  for (auto _ : state) {
    ResetTopologyState();  // the first scan after start: a full rebuild
    DEVICE_TOOL tool;
    tool.ScanUsbTopology();
    if (PresentToolPortCount() != 16) return state.SkipWithError("not every drive was found");
  }
  g_DeviceSettings = DEVICE_SETTINGS{};
}
BENCHMARK(BM_ScanPass)->ArgName("edition")->Arg(20)->Arg(13)->Unit(benchmark::kMillisecond);

// The tool identifies the line, then a run takes the run lock for two seconds: the process's CPU
// time in that window as a share of one core.
void BM_ScanThreadWhileRunHoldsLock(benchmark::State& state) {
  Line line;
  if (!line.world) return state.SkipWithError("line16.json does not load");
  WorkingFolder folder("e13_scan_cpu");
  for (const auto& entry : fs::directory_iterator(qvtest::SourceRoot() + "/install"))
    if (entry.path().filename() != "worlds")
      fs::copy(entry.path(), folder.host() / entry.path().filename(), fs::copy_options::recursive);
  folder.Enter();
  platform::ui::EnsureApplication();
  e13::RegisterEdition13Resources();
  std::memset(g_WorkingDirectory, 0, sizeof g_WorkingDirectory);
  std::strncpy(g_WorkingDirectory, folder.windows().c_str(), sizeof g_WorkingDirectory - 1);
  ::ReadToolSettings();
  e13::ReadToolSettings(g_WorkingDirectory, e13::g_ToolSettings13, e13::g_ConfigLoadOptions);
  g_DeviceSettings.checkPolicy = kCheckPolicy13;
  ResetTopologyState();
  double share = -1;
  for (auto _ : state) {
    e13::TestProductionToolDlg dlg;
    platform::ui::WhenDialogShown(IDD_PRODUCTION_TOOL, [&](CWnd*) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (dlg.DrivesFound() != 16 && std::chrono::steady_clock::now() < end) PumpMessages();
      CSingleLock lock(&dlg.m_runLock);
      dlg.LockRunLock(lock);
      const double cpu0 = ProcessCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const double cpu = ProcessCpuSeconds() - cpu0;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      share = cpu / wall;
      lock.Unlock();
      dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
    if (dlg.DrivesFound() != 16) return state.SkipWithError("the tool did not identify the line");
  }
  state.counters["cpu_pct_of_core"] = 100.0 * share;
  g_DeviceSettings = DEVICE_SETTINGS{};
}
BENCHMARK(BM_ScanThreadWhileRunHoldsLock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
