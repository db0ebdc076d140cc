// A whole recovery (START, the warning, the worker's steps to "Please replug pendrive") of the
// damaged drive of install/worlds/mender.json, made 1, 4 and 16 GB, on the emulator's timing model
// (commands of 125 us, reads at 20 MB/s, writes at 10 MB/s). Each size reports the run's machine
// time (first command to last answer, run_ms) against the bound the emulator works out from its
// record of the run (bound_ms): the bus time of the commands, each code run up to the poll that can
// first see its end, the pause after each ready check and the restart up to the look that can find
// the drive back. The goal is a ratio within 1.10.
//
//   cmake --build --preset ci -j3 --target diskmender_recovery_bench
//   build-ci/diskmender/diskmender_recovery_bench          (about 15 s a size)
//
// Machine time runs at real speed, so that the host's own work (and the emulator's, which stands
// for work a real drive does inside its code runs) weighs what it would on a real machine.
// QV_BENCH_SPEED=n runs it n times faster and so weighs that work n times. QV_BENCH_DETAIL=1
// prints the bound's parts, QV_BENCH_TIMELINE=1 the long commands and pauses of the run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "diskmender/app_settings.h"
#include "diskmender/disk_mender_dlg.h"
#include "diskmender/res/resource.h"
#include "diskmender/res/resources.h"
#include "emulator/recovery_bound.h"
#include "emulator/world.h"
#include "platform/machine/machine_select.h"
#include "platform/machine/world.h"
#include "platform/ui/app.h"
#include "platform/ui/test_driver.h"
#include "testing/source_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kDoneLog =
    "Erase....OK\r\nLLF......Rebooting Device......OK\r\nWrite U Block......OK\r\nFormatting Disk......OK\r\n"
    "*All Done*\r\nPlease replug pendrive\r\n";

struct Size {
  const char* part;  // flash part of the drive
  int chips;
};

// 1 GB: two 512 MB parts; 4 GB: eight; 16 GB: eight 2 GB parts.
Size SizeOf(int gigabytes) {
  switch (gigabytes) {
    case 1: return {"QV29F4G08SLA", 2};
    case 4: return {"QV29F4G08SLA", 8};
    default: return {"QV29G16G08MLA", 8};
  }
}

double Speed() {
  const char* s = std::getenv("QV_BENCH_SPEED");
  return s && std::atof(s) > 0 ? std::atof(s) : 1.0;
}

// A copy of install/diskmender/ at D: beside the bench world; removed afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    dir_ = fs::temp_directory_path() / ("qv_diskmender_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "worlds");
    fs::copy(qvtest::SourceDir(__FILE__, 3) / "install" / "diskmender", dir_, fs::copy_options::recursive);
  }
  ~BenchFolder() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

struct Outcome {
  std::string log;
  int progress = -1;
};

// START, OK in the warning, the run to its end.
Outcome RunWindow() {
  Outcome out;
  platform::ui::WhenDialogShown(IDD_DISKMENDER_DIALOG, [&](CWnd* w) {
    platform::ui::TestDriver main(w);
    platform::ui::WhenDialogShown(IDD_WARNING, [](CWnd* warning) { platform::ui::TestDriver(warning).Press(IDOK); });
    main.Press(IDC_START);
    platform::ui::TestDriver::Pump();
    out.log = main.Text(IDC_LOG);
    out.progress = static_cast<CProgressCtrl*>(w->GetDlgItem(IDC_PROGRESS))->GetPos();
    main.Press(IDC_EXIT);
  });
  CDiskMenderDlg dlg;
  dlg.DoModal();
  return out;
}

// Every command and every pause between two commands longer than 100 ms, in machine seconds from the first.
void PrintGaps(const std::vector<emu::PortTimeline>& drives) {
  std::vector<std::pair<emu::TimedCommand, std::string>> all;
  for (const auto& d : drives)
    for (const auto& c : d.commands) all.emplace_back(c, d.id);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first.startUs < b.first.startUs; });
  if (all.empty()) return;
  const std::int64_t t0 = all.front().first.startUs;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const auto& prev = all[i - 1].first;
    const auto& c = all[i].first;
    if (c.endUs - c.startUs > 100000)
      std::printf("  %8.3f %s %02X took %.3f s\n", (c.startUs - t0) / 1e6, all[i].second.c_str(), c.opcode,
                  (c.endUs - c.startUs) / 1e6);
    if (c.startUs - prev.endUs > 100000)
      std::printf("  %8.3f %s %02X after %02X: gap %.3f s\n", (c.startUs - t0) / 1e6, all[i].second.c_str(), c.opcode,
                  prev.opcode, (c.startUs - prev.endUs) / 1e6);
  }
  std::printf("  %zu commands, last answer at %.3f s\n", all.size(), (all.back().first.endUs - t0) / 1e6);
}

void BM_Recovery(benchmark::State& state) {
  const int gigabytes = static_cast<int>(state.range(0));
  platform::ui::EnsureApplication();
  RegisterDiskMenderResources();
  BenchFolder folder;
  json world;
  std::ifstream(qvtest::SourceDir(__FILE__, 3) / "install" / "worlds" / "mender.json") >> world;
  json& drive = world["hubs"][0]["ports"][1]["drive"];
  const Size size = SizeOf(gigabytes);
  drive["flashPart"] = size.part;
  drive["flashCount"] = size.chips;
  // A USB 2.0 drive: reads at 20 MB/s, writes at 10 MB/s.
  drive["timing"] = {{"enabled", true}, {"commandLatencyUs", 125}, {"readMBps", 20}, {"writeMBps", 10}, {"aheadMs", 40}};
  // The emulated host sees a restarted drive arrive only when a program next looks for it, so a
  // letter delay would run from the tool's first look after its 5 s wait, a second that a real host,
  // which sees the drive return after its 3 s, does not lose.
  drive["letter"] = {{"delayMs", 0}};
  const fs::path worldPath = folder.path() / "worlds" / "mender.json";
  std::ofstream(worldPath) << world.dump(2);

  std::shared_ptr<platform::EmulatedMachine> machine;
  try {
    machine = platform::LoadWorldFile(worldPath.string());
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("the bench world did not load: ") + e.what()).c_str());
    return;
  }
  platform::ScopedMachine scope(machine);
  scope.machine().clock().SetSpeed(Speed());
  scope.machine().SetCurrentDirectoryPath("D:\\");
  g_AppSettings = ReadAppSettingsFrom("D:\\");
  scope.machine().clock().SleepMs(1000);  // the letters come
  emu::TimingTrace& trace = machine->world()->timingTrace();

  emu::RecoveryBound b;
  for (auto _ : state) {
    trace.Clear();
    trace.SetEnabled(true);
    const Outcome out = RunWindow();
    trace.SetEnabled(false);
    if (out.log != kDoneLog || out.progress != 100) {
      state.SkipWithError(("the recovery did not end well: " + out.log).c_str());
      break;
    }
    b = emu::ComputeRecoveryBound(trace.Timelines());
    if (std::getenv("QV_BENCH_TIMELINE")) PrintGaps(trace.Timelines());
  }
  g_AppSettings = AppSettings{};
  state.counters["run_ms"] = static_cast<double>(b.runUs) / 1000.0;
  state.counters["bound_ms"] = static_cast<double>(b.boundUs) / 1000.0;
  state.counters["ratio"] = b.Ratio();
  if (std::getenv("QV_BENCH_DETAIL"))
    std::printf("%2d GB: run %.3f s, bound %.3f s (bus %.3f, %d code runs %.3f, %d ready checks %.3f, %d restarts %.3f)\n",
                gigabytes, b.runUs / 1e6, b.boundUs / 1e6, b.busUs / 1e6, b.jobs, b.jobsUs / 1e6, b.readyChecks,
                b.readyUs / 1e6, b.restarts, b.restartsUs / 1e6);
}

BENCHMARK(BM_Recovery)->ArgName("GB")->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
