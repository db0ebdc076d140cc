// Copying a synchronisation list to the drive: 40 MB in 20 files from a computer folder onto the
// FAT volume of an emulated 256 MB drive whose bus moves 20 MB/s out. Counters: "x_bound", the
// copy's time (OK pressed to the result shown, plus any bus work still owed) over the bus bound the
// emulator works out from its record of the copy's commands (1.00 = the bus never waited for the
// program; goal: at most 1.10), and "x_bytes", the same time over the files' bytes at the bus rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/bus_bound.h"
#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/host_fs.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/afx.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "qelpad/drive_access.h"
#include "qelpad/res/resources.h"
#include "qelpad/sync_list_dlg.h"
#include "qelpad/zone_format.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

constexpr int kWriteMBps = 20;
constexpr int kFiles = 20;
constexpr std::size_t kFileBytes = 2 * 1024 * 1024;
constexpr std::uint32_t kDriveSectors = 256 * 2048;

void BM_CopyToDrive(benchmark::State& state) {
  platform::ScopedMachine scope;
  nlohmann::json d = {{"id", "bench"},
                      {"chipId", "0x34170100"},
                      {"flashPart", "QV29F4G08SLA"},
                      {"capacity", kDriveSectors},
                      {"letter", {{"delayMs", 0}}},
                      {"timing", {{"writeMBps", kWriteMBps}, {"aheadMs", 50}}}};
  nlohmann::json root = {
      {"hubs", nlohmann::json::array({{{"name", "ROOT"}, {"ports", nlohmann::json::array({{{"drive", d}}})}}})}};
  std::string error;
  std::shared_ptr<emu::World> world = qvtest::InstallWorld(scope, root, error);
  if (!world) {
    state.SkipWithError(error.c_str());
    return;
  }
  platform::ui::EnsureApplication();
  RegisterUtilityResources();
  g_driveAccess.Initialize();
  if (!g_driveAccess.FindDrive()) {
    state.SkipWithError("no drive");
    return;
  }
  CZoneFormat format(g_driveAccess);
  const bool formatted = format.FormatZone(0, kDriveSectors, 1) && format.FormatZoneTables(0, "BENCH") != 0;
  g_driveAccess.CloseDrive();
  const char letter = g_driveAccess.m_driveLetter;
  if (!formatted || !letter) {
    state.SkipWithError("the drive could not be formatted");
    return;
  }
  const std::filesystem::path host = std::filesystem::path(scope.stateDir()) / "host";
  std::filesystem::create_directories(host);
  const std::string block(kFileBytes, 'q');
  for (int i = 0; i < kFiles; ++i) std::ofstream(host / ("file" + std::to_string(i) + ".bin")) << block;
  scope.machine().MountDrive('P', std::make_shared<platform::HostFolderFs>(host.string()));
  const std::string driveFolder = std::string(1, letter) + ":\\Bench\\";

  double seconds = 0, boundSeconds = 0;
  emu::TimingTrace& timing = world->timingTrace();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kFiles; ++i) DeleteFile((driveFolder + "file" + std::to_string(i) + ".bin").c_str());
    CreateDirectory(driveFolder.c_str(), nullptr);
    // The folder's removals are not the copy's: the bus starts idle.
    scope.machine().clock().SleepMs(200);
    timing.Clear();
    timing.SetEnabled(true);
    state.ResumeTiming();
    platform::ui::MessageBoxScript boxes;
    std::chrono::steady_clock::time_point start;
    platform::ui::WhenDialogShown(188, [&](CWnd* dlg) {
      start = std::chrono::steady_clock::now();
      platform::ui::TestDriver(dlg).Press(IDOK);
    });
    CSyncListDlg list;
    list.SetPaths("P:\\", driveFolder.c_str());
    list.DoModal();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::int64_t nowUs = scope.machine().clock().NowMs() * 1000;
    timing.SetEnabled(false);
    const emu::BusBound b = emu::ComputeBusBound(timing.Timelines());
    const std::int64_t owedUs = std::max<std::int64_t>(0, b.lastUs - nowUs);
    seconds += wall + double(owedUs) / 1e6;
    boundSeconds += double(b.busUs) / 1e6;
    if (boxes.Records().empty() || boxes.Records()[0].text != "Files synchronize OK") state.SkipWithError("copy failed");
  }
  const double bytesBound = double(kFiles) * double(kFileBytes) / (kWriteMBps * 1e6) * double(state.iterations());
  state.counters["x_bound"] = boundSeconds > 0 ? seconds / boundSeconds : 0.0;
  state.counters["x_bytes"] = seconds / bytesBound;
  state.counters["bound_ms"] = boundSeconds * 1000 / double(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * static_cast<std::int64_t>(kFileBytes));
}

BENCHMARK(BM_CopyToDrive)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
