// The LLF step of one port on the emulator's timing model, per engine, with the host defect scan
// ('1') and without ('0'): the time the step took on the machine's clock beside the bound the
// emulator works out from its record of the commands (bus and flash time, the host's own sleeps),
// and the host CPU per MB scanned. The goal is a ratio within 1.10. `ratio` is the recorded pass
// (first command sent to last answered) over the bound; `step_ratio` the step's whole time on the
// machine clock over the bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "emulator/world.h"
#include "platform/machine/emulated_devices.h"
#include "platform/machine/machine_select.h"
#include "platform/win/files.h"
#include "singlechip/port_llf.h"
#include "testing/emulated_world/world_on_machine.h"

namespace {

using nlohmann::json;

struct Engine {
  DWORD type;
  std::vector<BYTE> entry;
};

// QV29F1G08BEN: 1024 blocks of 64 pages of 2 KB (128 MB), as kind 4 on the type-0 engine, kind 12
// on the type-1 engine and kind 4 on the type-2 engine.
const Engine kEngines[] = {
    {0, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 20, 0x21, 4, 1}},
    {1, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 20, 0x21, 12, 1, 0, 0}},
    {2, {0xEC, 0xF1, 0x00, 0x95, 0xFF, 1, 0x04, 0x00, 10, 64, 6, 0, 0, 0, 0x21, 4, 1}},
};

json World() {
  json part = {{"name", "QV29F1G08BEN"}, {"id", {0xEC, 0xF1, 0x00, 0x95, 0x40}}, {"dies", 1}, {"planes", 1},
               {"blocksPerDie", 1024},    {"pagesPerBlock", 64},                  {"pageSize", 2048}, {"spareBytes", 64}};
  // The drive may answer up to 40 ms ahead of its bus, as a host's queued transfers keep a real bus
  // busy: without it each 30 us command would cost the host a whole millisecond's sleep.
  json timing = {{"enabled", true}, {"commandLatencyUs", 30}, {"readMBps", 20}, {"writeMBps", 10}, {"aheadMs", 40}};
  json drive = {{"id", "llf"},    {"chipId", "0x0502"},  {"flashPart", "QV29F1G08BEN"},
                {"timing", timing}, {"serial", "LLFBENCH"}, {"letter", {{"delayMs", 0}}}};
  return {{"hostControllers", json::array({{{"name", "HC0"}, {"rootHubName", "ROOT"}}})},
          {"hubs", json::array({{{"name", "ROOT"}, {"ports", json::array({{{"drive", drive}}})}}})},
          {"flashParts", json::array({part})}};
}

void BM_PortLlf(benchmark::State& state) {
  const Engine& e = kEngines[state.range(0)];
  const char scan = static_cast<char>('0' + state.range(1));
  double ratio = 0, passMs = 0, boundMs = 0, cpuPerMb = 0, stepMs = 0, stepRatio = 0;
  int failures = 0;
  for (auto _ : state) {
    platform::ScopedMachine scope;
    std::string error;
    std::shared_ptr<emu::World> world = qvtest::InstallWorld(scope, World(), error);
    if (!world) {
      state.SkipWithError(error.c_str());
      return;
    }
    emu::Drive* d = world->hubs()[0].ports[0].drive;
    HANDLE h = CreateFile(scope.emulated()->devices()->InterfacePathOf(d).c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    PORT_RECORD_V1 port{};
    port.handle = h;
    port.engineType = e.type;
    port.chipCount = 1;
    port.blocksPerChip = 1024;
    port.revision = 1;
    PORT_LLF_SETTINGS s;
    s.entryValues = e.entry;
    s.maxValueCount = static_cast<int>(e.entry.size());
    s.physicalScan = scan;
    world->timingTrace().Clear();
    world->timingTrace().SetEnabled(true);
    const std::clock_t cpu0 = std::clock();
    const std::int64_t machine0 = scope.machine().clock().NowMs();
    if (RunPortLlf(&port, s, false) != 0) ++failures;
    const std::int64_t machine1 = scope.machine().clock().NowMs();
    const std::clock_t cpu1 = std::clock();
    world->timingTrace().SetEnabled(false);
    const std::vector<emu::PortTimeline> timelines = world->timingTrace().Timelines();
    const emu::PassBound b = emu::ComputePassBound(timelines);
    std::int64_t lastEndUs = 0;
    for (const emu::PortTimeline& t : timelines)
      for (const emu::TimedCommand& command : t.commands) lastEndUs = std::max(lastEndUs, command.endUs);
    ratio = b.Ratio();
    passMs = static_cast<double>(b.passUs) / 1000.0;
    boundMs = static_cast<double>(b.boundUs) / 1000.0;
    // The whole step on the machine's clock, from the call to its return or, when the drive
    // answered ahead, to the end of the transfers still booked on the bus.
    stepMs = static_cast<double>(std::max(machine1 * 1000, lastEndUs) - machine0 * 1000) / 1000.0;
    stepRatio = boundMs > 0 ? stepMs / boundMs : 0.0;
    const double mb = scan == '1' ? 128.0 * (e.type == 2 ? 0.25 : 1.0) : 0.0;
    cpuPerMb = mb > 0 ? 1000.0 * double(cpu1 - cpu0) / CLOCKS_PER_SEC / mb : 0.0;
    CloseHandle(h);
  }
  state.counters["machine_ms"] = passMs;
  state.counters["bound_ms"] = boundMs;
  state.counters["ratio"] = ratio;
  state.counters["step_ms"] = stepMs;
  state.counters["step_ratio"] = stepRatio;
  state.counters["cpu_ms_per_MB"] = cpuPerMb;
  state.counters["failures"] = failures;
}
BENCHMARK(BM_PortLlf)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"type", "scan"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
