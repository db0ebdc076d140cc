// Whole Auto-LLF passes of the sample single-chip line (its first 1, 8 or 16 ports) through the
// tool's dialog, with the host defect scan ('1') and with the scan of the good blocks the previous
// format left ('3', so the drives are first formatted by an unmeasured pass with '2'). Each pass's
// time on the machine's clock (first command sent to last answered) beside the shortest time the
// emulator's record allows on this line, their ratio, and the host CPU per drive. Goal: a ratio of
// at most 1.15 at 16 ports.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/ui/test_driver.h"
#include "platform/win/files.h"
#include "platform/win/sync.h"
#include "singlechip/mp_tool_dlg.h"
#include "singlechip/port_record.h"
#include "singlechip/res/resources.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig = "QV4736AB_SLC_128M.cfg";

// Sets the value line under [TAGNAME_PHYSCAN]: the first line after the tag that is no comment.
bool SetPhysicalScan(const fs::path& file, char value) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::size_t at = s.find("[TAGNAME_PHYSCAN]");
  if (at == std::string::npos) return false;
  for (at = s.find('\n', at); at != std::string::npos && at + 1 < s.size(); at = s.find('\n', at + 1))
    if (s.compare(at + 1, 2, "//") != 0) {
      s[at + 1] = value;
      std::ofstream(file, std::ios::binary | std::ios::trunc) << s;
      return true;
    }
  return false;
}

// The sample world with only its first `ports` ports holding drives. QV_BENCH_AHEAD_MS, when set,
// lets every drive answer that far ahead of its bus (the world's default is 0: each command then
// costs the host at least a whole millisecond's sleep).
nlohmann::json LineOf(int ports) {
  const char* ahead = std::getenv("QV_BENCH_AHEAD_MS");
  std::ifstream in(QV_SC_WORLD);
  nlohmann::json doc = nlohmann::json::parse(in);
  int port = 0;
  for (auto& hub : doc["hubs"]) {
    if (!hub.contains("ports") || !hub["ports"].is_array()) continue;
    for (auto& p : hub["ports"])
      if (p.is_object() && p.contains("drive")) {
        if (++port > ports)
          p = nullptr;
        else if (ahead && *ahead && p["drive"].contains("timing"))
          p["drive"]["timing"]["aheadMs"] = std::atoi(ahead);
      }
  }
  return doc;
}

struct PassFigures {
  bool ok = false;
  std::string error;
  emu::PassBound bound;
  double cpuSeconds = 0;
};

// One pass: a fresh dialog, SCAN, Auto-LLF, back when its workers have ended.
PassFigures RunPass(emu::World& world, bool measure) {
  PassFigures f;
  CMpToolV1Dlg dlg;
  platform::ui::WhenDialogShown(102, [&](CWnd* shown) {
    platform::ui::TestDriver d(shown);
    d.Press(1123);
    platform::ui::TestDriver::PumpUntil(
        [&] { return !dlg.autoScanThread || WaitForSingleObject(dlg.autoScanThread, 0) == WAIT_OBJECT_0; }, 60000);
    if (!d.Enabled(1023)) {
      f.error = "Auto-LLF is disabled";
      dlg.EndDialog(IDABORT);
      return;
    }
    const int ended = dlg.runThreadsEnded;
    world.timingTrace().Clear();
    world.timingTrace().SetEnabled(measure);
    const std::clock_t cpu0 = std::clock();
    d.Press(1023);
    f.ok = platform::ui::TestDriver::PumpUntil([&] { return dlg.runThreadsEnded > ended; }, 3600000);
    const std::clock_t cpu1 = std::clock();
    world.timingTrace().SetEnabled(false);
    if (!f.ok) f.error = "the pass did not end";
    f.cpuSeconds = double(cpu1 - cpu0) / CLOCKS_PER_SEC;
    for (int port = 1; f.ok && port <= 16; ++port)
      if (dlg.TileStateOf(port) == CMpToolV1Dlg::kTileFail) {
        f.ok = false;
        f.error = "port " + std::to_string(port) + " failed: " + d.Text(OverlayId(port));
      }
    if (measure) f.bound = emu::ComputePassBound(world.timingTrace().Timelines(), emu::SingleChipLineRules());
    dlg.EndDialog(IDABORT);
  });
  dlg.DoModal();
  return f;
}

void BM_LinePass(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  const char scan = static_cast<char>('0' + state.range(1));
  PassFigures f;
  for (auto _ : state) {
    RegisterMpToolV1Resources();
    platform::ScopedMachine scope;
    const nlohmann::json doc = LineOf(ports);
    std::string error;
    std::shared_ptr<emu::World> world = qvtest::InstallWorld(scope, doc, error, true);
    if (!world) {
      state.SkipWithError(error.c_str());
      return;
    }
    // QV_BENCH_SPEED: how much faster than real time the machine runs (default: the world's own).
    const char* speed = std::getenv("QV_BENCH_SPEED");
    scope.machine().clock().SetSpeed(speed && *speed ? std::atof(speed) : doc["system"]["clock"]["speed"].get<double>());

    const fs::path dir = fs::path(scope.stateDir()) / "line";
    fs::copy(QV_SC_INSTALL, dir, fs::copy_options::recursive);
    char previous[MAX_PATH] = {};
    GetCurrentDirectory(sizeof previous, previous);
    SetCurrentDirectory(dir.string().c_str());
    GetCurrentDirectory(sizeof g_workingDirectory, g_workingDirectory);

    bool ok = true;
    if (scan == '3') {
      // '3' keeps the defect table an earlier format wrote: blank drives are formatted first.
      ok = SetPhysicalScan(dir / kConfig, '2');
      PassFigures first = ok ? RunPass(*world, false) : PassFigures{};
      if (!first.ok) {
        ok = false;
        f.error = "formatting pass: " + (first.error.empty() ? "configuration" : first.error);
      }
    }
    if (ok && !SetPhysicalScan(dir / kConfig, scan)) {
      ok = false;
      f.error = "no [TAGNAME_PHYSCAN] in the configuration";
    }
    if (ok) f = RunPass(*world, true);
    g_runActive = false;
    g_currentConfigName.clear();
    SetCurrentDirectory(previous);
    if (!f.ok) {
      state.SkipWithError(f.error.c_str());
      return;
    }
  }
  const double passS = static_cast<double>(f.bound.passUs) / 1e6;
  const double boundS = static_cast<double>(f.bound.boundUs) / 1e6;
  state.counters["pass_s"] = passS;
  state.counters["bound_s"] = boundS;
  state.counters["ratio"] = f.bound.Ratio();
  state.counters["cpu_s_per_drive"] = f.cpuSeconds / ports;
  std::printf("BENCH %2d ports PHYSCAN %c: pass %.1f s, bound %.1f s (bus %.1f, port %.1f, shared bus %.1f), "
              "ratio %.3f, cpu/drive %.2f s\n",
              ports, scan, passS, boundS, static_cast<double>(f.bound.busUs) / 1e6,
              static_cast<double>(f.bound.portUs) / 1e6, static_cast<double>(f.bound.sharedBusUs) / 1e6,
              f.bound.Ratio(), f.cpuSeconds / ports);
  std::fflush(stdout);
}
BENCHMARK(BM_LinePass)
    ->ArgsProduct({{1, 8, 16}, {1, 3}})
    ->ArgNames({"ports", "physcan"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
